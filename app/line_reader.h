// Reads standard input line by line.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace addressbridge {

class LineReader {
 public:
  // Reads up to `capacity` bytes into `buffer`, as read(2) does: the count
  // read, 0 at end of input, -1 with errno set on failure.
  using ReadFunction = std::function<ssize_t(char* buffer, std::size_t capacity)>;

  // Reads the file descriptor `fd`.
  explicit LineReader(int fd);
  // Reads whatever `read` hands out; lines do not depend on how the bytes
  // are split between calls.
  explicit LineReader(ReadFunction read) : read_(std::move(read)) {}

  // The next line without its terminator (a line feed, or a carriage return
  // and a line feed; any other carriage return stays). A last line without a
  // line feed is still a line. Nothing at end of input. Lines have no length
  // limit.
  std::optional<std::string> next();

 private:
  bool fill();

  ReadFunction read_;
  std::string buffer_;
  std::size_t start_ = 0;    // first byte not yet returned
  std::size_t scanned_ = 0;  // bytes from start_ known to hold no line feed
  bool ended_ = false;
};

}  // namespace addressbridge
