#include "accessibility/atspi/x11/keys.h"

#include <gtest/gtest.h>

#include "accessibility/atspi/keys/registry_keys.h"

namespace addressbridge::atspi {
namespace {

TEST(KeysymTest, Latin1IsItselfEverythingElseIsUnicodeKeysym) {
  EXPECT_EQ(KeyTyper::keysymOf(U'a'), 0x61u);
  EXPECT_EQ(KeyTyper::keysymOf(U'ü'), 0xfcu);
  EXPECT_EQ(KeyTyper::keysymOf(U'中'), 0x01004e2du);
  EXPECT_EQ(KeyTyper::keysymOf(U'😀'), 0x0101f600u);
  EXPECT_EQ(KeyTyper::keysymOf(U'\u0080'), 0x01000080u);  // C1 controls have no Latin-1 keysym
}

TEST(KeyCodeTest, ReturnAndKeypadEnterAreTheCommitCodes) {
  EXPECT_EQ(keyCodeForKeysym(0xff0d), 36);
  EXPECT_EQ(keyCodeForKeysym(0xff8d), 76);
  for (std::uint32_t keysym : {0x20u, 0x61u, 0xff1bu, 0x24u, 0x4cu, 0xff0du + 1}) {
    const auto code = keyCodeForKeysym(keysym);
    EXPECT_NE(code, 36) << keysym;
    EXPECT_NE(code, 76) << keysym;
  }
}

}  // namespace
}  // namespace addressbridge::atspi
