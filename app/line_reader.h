// Reads standard input line by line.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

namespace addressbridge {

class LineReader {
 public:
  // Every line handed out is followed, in the reader's buffer, by at least
  // this many readable bytes (of any content), so that a parser that reads
  // in wide blocks can work on the line where it lies.
  static constexpr std::size_t padding = 64;

  // Reads up to `capacity` bytes into `buffer`, as read(2) does: the count
  // read, 0 at end of input, -1 with errno set on failure.
  using ReadFunction = std::function<ssize_t(char* buffer, std::size_t capacity)>;

  // Reads the file descriptor `fd`.
  explicit LineReader(int fd);
  // Reads whatever `read` hands out; lines do not depend on how the bytes
  // are split between calls.
  explicit LineReader(ReadFunction read) : read_(std::move(read)) {}
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line without its terminator (a line feed, or a carriage return
  // and a line feed; any other carriage return stays). A last line without a
  // line feed is still a line. Nothing at end of input. Lines have no length
  // limit.
  //
  // The line is a view into the reader's buffer, valid until the next call;
  // nothing is copied. After a long line the buffer shrinks back once that
  // line is done with, so one long line does not hold its memory for ever.
  std::optional<std::string_view> next();

 private:
  bool fill();
  void reserve(std::size_t capacity);

  ReadFunction read_;
  // Grown with realloc: a large block moves by remapping its pages, without
  // a copy and without filling the new room with zeros first.
  char* buffer_ = nullptr;
  std::size_t capacity_ = 0;  // bytes allocated; always at least size_ + padding
  std::size_t size_ = 0;      // bytes read
  std::size_t start_ = 0;     // first byte not yet handed out
  std::size_t scanned_ = 0;   // bytes from start_ known to hold no line feed
  bool ended_ = false;
};

}  // namespace addressbridge
