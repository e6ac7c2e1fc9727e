// The selection half of a write on a compositor that offers the
// data-control protocol (sway, KWin): the value offered on the clipboard;
// the clipboard and primary selection saved (by the keeper where it runs,
// so that they outlive the bridge) and given back with every type their
// owners offered. The keys and the windows are each desktop's own.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "accessibility/atspi/keeper/link.h"
#include "accessibility/atspi/wayland/display.h"
#include "accessibility/atspi/wayland/selections.h"
#include "accessibility/atspi/write/write_desktop.h"

namespace addressbridge::atspi {

class DataControlDesktop : public WriteDesktop {
 public:
  DataControlDesktop(WaylandSelections& selections, keeper::Link& keeper) : selections_(selections), keeper_(keeper) {}

  std::unique_ptr<SelectionSave> startSaving(SelectionKind kind) override;
  bool offer(const std::string& text, std::int32_t pid) override;
  std::optional<std::uint64_t> dataRequests() override { return selections_.dataRequests(); }
  std::chrono::steady_clock::time_point lastRequest() override { return selections_.lastRequest(); }

 protected:
  // What decides, on the clipboard's thread at each request for the value,
  // whether it is served (the keyboard still with a window of `pid`):
  // none where every request is served.
  virtual std::function<bool()> servedOnlyTo(std::int32_t pid) const {
    (void)pid;
    return {};
  }

  WaylandSelections& selections_;
  keeper::Link& keeper_;
};

}  // namespace addressbridge::atspi
