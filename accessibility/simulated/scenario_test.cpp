#include "accessibility/simulated/scenario.h"

#include <gtest/gtest.h>

#include <string>

namespace addressbridge::simulated {
namespace {

std::string valueEvent(const std::string& value, const std::string& repeat) {
  return R"({"events":[{"type":"value","element":"field","value":")" + value + R"(","repeat":)" + repeat + "}]}";
}

// A count that would wrap the text's size or take all memory is refused with
// a reason, not thrown out of the loader.
TEST(ScenarioTest, RepeatCountsOutOfRangeAreRefused) {
  struct Case {
    const char* name;
    std::string scenario;
    bool loads;
  };
  const Case cases[] = {
      {"once", valueEvent("ab", "1"), true},
      {"never", valueEvent("ab", "0"), true},
      {"an empty text up to the bound", valueEvent("", std::to_string(64u << 20)), true},
      {"an empty text past the bound", valueEvent("", "9223372036854775807"), false},
      {"up to the bound", valueEvent("ab", std::to_string(32u << 20)), true},
      {"negative", valueEvent("x", "-1"), false},
      {"past the bound", valueEvent("ab", std::to_string((32u << 20) + 1)), false},
      {"wrapping the size", valueEvent("xy", "9223372036854775807"), false},
  };
  for (const auto& c : cases) {
    SimulatedPlatform platform;
    std::string error;
    EXPECT_EQ(loadScenario(platform, c.scenario, error), c.loads) << c.name << ": " << error;
    if (!c.loads) {
      EXPECT_NE(error.find("repeat"), std::string::npos) << c.name << ": " << error;
    }
  }
}

TEST(ScenarioTest, ErrorsSayWhatIsWrong) {
  struct Case {
    const char* scenario;
    const char* error;
  };
  const Case cases[] = {
      {"{", "not JSON"},
      {"[]", "the scenario must be an object"},
      {R"({"colour":1})", "unknown key \"colour\""},
      {R"({"events":[{"type":"wave"}]})", "unknown event type \"wave\""},
      {R"({"applications":[{"id":"a"}]})", "an application needs a pid"},
      {R"({"faults":[{"operation":"copyAttribute"}]})", "unknown fault operation \"copyAttribute\""},
      {R"({"faults":[{"operation":"createEventTap","call":0}]})", "call must be 1 or more"},
      {R"({"faults":[{"operation":"setAttributeValue","kind":"wrongKind"}]})",
       "fault kind \"wrongKind\" cannot apply to setAttributeValue: it hands out no attribute value"},
  };
  for (const auto& c : cases) {
    SimulatedPlatform platform;
    std::string error;
    EXPECT_FALSE(loadScenario(platform, c.scenario, error)) << c.scenario;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.scenario << ": " << error;
  }
}

}  // namespace
}  // namespace addressbridge::simulated
