#include "accessibility/atspi/x11/write_desktop.h"

#include <X11/keysym.h>

#include "accessibility/atspi/run_loop.h"
#include "accessibility/atspi/write/saved_selection.h"
#include "accessibility/atspi/x11/keys.h"

namespace addressbridge::atspi {

using namespace std::chrono_literals;

namespace {

// The X input focus (and the window manager's active window). The keeper
// knows it for the time of the write, to give it back should the bridge end.
class BorrowedInputFocus : public Borrowed {
 public:
  BorrowedInputFocus(XDisplay& display, keeper::Link& keeper)
      : display_(display), keeper_(keeper), state_(display.focusState()) {
    if (!state_.known) return;
    keeper::Request request;
    request.op = keeper::Op::holdFocus;
    request.focus = state_.focus;
    request.revertTo = state_.revertTo;
    request.active = state_.active;
    keeper_.tell(request);
  }
  ~BorrowedInputFocus() override { giveBack(); }
  void giveBack() override {
    if (given_) return;
    display_.restoreFocus(state_);
    forget();
  }
  void forget() override {
    if (given_) return;
    given_ = true;
    if (state_.known) keeper_.tell(keeper::requestOf(keeper::Op::focusBack));
  }

 private:
  XDisplay& display_;
  keeper::Link& keeper_;
  XFocusState state_;
  bool given_ = false;
};

class XKeys : public KeySender {
 public:
  XKeys(XDisplay& display, keeper::Link& keeper, std::int32_t pid) : typer_(display), keeper_(keeper) {
    typer_.keepTo(pid);
  }
  bool begin() override { return typer_.begin(); }
  std::size_t prepareRun(std::u32string_view text, std::size_t from) override {
    const std::size_t end = typer_.prepareRun(text, from);
    // Spare key codes now carry characters: should the bridge end before
    // they are given back, the keeper gives them their empty map.
    if (typer_.remapped() && !keeperKnows_) {
      keeper::Request request;
      request.op = keeper::Op::holdKeyMap;
      request.keyCodes.assign(typer_.spares().begin(), typer_.spares().end());
      keeper_.tell(request);
      keeperKnows_ = true;
    }
    return end;
  }
  void setGuard(std::function<bool()> mayPress) override { typer_.setGuard(std::move(mayPress)); }
  void releaseHeldModifiers() override { typer_.releaseHeldModifiers(); }
  bool type(std::u32string_view text, std::size_t from, std::size_t to) override { return typer_.type(text, from, to); }
  bool press(EditKey key) override {
    switch (key) {
      case EditKey::home:
        return typer_.tap(XK_Home);
      case EditKey::end:
        return typer_.tap(XK_End);
      case EditKey::deleteForward:
        return typer_.tap(XK_Delete);
      case EditKey::backSpace:
        return typer_.tap(XK_BackSpace);
      case EditKey::selectAll:
        return typer_.tapWithControl(XK_a);
      case EditKey::paste:
        return typer_.tapWithControl(XK_v);
    }
    return false;
  }
  bool keyboardLeft() const override { return typer_.focusLeft(); }
  void finish() override {
    typer_.finish();
    if (keeperKnows_) keeper_.tell(keeper::requestOf(keeper::Op::keyMapBack));
    keeperKnows_ = false;
  }

 private:
  KeyTyper typer_;
  keeper::Link& keeper_;
  bool keeperKnows_ = false;
};

}  // namespace

bool X11WriteDesktop::holds(std::int32_t pid, const ScreenRect& near) {
  if (display_.get() == nullptr) return false;
  if (const Window* known = held_.find(pid)) {
    if (display_.isViewableWindowOf(*known, pid)) return true;
    held_.forget(pid);
  }
  const auto window = display_.windowOfProcess(pid, near);
  if (!window) return false;
  held_.keep(pid, *window);
  return true;
}

void X11WriteDesktop::askAhead(std::int32_t pid) {
  const Window* known = held_.find(pid);
  display_.askAhead(known ? *known : None);
}

std::unique_ptr<KeySender> X11WriteDesktop::keys(std::int32_t pid) {
  return std::make_unique<XKeys>(display_, keeper_, pid);
}

void X11WriteDesktop::activate(std::int32_t pid, const ScreenRect& near) {
  if (const Activated* known = activated_.find(pid);
      known && known->near == near && display_.isViewableWindowOf(known->window, pid)) {
    display_.focusWindow(known->window);
    return;
  }
  activated_.forget(pid);
  if (auto window = display_.windowOfProcess(pid, near)) {
    activated_.keep(pid, {near, *window});
    display_.focusWindow(*window);
  }
}

std::unique_ptr<Borrowed> X11WriteDesktop::borrowFocus() {
  return std::make_unique<BorrowedInputFocus>(display_, keeper_);
}

std::unique_ptr<SelectionSave> X11WriteDesktop::startSaving(SelectionKind kind) {
  return std::make_unique<keeper::KeptSelectionSave>(keeper_, keeper::System::x11, kind, [this, kind] {
    return std::make_unique<SavedSelection<X11Selections, Atom>>(
        selections_, kind == SelectionKind::clipboard ? selections_.clipboard() : selections_.primary());
  });
}

bool X11WriteDesktop::offer(const std::string& text, std::int32_t) {
  return selections_.own(selections_.clipboard(), selections_.textContent(text));
}

}  // namespace addressbridge::atspi
