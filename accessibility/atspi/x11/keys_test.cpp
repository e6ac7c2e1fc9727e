// GoogleTest comes before the X headers: Xlib defines None, which GoogleTest
// uses as a name.
#include <gtest/gtest.h>
// clang-format off
#include "accessibility/atspi/x11/keys.h"
// clang-format on

namespace addressbridge::atspi {
namespace {

TEST(KeysymTest, Latin1IsItselfEverythingElseIsUnicodeKeysym) {
  EXPECT_EQ(KeyTyper::keysymOf(U'a'), 0x61u);
  EXPECT_EQ(KeyTyper::keysymOf(U'ü'), 0xfcu);
  EXPECT_EQ(KeyTyper::keysymOf(U'中'), 0x01004e2du);
  EXPECT_EQ(KeyTyper::keysymOf(U'😀'), 0x0101f600u);
  EXPECT_EQ(KeyTyper::keysymOf(U'\u0080'), 0x01000080u);  // C1 controls have no Latin-1 keysym
}

}  // namespace
}  // namespace addressbridge::atspi
