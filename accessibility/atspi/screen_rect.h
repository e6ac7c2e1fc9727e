// A rectangle on the screen, in pixels, as the accessibility tree reports a
// window's place.
#pragma once

namespace addressbridge::atspi {

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

}  // namespace addressbridge::atspi
