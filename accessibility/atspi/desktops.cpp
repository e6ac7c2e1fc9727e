#include "accessibility/atspi/desktops.h"

#include <cstdlib>

#include "accessibility/atspi/keeper/link.h"
#include "accessibility/atspi/wayland/gnome/write_desktop.h"
#include "accessibility/atspi/wayland/kwin/write_desktop.h"
#include "accessibility/atspi/wayland/selections.h"
#include "accessibility/atspi/wayland/sway/write_desktop.h"
#include "accessibility/atspi/x11/display.h"
#include "accessibility/atspi/x11/selections.h"
#include "accessibility/atspi/x11/write_desktop.h"

namespace addressbridge::atspi {

namespace {

class LinuxDesktops final : public Desktops {
 public:
  explicit LinuxDesktops(const Waiter& waiter)
      : x11Selections_(waiter),
        waylandSelections_(waiter),
        keeper_(waiter),
        kwin_(waylandSelections_, keeper_, waiter),
        gnome_(keeper_, waiter) {}

  // A compositor is told by what it offers: sway's IPC socket, KWin's
  // scripting service or GNOME Shell's remote desktop service on the
  // session bus.
  WriteDesktop& forWindow(std::int32_t pid, const ScreenRect& near) override {
    if (x11_.holds(pid, near)) return x11_;
    if (wayland_.holds(pid, near)) return wayland_;
    if (kwin_.holds(pid, near)) return kwin_;
    if (gnome_.holds(pid, near)) return gnome_;
    return x11_;
  }

  std::uint32_t autoRepeatDelayMs() override { return display_.autoRepeatDelayMs(); }

  void watchForLoss(std::function<void()> onLost) override {
    if (onWaylandDisplay()) return;
    display_.watchForLoss(std::move(onLost));
  }

 private:
  XDisplay display_;
  X11Selections x11Selections_;
  WaylandSelections waylandSelections_;
  keeper::Link keeper_;
  X11WriteDesktop x11_{display_, x11Selections_, keeper_};
  SwayWriteDesktop wayland_{waylandSelections_, keeper_};
  KWinWriteDesktop kwin_;
  GnomeWriteDesktop gnome_;
};

}  // namespace

std::unique_ptr<Desktops> makeDesktops(Desktops::Waiter waiter) { return std::make_unique<LinuxDesktops>(waiter); }

}  // namespace addressbridge::atspi
