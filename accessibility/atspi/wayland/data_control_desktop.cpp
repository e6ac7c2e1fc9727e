#include "accessibility/atspi/wayland/data_control_desktop.h"

#include "accessibility/atspi/write/saved_selection.h"

namespace addressbridge::atspi {

std::unique_ptr<SelectionSave> DataControlDesktop::startSaving(SelectionKind kind) {
  return std::make_unique<keeper::KeptSelectionSave>(keeper_, keeper::System::wayland, kind, [this, kind] {
    return std::make_unique<SavedSelection<WaylandSelections, SelectionKind>>(selections_, kind);
  });
}

bool DataControlDesktop::offer(const std::string& text, std::int32_t pid) {
  return selections_.own(SelectionKind::clipboard, WaylandSelections::textContent(text), servedOnlyTo(pid));
}

}  // namespace addressbridge::atspi
