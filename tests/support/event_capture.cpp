#include "tests/support/event_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "protocol/event_json.h"

namespace addressbridge::test_support {

std::string CapturedEvent::text(const std::string& key) const {
  if (!has(key)) return "<missing>";
  return event.text(key).value_or("<not a string>");
}

bool CapturedEvent::flag(const std::string& key) const {
  EXPECT_TRUE(has(key)) << key;
  auto value = event.flag(key);
  EXPECT_TRUE(!has(key) || value) << key << " is not a boolean";
  return value.value_or(false);
}

CapturedEvent captureLine(const std::string& line) {
  auto event = parseEventLine(line);
  if (!event) ADD_FAILURE() << "not an event line: " << line.substr(0, 200);
  return CapturedEvent{event.value_or(EventLine{}), line};
}

std::vector<std::string> describe(const std::vector<CapturedEvent>& events) {
  std::vector<std::string> described;
  for (const auto& captured : events) described.push_back(describe(captured.event));
  return described;
}

namespace {

std::string captureToFile(const std::function<void(int fd)>& action) {
  FILE* file = std::tmpfile();
  action(::fileno(file));

  std::string output;
  std::rewind(file);
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) output.append(buffer, got);
  std::fclose(file);
  return output;
}

std::string captureToPipe(const std::function<void(int fd)>& action) {
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "no pipe";
    return {};
  }
  std::string output;
  // Small reads keep the pipe nearly full, so that long writes go in pieces.
  std::thread reader([&] {
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(got));
  });
  action(fds[1]);
  ::close(fds[1]);  // the pipe's last write end: the reader sees its end
  reader.join();
  ::close(fds[0]);
  return output;
}

}  // namespace

void MemorySink::emit(const Event& event) {
  std::string line = serializeEvent(event);
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(std::move(line));
}

std::vector<CapturedEvent> MemorySink::take() {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines.swap(lines_);
  }
  std::vector<CapturedEvent> events;
  for (const auto& line : lines) events.push_back(captureLine(line));
  return events;
}

std::vector<CapturedEvent> captureOutput(const std::function<void(int fd)>& action, CaptureTo to) {
  std::string output = to == CaptureTo::pipe ? captureToPipe(action) : captureToFile(action);

  std::vector<CapturedEvent> events;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "output does not end in a line feed";
      end = output.size();
    }
    events.push_back(captureLine(output.substr(start, end - start)));
    start = end + 1;
  }
  return events;
}

}  // namespace addressbridge::test_support
