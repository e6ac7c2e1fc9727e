#include "protocol/emit.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>
#include <thread>

#include "protocol/json_escape.h"
#include "protocol/unicode_text.h"
#include "tests/support/event_capture.h"

namespace addressbridge {
namespace {

using testing::captureEvents;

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
TEST(EmitTest, AwkwardTextsSurviveTheRoundTrip) {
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
TEST(EmitTest, EscapesAreFoundAtEveryPlaceOfALongRun) {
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

TEST(EmitTest, ControlCharactersUseShortEscapesWhereJsonHasThem) {
  EXPECT_EQ(serializeEvent(addressInputEvent("\n\r\t\b\f\x01\x1f\"\\")),
            R"({"type":"addressInput","value":"\n\r\t\b\f\u0001\u001f\"\\"})");
}

TEST(EmitTest, InvalidUtf8BecomesReplacementCharacters) {
  std::string line = serializeEvent(addressInputEvent("a\xff" "b\xc3"));
  EXPECT_TRUE(isValidUtf8(line));
  EXPECT_EQ(line, "{\"type\":\"addressInput\",\"value\":\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"}");
}

TEST(EmitTest, ReadyIsExactlySeventeenBytes) {
  auto events = captureEvents([] { emit(readyEvent()); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].line + "\n", "{\"type\":\"ready\"}\n");
}

TEST(EmitTest, CommandResultCarriesABooleanAndAnEmptyMessage) {
  auto events = captureEvents([] {
    emit(commandResultEvent("7", true, ""));
    emit(commandResultEvent("8", false, messages::targetReadOnly));
  });
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].line, R"({"type":"commandResult","id":"7","ok":true,"message":""})");
  EXPECT_TRUE(events[0].flag("ok"));
  EXPECT_FALSE(events[1].flag("ok"));
  EXPECT_EQ(events[1].text("message"), "Target browser address bar is read-only");
}

// Long lines from two threads at once into a pipe, which takes lines longer
// than its buffer in pieces: every line arrives whole.
TEST(EmitTest, TwoThreadsNeverInterleaveWithinALine) {
  constexpr int perThread = 200;
  const std::string first = repeat("a", 100000);
  const std::string second = repeat("ü", 70000);
  auto events = captureEvents([&] {
    std::thread other([&] {
      for (int i = 0; i < perThread; ++i) emit(addressInputEvent(second));
    });
    for (int i = 0; i < perThread; ++i) emit(addressCommitEvent(first));
    other.join();
  }, testing::CaptureTo::pipe);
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

}  // namespace
}  // namespace addressbridge
