#include "accessibility/atspi/wayland/sway/write_desktop.h"

#include <simdjson.h>

#include <string_view>

#include "accessibility/atspi/wayland/kept_focus.h"
#include "accessibility/atspi/wayland/sway/ipc.h"
#include "accessibility/atspi/wayland/sway/virtual_keyboard.h"

namespace addressbridge::atspi {

using namespace std::chrono_literals;

namespace {

// The compositor answers its IPC in milliseconds (a whole tree with both
// browsers in well under 1 ms here).
constexpr auto ipcLimit = 1500ms;
constexpr std::size_t maxTreeBytes = std::size_t{16} << 20;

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

// Keys through the bridge's own virtual keyboard (virtual_keyboard.h).
// sway has no way to hold focus changes back while keys go out: the
// focused window is asked just before each key, and the key (a chord's
// modifiers with it) goes out in one message right after the answer, and
// is taken by sway before the next key is checked.
class VirtualKeys : public KeySender {
 public:
  VirtualKeys(std::function<VirtualKeyboard*()> connect, std::function<bool()> keyboardWithTarget)
      : connect_(std::move(connect)), keyboardWithTarget_(std::move(keyboardWithTarget)) {}
  bool begin() override {
    keyboard_ = connect_();
    return keyboard_ && keyboard_->use(VirtualKeyMap());
  }
  std::size_t prepareRun(std::u32string_view text, std::size_t from) override {
    return VirtualKeyMap::runEnd(text, from);
  }
  void setGuard(std::function<bool()> mayPress) override { mayPress_ = std::move(mayPress); }
  // The virtual keyboard is this process's own: a modifier the user holds
  // on another keyboard is not ours to release.
  void releaseHeldModifiers() override {}
  bool type(std::u32string_view text, std::size_t from, std::size_t to) override {
    if (from >= to) return true;
    const auto map = VirtualKeyMap::typing(text.substr(from, to - from));
    if (!map || !keyboard_->use(*map)) return false;
    for (std::size_t i = from; i < to; ++i) {
      if (!mayGo() || !keyboard_->tap(*map->codeOf(text[i]))) return false;
    }
    return true;
  }
  bool press(EditKey key) override {
    return mayGo() && keyboard_->tap(VirtualKeyMap::codeOf(key),
                                     VirtualKeyMap::withControl(key) ? VirtualKeyMap::controlMask() : 0);
  }
  void finish() override {}
  bool keyboardLeft() const override { return keyboardLeft_; }

 private:
  bool mayGo() {
    if (!keyboard_ || keyboardLeft_ || (mayPress_ && !mayPress_())) return false;
    keyboardLeft_ = !keyboardWithTarget_();
    return !keyboardLeft_;
  }
  std::function<VirtualKeyboard*()> connect_;
  VirtualKeyboard* keyboard_ = nullptr;  // the desktop's, for this write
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

VirtualKeyboard* SwayWriteDesktop::keyboard() {
  if (keyboard_ && !keyboard_->alive()) keyboard_.reset();
  if (!keyboard_) keyboard_ = VirtualKeyboard::connect();
  return keyboard_.get();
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
  return std::make_unique<VirtualKeys>([this] { return keyboard(); }, [this, pid] { return keyboardWith(pid); });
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
