// Bounds the commands that the reader has decoded and the main thread has
// not yet carried out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace addressbridge {

// How many decoded commands may wait for the main thread at once. While this
// many wait, the reader reads no further: the host's own writes then block
// once the pipe to the process is full, as with any pipe whose reader is
// busy, and nothing is dropped. Enough to keep the main thread supplied
// while the reader decodes the next lines; small enough that the waiting
// commands stay a few megabytes even at their longest (a value of 131072
// characters).
inline constexpr std::size_t commandBacklogCapacity = 64;

class CommandBacklog {
 public:
  // `capacity` places; once full, a place is handed out again only when the
  // backlog has drained to half, so that reader and main thread do not wake
  // each other for every single command.
  explicit CommandBacklog(std::size_t capacity);

  // Takes a place for one more command, waiting up to `timeout` for one to
  // be free. False when none became free in time.
  bool acquire(std::chrono::milliseconds timeout);
  // Gives back the place of a command that has been carried out.
  void release();

  std::size_t waiting() const;

 private:
  const std::size_t capacity_;
  const std::size_t resumeAt_;
  mutable std::mutex mutex_;
  std::condition_variable roomFree_;
  std::size_t waiting_ = 0;
  bool full_ = false;  // filled up, and not yet drained to resumeAt_
};

}  // namespace addressbridge
