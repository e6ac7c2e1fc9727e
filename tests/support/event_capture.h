// Captures the event lines that code under test writes to standard output.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace addressbridge::testing {

// One event line, parsed back: its members by key.
struct CapturedEvent {
  std::map<std::string, std::variant<std::string, bool>> members;
  std::string line;  // the raw line, without its line feed

  std::string type() const { return text("type"); }
  std::string text(const std::string& key) const;
  bool flag(const std::string& key) const;
  bool has(const std::string& key) const { return members.contains(key); }
};

// Where captured output goes. A regular file takes every write whole; a pipe
// that is read while it is written takes a long write in pieces, as a host's
// pipe does, so writes from two threads can mix there unless they are kept
// apart.
enum class CaptureTo { file, pipe };

// Runs `action` with standard output redirected, then parses what it wrote.
// A line that is not a compact JSON object of texts and booleans makes the
// calling test fail. Assertions must not run inside `action`.
std::vector<CapturedEvent> captureEvents(const std::function<void()>& action, CaptureTo to = CaptureTo::file);

// Parses one line, or fails the calling test.
CapturedEvent parseEventLine(const std::string& line);

}  // namespace addressbridge::testing
