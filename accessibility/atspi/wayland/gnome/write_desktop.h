// The write's windowing system on GNOME Shell under Wayland:
//
// - GNOME's remote desktop service (remote_desktop.h): the clipboard
//   saved with every type its owner offered, the value offered, the saved
//   content given back; the paste keys;
// - the project's GNOME Shell extension (shell.h): the browser's
//   window made active, the window that has the keyboard (asked before
//   every key), the one that had it made active again.
//
// The keeper (keeper/keeper.h) saves the clipboard and serves it once it is
// given back, with a session of its own, so that it outlives the bridge; it
// also gives the keyboard back should the bridge end in the middle of a
// write.
//
// Without the extension nothing can tell which window has the keyboard:
// writes fail, and the bridge says once on standard error how to enable it.
#pragma once

#include <memory>

#include "accessibility/atspi/keeper/link.h"
#include "accessibility/atspi/wayland/gnome/remote_desktop.h"
#include "accessibility/atspi/wayland/gnome/shell.h"
#include "accessibility/atspi/write/write_desktop.h"

namespace addressbridge::atspi {

class GnomeWriteDesktop : public WriteDesktop {
 public:
  GnomeWriteDesktop(keeper::Link& keeper, GnomeRemoteDesktop::Waiter waiter)
      : keeper_(keeper), waiter_(waiter), remote_(std::move(waiter)) {}

  // Whether this process runs on GNOME Shell: a Wayland display, the shell
  // and its remote desktop service on the session bus.
  bool present();

  bool holds(std::int32_t pid, const ScreenRect& near) override;
  bool ready() override;
  std::unique_ptr<KeySender> keys(std::int32_t pid) override;
  void activate(std::int32_t pid, const ScreenRect& near) override;
  bool keyboardWith(std::int32_t pid) override;
  std::unique_ptr<Borrowed> borrowFocus() override;
  std::unique_ptr<SelectionSave> startSaving(SelectionKind kind) override;
  bool offer(const std::string& text, std::int32_t pid) override;
  std::optional<std::uint64_t> dataRequests() override { return remote_.dataRequests(); }
  std::chrono::steady_clock::time_point lastRequest() override { return remote_.lastRequest(); }

 private:
  // Lets a new session's keyboard join the seat before a write's keys.
  bool warmUp();

  keeper::Link& keeper_;
  GnomeRemoteDesktop::Waiter waiter_;
  GnomeRemoteDesktop remote_;
  GnomeShellWindows shell_;
  std::uint64_t warmedSession_ = 0;
  bool extensionMissingSaid_ = false;
};

}  // namespace addressbridge::atspi
