// Keys on KWin for the end-to-end tests, as a user's keyboard would press
// them: KWin offers no virtual keyboard, so they go through its fake input
// like the bridge's own (KWin grants it to this program through a desktop
// entry that the test desktop writes).
//
//   kwin_keys COMBO...        e.g. ctrl+l  Return  KP_Enter  shift+Tab
//   kwin_keys --type TEXT     each character on the key that gives it
//   kwin_keys --hold SECONDS  stays connected, a keyboard on the seat; prints
//                             "ready" once KWin has added it
//   kwin_keys --click X Y     a left click at X,Y of the screen
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "accessibility/atspi/wayland/kwin/fake_input.h"
#include "protocol/unicode_text.h"

using addressbridge::atspi::KWinFakeInput;

namespace {

bool pressCombo(KWinFakeInput& input, std::string_view combo) {
  bool control = false;
  for (;;) {
    const auto plus = combo.find('+');
    if (plus == std::string_view::npos || plus + 1 == combo.size()) break;
    const std::string_view modifier = combo.substr(0, plus);
    if (modifier != "ctrl" && modifier != "control") return false;
    control = true;
    combo.remove_prefix(plus + 1);
  }
  const std::string name(combo);
  const xkb_keysym_t keysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
  if (keysym == XKB_KEY_NoSymbol) return false;
  return input.tap(keysym, control);
}

}  // namespace

// KWin takes the keys of a fake input client that has gone only in part:
// the program waits until KWin has taken them all, then a little longer
// for the window to (the last keys of "--type Hello.World/x?" were lost
// without this wait).
int finish(KWinFakeInput& input, int status) {
  input.sync();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return status;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: kwin_keys COMBO... | --type TEXT | --hold SECONDS | --click X Y\n", stderr);
    return 2;
  }
  auto input = KWinFakeInput::connect();
  if (!input) {
    std::fputs("kwin_keys: KWin offers no fake input to this program\n", stderr);
    return 1;
  }
  const std::string_view first = argv[1];
  if (first == "--hold" && argc == 3) {
    // connect() has waited for the seat's keyboard and its map.
    std::puts("ready");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(std::stol(argv[2])));
    return 0;
  }
  if (first == "--click" && argc == 4) {
    return finish(*input, input->click(std::stod(argv[2]), std::stod(argv[3])) ? 0 : 1);
  }
  if (first == "--type" && argc == 3) {
    for (const char32_t c : addressbridge::toUtf32(argv[2])) {
      const xkb_keysym_t keysym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(c));
      if (keysym == XKB_KEY_NoSymbol || !input->tap(keysym)) {
        std::fprintf(stderr, "kwin_keys: no key gives U+%04X\n", static_cast<unsigned>(c));
        return finish(*input, 1);
      }
    }
    return finish(*input, 0);
  }
  for (int i = 1; i < argc; ++i) {
    if (!pressCombo(*input, argv[i])) {
      std::fprintf(stderr, "kwin_keys: cannot press %s\n", argv[i]);
      return finish(*input, 1);
    }
  }
  return finish(*input, 0);
}
