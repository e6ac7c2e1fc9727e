// The write's windowing system on X11: keys through XTEST (KeyTyper), the
// CLIPBOARD and PRIMARY selections owned and served by this process
// (X11Selections), the input focus given to the browser's top-level window.
#pragma once

#include <cstdint>

#include "accessibility/atspi/keeper/link.h"
#include "accessibility/atspi/write/write_desktop.h"
#include "accessibility/atspi/x11/display.h"
#include "accessibility/atspi/x11/selections.h"
#include "accessibility/recently_kept.h"

namespace addressbridge::atspi {

class X11WriteDesktop : public WriteDesktop {
 public:
  // `keeper` saves the selections and keeps the focus and key map in mind
  // while a write runs (keeper/link.h).
  X11WriteDesktop(XDisplay& display, X11Selections& selections, keeper::Link& keeper)
      : display_(display), selections_(selections), keeper_(keeper) {}

  bool holds(std::int32_t pid, const ScreenRect& near) override;
  bool ready() override { return display_.get() != nullptr && selections_.ready(); }
  std::unique_ptr<KeySender> keys(std::int32_t pid) override;
  void activate(std::int32_t pid, const ScreenRect& near) override;
  bool keyboardWith(std::int32_t pid) override { return display_.focusWithProcess(pid); }
  std::unique_ptr<Borrowed> borrowFocus() override;
  // The window held() found for the process, the keyboard map and the
  // focus state, asked at once.
  void askAhead(std::int32_t pid) override;
  void dropAhead() override { display_.dropAhead(); }
  std::unique_ptr<SelectionSave> startSaving(SelectionKind kind) override;
  // Every key goes out under a server grab only while the target's window
  // has the input focus: no other window's Control+V comes from a write,
  // and the value is served to whoever asks.
  bool offer(const std::string& text, std::int32_t pid) override;
  std::optional<std::uint64_t> dataRequests() override { return selections_.dataRequests(); }
  std::chrono::steady_clock::time_point lastRequest() override { return selections_.lastRequest(); }

 private:
  XDisplay& display_;
  X11Selections& selections_;
  keeper::Link& keeper_;
  // The window holds() found for each process, asked first the next time:
  // finding one asks each top-level window and its children for their
  // process (about 40 round trips, 1.5 to 2 ms with both browsers running),
  // and every write asks holds(). The last `heldKept` processes.
  static constexpr std::size_t heldKept = 16;
  RecentlyKept<std::int32_t, Window> held_{heldKept};
  // The window activate() found for each process near a place, given the
  // keyboard again while it is shown where the place is the same (the
  // search took 1.7 ms of a write to a browser behind another window).
  struct Activated {
    ScreenRect near;
    Window window = None;
  };
  RecentlyKept<std::int32_t, Activated> activated_{heldKept};
};

}  // namespace addressbridge::atspi
