#include "protocol/decode_bridge_command.h"

#include <gtest/gtest.h>

#include <set>

#include "protocol/unicode_text.h"
#include "tests/schema/schema_check.h"

namespace addressbridge {
namespace {

struct Case {
  const char* name;
  std::string line;
  std::optional<BridgeCommand> expected;  // nothing: rejected
};

std::optional<BridgeCommand> command(std::string id, std::int32_t pid, std::string value) {
  return BridgeCommand{std::move(id), pid, std::move(value)};
}

// Rows whose bytes are no strict JSON text in UTF-8: the JSON reader refuses
// them before any rule applies, and the command schema, which judges JSON
// values, has nothing to say about them.
const std::set<std::string_view> notJson{"empty line",
                                         "blank line",
                                         "not JSON",
                                         "trailing text",
                                         "two objects",
                                         "first line of a pretty-printed object",
                                         "trailing comma",
                                         "single quotes",
                                         "raw control character in a string",
                                         "invalid UTF-8"};

std::vector<Case> tableCases() {
  return {
      {"plain", R"({"id":"1","type":"set","pid":42,"value":"example.com"})", command("1", 42, "example.com")},
      {"keys in any order, extra keys ignored", R"({"value":"v","extra":[1,{}],"pid":7,"type":"set","id":"a"})",
       command("a", 7, "v")},
      {"surrounding white space", " \t{\"id\":\"1\",\"type\":\"set\",\"pid\":1,\"value\":\"\"} ", command("1", 1, "")},
      {"escapes are decoded", R"({"id":"\u0031","type":"set","pid":3,"value":"a\nb\"\u00e9\ud83d\ude00"})",
       command("1", 3, "a\nb\"\u00e9😀")},
      {"id of one space", R"({"id":" ","type":"set","pid":1,"value":"x"})", command(" ", 1, "x")},
      {"empty value", R"({"id":"1","type":"set","pid":1,"value":""})", command("1", 1, "")},
      // pid: the integral part must lie in 1 to 2147483647
      {"pid fraction dropped", R"({"id":"1","type":"set","pid":42.9,"value":""})", command("1", 42, "")},
      {"pid 1.0", R"({"id":"1","type":"set","pid":1.0,"value":""})", command("1", 1, "")},
      {"pid exponent", R"({"id":"1","type":"set","pid":1e3,"value":""})", command("1", 1000, "")},
      {"pid largest", R"({"id":"1","type":"set","pid":2147483647,"value":""})", command("1", 2147483647, "")},
      {"pid largest with fraction", R"({"id":"1","type":"set","pid":2147483647.9,"value":""})",
       command("1", 2147483647, "")},
      {"pid 0", R"({"id":"1","type":"set","pid":0,"value":""})", std::nullopt},
      {"pid 0.5", R"({"id":"1","type":"set","pid":0.5,"value":""})", std::nullopt},
      {"pid -1", R"({"id":"1","type":"set","pid":-1,"value":""})", std::nullopt},
      {"pid -0", R"({"id":"1","type":"set","pid":-0,"value":""})", std::nullopt},
      {"pid too large", R"({"id":"1","type":"set","pid":2147483648,"value":""})", std::nullopt},
      {"pid above 64 bits", R"({"id":"1","type":"set","pid":18446744073709551615,"value":""})", std::nullopt},
      {"pid 1e300", R"({"id":"1","type":"set","pid":1e300,"value":""})", std::nullopt},
      {"pid string", R"({"id":"1","type":"set","pid":"42","value":""})", std::nullopt},
      {"pid null", R"({"id":"1","type":"set","pid":null,"value":""})", std::nullopt},
      {"pid true", R"({"id":"1","type":"set","pid":true,"value":""})", std::nullopt},
      {"pid false", R"({"id":"1","type":"set","pid":false,"value":""})", std::nullopt},
      {"pid missing", R"({"id":"1","type":"set","value":""})", std::nullopt},
      // id
      {"id empty", R"({"id":"","type":"set","pid":1,"value":""})", std::nullopt},
      {"id numeric", R"({"id":1,"type":"set","pid":1,"value":""})", std::nullopt},
      {"id missing", R"({"type":"set","pid":1,"value":""})", std::nullopt},
      // type
      {"type in capitals", R"({"id":"1","type":"SET","pid":1,"value":""})", std::nullopt},
      {"type with a space", R"({"id":"1","type":"set ","pid":1,"value":""})", std::nullopt},
      {"type missing", R"({"id":"1","pid":1,"value":""})", std::nullopt},
      // value
      {"value null", R"({"id":"1","type":"set","pid":1,"value":null})", std::nullopt},
      {"value numeric", R"({"id":"1","type":"set","pid":1,"value":5})", std::nullopt},
      {"value missing", R"({"id":"1","type":"set","pid":1})", std::nullopt},
      // the line as a whole
      {"top-level array", R"([{"id":"1","type":"set","pid":1,"value":""}])", std::nullopt},
      {"empty line", "", std::nullopt},
      {"blank line", "   ", std::nullopt},
      {"not JSON", "set 1 example.com", std::nullopt},
      {"trailing text", R"({"id":"1","type":"set","pid":1,"value":""} x)", std::nullopt},
      {"two objects", R"({"id":"1","type":"set","pid":1,"value":""}{"id":"2","type":"set","pid":1,"value":""})",
       std::nullopt},
      {"first line of a pretty-printed object", "{", std::nullopt},
      {"a string", R"("set")", std::nullopt},
      {"trailing comma", R"({"id":"1","type":"set","pid":1,"value":"",})", std::nullopt},
      {"single quotes", R"({'id':'1','type':'set','pid':1,'value':''})", std::nullopt},
      {"raw control character in a string", "{\"id\":\"1\",\"type\":\"set\",\"pid\":1,\"value\":\"a\tb\"}",
       std::nullopt},
      {"invalid UTF-8", "{\"id\":\"1\",\"type\":\"set\",\"pid\":1,\"value\":\"\xff\"}", std::nullopt},
  };
}

TEST(DecodeBridgeCommandTest, Table) {
  simdjson::dom::parser parser;
  for (const auto& c : tableCases()) {
    DecodeResult result = decodeBridgeCommand(c.line, parser);
    EXPECT_EQ(result.command, c.expected) << c.name;
    EXPECT_EQ(static_cast<bool>(result), c.expected.has_value()) << c.name;
    if (!c.expected) {
      EXPECT_FALSE(std::holds_alternative<std::monostate>(result.error)) << c.name;
    }
    // docs/schema/command.schema.json accepts exactly the objects that decode.
    EXPECT_TRUE(schema_check::agreesWithCommandSchema(c.line, c.expected.has_value(), notJson.contains(c.name)))
        << c.name;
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
  for (const auto& c : tableCases()) {
    if (std::string_view(c.name) == "invalid UTF-8") continue;  // repaired here: see below
    EXPECT_EQ(decodeInPlace(c.line, parser).command, c.expected) << c.name;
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
