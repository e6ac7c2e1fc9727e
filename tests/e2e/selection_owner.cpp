// Another program that owns a selection with several types at once, as a
// browser's or an office program's copy does (xclip and wl-copy offer one
// type), on the X server of DISPLAY (--x11) or the Wayland compositor of
// WAYLAND_DISPLAY:
//
//   selection_owner [--x11] [--primary] [--until-taken] TYPE FILE [TYPE FILE ...]
//
// prints "ready" once it owns the clipboard (or, with --primary, the primary
// selection) and serves the files' bytes under their types until its
// standard input ends, or, with --until-taken, until another program takes
// the selection, as most programs that copy do; it then prints "taken".
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "accessibility/atspi/wayland/selections.h"
#include "accessibility/atspi/x11/selections.h"

namespace {

using addressbridge::atspi::SelectionKind;
using addressbridge::atspi::SelectionTarget;
using addressbridge::atspi::WaylandSelectionContent;
using addressbridge::atspi::WaylandSelections;
using addressbridge::atspi::X11Selections;

bool sleepUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// Until the standard input ends, or (`untilTaken`) the selection is no
// longer ours.
template <class Owns>
void serve(bool untilTaken, const Owns& owns) {
  if (!untilTaken) {
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return;
  }
  while (owns()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::cout << "taken" << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that stops early must not end the owner.
  ::signal(SIGPIPE, SIG_IGN);
  bool x11 = false, primary = false, untilTaken = false;
  int first = 1;
  for (; first < argc && std::string_view(argv[first]).starts_with("--"); ++first) {
    const std::string_view option = argv[first];
    if (option == "--x11") {
      x11 = true;
    } else if (option == "--primary") {
      primary = true;
    } else if (option == "--until-taken") {
      untilTaken = true;
    } else {
      first = argc;  // unknown: the usage below
    }
  }
  if (argc - first < 2 || (argc - first) % 2 != 0) {
    std::cerr << "usage: selection_owner [--x11] [--primary] [--until-taken] TYPE FILE [TYPE FILE ...]\n";
    return 2;
  }
  std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> items;
  for (int i = first; i + 1 < argc; i += 2) {
    std::ifstream file(argv[i + 1], std::ios::binary);
    if (!file) {
      std::cerr << "selection_owner: cannot read " << argv[i + 1] << "\n";
      return 2;
    }
    items.emplace_back(argv[i], std::make_shared<const std::string>(std::istreambuf_iterator<char>(file),
                                                                    std::istreambuf_iterator<char>()));
  }
  const SelectionKind kind = primary ? SelectionKind::primary : SelectionKind::clipboard;

  if (x11) {
    X11Selections selections(sleepUntil);
    if (!selections.ready()) return 1;
    const auto selection = primary ? selections.primary() : selections.clipboard();
    addressbridge::atspi::SelectionContent content;
    for (auto& [type, data] : items) {
      const auto atom = selections.intern(type);
      content.push_back(SelectionTarget{atom, atom, 8, data});
    }
    if (!selections.own(selection, std::move(content))) {
      std::cerr << "selection_owner: the X server did not make us the owner\n";
      return 1;
    }
    std::cout << "ready" << std::endl;
    serve(untilTaken, [&] { return selections.owns(selection); });
    return 0;
  }

  WaylandSelections selections(sleepUntil);
  WaylandSelectionContent content;
  for (auto& [type, data] : items) content.push_back({type, data});
  if (!selections.ready() || !selections.own(kind, std::move(content))) {
    std::cerr << "selection_owner: the compositor did not make us the owner\n";
    return 1;
  }
  std::cout << "ready" << std::endl;
  serve(untilTaken, [&] { return selections.owns(kind); });
  return 0;
}
