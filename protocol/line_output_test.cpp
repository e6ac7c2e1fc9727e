#include "protocol/line_output.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "protocol/event_json.h"
#include "protocol/unicode_text.h"
#include "tests/support/event_capture.h"

namespace addressbridge {
namespace {

using test_support::captureOutput;

// Every reader below stays to the end.
[[noreturn]] void readerGone() { std::abort(); }

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

std::string allControlCharacters() {
  std::string text;
  for (int c = 0; c < 0x20; ++c) text.push_back(static_cast<char>(c));
  return text;
}

// Whatever the text, the line holds it exactly and holds no line break.
TEST(LineOutputTest, AwkwardTextsSurviveTheRoundTrip) {
  const std::string texts[] = {
      "",
      "https://example.com/a?b=c&d=e#f",
      "line\nfeed and carriage\rreturn",
      allControlCharacters(),
      "quote \" backslash \\ both \\\" solidus /",
      std::string("nul \0 inside", 12),
      "Grüße, 中文, Ελληνικά",
      "emoji 😀 👍🏽 👨‍👩‍👧 🇩🇪, beyond the BMP: 𝄞",
      "delete \x7f, separators \u2028\u2029",
      repeat("e\u0301", maxAddressLength),  // 131072 user-perceived characters, 3 bytes each
  };
  simdjson::dom::parser parser;
  for (const auto& text : texts) {
    std::string line = serializeEvent(addressInputEvent(text));
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    simdjson::dom::object object;
    ASSERT_EQ(parser.parse(line).get_object().get(object), simdjson::SUCCESS) << line.substr(0, 100);
    std::string_view value;
    ASSERT_EQ(object["value"].get_string().get(value), simdjson::SUCCESS);
    EXPECT_EQ(value, text);
    EXPECT_EQ(std::string_view(object["type"].get_string().value()), "addressInput");
  }
}

// Runs without escapes are passed over eight bytes at a time: a character
// that needs one must be found at any place within and after such a run.
TEST(LineOutputTest, EscapesAreFoundAtEveryPlaceOfALongRun) {
  const std::string specials[] = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\x7f", "\u00e9", " ", "~"};
  simdjson::dom::parser parser;
  for (const auto& special : specials) {
    for (std::size_t at = 0; at <= 24; ++at) {
      std::string text = std::string(at, 'a') + special + std::string(24 - at, 'z');
      std::string line = serializeEvent(addressInputEvent(text));
      std::string_view value;
      ASSERT_EQ(parser.parse(line)["value"].get_string().get(value), simdjson::SUCCESS) << line;
      EXPECT_EQ(value, text) << line;
    }
  }
}

TEST(LineOutputTest, ControlCharactersUseShortEscapesWhereJsonHasThem) {
  EXPECT_EQ(serializeEvent(addressInputEvent("\n\r\t\b\f\x01\x1f\"\\")),
            R"({"type":"addressInput","value":"\n\r\t\b\f\u0001\u001f\"\\"})");
}

TEST(LineOutputTest, InvalidUtf8BecomesReplacementCharacters) {
  std::string line = serializeEvent(addressInputEvent("a\xff" "b\xc3"));
  EXPECT_TRUE(isValidUtf8(line));
  EXPECT_EQ(line, "{\"type\":\"addressInput\",\"value\":\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"}");
}

TEST(LineOutputTest, ReadyIsExactlySeventeenBytes) {
  auto events = captureOutput([](int fd) { LineOutput(fd, readerGone).emit(readyEvent()); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].line + "\n", "{\"type\":\"ready\"}\n");
}

TEST(LineOutputTest, CommandResultCarriesABooleanAndAnEmptyMessage) {
  auto events = captureOutput([](int fd) {
    LineOutput output(fd, readerGone);
    output.emit(commandResultEvent("7", true, ""));
    output.emit(commandResultEvent("8", false, messages::targetReadOnly));
  });
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].line, R"({"type":"commandResult","id":"7","ok":true,"message":""})");
  EXPECT_TRUE(events[0].flag("ok"));
  EXPECT_FALSE(events[1].flag("ok"));
  EXPECT_EQ(events[1].text("message"), "Target browser address bar is read-only");
}

// Long lines from two threads at once into a pipe, which takes lines longer
// than its buffer in pieces: every line arrives whole.
TEST(LineOutputTest, TwoThreadsNeverInterleaveWithinALine) {
  constexpr int perThread = 200;
  const std::string first = repeat("a", 100000);
  const std::string second = repeat("ü", 70000);
  auto events = captureOutput(
      [&](int fd) {
        LineOutput output(fd, readerGone);
        std::thread other([&] {
          for (int i = 0; i < perThread; ++i) output.emit(addressInputEvent(second));
        });
        for (int i = 0; i < perThread; ++i) output.emit(addressCommitEvent(first));
        other.join();
      },
      test_support::CaptureTo::pipe);
  ASSERT_EQ(events.size(), 2u * perThread);
  int inputs = 0, commits = 0;
  for (const auto& event : events) {
    if (event.type() == "addressInput") {
      ++inputs;
      EXPECT_EQ(event.text("value"), second);
    } else {
      ++commits;
      EXPECT_EQ(event.type(), "addressCommit");
      EXPECT_EQ(event.text("value"), first);
    }
  }
  EXPECT_EQ(inputs, perThread);
  EXPECT_EQ(commits, perThread);
}

// The writer hands the end of its reader to its owner and writes nothing
// more itself.
TEST(LineOutputTest, AReaderThatHasGoneIsReportedToTheOwner) {
  struct ReaderHasGone {};
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  auto previous = ::signal(SIGPIPE, SIG_IGN);  // the write sees EPIPE, as in the process
  {
    LineOutput output(fds[1], [] { throw ReaderHasGone{}; });
    EXPECT_THROW(output.emit(readyEvent()), ReaderHasGone);
  }
  ::signal(SIGPIPE, previous);
  ::close(fds[1]);
}

}  // namespace
}  // namespace addressbridge
