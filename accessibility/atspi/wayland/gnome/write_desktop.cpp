#include "accessibility/atspi/wayland/gnome/write_desktop.h"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>

#include "accessibility/atspi/wayland/display.h"
#include "accessibility/atspi/wayland/kept_focus.h"
#include "accessibility/atspi/write/saved_selection.h"

namespace addressbridge::atspi {

namespace {

// The primary selection, kept by the extension in the shell (GNOME gives
// no program outside the shell a way to read or own it).
class ShellPrimary : public BorrowedSelection {
 public:
  explicit ShellPrimary(GnomeShellWindows& shell) : shell_(shell) { whole_ = shell_.savePrimary().value_or(false); }
  ~ShellPrimary() override { giveBack(); }
  bool whole() const override { return whole_; }
  void giveBack() override {
    if (given_) return;
    given_ = true;
    shell_.givePrimaryBack();
  }
  void forget() override {
    if (given_) return;
    given_ = true;
    shell_.forgetPrimary();
  }

 private:
  GnomeShellWindows& shell_;
  bool whole_ = false;
  bool given_ = false;
};

// Keys through the remote desktop session. Control goes out as its key
// code: sent as a key symbol it did not always act as a modifier. The
// other keys go out as key symbols, which mutter finds in the user's
// layout (the key that gives "a" on AZERTY is Q's). Before each key GNOME
// Shell is asked which window has the keyboard; a Control pressed is
// released whatever happens.
class RemoteDesktopKeys : public KeySender {
 public:
  RemoteDesktopKeys(GnomeRemoteDesktop& remote, std::function<bool()> keyboardWithTarget)
      : remote_(remote), keyboardWithTarget_(std::move(keyboardWithTarget)) {}
  bool begin() override { return true; }
  std::size_t prepareRun(std::u32string_view text, std::size_t) override { return text.size(); }
  void setGuard(std::function<bool()> mayPress) override { mayPress_ = std::move(mayPress); }
  // The session's keyboard is this process's own: a modifier the user
  // holds on another keyboard is not ours to release.
  void releaseHeldModifiers() override {}
  // Each character as its key symbol, which mutter finds in the user's
  // layout (Shift added where the symbol needs it); one it does not find
  // is dropped there, and the read-back then fails the write.
  bool type(std::u32string_view text, std::size_t from, std::size_t to) override {
    for (std::size_t i = from; i < to; ++i) {
      const xkb_keysym_t keysym = xkb_utf32_to_keysym(text[i]);
      if (keysym == XKB_KEY_NoSymbol || !tap(keysym)) return false;
    }
    return true;
  }
  bool press(EditKey key) override {
    switch (key) {
      case EditKey::home:
        return tap(XKB_KEY_Home);
      case EditKey::end:
        return tap(XKB_KEY_End);
      case EditKey::deleteForward:
        return tap(XKB_KEY_Delete);
      case EditKey::backSpace:
        return tap(XKB_KEY_BackSpace);
      case EditKey::selectAll:
        return withControl(XKB_KEY_a);
      case EditKey::paste:
        return withControl(XKB_KEY_v);
    }
    return false;
  }
  void finish() override {}
  bool keyboardLeft() const override { return keyboardLeft_; }

 private:
  bool mayGo() {
    if (keyboardLeft_ || (mayPress_ && !mayPress_())) return false;
    keyboardLeft_ = !keyboardWithTarget_();
    return !keyboardLeft_;
  }
  bool tap(std::uint32_t keysym) {
    if (!mayGo() || !remote_.keysym(keysym, true)) return false;
    return remote_.keysym(keysym, false);
  }
  bool withControl(std::uint32_t keysym) {
    if (!mayGo() || !remote_.key(KEY_LEFTCTRL, true)) return false;
    const bool sent = tap(keysym);
    const bool released = remote_.key(KEY_LEFTCTRL, false);
    return sent && released;
  }

  GnomeRemoteDesktop& remote_;
  std::function<bool()> mayPress_;
  std::function<bool()> keyboardWithTarget_;
  bool keyboardLeft_ = false;
};

}  // namespace

bool GnomeWriteDesktop::present() {
  return onWaylandDisplay() && shell_.shellPresent() && GnomeRemoteDesktop::offered();
}

bool GnomeWriteDesktop::holds(std::int32_t, const ScreenRect&) { return present(); }

bool GnomeWriteDesktop::warmUp() {
  if (warmedSession_ == remote_.sessionsStarted()) return true;
  // Mutter adds a session's keyboard to the seat at its first key, and the
  // window that has the keyboard then loses and regains it (Chromium was
  // seen to deactivate and activate again 12 ms after it): a write whose
  // first key did this was taken for one the user interrupted. So the
  // first key is a Shift, pressed and released as the session starts (it
  // changes nothing in any window), and the window is given time to come
  // back before the write goes on.
  using namespace std::chrono_literals;
  constexpr auto settle = 100ms;
  if (!remote_.key(KEY_LEFTSHIFT, true) || !remote_.key(KEY_LEFTSHIFT, false)) return false;
  waiter_([] { return false; }, settle);
  warmedSession_ = remote_.sessionsStarted();
  return true;
}

bool GnomeWriteDesktop::ready() {
  if (!remote_.ready() || !warmUp()) return false;
  if (shell_.extensionPresent()) return true;
  if (!extensionMissingSaid_) {
    // Once per process, on standard error (standard output carries only
    // the protocol): the one thing the user can do about it.
    extensionMissingSaid_ = true;
    std::fputs(
        "address-bridge: GNOME Shell tells no program which window has the keyboard, so writes fail here: "
        "enable the address-bridge extension (gnome-extensions enable address-bridge@addressbridge, after "
        "logging in again once it is installed)\n",
        stderr);
    std::fflush(stderr);
  }
  return false;
}

std::unique_ptr<KeySender> GnomeWriteDesktop::keys(std::int32_t pid) {
  return std::make_unique<RemoteDesktopKeys>(remote_, [this, pid] { return keyboardWith(pid); });
}

void GnomeWriteDesktop::activate(std::int32_t pid, const ScreenRect&) { shell_.activate(pid); }

bool GnomeWriteDesktop::keyboardWith(std::int32_t pid) {
  const auto window = shell_.active();
  return window && window->pid == pid;
}

std::unique_ptr<Borrowed> GnomeWriteDesktop::borrowFocus() {
  std::optional<KeptFocus::Window> kept;
  const auto window = shell_.active();
  if (window && window->id != 0) {
    // The keeper is told the shell's id of the window.
    kept = KeptFocus::Window{window->id, 0, [&shell = shell_, id = window->id] { shell.activateWindow(id); }};
  }
  return std::make_unique<KeptFocus>(keeper_, keeper::System::gnome, std::move(kept));
}

std::unique_ptr<SelectionSave> GnomeWriteDesktop::startSaving(SelectionKind kind) {
  if (kind == SelectionKind::primary) return std::make_unique<SavedAtOnce>(std::make_unique<ShellPrimary>(shell_));
  return std::make_unique<keeper::KeptSelectionSave>(keeper_, keeper::System::gnome, kind, [this, kind] {
    return std::make_unique<SavedSelection<GnomeRemoteDesktop, SelectionKind>>(remote_, kind);
  });
}

bool GnomeWriteDesktop::offer(const std::string& text, std::int32_t pid) {
  // The value goes only to the target: a paste from a window the user
  // switched to in the middle of the write (its Control+V already on its
  // way) gets an empty clipboard. The question is asked on the clipboard's
  // thread, on a connection of the thread's own.
  auto shell = std::make_shared<GnomeShellWindows>();
  return remote_.own(SelectionKind::clipboard, WaylandSelections::textContent(text), [shell, pid] {
    const auto window = shell->active();
    return window && window->pid == pid;
  });
}

}  // namespace addressbridge::atspi
