#include "accessibility/atspi/x11/keys.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <unordered_set>

namespace addressbridge::atspi {

unsigned long KeyTyper::keysymOf(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;  // Latin-1 keysyms are the code points
  return 0x01000000UL | c;
}

bool KeyTyper::begin() {
  x_ = display_.get();
  if (!x_ || !display_.hasXTest()) return false;
  std::optional<XKeyboardMap> map = display_.keyboardMap();
  if (!map) return false;
  minCode_ = map->minCode;
  maxCode_ = map->maxCode;
  perCode_ = map->perCode;
  map_ = std::move(map->symbols);
  spares_.clear();
  for (int code = minCode_; code <= maxCode_; ++code) {
    const auto* row = &map_[static_cast<std::size_t>(code - minCode_) * perCode_];
    if (std::all_of(row, row + perCode_, [](KeySym s) { return s == NoSymbol; })) {
      spares_.push_back(static_cast<KeyCode>(code));
    }
  }
  shift_ = XKeysymToKeycode(x_, XK_Shift_L);
  control_ = XKeysymToKeycode(x_, XK_Control_L);
  onSpare_.clear();
  return true;
}

bool KeyTyper::strokeFor(unsigned long keysym, Stroke& stroke) const {
  if (auto it = onSpare_.find(keysym); it != onSpare_.end()) {
    stroke = {it->second, false};
    return true;
  }
  return mapStroke(keysym, stroke);
}

bool KeyTyper::mapStroke(unsigned long keysym, Stroke& stroke) const {
  for (int code = minCode_; code <= maxCode_; ++code) {
    const auto* row = &map_[static_cast<std::size_t>(code - minCode_) * perCode_];
    if (row[0] == keysym) {
      stroke = {static_cast<KeyCode>(code), false};
      return true;
    }
    if (perCode_ > 1 && row[1] == keysym && shift_ != 0) {
      stroke = {static_cast<KeyCode>(code), true};
      return true;
    }
  }
  // A letter whose key lists only its lower case: Shift gives the upper.
  KeySym lower = NoSymbol, upper = NoSymbol;
  XConvertCase(keysym, &lower, &upper);
  if (upper == keysym && lower != keysym && shift_ != 0) {
    for (int code = minCode_; code <= maxCode_; ++code) {
      const auto* row = &map_[static_cast<std::size_t>(code - minCode_) * perCode_];
      if (row[0] == lower && (perCode_ == 1 || row[1] == NoSymbol)) {
        stroke = {static_cast<KeyCode>(code), true};
        return true;
      }
    }
  }
  return false;
}

std::size_t KeyTyper::prepareRun(std::u32string_view text, std::size_t from) {
  if (!x_) return from;
  std::vector<std::pair<KeyCode, unsigned long>> assignment;
  std::unordered_set<unsigned long> assigned;
  std::size_t end = from;
  for (; end < text.size(); ++end) {
    const unsigned long keysym = keysymOf(text[end]);
    Stroke stroke;
    if (mapStroke(keysym, stroke) || assigned.count(keysym)) continue;
    if (assignment.size() == spares_.size()) break;  // the run ends before this character
    assignment.emplace_back(spares_[assignment.size()], keysym);
    assigned.insert(keysym);
  }
  // Without any spare key a character off the map cannot be typed; it is
  // skipped, and the read-back then tells the write failed.
  if (end == from && from < text.size()) end = from + 1;
  if (!assignment.empty()) remapSpares(assignment);
  return end;
}

void KeyTyper::remapSpares(const std::vector<std::pair<KeyCode, unsigned long>>& assignment) {
  // One request for the whole range keeps the applications' map reloads to
  // one per run.
  KeyCode low = assignment.front().first, high = assignment.front().first;
  for (const auto& [code, keysym] : assignment) {
    low = std::min(low, code);
    high = std::max(high, code);
  }
  const int count = high - low + 1;
  std::vector<KeySym> rows(map_.begin() + static_cast<std::ptrdiff_t>(low - minCode_) * perCode_,
                           map_.begin() + static_cast<std::ptrdiff_t>(high - minCode_ + 1) * perCode_);
  onSpare_.clear();
  for (const auto& [code, keysym] : assignment) {
    KeySym* row = &rows[static_cast<std::size_t>(code - low) * perCode_];
    for (int level = 0; level < perCode_; ++level) row[level] = level < 2 ? keysym : NoSymbol;
    onSpare_[keysym] = code;
  }
  XChangeKeyboardMapping(x_, low, perCode_, rows.data(), count);
  XSync(x_, False);
  remapped_ = true;
}

void KeyTyper::fake(KeyCode code, bool press) {
  XTestFakeKeyEvent(x_, code, press ? True : False, CurrentTime);
  XSync(x_, False);
}

void KeyTyper::pressStroke(const Stroke& stroke) {
  if (stroke.shift) fake(shift_, true);
  fake(stroke.code, true);
  fake(stroke.code, false);
  if (stroke.shift) fake(shift_, false);
}

void KeyTyper::releaseHeldModifiers() {
  if (!x_) return;
  for (const KeyCode code : display_.heldModifiers()) fake(code, false);
}

bool KeyTyper::sendGuarded(const std::function<void()>& send) {
  if (focusLeft_ || (mayPress_ && !mayPress_())) return false;
  if (target_ == 0) {
    send();
    return true;
  }
  // A few round trips of this client alone (the focus, a property or two
  // up the window tree, the keys): the grab lasts well under a millisecond.
  XGrabServer(x_);
  const bool focused = display_.focusWithProcess(target_);
  if (focused) send();
  // Sent at once; nothing here waits for the server to have taken it (each
  // key did already).
  XUngrabServer(x_);
  XFlush(x_);
  if (!focused) focusLeft_ = true;
  return focused;
}

bool KeyTyper::type(std::u32string_view text, std::size_t from, std::size_t to) {
  if (!x_) return false;
  for (std::size_t i = from; i < to && i < text.size(); ++i) {
    Stroke stroke;
    if (!strokeFor(keysymOf(text[i]), stroke)) continue;
    if (!sendGuarded([&] { pressStroke(stroke); })) return false;
  }
  return true;
}

bool KeyTyper::tap(unsigned long keysym) {
  if (!x_) return false;
  Stroke stroke;
  if (!strokeFor(keysym, stroke)) return false;
  return sendGuarded([&] { pressStroke(stroke); });
}

bool KeyTyper::tapWithControl(unsigned long keysym) {
  if (!x_ || control_ == 0) return false;
  Stroke stroke;
  if (!strokeFor(keysym, stroke)) return false;
  return sendGuarded([&] {
    fake(control_, true);
    pressStroke(stroke);
    fake(control_, false);
  });
}

void KeyTyper::finish() {
  if (!x_ || !remapped_ || spares_.empty()) return;
  const KeyCode low = *std::min_element(spares_.begin(), spares_.end());
  const KeyCode high = *std::max_element(spares_.begin(), spares_.end());
  std::vector<KeySym> rows(map_.begin() + static_cast<std::ptrdiff_t>(low - minCode_) * perCode_,
                           map_.begin() + static_cast<std::ptrdiff_t>(high - minCode_ + 1) * perCode_);
  XChangeKeyboardMapping(x_, low, perCode_, rows.data(), high - low + 1);
  XSync(x_, False);
  remapped_ = false;
  onSpare_.clear();
}

}  // namespace addressbridge::atspi
