// The Wayland selections against a real compositor (a headless sway of
// their own, scripts/with-sway.sh), with wl-clipboard's tools and a second
// WaylandSelections as the other clients.
#include "accessibility/atspi/wayland/selections.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace addressbridge::atspi {
namespace {

using namespace std::chrono_literals;

// Waits without a main loop: nothing in these tests needs one.
bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  return done();
}

struct Shell {
  int status = -1;
  std::string output;
};

// Runs a shell command line made of fixed words; `input` goes to its
// standard input through a file.
Shell shell(const std::string& command, const std::string& input = {}) {
  char inputPath[] = "/tmp/wayland-selection-test-XXXXXX";
  const int fd = ::mkstemp(inputPath);
  EXPECT_GE(fd, 0);
  std::size_t done = 0;
  while (done < input.size()) {
    const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  Shell result;
  FILE* pipe = ::popen((command + " <" + inputPath).c_str(), "r");
  if (pipe) {
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::unlink(inputPath);
  return result;
}

std::string binary(std::size_t size) {
  std::string data(size, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xff);
  }
  return data;
}

WaylandSelectionItem item(std::string type, std::string data) {
  return {std::move(type), std::make_shared<const std::string>(std::move(data))};
}

void expectSameContent(const WaylandSelectionContent& got, const WaylandSelectionContent& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].mimeType, want[i].mimeType);
    EXPECT_TRUE(*got[i].data == *want[i].data)
        << want[i].mimeType << ": " << got[i].data->size() << " bytes, " << want[i].data->size() << " expected";
  }
}

class WaylandSelectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    if (!std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no Wayland display (run under scripts/with-sway.sh)";
    ASSERT_TRUE(ours.ready());
    ASSERT_TRUE(other.ready());
  }

  WaylandSelections ours{pollUntil};
  WaylandSelections other{pollUntil};
};

// Several types, one of them larger than a pipe holds many times over,
// owned by another client: read back byte for byte, served again to a third
// client under every type.
TEST_F(WaylandSelectionsTest, EveryTypeOfAnotherClientsSelectionIsReadAndServedAgain) {
  const WaylandSelectionContent content = {item("text/html", "<b>bold ✓</b>"), item("text/plain", "bold ✓"),
                                           item("image/png", binary(3u << 20)),
                                           item("application/x-empty-but-offered", "")};
  ASSERT_TRUE(other.own(SelectionKind::clipboard, content));
  auto saved = ours.read(SelectionKind::clipboard);
  ASSERT_TRUE(saved);
  expectSameContent(*saved, content);

  // The other client goes away; we own the saved content now.
  other.clear(SelectionKind::clipboard);
  ASSERT_FALSE(ours.read(SelectionKind::clipboard));
  ASSERT_TRUE(ours.own(SelectionKind::clipboard, *saved));
  Shell types = shell("wl-paste --list-types");
  EXPECT_EQ(types.status, 0);
  EXPECT_EQ(types.output, "text/html\ntext/plain\nimage/png\napplication/x-empty-but-offered\n");
  for (const auto& want : content) {
    Shell got = shell("wl-paste --no-newline --type " + want.mimeType);
    EXPECT_EQ(got.status, 0) << want.mimeType;
    EXPECT_TRUE(got.output == *want.data) << want.mimeType << ": " << got.output.size() << " bytes";
  }
  EXPECT_GE(ours.dataRequests(), content.size());
}

TEST_F(WaylandSelectionsTest, PrimarySelectionIsItsOwn) {
  ASSERT_TRUE(other.own(SelectionKind::clipboard, WaylandSelections::textContent("clipboard text")));
  ASSERT_TRUE(ours.own(SelectionKind::primary, WaylandSelections::textContent("primary ✓")));
  EXPECT_EQ(shell("wl-paste --primary --no-newline --type 'text/plain;charset=utf-8'").output, "primary ✓");
  EXPECT_EQ(shell("wl-paste --no-newline --type 'text/plain;charset=utf-8'").output, "clipboard text");
  auto primary = other.read(SelectionKind::primary);
  ASSERT_TRUE(primary);
  expectSameContent(*primary, WaylandSelections::textContent("primary ✓"));
}

TEST_F(WaylandSelectionsTest, AnotherClientTakingTheSelectionEndsOurs) {
  ASSERT_TRUE(ours.own(SelectionKind::clipboard, WaylandSelections::textContent("ours")));
  ASSERT_EQ(shell("wl-copy --type text/plain", "theirs").status, 0);
  auto now = ours.read(SelectionKind::clipboard);
  ASSERT_TRUE(now);
  ASSERT_FALSE(now->empty());
  for (const auto& i : *now) EXPECT_EQ(*i.data, "theirs") << i.mimeType;
  EXPECT_EQ(shell("wl-paste --no-newline").output, "theirs");
}

// A selection owned with a condition is served only while it holds, asked
// at each request: refused, the reader gets no bytes.
TEST_F(WaylandSelectionsTest, AConditionAskedAtEachRequestDecidesWhetherTheDataIsSent) {
  std::atomic<bool> allowed{false};
  std::atomic<int> asked{0};
  ASSERT_TRUE(ours.own(SelectionKind::clipboard, WaylandSelections::textContent("only for the target"), [&] {
    ++asked;
    return allowed.load();
  }));
  const std::string paste = "wl-paste --no-newline --type 'text/plain;charset=utf-8'";
  EXPECT_EQ(shell(paste).output, "");
  EXPECT_EQ(asked.load(), 1);
  allowed = true;
  EXPECT_EQ(shell(paste).output, "only for the target");
  EXPECT_EQ(asked.load(), 2);
  allowed = false;
  EXPECT_EQ(shell(paste).output, "");
  // Owned again without one: every request is served.
  ASSERT_TRUE(ours.own(SelectionKind::clipboard, WaylandSelections::textContent("for anyone")));
  EXPECT_EQ(shell(paste).output, "for anyone");
  EXPECT_EQ(asked.load(), 3);
}

TEST_F(WaylandSelectionsTest, ClearLeavesNoOwner) {
  for (SelectionKind kind : {SelectionKind::clipboard, SelectionKind::primary}) {
    ASSERT_TRUE(ours.own(kind, WaylandSelections::textContent("to be cleared")));
    ours.clear(kind);
    EXPECT_FALSE(ours.read(kind));
    EXPECT_FALSE(other.read(kind));
  }
  EXPECT_NE(shell("wl-paste --no-newline").status, 0);
}

// An owner that never sends its data (stopped) holds a selection with no
// readable type: the read ends within its limits with an empty content.
TEST_F(WaylandSelectionsTest, AnOwnerThatNeverAnswersIsNotWaitedOn) {
  Shell pid = shell("wl-copy --foreground --type application/x-stopped stopped-owner >/dev/null 2>&1 & echo $!");
  ASSERT_EQ(pid.status, 0);
  const pid_t owner = static_cast<pid_t>(std::stol(pid.output));
  ASSERT_TRUE(pollUntil([] { return shell("wl-paste --list-types").output == "application/x-stopped\n"; }, 5000ms));
  ASSERT_EQ(::kill(owner, SIGSTOP), 0);
  SelectionLimits limits;
  limits.idle = 300ms;
  limits.total = 1000ms;
  auto saved = ours.read(SelectionKind::clipboard, limits);
  ::kill(owner, SIGCONT);
  ::kill(owner, SIGTERM);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->empty());
}

}  // namespace
}  // namespace addressbridge::atspi
