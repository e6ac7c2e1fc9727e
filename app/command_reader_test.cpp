#include "app/command_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/event_capture.h"

namespace addressbridge {
namespace {

using namespace std::chrono_literals;

// Bounds for a busy machine, only so that a fault fails instead of hanging.
constexpr auto patience = 20s;

TEST(CommandBacklogTest, FillsUpThenTakesMoreOnceDrainedToHalf) {
  CommandBacklog backlog(4);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(backlog.acquire(0ms)) << i;
  EXPECT_FALSE(backlog.acquire(0ms)) << "full";
  backlog.release();  // 3 waiting: not yet half
  EXPECT_FALSE(backlog.acquire(0ms));
  backlog.release();  // 2 waiting: half
  EXPECT_TRUE(backlog.acquire(0ms));
  EXPECT_TRUE(backlog.acquire(0ms));
  EXPECT_FALSE(backlog.acquire(0ms));
  EXPECT_EQ(backlog.waiting(), 4u);
}

TEST(CommandBacklogTest, AWaitingAcquireWakesWhenPlacesAreGivenBack) {
  CommandBacklog backlog(2);
  ASSERT_TRUE(backlog.acquire(0ms));
  ASSERT_TRUE(backlog.acquire(0ms));
  std::thread main([&] {
    std::this_thread::sleep_for(20ms);
    backlog.release();
  });
  EXPECT_TRUE(backlog.acquire(patience));
  main.join();
}

// The reader between a host writing into a pipe and a main thread that
// carries commands out only when the test says so.
class ReaderUnderLoad {
 public:
  ReaderUnderLoad(std::size_t capacity, int commands) : backlog_(capacity) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    readFd_ = fds[0];
    writeFd_ = fds[1];
    host_ = std::thread([this, commands] {
      for (int i = 0; i < commands; ++i) {
        std::string line = R"({"id":")" + std::to_string(i) + R"(","type":"set","pid":7,"value":")" +
                           std::string(100, 'v') + "\"}\n";
        if (::write(writeFd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return;
      }
      hostDone_ = true;
      ::close(writeFd_);
    });
    reader_ = std::thread([this] {
      readCommands(
          readFd_, sink_, backlog_,
          [this](BridgeCommand command) {
            std::lock_guard<std::mutex> lock(mutex_);
            queued_.push_back(std::move(command));
          },
          [this](std::size_t) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++fullPolls_;
            queuedAtPoll_ = queued_.size();
            changed_.notify_all();
          });
      readerDone_ = true;
    });
  }
  ~ReaderUnderLoad() {
    if (!keptUp_) keepUp();  // a test that stopped early must not leave the threads blocked
    host_.join();
    reader_.join();
    ::close(readFd_);
  }

  // Waits until the reader, found waiting for room, has queued at least
  // `atLeast` commands, and has waited twice more since this call (so that
  // a reader that wrongly went on would have done so); the number queued
  // at its last wait.
  std::size_t waitUntilBlocked(std::size_t atLeast) {
    std::unique_lock<std::mutex> lock(mutex_);
    int before = fullPolls_;
    changed_.wait_for(lock, patience, [&] { return fullPolls_ >= before + 2 && queuedAtPoll_ >= atLeast; });
    return queuedAtPoll_;
  }
  // The main thread carries out `count` commands.
  void carryOut(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) backlog_.release();
  }
  // The main thread keeps up from now on.
  void keepUp() {
    keptUp_ = true;
    carrying_ = std::thread([this] {
      std::size_t released = 0;
      while (!readerDone_ || released < queued()) {
        if (released < queued()) {
          backlog_.release();
          ++released;
        } else {
          std::this_thread::sleep_for(1ms);
        }
      }
    });
    carrying_.join();
  }
  std::size_t queued() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queued_.size();
  }
  std::vector<BridgeCommand> commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queued_;
  }

  std::atomic<bool> hostDone_{false}, readerDone_{false};
 private:
  test_support::MemorySink sink_;  // "Invalid bridge command" answers; every line here is valid
  CommandBacklog backlog_;
  int readFd_ = -1, writeFd_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<BridgeCommand> queued_;
  int fullPolls_ = 0;
  bool keptUp_ = false;
  std::size_t queuedAtPoll_ = 0;
  std::thread host_, reader_, carrying_;
};

TEST(CommandReaderTest, StopsReadingWhileTheBacklogIsFullAndLosesNothing) {
  constexpr int commands = 20000;  // about 2.5 MB: far more than a pipe and the reader's buffer hold
  ReaderUnderLoad load(8, commands);

  EXPECT_EQ(load.waitUntilBlocked(8), 8u) << "the reader stops at the capacity";
  EXPECT_FALSE(load.hostDone_) << "the host's writes block meanwhile";
  EXPECT_FALSE(load.readerDone_);

  load.carryOut(3);  // 5 still wait: more than half
  EXPECT_EQ(load.waitUntilBlocked(8), 8u) << "no room until the backlog drains to half";
  load.carryOut(1);  // 4 wait: half; the reader goes on
  EXPECT_EQ(load.waitUntilBlocked(12), 12u);

  load.keepUp();
  auto queued = load.commands();
  ASSERT_EQ(queued.size(), static_cast<std::size_t>(commands));
  for (int i = 0; i < commands; ++i) ASSERT_EQ(queued[i].id, std::to_string(i)) << "in order";
  EXPECT_EQ(queued.back().value, std::string(100, 'v'));
  EXPECT_TRUE(load.hostDone_);
}

}  // namespace
}  // namespace addressbridge
