// Types text with synthesized key events (XTEST on the adapter's own X
// connection: nothing waits on the accessibility registry, whose blocking
// key synthesis stalls while this process also listens to keys).
//
// A character on the keyboard map is typed with its key (and Shift where
// needed). Any other character (ü on a US map, 中, emoji) is typed with a
// spare key code (one with no symbol) that is given that character's keysym
// for the time of the write. An application translates a key code with the
// map in force when it reads the event, so a spare key may take a new
// character only after the application has shown the previous one: the text
// is typed in runs that need at most one character per spare key, and the
// caller confirms each run before the next is prepared.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "accessibility/atspi/x11/display.h"

namespace addressbridge::atspi {

class KeyTyper {
 public:
  explicit KeyTyper(XDisplay& display) : display_(display) {}
  KeyTyper(const KeyTyper&) = delete;
  KeyTyper& operator=(const KeyTyper&) = delete;
  ~KeyTyper() { finish(); }

  // Reads the keyboard map; false without X or without XTEST.
  bool begin();
  // Maps spare keys for the characters of `text` from `from` on and
  // returns the end of the run that can now be typed (at least one more
  // character when `from` is before the end).
  std::size_t prepareRun(std::u32string_view text, std::size_t from);
  // Keys go out only while this answers true (asked before every key):
  // the writer stops the moment the field loses focus.
  void setGuard(std::function<bool()> mayPress) { mayPress_ = std::move(mayPress); }
  // Keys go out only while the input focus is with a window of `pid`,
  // asked with the server grabbed until the key has gone: no other
  // client's focus change can fall between the answer and the key.
  void keepTo(std::int32_t pid) { target_ = pid; }
  // Whether a key was held back because the focus was elsewhere.
  bool focusLeft() const noexcept { return focusLeft_; }
  // Releases the modifier keys that are held down (a Shift or Control the
  // user holds would turn a paste or a typed letter into another command).
  void releaseHeldModifiers();
  // Types text[from, to) (prepared by prepareRun). False when the guard
  // stopped it before the end.
  bool type(std::u32string_view text, std::size_t from, std::size_t to);
  // Presses and releases one key given by keysym (Delete, BackSpace, ...).
  bool tap(unsigned long keysym);
  // The same with Control held (Control+A, Control+V).
  bool tapWithControl(unsigned long keysym);
  // Gives the spare keys back their empty map.
  void finish();

  // Whether spare key codes carry characters now, and which codes are spare.
  bool remapped() const noexcept { return remapped_; }
  const std::vector<KeyCode>& spares() const noexcept { return spares_; }

  // The keysym of a Unicode character.
  static unsigned long keysymOf(char32_t character);

 private:
  struct Stroke {
    KeyCode code = 0;
    bool shift = false;
  };
  // The key of the character: on the map, or on a spare key of this run.
  bool strokeFor(unsigned long keysym, Stroke& stroke) const;
  bool mapStroke(unsigned long keysym, Stroke& stroke) const;
  void remapSpares(const std::vector<std::pair<KeyCode, unsigned long>>& assignment);
  void pressStroke(const Stroke& stroke);
  // Runs `send` (synthesized keys) if the guard and the focus allow it.
  bool sendGuarded(const std::function<void()>& send);
  // One synthesized key event, then XSync: the server has handled it
  // before the next one (unpaced bursts have left keys stuck down).
  void fake(KeyCode code, bool press);

  XDisplay& display_;
  Display* x_ = nullptr;
  int minCode_ = 0, maxCode_ = 0, perCode_ = 0;
  std::vector<KeySym> map_;             // the map as read at begin()
  std::vector<KeyCode> spares_;         // key codes without any symbol
  std::unordered_map<unsigned long, KeyCode> onSpare_;  // keysym -> spare now carrying it
  bool remapped_ = false;
  KeyCode shift_ = 0;
  KeyCode control_ = 0;
  std::function<bool()> mayPress_;
  std::int32_t target_ = 0;
  bool focusLeft_ = false;
};

}  // namespace addressbridge::atspi
