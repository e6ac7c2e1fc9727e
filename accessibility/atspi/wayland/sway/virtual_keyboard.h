// The bridge's own keyboard on sway: the virtual keyboard protocol
// (zwp_virtual_keyboard_v1) spoken by this process on a connection of its
// own, with the keyboard map of key_map.h.
//
// One keyboard is kept for the bridge's life. A keyboard for each run of
// keys (as a typing tool run for each brings) makes the compositor add and
// remove a keyboard each time, which deactivates and activates the focused
// window; and starting a process for each run left tens of milliseconds
// between the check of the focused window and the keys, in which a window
// switch by the user let the run's keys through to the other window. Here
// a key goes out microseconds after the check.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "accessibility/atspi/wayland/sway/key_map.h"

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

namespace addressbridge::atspi {

class VirtualKeyboard {
 public:
  // Connects to the compositor of WAYLAND_DISPLAY and makes the keyboard,
  // with the map of the edit keys; none when there is no compositor, it
  // offers no virtual keyboard, or it does not take the map.
  static std::unique_ptr<VirtualKeyboard> connect();
  ~VirtualKeyboard();
  VirtualKeyboard(const VirtualKeyboard&) = delete;
  VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

  // Makes `map` the keyboard's map, unless it is already.
  bool use(const VirtualKeyMap& map);
  // Presses and releases evdev key `code` with the modifiers of `modifiers`
  // held (a mask of the map's modifiers), all in one message to the
  // compositor, and waits until it has taken them (bounded): a focus check
  // after this sees any window switch the compositor made before the key.
  bool tap(std::uint32_t code, std::uint32_t modifiers = 0);
  // Whether the connection still works: a round trip (bounded; 0.1 to 0.3
  // ms here) finds a compositor that has gone since the last key.
  bool alive();

 private:
  VirtualKeyboard() = default;
  friend struct VirtualKeyboardListeners;
  bool connected() const;
  bool flush();

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  std::string map_;  // the map in use
};

}  // namespace addressbridge::atspi
