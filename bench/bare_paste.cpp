// The floor a write cannot beat: the paste alone, with nothing around it.
//
//   bare_paste PID     (DISPLAY and the accessibility bus set, as for the bridge)
//
// For each line of standard input (a value), with the keyboard already in
// the address field of browser PID (switched on first, as the bridge does): owns the clipboard with the value, sends
// Control+A and Control+V through XTEST, and waits for the text-changed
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
#include <string>

#include "accessibility/atspi/application_directory.h"
#include "accessibility/atspi/run_loop.h"
#include "accessibility/atspi/tree.h"
#include "accessibility/atspi/x11/display.h"
#include "accessibility/atspi/x11/keys.h"
#include "accessibility/atspi/x11/selections.h"

namespace {

using Clock = std::chrono::steady_clock;
using addressbridge::atspi::ApplicationDirectory;
using addressbridge::atspi::KeyTyper;
using addressbridge::atspi::liveText;
using addressbridge::atspi::runNestedUntil;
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

}  // namespace

int main(int argc, char** argv) {
  const std::int32_t pid = argc == 2 ? static_cast<std::int32_t>(std::atoi(argv[1])) : 0;
  if (pid <= 0) {
    std::cerr << "usage: bare_paste PID\n";
    return 2;
  }
  if (atspi_init() < 0) {
    std::cerr << "bare_paste: no accessibility bus\n";
    return 1;
  }
  const auto runUntil = [](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return runNestedUntil(done, limit);
  };
  X11Selections selections(runUntil);
  XDisplay display;
  KeyTyper keys(display);
  if (!selections.ready() || !keys.begin()) {
    std::cerr << "bare_paste: no X server with XTEST\n";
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
    const bool sent = selections.own(selections.clipboard(), selections.textContent(value)) &&
                      keys.tapWithControl(XK_a) && keys.tapWithControl(XK_v);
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
