// Captures the event lines that code under test writes, in memory or
// through a descriptor.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "protocol/event_sink.h"

namespace addressbridge::test_support {

// One event line, parsed back: its members by key.
struct CapturedEvent {
  std::map<std::string, std::variant<std::string, bool>> members;
  std::string line;  // the raw line, without its line feed

  std::string type() const { return text("type"); }
  std::string text(const std::string& key) const;
  bool flag(const std::string& key) const;
  bool has(const std::string& key) const { return members.contains(key); }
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
CapturedEvent parseEventLine(const std::string& line);

}  // namespace addressbridge::test_support
