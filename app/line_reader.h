// Reads standard input line by line.
#pragma once

#include <optional>
#include <string>

namespace addressbridge {

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its terminator (a line feed, or a carriage return
  // and a line feed; any other carriage return stays). A last line without a
  // line feed is still a line. Nothing at end of input. Lines have no length
  // limit.
  std::optional<std::string> next();

 private:
  bool fill();

  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;    // first byte not yet returned
  std::size_t scanned_ = 0;  // bytes from start_ known to hold no line feed
  bool ended_ = false;
};

}  // namespace addressbridge
