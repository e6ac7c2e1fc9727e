// Arbitrary bytes on standard input, handed to the line reader in pieces of
// arbitrary sizes (and reads interrupted by signals): the lines are the same
// whatever the split, and they are the lines the protocol defines (line
// feeds end lines, one carriage return before a line feed is dropped, a last
// line without a line feed counts).
#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/line_reader.h"
#include "fuzz/fuzz_check.h"

namespace {

std::vector<std::string> expectedLines(const std::string& input) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(input.substr(start));
      break;
    }
    std::string line = input.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> readLines(addressbridge::LineReader& reader) {
  std::vector<std::string> lines;
  while (auto line = reader.next()) lines.emplace_back(*line);
  // End of input stays the end.
  FUZZ_REQUIRE(!reader.next());
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  // Each piece: its size (0 stands for a read interrupted by a signal), then
  // its bytes.
  std::vector<std::string> pieces;
  std::string input;
  while (provider.remaining_bytes() > 0) {
    std::size_t length = provider.ConsumeIntegralInRange<std::size_t>(0, 300);
    if (length == 0) {
      pieces.emplace_back();
      continue;
    }
    std::string piece = provider.ConsumeBytesAsString(length);
    if (piece.empty()) break;
    input += piece;
    pieces.push_back(std::move(piece));
  }

  std::size_t next = 0, offset = 0;
  addressbridge::LineReader split([&](char* buffer, std::size_t capacity) -> ssize_t {
    if (next == pieces.size()) return 0;
    const std::string& piece = pieces[next];
    if (piece.empty()) {
      ++next;
      errno = EINTR;
      return -1;
    }
    std::size_t length = std::min(capacity, piece.size() - offset);
    std::memcpy(buffer, piece.data() + offset, length);
    offset += length;
    if (offset == piece.size()) {
      ++next;
      offset = 0;
    }
    return static_cast<ssize_t>(length);
  });

  bool handedOut = false;
  addressbridge::LineReader whole([&](char* buffer, std::size_t capacity) -> ssize_t {
    if (handedOut) return 0;
    handedOut = true;
    FUZZ_REQUIRE(capacity >= input.size());
    std::memcpy(buffer, input.data(), input.size());
    return static_cast<ssize_t>(input.size());
  });

  std::vector<std::string> expected = expectedLines(input);
  FUZZ_REQUIRE(readLines(split) == expected);
  FUZZ_REQUIRE(readLines(whole) == expected);
  return 0;
}
