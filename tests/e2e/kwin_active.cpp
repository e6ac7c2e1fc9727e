// Asks KWin which window has the keyboard the way the bridge asks before
// each key (KWinScripting::active), for the end-to-end tests: a switch
// KWin is carrying out when the question comes must be in the answer.
//
//   kwin_active    prints "ready" once KWin's watch script has answered,
//                  then for each line read on standard input the pid of
//                  the process whose window has the keyboard (0: none,
//                  "unknown": KWin did not answer)
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "accessibility/atspi/wayland/kwin/scripting.h"

using addressbridge::atspi::KWinScripting;

namespace {

// Runs the default main context, where the watch script's reports arrive,
// until `done` holds or `limit` has passed.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

void printActive(KWinScripting& kwin) {
  const auto window = kwin.active();
  std::cout << (window ? std::to_string(window->pid) : std::string("unknown")) << std::endl;
}

}  // namespace

int main() {
  KWinScripting kwin(runUntil);
  if (!kwin.present() || !kwin.active()) {
    std::fputs("kwin_active: KWin's scripting did not answer\n", stderr);
    return 1;
  }
  std::cout << "ready" << std::endl;
  for (std::string line; std::getline(std::cin, line);) printActive(kwin);
  return 0;
}
