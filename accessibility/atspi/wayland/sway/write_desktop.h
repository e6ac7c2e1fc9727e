// The write's windowing system on sway (and compositors that share its
// protocols and control interface), through Debian's tools run as child
// processes with bounded waits:
//
// - the data-control protocol (WaylandSelections, spoken by this process):
//   the value offered on the clipboard; the clipboard and primary selection
//   saved and given back with every type their owners offered;
// - wtype (virtual-keyboard protocol): the paste keys and the few typed
//   characters, the text given through a pipe;
// - sway's IPC (ipc.h, spoken by this process): the browser's window
//   focused by pid, the window that had focus found in the tree and focused
//   again.
#pragma once

#include <string>
#include <vector>

#include "accessibility/atspi/wayland/data_control_desktop.h"

namespace addressbridge::atspi {

class SwayWriteDesktop : public DataControlDesktop {
 public:
  // `keeper` saves the selections while a write runs (keeper/link.h).
  SwayWriteDesktop(WaylandSelections& selections, keeper::Link& keeper) : DataControlDesktop(selections, keeper) {}

  bool holds(std::int32_t pid, const ScreenRect& near) override;
  bool ready() override;
  std::unique_ptr<KeySender> keys(std::int32_t pid) override;
  void activate(std::int32_t pid, const ScreenRect& near) override;
  bool keyboardWith(std::int32_t pid) override;
  std::unique_ptr<Borrowed> borrowFocus() override;
  bool keysBounceActivation() const override { return true; }

 protected:
  // sway has no grab: the focused window is read before each wtype run,
  // and a window switch can fall between that and the keys. A Control+V
  // that reached another window that way finds an empty clipboard.
  std::function<bool()> servedOnlyTo(std::int32_t pid) const override;
};

// The pieces of sway's window tree the writer uses, from its get_tree
// message (JSON): the id of the focused window and whether a window of a
// process is in the tree.
struct SwayTree {
  std::optional<long long> focused;
  std::vector<std::pair<long long, std::int64_t>> windows;  // con id, pid

  static std::optional<SwayTree> parse(const std::string& json);
};

// Gives sway's window `id` the keyboard.
void focusWindow(long long id);

// The wtype command that presses `key`.
std::vector<std::string> wtypeArguments(EditKey key);

}  // namespace addressbridge::atspi
