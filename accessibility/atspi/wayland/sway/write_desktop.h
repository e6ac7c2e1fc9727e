// The write's windowing system on sway (and compositors that share its
// protocols and control interface), every wait bounded:
//
// - the data-control protocol (WaylandSelections, spoken by this process):
//   the value offered on the clipboard; the clipboard and primary selection
//   saved and given back with every type their owners offered;
// - the bridge's own virtual keyboard (virtual_keyboard.h, spoken by this
//   process): the paste keys and the few typed characters;
// - sway's IPC (ipc.h, spoken by this process): the browser's window
//   focused by pid, the window that had focus found in the tree and focused
//   again.
#pragma once

#include <string>
#include <vector>

#include "accessibility/atspi/wayland/data_control_desktop.h"
#include "accessibility/atspi/wayland/sway/virtual_keyboard.h"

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

 protected:
  // sway has no grab: the focused window is read before each key, and a
  // window switch can still fall between that answer and the key. A
  // Control+V that reached another window that way finds an empty
  // clipboard.
  std::function<bool()> servedOnlyTo(std::int32_t pid) const override;

 private:
  // The keyboard, connected at the first write and again after its
  // connection broke; none when sway offers no virtual keyboard. Asked once
  // at the start of each write (by its keys' begin()).
  VirtualKeyboard* keyboard();
  std::unique_ptr<VirtualKeyboard> keyboard_;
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

}  // namespace addressbridge::atspi
