// A simulated platform for one test, checked afterwards for handles that
// were leaked or released twice.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "accessibility/simulated/scenario.h"
#include "accessibility/simulated/simulated_platform.h"

namespace addressbridge::test_support {

class SimulatedTest : public ::testing::Test {
 protected:
  void load(const std::string& scenario) {
    std::string error;
    ASSERT_TRUE(simulated::loadScenario(sim, scenario, error)) << error;
  }
  // Every handle taken during the test has been given back, exactly once:
  // a double release would drive the count below zero (or crash under the
  // address sanitizer).
  void TearDown() override { EXPECT_EQ(sim.liveHandles(), baseline) << "handles leaked or released twice"; }

  simulated::SimulatedPlatform sim;
  long baseline = 0;
};

// A browser window as browsers lay it out: a toolbar holding the address
// field, and a web page beside it that has text fields of its own.
inline std::string browserApplication(int pid, const std::string& prefix, const std::string& value,
                                      bool focusField = true) {
  return R"({"pid":)" + std::to_string(pid) + R"(,"id":")" + prefix + R"(app","frontmost":true)" +
         (focusField ? R"(,"focused":")" + prefix + R"(field")" : std::string()) +
         R"(,"windows":[{"id":")" + prefix + R"(window","role":"AXWindow","children":[
            {"role":"AXGroup","children":[
              {"id":")" + prefix + R"(toolbar","role":"AXToolbar","children":[
                {"role":"AXButton"},
                {"id":")" + prefix + R"(field","role":"AXTextField","value":")" + value + R"(","settable":true}]}]},
            {"id":")" + prefix + R"(page","role":"AXWebArea","children":[
              {"id":")" + prefix + R"(search","role":"AXTextField","value":"page","settable":true}]}]}]})";
}

}  // namespace addressbridge::test_support
