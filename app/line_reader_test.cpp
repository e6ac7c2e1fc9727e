#include "app/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace addressbridge {
namespace {

// Feeds `input` through a pipe, written in pieces of `piece` bytes.
std::vector<std::string> readAll(const std::string& input, std::size_t piece = 7) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    for (std::size_t at = 0; at < input.size(); at += piece) {
      std::size_t length = std::min(piece, input.size() - at);
      EXPECT_EQ(::write(fds[1], input.data() + at, length), static_cast<ssize_t>(length));
    }
    ::close(fds[1]);
  });
  LineReader reader(fds[0]);
  std::vector<std::string> lines;
  while (auto line = reader.next()) {
    // The promised padding after the line is there to read (AddressSanitizer
    // reports a read past the buffer).
    volatile char last = line->data()[line->size() + LineReader::padding - 1];
    (void)last;
    lines.emplace_back(*line);
  }
  writer.join();
  ::close(fds[0]);
  return lines;
}

TEST(LineReaderTest, Terminators) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"nothing", "", {}},
      {"line feeds", "a\nb\n", {"a", "b"}},
      {"carriage return and line feed", "a\r\nb\r\n", {"a", "b"}},
      {"last line without line feed", "a\nb", {"a", "b"}},
      {"empty lines count", "\n\r\n\n", {"", "", ""}},
      {"other carriage returns stay", "a\rb\r\r\n\r", {"a\rb\r", "\r"}},
      {"only one carriage return goes", "a\r\r\n", {"a\r"}},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {1u, 3u, 4096u}) EXPECT_EQ(readAll(c.input, piece), c.lines) << c.name << " / " << piece;
  }
}

TEST(LineReaderTest, LinesLongerThanTheReadBuffer) {
  std::string longLine(1 << 20, 'x');
  auto lines = readAll(longLine + "\r\nshort\n" + longLine, 50000);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], longLine);
  EXPECT_EQ(lines[1], "short");
  EXPECT_EQ(lines[2], longLine);
}

}  // namespace
}  // namespace addressbridge
