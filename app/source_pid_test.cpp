#include "app/source_pid.h"

#include <gtest/gtest.h>

#include <vector>

namespace addressbridge {
namespace {

struct Case {
  const char* name;
  std::vector<std::string_view> arguments;
  std::optional<std::int32_t> expected;
};

TEST(SourcePidTest, Table) {
  const Case cases[] = {
      {"no arguments at all", {}, std::nullopt},
      {"only the program", {"/bin/address-bridge"}, std::nullopt},
      {"one", {"prog", "--source-pid=1"}, 1},
      {"largest", {"prog", "--source-pid=2147483647"}, 2147483647},
      {"plus sign", {"prog", "--source-pid=+42"}, 42},
      {"leading zeros", {"prog", "--source-pid=0042"}, 42},
      {"zero", {"prog", "--source-pid=0"}, std::nullopt},
      {"negative", {"prog", "--source-pid=-1"}, std::nullopt},
      {"too large", {"prog", "--source-pid=2147483648"}, std::nullopt},
      {"beyond 64 bits", {"prog", "--source-pid=99999999999999999999"}, std::nullopt},
      {"empty", {"prog", "--source-pid="}, std::nullopt},
      {"lone sign", {"prog", "--source-pid=+"}, std::nullopt},
      {"two signs", {"prog", "--source-pid=+-4"}, std::nullopt},
      {"leading space", {"prog", "--source-pid= 42"}, std::nullopt},
      {"trailing space", {"prog", "--source-pid=42 "}, std::nullopt},
      {"trailing letters", {"prog", "--source-pid=42abc"}, std::nullopt},
      {"hexadecimal", {"prog", "--source-pid=0x10"}, std::nullopt},
      {"two separate arguments", {"prog", "--source-pid", "42"}, std::nullopt},
      {"other arguments around it", {"prog", "-v", "--source-pid=9", "x"}, 9},
      {"first invalid, second valid", {"prog", "--source-pid=x", "--source-pid=5"}, std::nullopt},
      {"first valid, second invalid", {"prog", "--source-pid=5", "--source-pid=x"}, 5},
      {"the program path itself counts", {"--source-pid=77"}, 77},
      {"prefix is case-sensitive", {"prog", "--SOURCE-PID=5"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sourcePidFromArguments(c.arguments), c.expected) << c.name;
}

}  // namespace
}  // namespace addressbridge
