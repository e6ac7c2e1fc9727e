#include "accessibility/atspi/write/selection_thread.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace addressbridge::atspi {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The main thread's wait, without a main context to run.
bool sleepUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  return done();
}

// A serve step with nothing to serve: sleeps until woken, or says the
// connection is lost once `lose` is set.
SelectionThread::ServeStep idleUntilLost(std::atomic<bool>& lose) {
  return [&lose](int wakeFd) {
    pollfd fd{wakeFd, POLLIN, 0};
    ::poll(&fd, 1, 20);
    return !lose.load();
  };
}

TEST(SelectionThread, JobsRunOnTheThreadInOrderAndHandTheirResultsBack) {
  std::atomic<bool> lose{false};
  SelectionThread thread(sleepUntil);
  EXPECT_FALSE(thread.run<int>([] { return 1; }, 100ms)) << "a thread not started runs nothing";
  ASSERT_TRUE(thread.start(idleUntilLost(lose)));
  const auto main = std::this_thread::get_id();
  std::string order;
  for (char c : std::string("abc")) {
    const auto ran = thread.run<std::thread::id>(
        [&order, c] {
          order += c;
          return std::this_thread::get_id();
        },
        1000ms);
    ASSERT_TRUE(ran);
    EXPECT_NE(*ran, main);
  }
  EXPECT_EQ(order, "abc");
}

TEST(SelectionThread, AJobPastItsLimitFailsAndTheNextOneStillRuns) {
  std::atomic<bool> lose{false};
  std::atomic<bool> release{false};
  SelectionThread thread(sleepUntil);
  ASSERT_TRUE(thread.start(idleUntilLost(lose)));
  const auto slow = thread.run<std::string>(
      [&release] {
        while (!release.load()) std::this_thread::sleep_for(1ms);
        return std::string("late");
      },
      50ms);
  EXPECT_FALSE(slow);
  // The late job finishes after its caller gave up; its result goes nowhere.
  release = true;
  EXPECT_EQ(thread.run<int>([] { return 7; }, 1000ms), 7);
}

TEST(SelectionThread, ALostConnectionEndsTheThreadAndFailsJobsAtOnce) {
  std::atomic<bool> lose{false};
  SelectionThread thread(sleepUntil);
  ASSERT_TRUE(thread.start(idleUntilLost(lose)));
  lose = true;
  ASSERT_TRUE(sleepUntil([&] { return !thread.running(); }, 1000ms));
  const auto start = Clock::now();
  EXPECT_FALSE(thread.run<int>([] { return 1; }, 5000ms));
  EXPECT_LT(Clock::now() - start, 1000ms) << "a job for a lost connection waited out its limit";
  // The owner connects again: a new thread serves.
  lose = false;
  ASSERT_TRUE(thread.start(idleUntilLost(lose)));
  EXPECT_EQ(thread.run<int>([] { return 2; }, 1000ms), 2);
}

TEST(SelectionThread, StoppingWithJobsQueuedEndsTheThread) {
  std::atomic<bool> lose{false};
  SelectionThread thread(sleepUntil);
  ASSERT_TRUE(thread.start(idleUntilLost(lose)));
  // Jobs handed over without waiting for them, some still queued.
  for (int i = 0; i < 20; ++i) thread.run<int>([] { return 0; }, 0ms);
  thread.stop();
  EXPECT_FALSE(thread.running());
  EXPECT_FALSE(thread.run<int>([] { return 1; }, 100ms));
}

}  // namespace
}  // namespace addressbridge::atspi
