// Asks GNOME Shell whether the bridge's remote desktop session still owns
// the clipboard the way the bridge asks it before it gives the user's
// clipboard back (GnomeRemoteDesktop::owns), for the end-to-end tests: a
// copy the shell is taking when the question comes must be in the answer.
//
//   gnome_clipboard TEXT   owns the clipboard with TEXT through a session of
//                          its own, prints "ready", then for each line read
//                          on standard input 1 while the session still owns
//                          it, else 0
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

#include "accessibility/atspi/run_loop.h"
#include "accessibility/atspi/wayland/gnome/remote_desktop.h"

using addressbridge::atspi::GnomeRemoteDesktop;
using addressbridge::atspi::SelectionKind;
using addressbridge::atspi::WaylandSelections;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: gnome_clipboard TEXT\n", stderr);
    return 2;
  }
  GnomeRemoteDesktop remote([](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return addressbridge::atspi::runNestedUntil(done, limit);
  });
  if (!remote.ready() || !remote.own(SelectionKind::clipboard, WaylandSelections::textContent(argv[1]), {})) {
    std::fputs("gnome_clipboard: the remote desktop session could not own the clipboard\n", stderr);
    return 1;
  }
  std::cout << "ready" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    std::cout << (remote.owns(SelectionKind::clipboard) ? 1 : 0) << std::endl;
  }
  return 0;
}
