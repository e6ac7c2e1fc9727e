// The keyboard map of the bridge's own virtual keyboard on sway
// (virtual_keyboard.h): the keys a write presses on their US positions, and
// the characters of a typed run each on a letter or digit key of its own.
//
// The browsers take some keys by their code, whatever symbol the map puts
// there: Chromium takes any symbol on the code of Escape for Escape (the
// field reverts), and Return, Tab and BackSpace are as dangerous. So a
// typed character never goes on such a key, and the edit keys sit where a
// US keyboard has them (Control+V is V's key, which the browsers also
// match shortcuts by).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accessibility/atspi/write/write_desktop.h"

namespace addressbridge::atspi {

class VirtualKeyMap {
 public:
  // How many different characters one map types: the letter and digit
  // keys the edit keys leave free.
  static std::size_t capacity();
  // The end of the run of text[from..] whose different characters fit one
  // map (at least one more character when `from` is before the end).
  static std::size_t runEnd(std::u32string_view text, std::size_t from);

  // The map of the edit keys alone.
  VirtualKeyMap();
  // The map of the edit keys and of every character of `text`; none when
  // `text` has more different characters than capacity(), or one that no
  // key symbol gives (no map could be read then).
  static std::optional<VirtualKeyMap> typing(std::u32string_view text);

  // The map in XKB's text form, as the keymap request sends it (without the
  // terminating NUL).
  const std::string& text() const { return text_; }
  // Whether typing `c` needs no other map than this one.
  bool types(char32_t c) const;
  // The evdev code (linux/input-event-codes.h) that types `c`.
  std::optional<std::uint32_t> codeOf(char32_t c) const;
  // The evdev code of an edit key, and whether Control is held for it.
  static std::uint32_t codeOf(EditKey key);
  static bool withControl(EditKey key);
  // The modifiers request's mask of Control in these maps.
  static std::uint32_t controlMask();

 private:
  explicit VirtualKeyMap(std::vector<std::pair<char32_t, std::uint32_t>> typed);
  std::vector<std::pair<char32_t, std::uint32_t>> typed_;  // character, evdev code
  std::string text_;
};

}  // namespace addressbridge::atspi
