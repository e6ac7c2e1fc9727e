#include "tests/support/event_capture.h"

#include <gtest/gtest.h>
#include <simdjson.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "protocol/event_json.h"

namespace addressbridge::test_support {

std::string CapturedEvent::text(const std::string& key) const {
  auto found = members.find(key);
  if (found == members.end()) return "<missing>";
  if (auto* value = std::get_if<std::string>(&found->second)) return *value;
  return "<not a string>";
}

bool CapturedEvent::flag(const std::string& key) const {
  auto found = members.find(key);
  EXPECT_NE(found, members.end()) << key;
  if (found == members.end()) return false;
  auto* value = std::get_if<bool>(&found->second);
  EXPECT_NE(value, nullptr) << key << " is not a boolean";
  return value && *value;
}

CapturedEvent parseEventLine(const std::string& line) {
  CapturedEvent event;
  event.line = line;
  simdjson::dom::parser parser;
  simdjson::dom::object object;
  if (auto error = parser.parse(line).get_object().get(object)) {
    ADD_FAILURE() << "not a JSON object: " << line.substr(0, 200) << " (" << error << ")";
    return event;
  }
  for (auto [key, value] : object) {
    std::string name(key);
    EXPECT_FALSE(event.members.contains(name)) << "key twice: " << name;
    if (value.is_string()) {
      event.members[name] = std::string(value.get_string().value());
    } else if (value.is_bool()) {
      event.members[name] = value.get_bool().value();
    } else {
      ADD_FAILURE() << "member " << name << " is neither text nor boolean";
    }
  }
  return event;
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
  for (const auto& line : lines) events.push_back(parseEventLine(line));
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
    events.push_back(parseEventLine(output.substr(start, end - start)));
    start = end + 1;
  }
  return events;
}

}  // namespace addressbridge::test_support
