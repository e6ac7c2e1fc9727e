// The X11 and the Wayland selection threads against each other in one
// process, as the bridge has them, under writes: the main thread saves both
// selections on both systems, offers a value and gives the saved contents
// back, round after round, while other clients (xclip, wl-paste) keep
// reading them. Run under scripts/with-sway.sh and scripts/with-xvfb.sh (an
// X server and a compositor at once), and under ThreadSanitizer in the test
// command.
#include <gtest/gtest.h>
// clang-format off
#include "accessibility/atspi/wayland/selections.h"
#include "accessibility/atspi/x11/selections.h"
// clang-format on

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "accessibility/atspi/run_loop.h"

namespace addressbridge::atspi {
namespace {

using namespace std::chrono_literals;

std::string output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

bool waitNested(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return runNestedUntil(done, limit);
}

// Another program that reads a clipboard over and over, and what it got.
class Reader {
 public:
  explicit Reader(std::string command) : command_(std::move(command)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        std::string got = output(command_);
        const std::lock_guard lock(mutex_);
        seen_.insert(std::move(got));
      }
    });
  }
  ~Reader() { finish(); }
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::set<std::string> seen() {
    const std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::string command_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::set<std::string> seen_;
  std::thread thread_;
};

TEST(SelectionThreads, BothSystemsSavedOfferedAndGivenBackWhileOthersRead) {
  if (!std::getenv("DISPLAY") || !std::getenv("WAYLAND_DISPLAY")) {
    GTEST_SKIP() << "needs an X server and a compositor (scripts/with-sway.sh scripts/with-xvfb.sh)";
  }
  ::signal(SIGPIPE, SIG_IGN);
  X11Selections x11(waitNested);
  WaylandSelections wayland(waitNested);
  ASSERT_TRUE(x11.ready());
  ASSERT_TRUE(wayland.ready());

  const std::string saved = "the user's clipboard";
  ASSERT_TRUE(x11.own(x11.clipboard(), x11.textContent(saved)));
  ASSERT_TRUE(wayland.own(SelectionKind::clipboard, WaylandSelections::textContent(saved)));

  Reader xReader("xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null");
  Reader waylandReader("wl-paste --no-newline --type text/plain 2>/dev/null");
  for (int round = 0; round < 8; ++round) {
    const std::string value = "written " + std::to_string(round);
    // What a write does on each system: save both selections, offer the
    // value, and give back what was saved.
    auto xClipboard = x11.read(x11.clipboard());
    auto xPrimary = x11.read(x11.primary());
    auto wClipboard = wayland.read(SelectionKind::clipboard);
    auto wPrimary = wayland.read(SelectionKind::primary);
    ASSERT_TRUE(xClipboard && wClipboard);
    ASSERT_TRUE(x11.own(x11.clipboard(), x11.textContent(value)));
    ASSERT_TRUE(wayland.own(SelectionKind::clipboard, WaylandSelections::textContent(value)));
    runNestedUntil([] { return false; }, 30ms);
    ASSERT_TRUE(x11.own(x11.clipboard(), std::move(*xClipboard)));
    ASSERT_TRUE(wayland.own(SelectionKind::clipboard, std::move(*wClipboard)));
    if (xPrimary && !xPrimary->empty()) x11.own(x11.primary(), std::move(*xPrimary));
    if (wPrimary && !wPrimary->empty()) wayland.own(SelectionKind::primary, std::move(*wPrimary));
  }
  // Between rounds the saved text is owned for moments only, which a reader
  // still starting its xclip or wl-paste can miss on a loaded machine (2 of
  // 8 runs did, beside two browsers at work): with the saved text given
  // back for good, each gets a bounded moment to read it.
  runNestedUntil([&] { return xReader.seen().count(saved) && waylandReader.seen().count(saved); }, 5000ms);
  xReader.finish();
  waylandReader.finish();

  // The readers saw only whole texts that were offered, and the clipboard
  // holds the user's text at the end.
  for (const auto& seen : {xReader.seen(), waylandReader.seen()}) {
    EXPECT_TRUE(seen.count(saved)) << "never read the saved text";
    for (const std::string& text : seen) {
      EXPECT_TRUE(text.empty() || text == saved || text.rfind("written ", 0) == 0) << text;
    }
  }
  EXPECT_EQ(output("xclip -o -selection clipboard -t UTF8_STRING"), saved);
  EXPECT_EQ(output("wl-paste --no-newline --type text/plain"), saved);
}

}  // namespace
}  // namespace addressbridge::atspi
