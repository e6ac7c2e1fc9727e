// The floor a write cannot beat: the paste alone, with nothing around it.
//
//   bare_paste PID             (DISPLAY and the accessibility bus set, as for the bridge)
//   bare_paste --wayland PID   (on sway: WAYLAND_DISPLAY and the accessibility bus set)
//
// For each line of standard input (a value), with the keyboard already in
// the address field of browser PID (switched on first, as the bridge does): owns the clipboard with the value, sends
// Control+A and Control+V (through XTEST; on sway, the data-control
// protocol owns the clipboard and a virtual keyboard of this process sends
// the keys, as in a write there), and waits for the text-changed
// event after which the object that sent it reads as the value (as the
// bridge reads it). Prints one
// line per value: the milliseconds from owning the clipboard to that event,
// or "-" when the value did not show within `showLimit`.
//
// Nothing is saved or given back and nothing is checked before a key: this
// is what a paste costs the browser, not a write.
#include <X11/keysym.h>
#include <atspi/atspi.h>
#include <glib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "accessibility/atspi/application_directory.h"
#include "accessibility/atspi/run_loop.h"
#include "accessibility/atspi/tree.h"
#include "accessibility/atspi/wayland/selections.h"
#include "accessibility/atspi/wayland/sway/virtual_keyboard.h"
#include "accessibility/atspi/x11/display.h"
#include "accessibility/atspi/x11/keys.h"
#include "accessibility/atspi/x11/selections.h"

namespace {

using Clock = std::chrono::steady_clock;
using addressbridge::atspi::ApplicationDirectory;
using addressbridge::atspi::EditKey;
using addressbridge::atspi::KeyTyper;
using addressbridge::atspi::liveText;
using addressbridge::atspi::runNestedUntil;
using addressbridge::atspi::SelectionKind;
using addressbridge::atspi::VirtualKeyboard;
using addressbridge::atspi::VirtualKeyMap;
using addressbridge::atspi::WaylandSelections;
using addressbridge::atspi::X11Selections;
using addressbridge::atspi::XDisplay;

// Well above the slowest paste measured (131,072 characters in Chromium
// under load: 2.5 s).
constexpr std::chrono::milliseconds showLimit{10000};

struct Watch {
  const std::string* value = nullptr;
  bool shown = false;
  Clock::time_point at{};
};

void onTextChanged(AtspiEvent* event, void* data) {
  auto* watch = static_cast<Watch*>(data);
  if (watch->value && !watch->shown && event->source && liveText(event->source) == *watch->value) {
    watch->shown = true;
    watch->at = Clock::now();
  }
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return runNestedUntil(done, limit);
}

// Owns the clipboard with a value and sends the two key presses.
class Paster {
 public:
  virtual ~Paster() = default;
  virtual bool ready() = 0;
  virtual bool paste(const std::string& value) = 0;
};

class X11Paster final : public Paster {
 public:
  bool ready() override { return selections_.ready() && keys_.begin(); }
  bool paste(const std::string& value) override {
    return selections_.own(selections_.clipboard(), selections_.textContent(value)) && keys_.tapWithControl(XK_a) &&
           keys_.tapWithControl(XK_v);
  }

 private:
  X11Selections selections_{runUntil};
  XDisplay display_;
  KeyTyper keys_{display_};
};

class SwayPaster final : public Paster {
 public:
  bool ready() override { return selections_.ready() && (keyboard_ = VirtualKeyboard::connect()) != nullptr; }
  bool paste(const std::string& value) override {
    const auto press = [this](EditKey key) {
      return keyboard_->tap(VirtualKeyMap::codeOf(key), VirtualKeyMap::controlMask());
    };
    return selections_.own(SelectionKind::clipboard, WaylandSelections::textContent(value)) &&
           press(EditKey::selectAll) && press(EditKey::paste);
  }

 private:
  WaylandSelections selections_{runUntil};
  std::unique_ptr<VirtualKeyboard> keyboard_;
};

}  // namespace

int main(int argc, char** argv) {
  const bool wayland = argc == 3 && std::string_view(argv[1]) == "--wayland";
  const std::int32_t pid = argc == 2 || wayland ? static_cast<std::int32_t>(std::atoi(argv[argc - 1])) : 0;
  if (pid <= 0) {
    std::cerr << "usage: bare_paste [--wayland] PID\n";
    return 2;
  }
  if (atspi_init() < 0) {
    std::cerr << "bare_paste: no accessibility bus\n";
    return 1;
  }
  std::unique_ptr<Paster> paster =
      wayland ? std::unique_ptr<Paster>(new SwayPaster) : std::unique_ptr<Paster>(new X11Paster);
  if (!paster->ready()) {
    std::cerr << (wayland ? "bare_paste: no Wayland display with data-control\n"
                          : "bare_paste: no X server with XTEST\n");
    return 1;
  }
  if (ApplicationDirectory().applicationsOf(pid).empty()) {
    std::cerr << "bare_paste: process " << pid << " is not on the accessibility bus\n";
    return 1;
  }

  Watch watch;
  AtspiEventListener* listener = atspi_event_listener_new(onTextChanged, &watch, nullptr);
  if (!atspi_event_listener_register(listener, "object:text-changed", nullptr)) {
    std::cerr << "bare_paste: cannot listen for text events\n";
    return 1;
  }
  std::string value;
  while (std::getline(std::cin, value)) {
    runUntil([] { return false; }, std::chrono::milliseconds(50));  // events of the last paste
    watch = Watch{&value};
    const auto start = Clock::now();
    const bool sent = paster->paste(value);
    if (sent && runUntil([&] { return watch.shown; }, showLimit)) {
      std::printf("%.1f\n", std::chrono::duration<double, std::milli>(watch.at - start).count());
    } else {
      std::printf("-\n");
    }
    std::fflush(stdout);
  }
  atspi_event_listener_deregister(listener, "object:text-changed", nullptr);
  g_object_unref(listener);
  return 0;
}
