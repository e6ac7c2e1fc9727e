// The selection half of a write on a compositor that offers the
// data-control protocol (sway, KWin): the value offered on the clipboard;
// the clipboard and primary selection saved (by the keeper where it runs,
// so that they outlive the bridge) and given back with every type their
// owners offered. The keys and the windows are each desktop's own.
#pragma once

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

  std::unique_ptr<BorrowedSelection> borrowSelection(SelectionKind kind) override;
  bool offer(const std::string& text) override;
  std::optional<std::uint64_t> dataRequests() override { return selections_.dataRequests(); }
  std::chrono::steady_clock::time_point lastRequest() override { return selections_.lastRequest(); }

 protected:
  WaylandSelections& selections_;
  keeper::Link& keeper_;
};

}  // namespace addressbridge::atspi
