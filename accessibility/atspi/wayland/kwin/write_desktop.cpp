#include "accessibility/atspi/wayland/kwin/write_desktop.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdio>

#include "accessibility/atspi/wayland/kept_focus.h"

namespace addressbridge::atspi {

namespace {

// Keys through fake input. Each key asks first whether KWin has the
// keyboard with the target's window (as its watch script last reported).
class FakeInputKeys : public KeySender {
 public:
  FakeInputKeys(KWinFakeInput* input, std::function<bool()> keyboardWithTarget)
      : input_(input), keyboardWithTarget_(std::move(keyboardWithTarget)) {}
  bool begin() override { return input_ != nullptr; }
  std::size_t prepareRun(std::u32string_view text, std::size_t) override { return text.size(); }
  void setGuard(std::function<bool()> mayPress) override { mayPress_ = std::move(mayPress); }
  // The fake keyboard is this process's own: a modifier the user holds on
  // another keyboard is not ours to release.
  void releaseHeldModifiers() override {}
  // Only the keys of the paste go out here: a write types no text.
  bool type(std::u32string_view, std::size_t from, std::size_t to) override { return from >= to; }
  // KWin takes each key once it has answered a round trip after it: the
  // next key is checked only then, so a window switch that KWin carries out
  // before a key is seen before the key after it (without the round trip,
  // the four keys after a paste were seen to reach a window the user had
  // switched to, all sent before KWin took the switch).
  bool press(EditKey key) override { return send(key) && input_->sync(); }
  void finish() override {}
  bool keyboardLeft() const override { return keyboardLeft_; }

 private:
  bool send(EditKey key) {
    if (!mayGo()) return false;
    switch (key) {
      case EditKey::home:
        return input_->tap(XKB_KEY_Home);
      case EditKey::end:
        return input_->tap(XKB_KEY_End);
      case EditKey::deleteForward:
        return input_->tap(XKB_KEY_Delete);
      case EditKey::backSpace:
        return input_->tap(XKB_KEY_BackSpace);
      case EditKey::selectAll:
        return input_->tap(XKB_KEY_a, true);
      case EditKey::paste:
        return input_->tap(XKB_KEY_v, true);
    }
    return false;
  }
  bool mayGo() {
    if (!input_ || keyboardLeft_ || (mayPress_ && !mayPress_())) return false;
    keyboardLeft_ = !keyboardWithTarget_();
    return !keyboardLeft_;
  }
  KWinFakeInput* input_;
  std::function<bool()> mayPress_;
  std::function<bool()> keyboardWithTarget_;
  bool keyboardLeft_ = false;
};

}  // namespace

bool KWinWriteDesktop::present() { return onWaylandDisplay() && scripting_.present(); }

KWinFakeInput* KWinWriteDesktop::fakeInput() {
  if (fakeInput_ && !fakeInput_->alive()) fakeInput_.reset();
  if (!fakeInput_) fakeInput_ = KWinFakeInput::connect();
  if (!fakeInput_ && !refusalSaid_) {
    // Once per process, on standard error (standard output carries only
    // the protocol): the one thing the user can do about it.
    refusalSaid_ = true;
    std::fputs(
        "address-bridge: KWin does not let this executable send keys, so writes fail here: install "
        "address-bridge (its desktop entry in share/applications lets KWin take its keys)\n",
        stderr);
    std::fflush(stderr);
  }
  return fakeInput_.get();
}

bool KWinWriteDesktop::holds(std::int32_t, const ScreenRect&) { return present(); }

// forWindow() has just asked holds(): KWin is not asked again whether it
// is there.
bool KWinWriteDesktop::ready() { return selections_.ready() && fakeInput() != nullptr; }

std::unique_ptr<KeySender> KWinWriteDesktop::keys(std::int32_t pid) {
  return std::make_unique<FakeInputKeys>(fakeInput(), [this, pid] { return keyboardWith(pid); });
}

std::function<bool()> KWinWriteDesktop::servedOnlyTo(std::int32_t pid) const {
  return [active = scripting_.activeFromAnyThread(), pid] {
    const auto window = active();
    return window && window->pid == pid;
  };
}

void KWinWriteDesktop::activate(std::int32_t pid, const ScreenRect&) { scripting_.activate(pid); }

bool KWinWriteDesktop::keyboardWith(std::int32_t pid) {
  const auto window = scripting_.active();
  return window && window->pid == pid;
}

std::unique_ptr<Borrowed> KWinWriteDesktop::borrowFocus() {
  std::optional<KeptFocus::Window> kept;
  const auto window = scripting_.active();
  if (window && !window->id.empty()) {
    // The keeper is told KWin's id of the window (a UUID) in two halves.
    if (const auto halves = kwin_scripts::idHalves(window->id)) {
      kept = KeptFocus::Window{halves->first, halves->second,
                               [&scripting = scripting_, id = window->id] { scripting.activateWindow(id); }};
    }
  }
  return std::make_unique<KeptFocus>(keeper_, keeper::System::kwin, std::move(kept));
}

}  // namespace addressbridge::atspi
