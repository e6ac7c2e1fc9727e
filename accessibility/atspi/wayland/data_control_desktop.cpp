#include "accessibility/atspi/wayland/data_control_desktop.h"

#include "accessibility/atspi/write/saved_selection.h"

namespace addressbridge::atspi {

std::unique_ptr<BorrowedSelection> DataControlDesktop::borrowSelection(SelectionKind kind) {
  if (auto kept = keeper::KeptSelection::save(keeper_, keeper::System::wayland, kind)) return kept;
  return std::make_unique<SavedSelection<WaylandSelections, SelectionKind>>(selections_, kind);
}

bool DataControlDesktop::offer(const std::string& text, std::int32_t pid) {
  return selections_.own(SelectionKind::clipboard, WaylandSelections::textContent(text), servedOnlyTo(pid));
}

}  // namespace addressbridge::atspi
