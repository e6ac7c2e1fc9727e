// A Wayland client that owns the clipboard with several types at once, as a
// browser's or an office program's copy does (wl-copy offers one type):
//
//   selection_owner TYPE FILE [TYPE FILE ...]
//
// prints "ready" once the compositor made it the owner and serves the
// files' bytes under their types until its standard input ends.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "accessibility/atspi/wayland/selections.h"

int main(int argc, char** argv) {
  // A reader that stops early must not end the owner.
  ::signal(SIGPIPE, SIG_IGN);
  using addressbridge::atspi::SelectionKind;
  using addressbridge::atspi::WaylandSelectionContent;
  using addressbridge::atspi::WaylandSelections;
  if (argc < 3 || argc % 2 == 0) {
    std::cerr << "usage: selection_owner TYPE FILE [TYPE FILE ...]\n";
    return 2;
  }
  WaylandSelectionContent content;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::ifstream file(argv[i + 1], std::ios::binary);
    if (!file) {
      std::cerr << "selection_owner: cannot read " << argv[i + 1] << "\n";
      return 2;
    }
    content.push_back({argv[i], std::make_shared<const std::string>(std::istreambuf_iterator<char>(file),
                                                                    std::istreambuf_iterator<char>())});
  }
  WaylandSelections selections([](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  });
  if (!selections.ready() || !selections.own(SelectionKind::clipboard, std::move(content))) {
    std::cerr << "selection_owner: the compositor did not make us the owner\n";
    return 1;
  }
  std::cout << "ready" << std::endl;
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}
