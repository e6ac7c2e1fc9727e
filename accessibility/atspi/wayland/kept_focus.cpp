#include "accessibility/atspi/wayland/kept_focus.h"

#include <utility>

namespace addressbridge::atspi {

KeptFocus::KeptFocus(keeper::Link& keeper, keeper::System system, std::optional<Window> window)
    : keeper_(keeper), system_(system), window_(std::move(window)) {
  if (!window_) return;
  keeper::Request request = keeper::requestOf(keeper::Op::holdFocus);
  request.system = system_;
  request.focus = window_->focus;
  request.active = window_->active;
  keeper_.tell(request);
}

void KeptFocus::giveBack() {
  if (given_) return;
  if (window_ && window_->activate) window_->activate();
  forget();
}

void KeptFocus::forget() {
  if (given_) return;
  given_ = true;
  if (!window_) return;
  keeper::Request request = keeper::requestOf(keeper::Op::focusBack);
  request.system = system_;
  keeper_.tell(request);
}

}  // namespace addressbridge::atspi
