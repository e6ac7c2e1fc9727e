#include "accessibility/atspi/wayland/child_process.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <string>

namespace addressbridge::atspi {
namespace {

using namespace std::chrono_literals;

class ChildProcessTest : public ::testing::Test {
 protected:
  // The bridge ignores SIGPIPE; so do these tests (a child that exits
  // without reading its input must not end the caller).
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
};

TEST_F(ChildProcessTest, InputGoesThroughThePipeAndOutputComesBack) {
  // More than a pipe holds at once, with bytes a shell would interpret.
  std::string input(300000, 'x');
  input += "$(touch /nonexistent) ; \"quoted\" 'single' \n\xc3\xbc";
  ChildOptions options;
  options.input = input;
  options.captureOutput = true;
  ChildResult r = runChild({"cat"}, options);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.output, input);
}

// The kernel's view of a process's signals: the hex mask after `field`.
unsigned long long signalMask(const std::string& status, const std::string& field) {
  const auto at = status.find(field + ":");
  if (at == std::string::npos) return ~0ULL;
  return std::stoull(status.substr(at + field.size() + 1), nullptr, 16);
}

TEST_F(ChildProcessTest, AChildStartsWithDefaultSignalsNoneBlocked) {
  // This process ignores SIGPIPE and blocks SIGUSR1; its children must not
  // inherit either (a tool that ignores SIGPIPE would write on for ever to
  // a reader that has gone).
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  ChildOptions options;
  options.captureOutput = true;
  ChildResult r = runChild({"cat", "/proc/self/status"}, options);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(r.ok());
  const unsigned long long pipeBit = 1ULL << (SIGPIPE - 1);
  EXPECT_EQ(signalMask(r.output, "SigIgn") & pipeBit, 0u) << "SIGPIPE still ignored in the child";
  EXPECT_EQ(signalMask(r.output, "SigBlk"), 0u) << "signals still blocked in the child";
}

TEST_F(ChildProcessTest, ArgumentsAreNotInterpretedByAShell) {
  ChildOptions options;
  options.captureOutput = true;
  ChildResult r = runChild({"printf", "%s|", "a b", "$HOME", "*"}, options);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.output, "a b|$HOME|*|");
}

TEST_F(ChildProcessTest, ReportsTheExitStatus) {
  ChildResult r = runChild({"sh", "-c", "exit 3"});
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(r.ok());
}

TEST_F(ChildProcessTest, AMissingProgramIsNotStarted) {
  ChildResult r = runChild({"/nonexistent/address-bridge-helper"});
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(r.exited && r.status == 0);
}

TEST_F(ChildProcessTest, AChildPastItsLimitIsKilled) {
  ChildOptions options;
  options.limit = 200ms;
  const auto start = std::chrono::steady_clock::now();
  ChildResult r = runChild({"sleep", "30"}, options);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.exited);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(ChildProcessTest, AChildThatNeverReadsItsInputDoesNotBlockTheCaller) {
  std::string input(1 << 20, 'y');
  ChildOptions options;
  options.input = input;
  options.limit = 500ms;
  ChildResult r = runChild({"sleep", "30"}, options);
  EXPECT_FALSE(r.exited);
  ChildResult quick = runChild({"true"}, options);  // exits without reading
  EXPECT_TRUE(quick.exited);
  EXPECT_EQ(quick.status, 0);
}

TEST_F(ChildProcessTest, OutputBeyondTheLimitIsAFailure) {
  ChildOptions options;
  options.captureOutput = true;
  options.maxOutput = 1000;
  ChildResult r = runChild({"head", "-c", "5000", "/dev/zero"}, options);
  EXPECT_TRUE(r.truncated);
  EXPECT_FALSE(r.ok());
}

}  // namespace
}  // namespace addressbridge::atspi
