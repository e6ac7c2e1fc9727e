// Which key of the keyboard gives a key symbol, from the keyboard map the
// compositor hands its clients: keys sent as evdev codes (KWin's fake
// input) are read through the user's layout, so Control+A is sent on the
// key that gives "a" there (the key labelled Q on a French AZERTY
// keyboard), not on the key of "a" in the US layout.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

struct xkb_context;
struct xkb_keymap;

namespace addressbridge::atspi {

// An evdev key code (linux/input-event-codes.h), with Shift where the
// symbol is on the key's second level.
struct KeyStroke {
  std::uint32_t code = 0;
  bool shift = false;
  bool operator==(const KeyStroke&) const = default;
};

// Some evdev codes the keys are sent on.
inline constexpr std::uint32_t evdevLeftControl = 29;
inline constexpr std::uint32_t evdevLeftShift = 42;

class KeyCodes {
 public:
  KeyCodes();
  ~KeyCodes();
  KeyCodes(const KeyCodes&) = delete;
  KeyCodes& operator=(const KeyCodes&) = delete;

  // Takes the keyboard map in the XKB text form (as a Wayland keyboard's
  // keymap event sends it); false, and the map left as it was, when it
  // cannot be read.
  bool useMap(std::string_view text);
  // Builds the map of a layout by its XKB names ("us", "fr", "de" with
  // variant "dvorak"), as the tests do.
  bool useLayout(const char* layout, const char* variant = nullptr);

  // The key giving `keysym` in the map's first layout, on its first or
  // second level; none when no key does (or no map was given).
  std::optional<KeyStroke> strokeFor(std::uint32_t keysym) const;

  // strokeFor, or else the key of the symbol on a US keyboard for the
  // symbols the write presses (letters of the shortcuts, Home, End,
  // Delete, BackSpace): shortcuts in a layout without Latin letters are
  // taken by the browsers on the keys of their US positions.
  std::optional<KeyStroke> strokeOrUsKey(std::uint32_t keysym) const;

 private:
  struct ContextFree {
    void operator()(xkb_context* context) const noexcept;
  };
  struct KeymapFree {
    void operator()(xkb_keymap* keymap) const noexcept;
  };
  std::unique_ptr<xkb_context, ContextFree> context_;
  std::unique_ptr<xkb_keymap, KeymapFree> keymap_;
};

}  // namespace addressbridge::atspi
