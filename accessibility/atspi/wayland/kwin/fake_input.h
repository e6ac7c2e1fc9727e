// KWin's fake input protocol (org_kde_kwin_fake_input), the way keys reach
// the focused window on KDE Plasma: KWin offers it only to a program that
// a desktop entry names (X-KDE-Wayland-Interfaces, see the README), and
// the keys go out as evdev codes read through the user's keyboard map
// (key_codes.h).
//
// One connection is kept for the bridge's life: KWin adds a keyboard to
// the seat when a fake input client authenticates and removes it when the
// client goes, and a browser that sees keyboards come and go was seen to
// lose the first keys after each.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "accessibility/atspi/wayland/kwin/key_codes.h"

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_keyboard;
struct org_kde_kwin_fake_input;

namespace addressbridge::atspi {

class KWinFakeInput {
 public:
  // Connects to the compositor of WAYLAND_DISPLAY; none when there is no
  // compositor or it does not offer fake input (version 4, the first with
  // keys) to this process.
  static std::unique_ptr<KWinFakeInput> connect();
  ~KWinFakeInput();
  KWinFakeInput(const KWinFakeInput&) = delete;
  KWinFakeInput& operator=(const KWinFakeInput&) = delete;

  // Presses and releases the key giving `keysym` (XKB_KEY_*), with
  // Control held when `control`, Shift when the symbol needs it. False
  // when no key gives it or the connection failed.
  bool tap(std::uint32_t keysym, bool control = false);
  // Presses or releases one evdev key.
  bool key(std::uint32_t code, bool pressed);
  // Moves the pointer to (x, y) of the compositor's screen space and
  // clicks its left button there.
  bool click(double x, double y);
  // Waits until KWin has taken every key sent so far (bounded).
  bool sync();
  // Whether the connection still works.
  bool alive() const;

 private:
  KWinFakeInput() = default;
  friend struct FakeInputListeners;
  // Reads what the compositor sent meanwhile (a new keyboard map), without
  // waiting.
  void readEvents();
  bool flush();

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  org_kde_kwin_fake_input* fakeInput_ = nullptr;
  KeyCodes codes_;
};

}  // namespace addressbridge::atspi
