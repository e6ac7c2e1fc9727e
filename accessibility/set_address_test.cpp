#include <gtest/gtest.h>

#include "accessibility/accessibility_bridge.h"
#include "protocol/unicode_text.h"
#include "tests/support/bridge_fixture.h"

namespace addressbridge {
namespace {

using test_support::BridgeTest;
using test_support::addressInput;
using test_support::commandResult;
using test_support::describe;
using test_support::Lines;

TEST_F(BridgeTest, SetAddressOutcomes) {
  struct Case {
    const char* name;
    std::function<void(simulated::SimulatedPlatform&)> arrange;
    std::int32_t pid;
    Lines answer;
    std::string fieldAfter;  // the other browser's field text afterwards
  };
  const Case cases[] = {
      {"written", [](auto&) {}, test_support::otherPid, {commandResult("7", true, "")}, "new"},
      {"no such process", [](auto&) {}, 4242, {commandResult("7", false, "Target browser address bar is unavailable")},
       "other"},
      {"no toolbar field",
       [](auto& world) { world.setAttribute("b2.toolbar", "AXRole", std::string("AXGroup")); }, test_support::otherPid,
       {commandResult("7", false, "Target browser address bar is unavailable")}, "other"},
      {"not settable", [](auto& world) { world.element("b2.field").settable = false; }, test_support::otherPid,
       {commandResult("7", false, "Target browser address bar is read-only")}, "other"},
      {"settable query fails although the flag says yes",
       [](auto& world) { world.element("b2.field").settableResult = axErrorCannotComplete; }, test_support::otherPid,
       {commandResult("7", false, "Target browser address bar is read-only")}, "other"},
      {"write fails", [](auto& world) { world.element("b2.field").setResult = axErrorFailure; }, test_support::otherPid,
       {commandResult("7", false, "Unable to update target browser address bar")}, "other"},
      {"write answers already registered, still a failure",
       [](auto& world) { world.element("b2.field").setResult = axErrorNotificationAlreadyRegistered; }, test_support::otherPid,
       {commandResult("7", false, "Unable to update target browser address bar")}, "other"},
  };
  loadBrowsers("start");
  start();
  for (const auto& c : cases) {
    // A fresh second browser for each case.
    sim.element("b2.field") = simulated::ElementData{};
    sim.setAttribute("b2.field", "AXRole", std::string("AXTextField"));
    sim.setAttribute("b2.field", "AXValue", std::string("other"));
    sim.setAttribute("b2.field", "AXParent", simulated::ElementRefSpec{"b2.toolbar"});
    sim.element("b2.field").settable = true;
    sim.setAttribute("b2.toolbar", "AXRole", std::string("AXToolbar"));
    c.arrange(sim);
    int setsBefore = sim.setCalls();
    auto events = run([&] { bridge->setAddress(BridgeCommand{"7", c.pid, "new"}); });
    EXPECT_EQ(describe(events), c.answer) << c.name;
    EXPECT_EQ(sim.textOf("b2.field"), c.fieldAfter) << c.name;
    bool wrote = c.answer[0].find("read-only") == std::string::npos && c.answer[0].find("unavailable") == std::string::npos;
    EXPECT_EQ(sim.setCalls() - setsBefore, wrote ? 1 : 0) << c.name;
    // The bridge's own state is untouched.
    EXPECT_EQ(bridge->lastValue(), "start") << c.name;
    EXPECT_EQ(simulated::SimulatedPlatform::idOf(*bridge->observedAddress()), "field") << c.name;
  }
}

// A browser that shows windows but no field in them (its toolbar taken out
// of the tree while it rebuilds the window) is looked at again for a while,
// unless the process is to end; a process without windows is answered at
// once.
TEST_F(BridgeTest, AWindowWithoutAFieldIsLookedAtAgainForAWhile) {
  const int mostWaits = static_cast<int>(lookAgainFor / lookAgainPause);
  struct Case {
    const char* name;
    std::int32_t pid;
    int toolbarBackAt;  // the wait after which the toolbar is back; 0: never
    int windowsGoneAt;  // the wait after which the browser shows no window; 0: never
    int endingAt;       // the wait during which the process is asked to end; 0: never
    bool written;
    int waits;
  };
  const Case cases[] = {
      {"back after three waits", test_support::otherPid, 3, 0, 0, true, 3},
      {"back at the last wait", test_support::otherPid, mostWaits, 0, 0, true, mostWaits},
      {"never back", test_support::otherPid, 0, 0, 0, false, mostWaits},
      {"its windows closed meanwhile", test_support::otherPid, 0, 2, 0, false, 2},
      {"the process to end while it waits", test_support::otherPid, 5, 0, 4, false, 4},
      {"no such process", 4242, 0, 0, 0, false, 0},
  };
  loadBrowsers("start");
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    simulated::SimulatedPlatform& world = sim;
    world.setAttribute("b2.toolbar", "AXRole", std::string("AXGroup"));
    world.setAttribute("b2.app", "AXWindows", std::vector<simulated::ElementRefSpec>{{"b2.window"}});
    world.setAttribute("b2.field", "AXValue", std::string("other"));
    const int waitsBefore = world.treeWaits();
    world.onWaitForTree([&] {
      const int wait = world.treeWaits() - waitsBefore;
      if (wait == c.toolbarBackAt) world.setAttribute("b2.toolbar", "AXRole", std::string("AXToolbar"));
      if (wait == c.windowsGoneAt) world.setAttribute("b2.app", "AXWindows", std::vector<simulated::ElementRefSpec>{});
      return wait != c.endingAt;
    });
    auto events = run([&] { bridge->setAddress(BridgeCommand{"7", c.pid, "new"}); });
    world.onWaitForTree({});
    EXPECT_EQ(describe(events),
              Lines({c.written ? commandResult("7", true, "")
                               : commandResult("7", false, "Target browser address bar is unavailable")}));
    EXPECT_EQ(sim.textOf("b2.field"), c.written ? "new" : "other");
    EXPECT_EQ(world.treeWaits() - waitsBefore, c.waits);
  }
  EXPECT_EQ(sim.waitedForTrees(), lookAgainPause * (3 + mostWaits + mostWaits + 2 + 4));
}

// A field found before is taken again while it still looks like the address
// field; when it can no longer be written and the browser now shows another
// field where the search looks, that field gets the write.
TEST_F(BridgeTest, AFieldFoundBeforeThatCannotBeWrittenGivesWayToTheOneTheSearchFinds) {
  loadBrowsers("start");
  start();
  auto first = run([&] { bridge->setAddress(BridgeCommand{"1", test_support::otherPid, "one"}); });
  ASSERT_EQ(describe(first), Lines({commandResult("1", true, "")}));
  // The old field stays a text field of the same window but is read-only now;
  // the toolbar holds a new one first.
  sim.element("b2.field").settable = false;
  sim.setAttribute("b2.new", "AXRole", std::string("AXTextField"));
  sim.setAttribute("b2.new", "AXValue", std::string(""));
  sim.element("b2.new").settable = true;
  sim.setChildren("b2.toolbar", {"b2.new", "b2.field"});
  auto second = run([&] { bridge->setAddress(BridgeCommand{"2", test_support::otherPid, "two"}); });
  EXPECT_EQ(describe(second), Lines({commandResult("2", true, "")}));
  EXPECT_EQ(sim.textOf("b2.new"), "two");
  EXPECT_EQ(sim.textOf("b2.field"), "one");
  // Read-only, and the search finds the same field: the answer stands.
  sim.element("b2.new").settable = false;
  auto third = run([&] { bridge->setAddress(BridgeCommand{"3", test_support::otherPid, "three"}); });
  EXPECT_EQ(describe(third), Lines({commandResult("3", false, "Target browser address bar is read-only")}));
}

// Where writes are confirmed by reading the field back (macOS), a write that
// the application answers as done but that leaves another text is a
// failure. Where they are not (the Linux adapter confirms its own writes),
// the command adds no read of its own.
TEST_F(BridgeTest, SetAddressAnswersWhatTheFieldReadsBack) {
  struct Case {
    const char* name;
    bool confirmWrites;
    std::string value;
    std::function<void(simulated::ElementData&)> arrange;
    Lines answer;
    int readsBack;
  };
  const std::string failed = commandResult("9", false, "Unable to update target browser address bar");
  const std::string written = commandResult("9", true, "");
  const Case cases[] = {
      {"held as written", true, "https://example.com/", [](auto&) {}, {written}, 1},
      {"answered as done, another text shown", true, "https://example.com/",
       [](auto& field) { field.holdsAfterSet = "https://other.org/"; }, {failed}, 1},
      {"answered as done, nothing changed", true, "https://example.com/",
       [](auto& field) { field.holdsAfterSet = "other"; }, {failed}, 1},
      {"decomposed by the field", true, "caf\u00E9", [](auto& field) { field.holdsAfterSet = "cafe\u0301"; }, {written},
       1},
      {"line break kept as a space", true, "a\nb", [](auto& field) { field.holdsAfterSet = "a b"; }, {written}, 1},
      {"timed out, then carried out", true, "late",
       [](auto& field) {
         field.setResult = axErrorCannotComplete;
         field.failedSetApplies = true;
       },
       {written}, 1},
      {"timed out and never carried out", true, "late", [](auto& field) { field.setResult = axErrorCannotComplete; },
       {failed}, 1},
      {"refused: no read", true, "x", [](auto& field) { field.setResult = axErrorIllegalArgument; }, {failed}, 0},
      {"unconfirmed platform, line break kept as a space", false, "a\nb",
       [](auto& field) { field.holdsAfterSet = "a b"; }, {written}, 0},
      {"unconfirmed platform trusts its answer", false, "https://example.com/",
       [](auto& field) { field.holdsAfterSet = "other"; }, {written}, 0},
  };
  loadBrowsers("start");
  start();
  for (const auto& c : cases) {
    sim.confirmWrites(c.confirmWrites);
    simulated::ElementData& field = sim.element("b2.field");
    field.setResult = axErrorSuccess;
    field.holdsAfterSet.reset();
    field.failedSetApplies = false;
    sim.setAttribute("b2.field", "AXValue", std::string("other"));
    c.arrange(field);
    const int readsBefore = sim.readsOf("AXValue");
    auto events = run([&] { bridge->setAddress(BridgeCommand{"9", test_support::otherPid, c.value}); });
    EXPECT_EQ(describe(events), c.answer) << c.name;
    EXPECT_EQ(sim.readsOf("AXValue") - readsBefore, c.readsBack) << c.name;
  }
}

TEST_F(BridgeTest, SetAddressWritesTheValueExactly) {
  std::string longest;
  for (std::size_t i = 0; i < maxAddressLength; ++i) longest += "👍🏽";
  loadBrowsers("start");
  start();
  for (const std::string& value : {std::string(), std::string("a\nb \"c\" 中"), longest}) {
    auto events = run([&] { bridge->setAddress(BridgeCommand{"x", test_support::otherPid, value}); });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].flag("ok"));
    EXPECT_EQ(sim.textOf("b2.field"), value);
  }
}

TEST_F(BridgeTest, CommandsWithTheSameIdEachGetAnAnswer) {
  loadBrowsers("start");
  start();
  auto events = run([&] {
    bridge->setAddress(BridgeCommand{"same", test_support::otherPid, "one"});
    bridge->setAddress(BridgeCommand{"same", 4242, "two"});
  });
  EXPECT_EQ(describe(events), (Lines{commandResult("same", true, ""),
                                     commandResult("same", false, "Target browser address bar is unavailable")}));
}

TEST_F(BridgeTest, WritingTheSourceBrowserIsObservedLikeTyping) {
  loadBrowsers("start");
  start();
  auto events = run([&] { bridge->setAddress(BridgeCommand{"1", test_support::sourcePid, "example.org"}); });
  EXPECT_EQ(describe(events), (Lines{commandResult("1", true, ""), addressInput("example.org")}));
  // Setting the text last reported changes the field but says nothing new.
  events = run([&] { bridge->setAddress(BridgeCommand{"2", test_support::sourcePid, "example.org"}); });
  EXPECT_EQ(describe(events), (Lines{commandResult("2", true, "")}));
}

TEST_F(BridgeTest, TheSourceBrowsersPageFieldIsNeverTheTarget) {
  loadBrowsers("start");
  start();
  run([&] { bridge->setAddress(BridgeCommand{"1", test_support::sourcePid, "x"}); });
  EXPECT_EQ(sim.textOf("search"), "page");
  EXPECT_EQ(sim.textOf("field"), "x");
}

}  // namespace
}  // namespace addressbridge
