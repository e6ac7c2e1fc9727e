// The window that had the keyboard before a write, made active again when
// the write is over. The keeper (keeper/keeper.h) knows it for the time of
// the write, to give it back should the bridge end. Each Wayland desktop
// keeps it with this, the window made active through its own connection
// (sway's IPC, KWin's scripting, GNOME Shell's extension).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "accessibility/atspi/keeper/link.h"
#include "accessibility/atspi/keeper/messages.h"
#include "accessibility/atspi/write/write_desktop.h"

namespace addressbridge::atspi {

class KeptFocus final : public Borrowed {
 public:
  struct Window {
    // The window as the keeper is told of it, in keeper::Request's `focus`
    // and `active` (keeper/messages.h says what each system puts there).
    std::uint64_t focus = 0;
    std::uint64_t active = 0;
    // Makes the window active again.
    std::function<void()> activate;
  };

  // Tells the keeper of `system` that it holds `window`; no window: none
  // had the keyboard, and nothing is kept or given back.
  KeptFocus(keeper::Link& keeper, keeper::System system, std::optional<Window> window);
  KeptFocus(const KeptFocus&) = delete;
  KeptFocus& operator=(const KeptFocus&) = delete;
  ~KeptFocus() override { giveBack(); }

  // Once: the window is made active again, and the keeper forgets it.
  void giveBack() override;
  // Once: the keeper forgets the window, which is left as it is.
  void forget() override;

 private:
  keeper::Link& keeper_;
  keeper::System system_;
  std::optional<Window> window_;
  bool given_ = false;
};

}  // namespace addressbridge::atspi
