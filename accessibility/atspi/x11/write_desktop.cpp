#include "accessibility/atspi/x11/write_desktop.h"

#include <X11/keysym.h>

#include "accessibility/atspi/run_loop.h"
#include "accessibility/atspi/write/saved_selection.h"
#include "accessibility/atspi/x11/keys.h"

namespace addressbridge::atspi {

using namespace std::chrono_literals;

namespace {

// The X input focus (and the window manager's active window).
class BorrowedInputFocus : public Borrowed {
 public:
  explicit BorrowedInputFocus(XDisplay& display) : display_(display), state_(display.focusState()) {}
  ~BorrowedInputFocus() override { giveBack(); }
  void giveBack() override {
    if (given_) return;
    given_ = true;
    display_.restoreFocus(state_);
  }

 private:
  XDisplay& display_;
  XFocusState state_;
  bool given_ = false;
};

class XKeys : public KeySender {
 public:
  explicit XKeys(XDisplay& display) : typer_(display) {}
  bool begin() override { return typer_.begin(); }
  std::size_t prepareRun(std::u32string_view text, std::size_t from) override { return typer_.prepareRun(text, from); }
  void setGuard(std::function<bool()> mayPress) override { typer_.setGuard(std::move(mayPress)); }
  void releaseHeldModifiers() override { typer_.releaseHeldModifiers(); }
  bool type(std::u32string_view text, std::size_t from, std::size_t to) override {
    return typer_.type(text, from, to);
  }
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
  void finish() override { typer_.finish(); }

 private:
  KeyTyper typer_;
};

}  // namespace

bool X11WriteDesktop::holds(std::int32_t pid, const ScreenRect& near) {
  return display_.get() != nullptr && display_.windowOfProcess(pid, near).has_value();
}

std::unique_ptr<KeySender> X11WriteDesktop::keys() { return std::make_unique<XKeys>(display_); }

void X11WriteDesktop::activate(std::int32_t pid, const ScreenRect& near) {
  if (auto window = display_.windowOfProcess(pid, near)) display_.focusWindow(*window);
}

std::unique_ptr<Borrowed> X11WriteDesktop::borrowFocus() { return std::make_unique<BorrowedInputFocus>(display_); }

std::unique_ptr<Borrowed> X11WriteDesktop::borrowSelection(SelectionKind kind) {
  return std::make_unique<SavedSelection<X11Selections, Atom>>(
      selections_, kind == SelectionKind::clipboard ? selections_.clipboard() : selections_.primary());
}

bool X11WriteDesktop::offer(const std::string& text) {
  return selections_.own(selections_.clipboard(), selections_.textContent(text));
}

}  // namespace addressbridge::atspi
