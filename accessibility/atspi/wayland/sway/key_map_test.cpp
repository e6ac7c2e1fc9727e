#include "accessibility/atspi/wayland/sway/key_map.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <set>

namespace addressbridge::atspi {
namespace {

// The map as a client of the compositor reads it: compiled by XKB, each
// key's symbol and character read through a keyboard state.
class ReadMap {
 public:
  explicit ReadMap(const VirtualKeyMap& map)
      : context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref),
        keymap_(xkb_keymap_new_from_buffer(context_.get(), map.text().data(), map.text().size(),
                                           XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS),
                xkb_keymap_unref),
        state_(keymap_ ? xkb_state_new(keymap_.get()) : nullptr, xkb_state_unref) {}
  bool read() const { return state_ != nullptr; }
  xkb_keysym_t symbol(std::uint32_t evdev) const { return xkb_state_key_get_one_sym(state_.get(), evdev + 8); }
  char32_t character(std::uint32_t evdev) const { return xkb_state_key_get_utf32(state_.get(), evdev + 8); }
  std::uint32_t controlMask() const {
    return std::uint32_t{1} << xkb_keymap_mod_get_index(keymap_.get(), XKB_MOD_NAME_CTRL);
  }

 private:
  std::unique_ptr<xkb_context, void (*)(xkb_context*)> context_;
  std::unique_ptr<xkb_keymap, void (*)(xkb_keymap*)> keymap_;
  std::unique_ptr<xkb_state, void (*)(xkb_state*)> state_;
};

// Keys the browsers act on by their code, whatever the symbol: Escape,
// BackSpace, Tab, Return, the modifiers, the keypad's Enter.
const std::set<std::uint32_t> keysActedOnByCode{1, 14, 15, 28, 29, 42, 54, 56, 96, 97, 100, 125, 126};

TEST(VirtualKeyMap, EditKeysSitOnTheirUsKeysWithControlForTheShortcuts) {
  struct Case {
    EditKey key;
    std::uint32_t code;
    xkb_keysym_t symbol;
    bool control;
  };
  const Case cases[] = {
      {EditKey::home, 102, XKB_KEY_Home, false},
      {EditKey::end, 107, XKB_KEY_End, false},
      {EditKey::deleteForward, 111, XKB_KEY_Delete, false},
      {EditKey::backSpace, 14, XKB_KEY_BackSpace, false},
      {EditKey::selectAll, 30, XKB_KEY_a, true},
      {EditKey::paste, 47, XKB_KEY_v, true},
  };
  const VirtualKeyMap editing;
  const auto typing = VirtualKeyMap::typing(U"a few words, ü 中 😀");
  ASSERT_TRUE(typing);
  for (const VirtualKeyMap* map : {&editing, &*typing}) {
    const ReadMap read(*map);
    ASSERT_TRUE(read.read()) << map->text();
    EXPECT_EQ(read.controlMask(), VirtualKeyMap::controlMask());
    for (const Case& c : cases) {
      EXPECT_EQ(VirtualKeyMap::codeOf(c.key), c.code);
      EXPECT_EQ(read.symbol(c.code), c.symbol) << c.code;
      EXPECT_EQ(VirtualKeyMap::withControl(c.key), c.control) << c.code;
    }
  }
}

TEST(VirtualKeyMap, EachCharacterIsTypedOnAKeyOfItsOwnThatNoBrowserActsOnByItsCode) {
  const std::u32string texts[] = {
      U"example.org/path?q=1", U" leading and trailing spaces ",
      U"Großbuchstaben ÄÖÜ §",  // upper case on a key of one level; a symbol named like a keyword
      U"中文 😀 \uFFFD",         // symbols by their code point
  };
  for (const auto& text : texts) {
    const auto map = VirtualKeyMap::typing(text);
    ASSERT_TRUE(map);
    const ReadMap read(*map);
    ASSERT_TRUE(read.read()) << map->text();
    std::set<std::uint32_t> used;
    for (EditKey key : {EditKey::home, EditKey::end, EditKey::deleteForward, EditKey::backSpace, EditKey::selectAll,
                        EditKey::paste}) {
      used.insert(VirtualKeyMap::codeOf(key));
    }
    for (char32_t c : text) {
      const auto code = map->codeOf(c);
      ASSERT_TRUE(code) << static_cast<std::uint32_t>(c);
      EXPECT_EQ(read.character(*code), c) << static_cast<std::uint32_t>(c);
      EXPECT_EQ(keysActedOnByCode.count(*code), 0u) << *code;
      used.insert(*code);
    }
    // One key for each different character, none shared with an edit key.
    EXPECT_EQ(used.size(), std::set<char32_t>(text.begin(), text.end()).size() + 6);
    EXPECT_FALSE(map->codeOf(U'\u00e7'));
  }
}

TEST(VirtualKeyMap, RunsEndWhereTheNextDifferentCharacterWouldNotFit) {
  std::u32string many;
  for (char32_t c = U'\u4e00'; many.size() < VirtualKeyMap::capacity() + 5; ++c) many += c;
  const std::size_t full = VirtualKeyMap::capacity();
  struct Case {
    std::u32string text;
    std::size_t from;
    std::size_t end;
  };
  const Case cases[] = {
      {U"", 0, 0},
      {U"aaaa", 0, 4},
      {U"abcabc", 2, 6},
      {many, 0, full},
      {many, 3, full + 3},
      {many.substr(0, full) + many.substr(0, full), 0, 2 * full},  // repeats take no new key
      {many.substr(0, full) + U"x" + many.substr(0, 2), 0, full},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VirtualKeyMap::runEnd(c.text, c.from), c.end) << c.text.size() << " from " << c.from;
    const std::u32string_view run = std::u32string_view(c.text).substr(c.from, c.end - c.from);
    EXPECT_TRUE(VirtualKeyMap::typing(run));
  }
  EXPECT_FALSE(VirtualKeyMap::typing(many));
  const std::u32string outsideUnicode{U'a', static_cast<char32_t>(0x110000)};
  EXPECT_FALSE(VirtualKeyMap::typing(outsideUnicode));  // no key symbol gives it
}

}  // namespace
}  // namespace addressbridge::atspi
