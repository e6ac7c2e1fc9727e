// A started bridge on a simulated source browser (pid 100, ids without a
// prefix) and a second simulated browser (pid 200, ids prefixed "b2.").
#pragma once

#include <memory>

#include "accessibility/accessibility_bridge.h"
#include "tests/support/event_capture.h"
#include "tests/support/simulated_fixture.h"

namespace addressbridge::test_support {

inline constexpr std::int32_t sourcePid = 100;
inline constexpr std::int32_t otherPid = 200;

class BridgeTest : public SimulatedTest {
 protected:
  // Loads the two browsers plus `extra` top-level scenario members.
  void loadBrowsers(const std::string& sourceValue = "start", bool focusField = true, const std::string& extra = "") {
    load(R"({"applications":[)" + browserApplication(sourcePid, "", sourceValue, focusField) + "," +
         browserApplication(otherPid, "b2.", "other", false) + "]" + (extra.empty() ? "" : "," + extra) + "}");
  }
  // Constructs and starts the bridge; returns what start wrote.
  std::vector<CapturedEvent> start(bool expectSuccess = true) {
    bridge = std::make_unique<AccessibilityBridge>(sim, sourcePid, sink);
    EXPECT_EQ(bridge->start(sourcePid), expectSuccess);
    return sink.take();
  }
  // Runs what the platform queued (notifications, tasks) and returns what was written.
  std::vector<CapturedEvent> run(const std::function<void()>& action = [] {}) {
    sink.take();  // only what this action writes
    action();
    sim.runPending();
    return sink.take();
  }
  void TearDown() override {
    bridge.reset();
    SimulatedTest::TearDown();
  }

  MemorySink sink;  // declared first: the bridge writes to it until it is gone
  std::unique_ptr<AccessibilityBridge> bridge;
};

using Lines = std::vector<std::string>;

}  // namespace addressbridge::test_support
