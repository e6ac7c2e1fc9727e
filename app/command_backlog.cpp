#include "app/command_backlog.h"

namespace addressbridge {

CommandBacklog::CommandBacklog(std::size_t capacity) : capacity_(capacity), resumeAt_(capacity / 2) {}

bool CommandBacklog::acquire(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!roomFree_.wait_for(lock, timeout, [this] { return !full_; })) return false;
  if (++waiting_ == capacity_) full_ = true;
  return true;
}

void CommandBacklog::release() {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --waiting_;
    if (full_ && waiting_ <= resumeAt_) {
      full_ = false;
      wake = true;
    }
  }
  if (wake) roomFree_.notify_one();
}

std::size_t CommandBacklog::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

}  // namespace addressbridge
