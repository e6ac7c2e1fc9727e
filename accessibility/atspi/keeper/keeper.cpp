#include "accessibility/atspi/keeper/keeper.h"

#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "accessibility/atspi/keeper/messages.h"
#include "accessibility/atspi/wayland/gnome/remote_desktop.h"
#include "accessibility/atspi/wayland/gnome/shell.h"
#include "accessibility/atspi/wayland/kwin/scripting.h"
#include "accessibility/atspi/wayland/selections.h"
#include "accessibility/atspi/wayland/sway/write_desktop.h"
#include "accessibility/atspi/x11/display.h"
#include "accessibility/atspi/x11/selections.h"

namespace addressbridge::atspi::keeper {

namespace {

using namespace std::chrono_literals;

// Once the bridge has gone, how often the keeper looks whether it still
// owns a selection (another program taking one makes nothing arrive here).
constexpr auto ownershipCheck = 500ms;
// While the bridge runs, the socket is watched this long at a time.
constexpr int linkPollMs = 1000;

// The keeper has no main loop: its selection threads do the work, and the
// main thread only waits for them. It looks again after 50 us, then after
// twice as long each time, up to 1 ms: a save of a selection the keeper
// owns itself is one round trip to the X server (0.1 to 0.3 ms), and with
// a fixed 1 ms sleep each of a write's two saves cost the bridge 1.2 ms.
bool sleepUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::chrono::microseconds pause = 50us;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, 1ms);
  }
  return done();
}

// KWin's scripts answer over the session bus, on the main context: it is
// run while the keeper waits for one.
bool iterateUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
  return done();
}

// Two saves of the X selections, one of each: they touch nothing in common.
bool savedTogether(const Request& a, const Request& b) {
  return a.op == Op::save && b.op == Op::save && a.system == System::x11 && b.system == System::x11 && a.kind != b.kind;
}

class Keeper {
 public:
  explicit Keeper(int fd) : fd_(fd) {}
  int run();

 private:
  struct Kept {
    bool saved = false;
    bool used = false;  // the keeper owned it at least once
    std::optional<SelectionContent> x11;
    std::optional<WaylandSelectionContent> wayland;
  };

  Reply handle(const Request& request);
  Reply save(System system, SelectionKind kind);
  Reply giveBack(System system, SelectionKind kind);
  void giveBackAll();
  bool ownsAnything();
  Kept& kept(System system, SelectionKind kind) {
    const int at = system == System::x11 ? 0 : system == System::gnome ? 2 : 1;
    return kept_[at][kind == SelectionKind::clipboard ? 0 : 1];
  }
  // The Wayland selections of `system`: the data-control ones, or GNOME's.
  template <class Job>
  auto onWayland(System system, Job job) {
    return system == System::gnome ? job(gnome_) : job(wayland_);
  }
  // Each X selection on a connection of its own: a write's two saves run at
  // once (see run()).
  X11Selections& x11For(SelectionKind kind) { return kind == SelectionKind::clipboard ? x11Clipboard_ : x11Primary_; }
  Atom atomOf(SelectionKind kind) {
    return kind == SelectionKind::clipboard ? x11Clipboard_.clipboard() : x11Primary_.primary();
  }

  int fd_;
  X11Selections x11Clipboard_{sleepUntil};
  X11Selections x11Primary_{sleepUntil};
  WaylandSelections wayland_{sleepUntil};
  // Started only when a write on GNOME asks: its session shows GNOME
  // Shell's screen sharing indicator while it runs.
  GnomeRemoteDesktop gnome_{sleepUntil};
  XDisplay display_;
  Kept kept_[3][2];
  std::vector<unsigned char> keyCodes_;
  std::optional<XFocusState> focus_;
  std::optional<long long> swayFocus_;
  std::optional<std::string> kwinFocus_;
  std::optional<std::uint64_t> gnomeFocus_;
};

Reply Keeper::save(System system, SelectionKind kind) {
  Reply reply;
  Kept& k = kept(system, kind);
  bool whole = false;
  if (system == System::x11) {
    X11Selections& x11 = x11For(kind);
    if (!x11.ready()) return reply;
    k.x11 = x11.read(atomOf(kind), SelectionLimits{}, &whole);
    reply.hadOwner = k.x11.has_value();
  } else {
    const bool read = onWayland(system, [&](auto& selections) {
      if (!selections.ready()) return false;
      k.wayland = selections.read(kind, SelectionLimits{}, &whole);
      return true;
    });
    if (!read) return reply;
    reply.hadOwner = k.wayland.has_value();
  }
  k.saved = true;
  reply.done = true;
  reply.whole = whole;
  return reply;
}

// Owns the selection with what was saved, or leaves it without owner when
// it had none (or nothing of it could be read).
Reply Keeper::giveBack(System system, SelectionKind kind) {
  Reply reply;
  Kept& k = kept(system, kind);
  if (!k.saved) {
    reply.done = true;
    return reply;
  }
  k.saved = false;
  if (system == System::x11) {
    if (k.x11 && !k.x11->empty() && x11For(kind).own(atomOf(kind), std::move(*k.x11))) {
      reply.done = k.used = true;
    } else {
      x11For(kind).clear(atomOf(kind));
      reply.done = true;
    }
    k.x11.reset();
  } else {
    onWayland(system, [&](auto& selections) {
      if (k.wayland && !k.wayland->empty() && selections.own(kind, std::move(*k.wayland))) {
        reply.done = k.used = true;
      } else {
        selections.clear(kind);
        reply.done = true;
      }
    });
    k.wayland.reset();
  }
  return reply;
}

Reply Keeper::handle(const Request& request) {
  switch (request.op) {
    case Op::save:
      return save(request.system, request.kind);
    case Op::giveBack:
      return giveBack(request.system, request.kind);
    case Op::holdKeyMap:
      keyCodes_ = request.keyCodes;
      return Reply{true, false, false};
    case Op::keyMapBack:
      keyCodes_.clear();
      return Reply{true, false, false};
    case Op::holdFocus: {
      if (request.system == System::kwin) {
        kwinFocus_ = kwin_scripts::idOfHalves(request.focus, request.active);
        return Reply{true, false, false};
      }
      if (request.system == System::gnome) {
        gnomeFocus_ = request.focus;
        return Reply{true, false, false};
      }
      if (request.system == System::wayland) {
        swayFocus_ = static_cast<long long>(request.focus);
        return Reply{true, false, false};
      }
      XFocusState state;
      state.known = true;
      state.focus = static_cast<Window>(request.focus);
      state.revertTo = request.revertTo;
      state.active = static_cast<Window>(request.active);
      focus_ = state;
      return Reply{true, false, false};
    }
    case Op::focusBack:
      if (request.system == System::kwin) {
        kwinFocus_.reset();
      } else if (request.system == System::gnome) {
        gnomeFocus_.reset();
      } else if (request.system == System::wayland) {
        swayFocus_.reset();
      } else {
        focus_.reset();
      }
      return Reply{true, false, false};
    case Op::forget: {
      Kept& k = kept(request.system, request.kind);
      k.saved = false;
      k.x11.reset();
      k.wayland.reset();
      return Reply{true, false, false};
    }
  }
  return Reply{};
}

// The bridge has gone in the middle of a write: what the write borrowed
// comes back.
void Keeper::giveBackAll() {
  for (System system : {System::x11, System::wayland, System::gnome}) {
    for (SelectionKind kind : {SelectionKind::clipboard, SelectionKind::primary}) {
      if (kept(system, kind).saved) giveBack(system, kind);
    }
  }
  if (!keyCodes_.empty()) display_.emptyKeys(keyCodes_);
  keyCodes_.clear();
  if (focus_) display_.restoreFocus(*focus_);
  focus_.reset();
  if (swayFocus_) focusWindow(*swayFocus_);
  swayFocus_.reset();
  if (kwinFocus_) KWinScripting(iterateUntil).activateWindow(*kwinFocus_);
  kwinFocus_.reset();
  if (gnomeFocus_) GnomeShellWindows().activateWindow(*gnomeFocus_);
  gnomeFocus_.reset();
}

bool Keeper::ownsAnything() {
  for (SelectionKind kind : {SelectionKind::clipboard, SelectionKind::primary}) {
    if (kept(System::x11, kind).used && x11For(kind).owns(atomOf(kind))) return true;
    if (kept(System::wayland, kind).used && wayland_.owns(kind)) return true;
    if (kept(System::gnome, kind).used && gnome_.owns(kind)) return true;
  }
  return false;
}

int Keeper::run() {
  std::string received;
  for (;;) {
    pollfd watch{fd_, POLLIN, 0};
    if (::poll(&watch, 1, linkPollMs) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;  // the bridge has gone
    received.append(buffer, static_cast<std::size_t>(n));
    bool malformed = false;
    std::vector<Request> requests;
    for (;;) {
      std::size_t used = 0;
      auto request = decodeRequest(received, used, malformed);
      if (!request) break;
      received.erase(0, used);
      requests.push_back(*request);
    }
    const auto answer = [&](const Reply& r) {
      const std::string reply = encode(r);
      if (::write(fd_, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) malformed = true;
    };
    for (std::size_t i = 0; i < requests.size(); ++i) {
      if (i + 1 < requests.size() && savedTogether(requests[i], requests[i + 1])) {
        // A write saves both X selections, one request right after the
        // other (both came in one read in 16 of 16 writes here): their
        // owners are asked at the same time, each on its own connection,
        // and each answer goes out as soon as it is the next one due (a
        // first save connects each, Xlib set up for threads).
        Reply second;
        std::thread other([&] { second = handle(requests[i + 1]); });
        answer(handle(requests[i]));
        other.join();
        answer(second);
        ++i;
      } else {
        answer(handle(requests[i]));
      }
    }
    if (malformed) break;
  }
  ::close(fd_);
  giveBackAll();
  while (ownsAnything()) std::this_thread::sleep_for(ownershipCheck);
  return 0;
}

}  // namespace

std::optional<int> runIfAsked(std::span<const std::string_view> arguments) {
  if (arguments.size() < 2 || !arguments[1].starts_with(argumentPrefix)) return std::nullopt;
  const std::string_view number = arguments[1].substr(argumentPrefix.size());
  int fd = -1;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
  if (error != std::errc() || end != number.data() + number.size() || fd < 0) return 2;
  // A reader that goes away while it is served must not end the keeper.
  ::signal(SIGPIPE, SIG_IGN);
  return Keeper(fd).run();
}

}  // namespace addressbridge::atspi::keeper
