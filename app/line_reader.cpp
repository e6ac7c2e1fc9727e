#include "app/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace addressbridge {

LineReader::LineReader(int fd)
    : read_([fd](char* buffer, std::size_t capacity) { return ::read(fd, buffer, capacity); }) {}

bool LineReader::fill() {
  if (ended_) return false;
  // Drop what was already returned before the buffer grows.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  constexpr std::size_t chunk = 64 * 1024;
  std::size_t size = buffer_.size();
  buffer_.resize(size + chunk);
  for (;;) {
    ssize_t got = read_(buffer_.data() + size, chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {  // end of input, or an input that failed for good
      buffer_.resize(size);
      ended_ = true;
      return false;
    }
    buffer_.resize(size + static_cast<std::size_t>(got));
    return true;
  }
}

std::optional<std::string> LineReader::next() {
  for (;;) {
    const char* base = buffer_.data() + start_;
    std::size_t available = buffer_.size() - start_;
    if (const void* found = std::memchr(base + scanned_, '\n', available - scanned_)) {
      std::size_t length = static_cast<const char*>(found) - base;
      std::size_t consumed = length + 1;
      if (length > 0 && base[length - 1] == '\r') --length;
      std::string line(base, length);
      start_ += consumed;
      scanned_ = 0;
      return line;
    }
    scanned_ = available;
    if (!fill()) {
      if (buffer_.size() == start_) return std::nullopt;
      std::string line = buffer_.substr(start_);
      start_ = buffer_.size();
      scanned_ = 0;
      return line;
    }
  }
}

}  // namespace addressbridge
