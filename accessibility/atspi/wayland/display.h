// Whether this process runs on a Wayland display: the first thing each
// Wayland desktop asks before it says it holds a window.
#pragma once

#include <cstdlib>

namespace addressbridge::atspi {

inline bool onWaylandDisplay() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return display && *display;
}

}  // namespace addressbridge::atspi
