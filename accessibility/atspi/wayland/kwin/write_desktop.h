// The write's windowing system on KDE Plasma (KWin on Wayland):
//
// - the data-control protocol (WaylandSelections), as on sway: the value
//   offered on the clipboard; the clipboard and primary selection saved and
//   given back with every type their owners offered;
// - KWin's fake input (fake_input.h): the paste keys, on one
//   connection kept for the bridge's life;
// - KWin's scripting (scripting.h): the browser's window made active,
//   the window that has the keyboard, the one that had it made active again.
#pragma once

#include <memory>

#include "accessibility/atspi/wayland/data_control_desktop.h"
#include "accessibility/atspi/wayland/kwin/fake_input.h"
#include "accessibility/atspi/wayland/kwin/scripting.h"

namespace addressbridge::atspi {

class KWinWriteDesktop : public DataControlDesktop {
 public:
  KWinWriteDesktop(WaylandSelections& selections, keeper::Link& keeper, KWinScripting::Waiter waiter)
      : DataControlDesktop(selections, keeper), scripting_(std::move(waiter)) {}

  // Whether this process runs on KWin: a Wayland display, and KWin's
  // scripting on the session bus.
  bool present();

  bool holds(std::int32_t pid, const ScreenRect& near) override;
  bool ready() override;
  std::unique_ptr<KeySender> keys(std::int32_t pid) override;
  void activate(std::int32_t pid, const ScreenRect& near) override;
  bool keyboardWith(std::int32_t pid) override;
  std::unique_ptr<Borrowed> borrowFocus() override;

 protected:
  // The value goes only to a request made while KWin says the keyboard is
  // with a window of `pid`: a Control+V that a window switch sent
  // elsewhere pastes nothing there.
  std::function<bool()> servedOnlyTo(std::int32_t pid) const override;

 private:
  // The fake input connection, made when first needed and again after it
  // broke; none when KWin does not grant it to this process.
  KWinFakeInput* fakeInput();

  KWinScripting scripting_;
  std::unique_ptr<KWinFakeInput> fakeInput_;
  bool refusalSaid_ = false;
};

}  // namespace addressbridge::atspi
