#include "app/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace addressbridge {
namespace {

constexpr std::size_t chunk = 64 * 1024;
// A buffer larger than this, grown for a long line, is given back once the
// line has been handed out.
constexpr std::size_t keptCapacity = 4 * chunk;

}  // namespace

LineReader::~LineReader() { std::free(buffer_); }

void LineReader::reserve(std::size_t capacity) {
  char* grown = static_cast<char*>(std::realloc(buffer_, capacity));
  if (!grown) throw std::bad_alloc();
  buffer_ = grown;
  capacity_ = capacity;
}

LineReader::LineReader(int fd)
    : read_([fd](char* buffer, std::size_t capacity) { return ::read(fd, buffer, capacity); }) {}

bool LineReader::fill() {
  if (ended_) return false;
  // Drop what was already handed out before the buffer grows.
  if (start_ > 0) {
    std::memmove(buffer_, buffer_ + start_, size_ - start_);
    size_ -= start_;
    start_ = 0;
    if (capacity_ > keptCapacity && size_ + chunk + padding <= keptCapacity) reserve(keptCapacity);
  }
  if (capacity_ < size_ + chunk + padding) reserve(std::max(2 * capacity_, size_ + chunk + padding));
  for (;;) {
    ssize_t got = read_(buffer_ + size_, capacity_ - padding - size_);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {  // end of input, or an input that failed for good
      ended_ = true;
      return false;
    }
    size_ += static_cast<std::size_t>(got);
    std::memset(buffer_ + size_, 0, padding);  // the padding is read, so it is never left uninitialised
    return true;
  }
}

std::optional<std::string_view> LineReader::next() {
  for (;;) {
    const char* base = buffer_ + start_;
    std::size_t available = size_ - start_;
    if (available > scanned_) {
      if (const void* found = std::memchr(base + scanned_, '\n', available - scanned_)) {
        std::size_t length = static_cast<const char*>(found) - base;
        std::size_t consumed = length + 1;
        if (length > 0 && base[length - 1] == '\r') --length;
        start_ += consumed;
        scanned_ = 0;
        return std::string_view(base, length);
      }
    }
    scanned_ = available;
    if (!fill()) {
      if (size_ == start_) return std::nullopt;
      std::string_view line(buffer_ + start_, size_ - start_);
      start_ = size_;
      scanned_ = 0;
      return line;
    }
  }
}

}  // namespace addressbridge
