#include "accessibility/atspi/wayland/kwin/key_codes.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace addressbridge::atspi {
namespace {

struct LayoutCase {
  const char* layout;
  const char* variant;
  std::uint32_t keysym;
  KeyStroke expected;
};

// The keys a write's shortcuts go out on, read through the layout: the
// evdev codes of linux/input-event-codes.h (KEY_A 30, KEY_Q 16, KEY_V 47,
// KEY_DOT 52, KEY_HOME 102).
TEST(KeyCodesTest, TheShortcutsLetterIsTakenWhereTheLayoutPutsIt) {
  const LayoutCase cases[] = {
      {"us", nullptr, XKB_KEY_a, {30, false}},  {"us", nullptr, XKB_KEY_A, {30, true}},
      {"fr", nullptr, XKB_KEY_a, {16, false}},   // AZERTY: "a" on the key of Q
      {"us", "dvorak", XKB_KEY_v, {52, false}},  // Dvorak: "v" on the key of the full stop
      {"de", nullptr, XKB_KEY_v, {47, false}},  {"fr", nullptr, XKB_KEY_Home, {102, false}},
  };
  for (const LayoutCase& c : cases) {
    KeyCodes codes;
    ASSERT_TRUE(codes.useLayout(c.layout, c.variant)) << c.layout;
    EXPECT_EQ(codes.strokeFor(c.keysym), c.expected) << c.layout << " " << (c.variant ? c.variant : "");
  }
}

TEST(KeyCodesTest, ALayoutWithoutLatinLettersSendsTheShortcutOnItsUsKey) {
  KeyCodes codes;
  ASSERT_TRUE(codes.useLayout("ru"));
  EXPECT_EQ(codes.strokeFor(XKB_KEY_a), std::nullopt);
  EXPECT_EQ(codes.strokeOrUsKey(XKB_KEY_a), (KeyStroke{30, false}));
  EXPECT_EQ(codes.strokeOrUsKey(XKB_KEY_v), (KeyStroke{47, false}));
}

TEST(KeyCodesTest, AMapThatCannotBeReadLeavesTheLastOne) {
  KeyCodes codes;
  EXPECT_EQ(codes.strokeFor(XKB_KEY_a), std::nullopt);  // no map yet
  ASSERT_TRUE(codes.useLayout("fr"));
  EXPECT_FALSE(codes.useMap("xkb_keymap { not a map"));
  EXPECT_EQ(codes.strokeFor(XKB_KEY_a), (KeyStroke{16, false}));
}

}  // namespace
}  // namespace addressbridge::atspi
