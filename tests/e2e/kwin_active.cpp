// Asks KWin which window has the keyboard the way the bridge asks before
// each key (KWinScripting::active), for the end-to-end tests: a switch
// KWin is carrying out when the question comes must be in the answer.
//
//   kwin_active    prints "ready" once KWin's watch script has answered,
//                  then for each line read on standard input the pid of
//                  the process whose window has the keyboard (0: none,
//                  "unknown": KWin did not answer)
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

#include "accessibility/atspi/run_loop.h"
#include "accessibility/atspi/wayland/kwin/scripting.h"

using addressbridge::atspi::KWinScripting;

namespace {

void printActive(KWinScripting& kwin) {
  const auto window = kwin.active();
  std::cout << (window ? std::to_string(window->pid) : std::string("unknown")) << std::endl;
}

}  // namespace

int main() {
  KWinScripting kwin([](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return addressbridge::atspi::runNestedUntil(done, limit);
  });
  if (!kwin.present() || !kwin.active()) {
    std::fputs("kwin_active: KWin's scripting did not answer\n", stderr);
    return 1;
  }
  std::cout << "ready" << std::endl;
  for (std::string line; std::getline(std::cin, line);) printActive(kwin);
  return 0;
}
