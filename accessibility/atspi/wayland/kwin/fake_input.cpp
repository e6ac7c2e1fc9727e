#include "accessibility/atspi/wayland/kwin/fake_input.h"

#include <poll.h>
#include <sys/mman.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <chrono>
#include <string_view>

#include "accessibility/atspi/unique_fd.h"
#include "accessibility/atspi/wayland/round_trip.h"
#include "fake-input-client-protocol.h"

namespace addressbridge::atspi {

using namespace std::chrono_literals;

namespace {

// How long the compositor may take to answer the first round trips (the
// globals, then the seat's keyboard and its map); KWin answers in well
// under a millisecond here.
constexpr auto connectLimit = 1000ms;
// The version of fake input that has keyboard_key.
constexpr std::uint32_t fakeInputKeysVersion = 4;
// A keyboard map larger than this is not read (a full one is about 60 KB).
constexpr std::uint32_t maxKeymapBytes = 4u << 20;

constexpr std::uint32_t keyReleased = 0;
constexpr std::uint32_t keyPressed = 1;
// BTN_LEFT of linux/input-event-codes.h.
constexpr std::uint32_t evdevLeftButton = 0x110;

}  // namespace

// The C callbacks of the listeners, each handing its event to the
// connection it was registered with.
struct FakeInputListeners {
  static KWinFakeInput& of(void* data) { return *static_cast<KWinFakeInput*>(data); }

  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    KWinFakeInput& self = of(data);
    const std::string_view name_of(interface);
    if (name_of == org_kde_kwin_fake_input_interface.name && version >= fakeInputKeysVersion && !self.fakeInput_) {
      self.fakeInput_ = static_cast<org_kde_kwin_fake_input*>(
          wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, fakeInputKeysVersion));
    } else if (name_of == wl_seat_interface.name && !self.seat_) {
      self.seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
      wl_seat_add_listener(self.seat_, &seatListener, data);
    }
  }
  static void globalRemove(void*, wl_registry*, std::uint32_t) {}

  static void capabilities(void* data, wl_seat* seat, std::uint32_t caps) {
    KWinFakeInput& self = of(data);
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !self.keyboard_) {
      self.keyboard_ = wl_seat_get_keyboard(seat);
      wl_keyboard_add_listener(self.keyboard_, &keyboardListener, data);
    }
  }

  static void keymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
    const UniqueFd owned(fd);
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0 || size > maxKeymapBytes) return;
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, owned.get(), 0);
    if (map == MAP_FAILED) return;
    of(data).codes_.useMap(std::string_view(static_cast<const char*>(map), size));
    ::munmap(map, size);
  }
  static void enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
  static void leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
  static void key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
  static void modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t) {}

  static constexpr wl_registry_listener registryListener{global, globalRemove};
  static constexpr wl_seat_listener seatListener{capabilities, nullptr};
  static constexpr wl_keyboard_listener keyboardListener{keymap, enter, leave, key, modifiers, nullptr};
};

std::unique_ptr<KWinFakeInput> KWinFakeInput::connect() {
  std::unique_ptr<KWinFakeInput> input(new KWinFakeInput());
  input->display_ = wl_display_connect(nullptr);
  if (!input->display_) return nullptr;
  input->registry_ = wl_display_get_registry(input->display_);
  wl_registry_add_listener(input->registry_, &FakeInputListeners::registryListener, input.get());
  if (!roundTrip(input->display_, connectLimit) || !input->fakeInput_) return nullptr;
  org_kde_kwin_fake_input_authenticate(input->fakeInput_, "address-bridge",
                                       "types the paste keys of the address a host application writes into a "
                                       "browser's address field");
  // The seat's capabilities, then the keyboard's map. A seat without a
  // keyboard until now gets one with the authentication.
  roundTrip(input->display_, connectLimit);
  roundTrip(input->display_, connectLimit);
  return input;
}

KWinFakeInput::~KWinFakeInput() {
  if (keyboard_) wl_keyboard_destroy(keyboard_);
  if (seat_) wl_seat_destroy(seat_);
  if (fakeInput_) org_kde_kwin_fake_input_destroy(fakeInput_);
  if (registry_) wl_registry_destroy(registry_);
  if (display_) wl_display_disconnect(display_);
}

bool KWinFakeInput::sync() { return alive() && roundTrip(display_, connectLimit); }

bool KWinFakeInput::alive() const { return display_ && wl_display_get_error(display_) == 0; }

void KWinFakeInput::readEvents() {
  if (!alive()) return;
  while (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) return;
  }
  pollfd fd{wl_display_get_fd(display_), POLLIN, 0};
  if (::poll(&fd, 1, 0) > 0) {
    if (wl_display_read_events(display_) < 0) return;
  } else {
    wl_display_cancel_read(display_);
  }
  wl_display_dispatch_pending(display_);
}

bool KWinFakeInput::flush() { return alive() && flushRequests(display_, connectLimit); }

bool KWinFakeInput::key(std::uint32_t code, bool pressed) {
  if (!alive()) return false;
  org_kde_kwin_fake_input_keyboard_key(fakeInput_, code, pressed ? keyPressed : keyReleased);
  return flush();
}

bool KWinFakeInput::click(double x, double y) {
  if (!alive()) return false;
  org_kde_kwin_fake_input_pointer_motion_absolute(fakeInput_, wl_fixed_from_double(x), wl_fixed_from_double(y));
  org_kde_kwin_fake_input_button(fakeInput_, evdevLeftButton, keyPressed);
  org_kde_kwin_fake_input_button(fakeInput_, evdevLeftButton, keyReleased);
  return flush();
}

bool KWinFakeInput::tap(std::uint32_t keysym, bool control) {
  readEvents();
  const auto stroke = codes_.strokeOrUsKey(keysym);
  if (!stroke || !alive()) return false;
  // The whole chord goes out in one flush: the compositor takes it in
  // order, with nothing of the user's in between.
  if (control) org_kde_kwin_fake_input_keyboard_key(fakeInput_, evdevLeftControl, keyPressed);
  if (stroke->shift) org_kde_kwin_fake_input_keyboard_key(fakeInput_, evdevLeftShift, keyPressed);
  org_kde_kwin_fake_input_keyboard_key(fakeInput_, stroke->code, keyPressed);
  org_kde_kwin_fake_input_keyboard_key(fakeInput_, stroke->code, keyReleased);
  if (stroke->shift) org_kde_kwin_fake_input_keyboard_key(fakeInput_, evdevLeftShift, keyReleased);
  if (control) org_kde_kwin_fake_input_keyboard_key(fakeInput_, evdevLeftControl, keyReleased);
  return flush();
}

}  // namespace addressbridge::atspi
