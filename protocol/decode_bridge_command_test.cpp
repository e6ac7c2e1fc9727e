#include "protocol/decode_bridge_command.h"

#include <gtest/gtest.h>

#include "protocol/unicode_text.h"
#include "tests/schema/schema_check.h"
#include "tests/support/decoding_cases.h"

namespace addressbridge {
namespace {

using test_support::DecodingCase;
using test_support::decodingCases;

std::optional<BridgeCommand> command(std::string id, std::int32_t pid, std::string value) {
  return BridgeCommand{std::move(id), pid, std::move(value)};
}

// The shared table, and the row that only this decoder refuses: the process
// reads invalid UTF-8 as U+FFFD first (see DecodeCommandLineTest below).
std::vector<DecodingCase> tableCases() {
  std::vector<DecodingCase> cases = decodingCases();
  cases.push_back({"InvalidUtf8", "{\"id\":\"1\",\"type\":\"set\",\"pid\":1,\"value\":\"\xff\"}", std::nullopt, true});
  return cases;
}

TEST(DecodeBridgeCommandTest, Table) {
  simdjson::dom::parser parser;
  for (const auto& c : tableCases()) {
    DecodeResult result = decodeBridgeCommand(c.line, parser);
    EXPECT_EQ(result.command, c.command) << c.name;
    EXPECT_EQ(static_cast<bool>(result), c.command.has_value()) << c.name;
    if (!c.command) {
      EXPECT_FALSE(std::holds_alternative<std::monostate>(result.error)) << c.name;
    }
    // docs/schema/command.schema.json accepts exactly the objects that decode.
    EXPECT_TRUE(schema_check::agreesWithCommandSchema(c.line, c.command.has_value(), c.notJson)) << c.name;
  }
}

// A line as the reader hands it over: in place in a buffer, followed by
// what comes next in the input, here bytes that would complete a command.
DecodeResult decodeInPlace(const std::string& line, simdjson::dom::parser& parser) {
  std::string buffer = line + R"(","type":"set","pid":1,"value":""}]}})";
  while (buffer.size() < line.size() + simdjson::SIMDJSON_PADDING) buffer += R"("id":"1","type":"set"})";
  return decodeCommandLine(std::string_view(buffer.data(), line.size()), parser);
}

TEST(DecodeCommandLineTest, DecidesLikeTheCopyingDecoderWhateverFollowsTheLine) {
  simdjson::dom::parser parser;
  for (const auto& c : decodingCases()) {
    EXPECT_EQ(decodeInPlace(c.line, parser).command, c.command) << c.name;
  }
}

TEST(DecodeCommandLineTest, InvalidUtf8CountsAsReplacementCharacters) {
  struct Utf8Case {
    const char* name;
    std::string line;
    std::optional<BridgeCommand> expected;
  };
  const std::string ok = R"({"id":"1","type":"set","pid":1,"value":")";
  const Utf8Case cases[] = {
      {"lone byte in the value", ok + "a\xff" "b\"}", command("1", 1, "a\uFFFDb")},
      {"truncated sequence is one replacement", ok + "\xe2\x82\"}", command("1", 1, "\uFFFD")},
      {"overlong form, byte by byte", ok + "\xc0\xaf\"}", command("1", 1, "\uFFFD\uFFFD")},
      {"surrogate", ok + "\xed\xa0\x80\"}", command("1", 1, "\uFFFD\uFFFD\uFFFD")},
      {"in the id", "{\"id\":\"\xfe\",\"type\":\"set\",\"pid\":1,\"value\":\"\"}", command("\uFFFD", 1, "")},
      {"valid text stays as it is", ok + "\u00e9\xe4\xb8\xad\"}", command("1", 1, "\u00e9中")},
      {"outside a string the line is still not JSON", "{\xff\"id\":\"1\",\"type\":\"set\",\"pid\":1,\"value\":\"\"}",
       std::nullopt},
      {"an otherwise bad line stays bad", ok + "\xff\"", std::nullopt},
  };
  simdjson::dom::parser parser;
  for (const auto& c : cases) EXPECT_EQ(decodeInPlace(c.line, parser).command, c.expected) << c.name;
}

TEST(DecodeCommandLineTest, OnlyTheKeptPartOfALongValueIsCopied) {
  // Mixed text over the limit: the cut is where the copying decoder cuts.
  std::string value;
  while (value.size() < 6 * maxAddressLength) value += "ab\u00e9e\u0301👍🏽🇩🇪 ";
  std::string line = R"({"id":"1","type":"set","pid":1,"value":")" + value + R"("})";
  simdjson::dom::parser parser;
  auto inPlace = decodeInPlace(line, parser);
  ASSERT_TRUE(inPlace);
  EXPECT_EQ(graphemeClusterCount(inPlace.command->value), maxAddressLength);
  EXPECT_EQ(inPlace.command->value, cutAddress(value));
  EXPECT_EQ(inPlace.command->value.capacity(), inPlace.command->value.size()) << "no room kept for the rest";
}

TEST(DecodeBridgeCommandTest, JsonErrorsAndInvalidPayloadsAreToldApart) {
  EXPECT_TRUE(std::holds_alternative<simdjson::error_code>(decodeBridgeCommand("{").error));
  EXPECT_TRUE(std::holds_alternative<BridgeCommandError>(decodeBridgeCommand("[]").error));
}

TEST(DecodeBridgeCommandTest, ValueIsCutToTheAddressLength) {
  std::string exact;
  for (std::size_t i = 0; i < maxAddressLength; ++i) exact += "🇩🇪";  // one character, eight bytes
  auto line = [](const std::string& value) {
    return R"({"id":"1","type":"set","pid":1,"value":")" + value + R"("})";
  };
  auto whole = decodeBridgeCommand(line(exact));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole.command->value, exact);
  auto cut = decodeBridgeCommand(line(exact + "e\u0301"));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut.command->value, exact);
  std::string longId(300000, 'i');  // the id is never cut
  auto idKept = decodeBridgeCommand(R"({"id":")" + longId + R"(","type":"set","pid":1,"value":""})");
  ASSERT_TRUE(idKept);
  EXPECT_EQ(idKept.command->id, longId);
}

TEST(DecodeBridgeCommandTest, AParserReusedAcrossLinesKeepsNothing) {
  simdjson::dom::parser parser;
  auto first = decodeBridgeCommand(R"({"id":"first","type":"set","pid":5,"value":"a long value to fill the buffer"})", parser);
  ASSERT_TRUE(first);
  EXPECT_FALSE(decodeBridgeCommand(R"({"id":"x"})", parser));
  auto second = decodeBridgeCommand(R"({"id":"2","type":"set","pid":6,"value":"b"})", parser);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second.command, (BridgeCommand{"2", 6, "b"}));
  EXPECT_EQ(first.command->value, "a long value to fill the buffer");
}

}  // namespace
}  // namespace addressbridge
