// The event sink of the process: event lines on a descriptor (standard
// output).
#pragma once

#include <chrono>
#include <mutex>
#include <string_view>

#include "protocol/event_sink.h"

namespace addressbridge {

class LineOutput final : public EventSink {
 public:
  // Called when the descriptor's reader has gone (the host closed its end):
  // nothing written from then on could reach it. It must not return.
  using ReaderGone = void (*)();

  LineOutput(int fd, ReaderGone readerGone) : fd_(fd), readerGone_(readerGone) {}
  LineOutput(const LineOutput&) = delete;
  LineOutput& operator=(const LineOutput&) = delete;

  // Writes the event as one line of compact JSON and a line feed, whole and
  // unbuffered, before it returns. Lines from different threads never mix.
  void emit(const Event& event) override;

  // Writes `line` (which ends in a line feed) whole, under the lock.
  void writeLine(std::string_view line);

  // Waits up to `grace` for a line being written to be whole, then keeps
  // every later line from starting: for the end of the process. Not undone.
  void closeForExit(std::chrono::milliseconds grace);

 private:
  int fd_;
  ReaderGone readerGone_;
  // Held only across the write of one whole line. Timed so that the
  // process's exit can bound its wait.
  std::timed_mutex lock_;
};

}  // namespace addressbridge
