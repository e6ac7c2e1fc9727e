#include "accessibility/atspi/wayland/sway/write_desktop.h"

#include <glib.h>
#include <simdjson.h>

#include <algorithm>
#include <string_view>

#include "accessibility/atspi/run_loop.h"
#include "accessibility/atspi/wayland/child_process.h"
#include "accessibility/atspi/wayland/kept_focus.h"
#include "accessibility/atspi/wayland/sway/ipc.h"
#include "protocol/unicode_text.h"

namespace addressbridge::atspi {

using namespace std::chrono_literals;

namespace {

// Limits of the helpers. The compositor answers its IPC in milliseconds
// (a whole tree with both browsers in well under 1 ms here); typing is
// quick.
constexpr auto ipcLimit = 1500ms;
constexpr auto keysLimit = 2000ms;
constexpr std::size_t maxTreeBytes = std::size_t{16} << 20;

// One wtype run, `input` on its standard input; its output is not kept.
ChildResult runKeys(const std::vector<std::string>& argv, std::string_view input = {}) {
  ChildOptions options;
  options.input = input;
  options.limit = keysLimit;
  return runChild(argv, options);
}

// One question to the compositor over its IPC socket.
std::optional<std::string> askCompositor(SwayMessage type, std::string_view payload = {}) {
  const auto path = swaySocketPath();
  if (!path) return std::nullopt;
  return askSway(*path, type, payload, ipcLimit, maxTreeBytes);
}

}  // namespace

void focusWindow(long long id) { askCompositor(SwayMessage::runCommand, "[con_id=" + std::to_string(id) + "] focus"); }

namespace {

std::optional<SwayTree> tree() {
  const auto json = askCompositor(SwayMessage::getTree);
  if (!json) return std::nullopt;
  return SwayTree::parse(*json);
}

// Keys through wtype's virtual keyboard. Each run is one child process; the
// typed text goes through its standard input. sway has no way to hold focus
// changes back while keys go out: the focused window is asked just before
// each run, not in the same step.
class WtypeKeys : public KeySender {
 public:
  explicit WtypeKeys(std::function<bool()> keyboardWithTarget) : keyboardWithTarget_(std::move(keyboardWithTarget)) {}
  bool begin() override { return true; }
  std::size_t prepareRun(std::u32string_view text, std::size_t) override { return text.size(); }
  void setGuard(std::function<bool()> mayPress) override { mayPress_ = std::move(mayPress); }
  // wtype's keyboard is its own: a modifier the user holds on another
  // keyboard is not ours to release.
  void releaseHeldModifiers() override {}
  bool type(std::u32string_view text, std::size_t from, std::size_t to) override {
    if (from >= to) return true;
    if (!mayGo()) return false;
    const std::string utf8 = toUtf8(text.substr(from, to - from));
    // wtype puts the first key of each run on key code 1, the code of
    // Escape, and Chromium takes a space on that code for Escape (the field
    // reverts). A run that starts with white space starts with F24, which
    // nothing here acts on, instead.
    std::vector<std::string> argv{"wtype"};
    if (g_unichar_isspace(static_cast<gunichar>(text[from]))) {
      argv.insert(argv.end(), {"-k", "F24"});
    }
    argv.emplace_back("-");
    return runKeys(argv, utf8).ok();
  }
  bool press(EditKey key) override {
    if (!mayGo()) return false;
    return runKeys(wtypeArguments(key)).ok();
  }
  void finish() override {}
  bool keyboardLeft() const override { return keyboardLeft_; }

 private:
  bool mayGo() {
    if (keyboardLeft_ || (mayPress_ && !mayPress_())) return false;
    keyboardLeft_ = !keyboardWithTarget_();
    return !keyboardLeft_;
  }
  std::function<bool()> mayPress_;
  std::function<bool()> keyboardWithTarget_;
  bool keyboardLeft_ = false;
};

void collect(const simdjson::dom::element& node, SwayTree& out, int depth) {
  if (depth > 64) return;
  simdjson::dom::object object;
  if (node.get(object)) return;
  std::int64_t id = 0;
  const bool hasId = !object["id"].get(id);
  bool focused = false;
  if (hasId && !object["focused"].get(focused) && focused) out.focused = id;
  std::int64_t pid = 0;
  if (hasId && !object["pid"].get(pid)) out.windows.emplace_back(id, pid);
  for (const char* children : {"nodes", "floating_nodes"}) {
    simdjson::dom::array array;
    if (object[children].get(array)) continue;
    for (auto child : array) collect(child, out, depth + 1);
  }
}

}  // namespace

std::optional<SwayTree> SwayTree::parse(const std::string& json) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(json).get(root)) return std::nullopt;
  SwayTree out;
  collect(root, out, 0);
  return out;
}

std::vector<std::string> wtypeArguments(EditKey key) {
  const auto tap = [](const char* name) { return std::vector<std::string>{"wtype", "-k", name}; };
  const auto withControl = [](const char* name) {
    return std::vector<std::string>{"wtype", "-M", "ctrl", "-k", name, "-m", "ctrl"};
  };
  switch (key) {
    case EditKey::home:
      return tap("Home");
    case EditKey::end:
      return tap("End");
    case EditKey::deleteForward:
      return tap("Delete");
    case EditKey::backSpace:
      return tap("BackSpace");
    case EditKey::selectAll:
      return withControl("a");
    case EditKey::paste:
      return withControl("v");
  }
  return {};
}

bool SwayWriteDesktop::holds(std::int32_t pid, const ScreenRect&) {
  if (!onWaylandDisplay()) return false;
  auto t = tree();
  if (!t) return false;
  for (const auto& [id, windowPid] : t->windows) {
    if (windowPid == pid) return true;
  }
  return false;
}

bool SwayWriteDesktop::ready() {
  return onWaylandDisplay() && selections_.ready() && askCompositor(SwayMessage::getVersion).has_value();
}

namespace {

// Whether sway's focused window belongs to process `pid` (a question of
// its own to sway on a socket of its own: any thread may ask).
bool focusedWindowOf(std::int32_t pid) {
  const auto t = tree();
  if (!t || !t->focused) return false;
  for (const auto& [id, windowPid] : t->windows) {
    if (id == *t->focused) return windowPid == pid;
  }
  return false;
}

}  // namespace

bool SwayWriteDesktop::keyboardWith(std::int32_t pid) { return focusedWindowOf(pid); }

std::function<bool()> SwayWriteDesktop::servedOnlyTo(std::int32_t pid) const {
  return [pid] { return focusedWindowOf(pid); };
}

std::unique_ptr<KeySender> SwayWriteDesktop::keys(std::int32_t pid) {
  return std::make_unique<WtypeKeys>([this, pid] { return keyboardWith(pid); });
}

void SwayWriteDesktop::activate(std::int32_t pid, const ScreenRect&) {
  askCompositor(SwayMessage::runCommand, "[pid=" + std::to_string(pid) + "] focus");
}

std::unique_ptr<Borrowed> SwayWriteDesktop::borrowFocus() {
  std::optional<KeptFocus::Window> kept;
  if (auto t = tree(); t && t->focused) {
    // The keeper is told sway's con id of the window.
    kept = KeptFocus::Window{static_cast<std::uint64_t>(*t->focused), 0, [id = *t->focused] { focusWindow(id); }};
  }
  return std::make_unique<KeptFocus>(keeper_, keeper::System::wayland, std::move(kept));
}

}  // namespace addressbridge::atspi
