// The floor a write cannot beat: the paste alone, with nothing around it.
//
//   bare_paste     (DISPLAY and the accessibility bus set, as for the bridge)
//
// For each line of standard input (a value), with the keyboard already in a
// browser's address field: owns the clipboard with the value, sends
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
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

#include "accessibility/atspi/tree.h"
#include "accessibility/atspi/x11/display.h"
#include "accessibility/atspi/x11/keys.h"
#include "accessibility/atspi/x11/selections.h"

namespace {

using Clock = std::chrono::steady_clock;
using addressbridge::atspi::KeyTyper;
using addressbridge::atspi::liveText;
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
  const auto deadline = Clock::now() + limit;
  while (!done() && Clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(200);
  }
  return done();
}

// A Chromium started without accessibility flags shows its interface (and
// sends text events) only once something asks for its application's
// attributes.
void switchOnApplications() {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  const gint count = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < count; ++i) {
    if (AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, nullptr)) {
      if (GHashTable* attributes = atspi_accessible_get_attributes(application, nullptr)) {
        g_hash_table_unref(attributes);
      }
      g_object_unref(application);
    }
  }
  g_object_unref(desktop);
}

}  // namespace

int main() {
  if (atspi_init() < 0) {
    std::cerr << "bare_paste: no accessibility bus\n";
    return 1;
  }
  X11Selections selections(runUntil);
  XDisplay display;
  KeyTyper keys(display);
  if (!selections.ready() || !keys.begin()) {
    std::cerr << "bare_paste: no X server with XTEST\n";
    return 1;
  }
  switchOnApplications();

  Watch watch;
  AtspiEventListener* listener = atspi_event_listener_new(onTextChanged, &watch, nullptr);
  if (!atspi_event_listener_register(listener, "object:text-changed", nullptr)) {
    std::cerr << "bare_paste: cannot listen for text events\n";
    return 1;
  }
  std::string value;
  while (std::getline(std::cin, value)) {
    watch = Watch{&value};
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
