// Captures the event lines that code under test writes, in memory or
// through a descriptor.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/event_sink.h"
#include "tests/support/event_line.h"

namespace addressbridge::test_support {

// One event line, parsed back.
struct CapturedEvent {
  EventLine event;
  std::string line;  // the raw line, without its line feed

  std::string type() const { return event.type; }
  // The member's text; "<missing>" or "<not a string>" when it is not one.
  std::string text(const std::string& key) const;
  // The member's value; fails the calling test when it is not a boolean.
  bool flag(const std::string& key) const;
  bool has(const std::string& key) const { return event.members.contains(key); }
};

// An event sink for tests: keeps each event as the line the process would
// write. Callable from any thread.
class MemorySink final : public EventSink {
 public:
  void emit(const Event& event) override;
  // The events kept so far, parsed back from their lines; the sink is empty
  // afterwards. A line that is not a compact JSON object of texts and
  // booleans makes the calling test fail.
  std::vector<CapturedEvent> take();

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Where captured output goes. A regular file takes every write whole; a pipe
// that is read while it is written takes a long write in pieces, as a host's
// pipe does, so writes from two threads can mix there unless they are kept
// apart.
enum class CaptureTo { file, pipe };

// Runs `action` with a descriptor to write to, then parses what it wrote.
// A line that is not a compact JSON object of texts and booleans makes the
// calling test fail.
std::vector<CapturedEvent> captureOutput(const std::function<void(int fd)>& action, CaptureTo to = CaptureTo::file);

// Parses one line, or fails the calling test.
CapturedEvent captureLine(const std::string& line);

// describe() (event_line.h) of each event.
std::vector<std::string> describe(const std::vector<CapturedEvent>& events);

}  // namespace addressbridge::test_support
