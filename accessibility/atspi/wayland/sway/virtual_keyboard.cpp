#include "accessibility/atspi/wayland/sway/virtual_keyboard.h"

#include <sys/mman.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <string_view>

#include "accessibility/atspi/unique_fd.h"
#include "accessibility/atspi/wayland/round_trip.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace addressbridge::atspi {

using namespace std::chrono_literals;

namespace {

// How long the compositor may take to answer a round trip (the globals at
// the start; each key, the map). sway answers in well under a millisecond
// here, and a key's round trip took 0.1 to 0.3 ms.
constexpr auto answerLimit = 1000ms;

constexpr std::uint32_t keyReleased = 0;
constexpr std::uint32_t keyPressed = 1;

// The key requests' timestamps, in milliseconds of the monotonic clock.
std::uint32_t now() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

struct VirtualKeyboardListeners {
  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto& self = *static_cast<VirtualKeyboard*>(data);
    const std::string_view name_of(interface);
    if (name_of == zwp_virtual_keyboard_manager_v1_interface.name && !self.manager_) {
      self.manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
          wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (name_of == wl_seat_interface.name && !self.seat_) {
      self.seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    }
  }
  static void globalRemove(void*, wl_registry*, std::uint32_t) {}
  static constexpr wl_registry_listener registryListener{global, globalRemove};
};

std::unique_ptr<VirtualKeyboard> VirtualKeyboard::connect() {
  std::unique_ptr<VirtualKeyboard> keyboard(new VirtualKeyboard());
  keyboard->display_ = wl_display_connect(nullptr);
  if (!keyboard->display_) return nullptr;
  keyboard->registry_ = wl_display_get_registry(keyboard->display_);
  wl_registry_add_listener(keyboard->registry_, &VirtualKeyboardListeners::registryListener, keyboard.get());
  if (!roundTrip(keyboard->display_, answerLimit) || !keyboard->manager_ || !keyboard->seat_) return nullptr;
  keyboard->keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboard->manager_, keyboard->seat_);
  // A compositor that refuses the keyboard ends the connection with an
  // error at the round trip after the map.
  if (!keyboard->use(VirtualKeyMap())) return nullptr;
  return keyboard;
}

VirtualKeyboard::~VirtualKeyboard() {
  if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
  if (manager_) zwp_virtual_keyboard_manager_v1_destroy(manager_);
  if (seat_) wl_seat_destroy(seat_);
  if (registry_) wl_registry_destroy(registry_);
  if (display_) {
    // The keyboard goes with a message of its own before the connection.
    wl_display_flush(display_);
    wl_display_disconnect(display_);
  }
}

bool VirtualKeyboard::alive() { return connected() && roundTrip(display_, answerLimit); }

bool VirtualKeyboard::connected() const { return display_ && wl_display_get_error(display_) == 0; }

bool VirtualKeyboard::flush() { return connected() && flushRequests(display_, answerLimit); }

bool VirtualKeyboard::use(const VirtualKeyMap& map) {
  if (!connected()) return false;
  if (map.text() == map_) return true;
  // The map goes in a memory file the compositor maps, NUL-terminated as
  // Wayland keyboard maps are; the call takes its own copy of the
  // descriptor.
  const UniqueFd file(::memfd_create("address-bridge-keymap", MFD_CLOEXEC));
  if (!file) return false;
  const std::string& text = map.text();
  const std::size_t size = text.size() + 1;
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(file.get(), text.c_str() + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, file.get(),
                                 static_cast<std::uint32_t>(size));
  if (!flush() || !roundTrip(display_, answerLimit)) return false;
  map_ = text;
  return true;
}

bool VirtualKeyboard::tap(std::uint32_t code, std::uint32_t modifiers) {
  if (!connected()) return false;
  if (modifiers) zwp_virtual_keyboard_v1_modifiers(keyboard_, modifiers, 0, 0, 0);
  zwp_virtual_keyboard_v1_key(keyboard_, now(), code, keyPressed);
  zwp_virtual_keyboard_v1_key(keyboard_, now(), code, keyReleased);
  if (modifiers) zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
  return flush() && roundTrip(display_, answerLimit);
}

}  // namespace addressbridge::atspi
