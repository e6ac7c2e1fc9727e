#include "tests/support/decoding_cases.h"

namespace addressbridge::test_support {
namespace {

std::optional<BridgeCommand> command(std::string id, std::int32_t pid, std::string value) {
  return BridgeCommand{std::move(id), pid, std::move(value)};
}

// `{"id":"a","type":"set","pid":<pid>,"value":"v"}` with the pid written as given.
std::string withPid(const std::string& pid) { return R"({"id":"a","type":"set","pid":)" + pid + R"(,"value":"v"})"; }

}  // namespace

void PrintTo(const DecodingCase& row, std::ostream* out) { *out << row.name << ": " << row.line; }

const std::vector<DecodingCase>& decodingCases() {
  static const std::string valid = withPid("42");
  static const std::vector<DecodingCase> cases = {
      {"Valid", valid, command("a", 42, "v")},
      {"Plain", R"({"id":"1","type":"set","pid":42,"value":"example.com"})", command("1", 42, "example.com")},
      {"KeysInAnyOrder", R"({"value":"v","pid":42,"type":"set","id":"a"})", command("a", 42, "v")},
      {"ExtraKeysIgnored", R"({"id":"a","type":"set","pid":42,"value":"v","v":2,"x":[{"y":null}]})",
       command("a", 42, "v")},
      {"KeysInAnyOrderAndExtraKeys", R"({"value":"v","extra":[1,{}],"pid":42,"type":"set","id":"a"})",
       command("a", 42, "v")},
      {"WhitespaceAroundObject", " \t" + valid + " ", command("a", 42, "v")},
      {"EscapesAreDecoded", R"({"id":"\u0031","type":"set","pid":42,"value":"a\nb\"\u00e9\ud83d\ude00"})",
       command("1", 42, "a\nb\"\u00e9😀")},
      {"IdOneSpace", R"({"id":" ","type":"set","pid":42,"value":"v"})", command(" ", 42, "v")},
      {"ValueEmpty", R"({"id":"a","type":"set","pid":42,"value":""})", command("a", 42, "")},
      // pid: the integral part must lie in 1 to 2147483647
      {"PidFractionCutTowardZero", withPid("42.9"), command("a", 42, "v")},
      {"PidOnePointZero", withPid("1.0"), command("a", 1, "v")},
      {"PidWithExponent", withPid("1e3"), command("a", 1000, "v")},
      {"PidLargest", withPid("2147483647"), command("a", 2147483647, "v")},
      {"PidLargestWithFraction", withPid("2147483647.9"), command("a", 2147483647, "v")},
      {"PidZero", withPid("0"), std::nullopt},
      {"PidBelowOne", withPid("0.5"), std::nullopt},
      {"PidNegative", withPid("-1"), std::nullopt},
      {"PidNegativeZero", withPid("-0"), std::nullopt},
      {"PidAboveInt32", withPid("2147483648"), std::nullopt},
      {"PidAboveInt64", withPid("9223372036854775808"), std::nullopt},
      {"PidAboveUint64", withPid("18446744073709551615"), std::nullopt},
      {"PidHuge", withPid("1e300"), std::nullopt},
      {"PidString", withPid(R"("42")"), std::nullopt},
      {"PidNull", withPid("null"), std::nullopt},
      {"PidTrue", withPid("true"), std::nullopt},
      {"PidFalse", withPid("false"), std::nullopt},
      {"PidMissing", R"({"id":"a","type":"set","value":"v"})", std::nullopt},
      {"IdEmpty", R"({"id":"","type":"set","pid":42,"value":"v"})", std::nullopt},
      {"IdNumber", R"({"id":7,"type":"set","pid":42,"value":"v"})", std::nullopt},
      {"IdMissing", R"({"type":"set","pid":42,"value":"v"})", std::nullopt},
      {"TypeInCapitals", R"({"id":"a","type":"SET","pid":42,"value":"v"})", std::nullopt},
      {"TypeWithSpace", R"({"id":"a","type":"set ","pid":42,"value":"v"})", std::nullopt},
      {"TypeMissing", R"({"id":"a","pid":42,"value":"v"})", std::nullopt},
      {"ValueNull", R"({"id":"a","type":"set","pid":42,"value":null})", std::nullopt},
      {"ValueNumber", R"({"id":"a","type":"set","pid":42,"value":5})", std::nullopt},
      {"ValueMissing", R"({"id":"a","type":"set","pid":42})", std::nullopt},
      // the line as a whole
      {"TopLevelArray", "[" + valid + "]", std::nullopt},
      {"AString", R"("set")", std::nullopt},
      {"EmptyLine", "", std::nullopt, true},
      {"BlankLine", "   ", std::nullopt, true},
      {"NotJson", "set 42 example.com", std::nullopt, true},
      {"TrailingText", valid + " x", std::nullopt, true},
      {"TwoObjects", valid + valid, std::nullopt, true},
      {"TwoObjectsWithSpace", valid + " " + valid, std::nullopt, true},
      {"FirstLineOfAPrettyPrintedObject", "{", std::nullopt, true},
      {"TrailingComma", R"({"id":"1","type":"set","pid":1,"value":"",})", std::nullopt, true},
      {"SingleQuotes", R"({'id':'1','type':'set','pid':1,'value':''})", std::nullopt, true},
      {"RawControlCharacterInAString", "{\"id\":\"1\",\"type\":\"set\",\"pid\":1,\"value\":\"a\tb\"}", std::nullopt,
       true},
  };
  return cases;
}

}  // namespace addressbridge::test_support
