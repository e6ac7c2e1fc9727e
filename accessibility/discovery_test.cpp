#include "accessibility/discovery.h"

#include <gtest/gtest.h>

#include <functional>

#include "accessibility/element_queries.h"
#include "tests/support/simulated_fixture.h"

namespace addressbridge {
namespace {

// Scenario nodes, written small.
std::string node(const std::string& role, const std::string& id = "", const std::vector<std::string>& children = {}) {
  std::string json = "{";
  if (!role.empty()) json += R"("role":")" + role + R"(",)";
  if (!id.empty()) json += R"("id":")" + id + R"(",)";
  json += R"("children":[)";
  for (std::size_t i = 0; i < children.size(); ++i) json += (i ? "," : "") + children[i];
  return json + "]}";
}
// `inner` wrapped in `levels` groups: it lies `levels` levels below the outermost one's parent.
std::string wrap(int levels, std::string inner) {
  for (int i = 0; i < levels; ++i) inner = node("AXGroup", "", {inner});
  return inner;
}
std::string field(const std::string& id) { return node("AXTextField", id); }
std::string toolbar(const std::vector<std::string>& children) { return node("AXToolbar", "", children); }
std::string window(const std::vector<std::string>& children, const std::string& role = "AXWindow") {
  return node(role, "", children);
}
std::string application(const std::vector<std::string>& windows) {
  std::string json = R"({"applications":[{"pid":100,"id":"app","windows":[)";
  for (std::size_t i = 0; i < windows.size(); ++i) json += (i ? "," : "") + windows[i];
  return json + "]}]}";
}

class DiscoveryTest : public test_support::SimulatedTest {
 protected:
  std::string found(std::int32_t pid = 100) {
    Ref<Element> result = findAddressField(sim, pid);
    return result ? simulated::SimulatedPlatform::idOf(*result) : "";
  }
};

TEST_F(DiscoveryTest, Table) {
  struct Case {
    const char* name;
    std::string scenario;
    std::string expected;  // empty: nothing found
  };
  const Case cases[] = {
      {"toolbar ten levels below the window", application({window({wrap(9, toolbar({field("f")}))})}), "f"},
      {"toolbar eleven levels below the window", application({window({wrap(10, toolbar({field("f")}))})}), ""},
      {"field ten levels below the toolbar", application({window({toolbar({wrap(9, field("f"))})})}), "f"},
      {"field eleven levels below the toolbar", application({window({toolbar({wrap(10, field("f"))})})}), ""},
      {"field twenty levels below the window", application({window({wrap(9, toolbar({wrap(9, field("f"))}))})}),
       "f"},
      {"toolbar inside a web area", application({window({node("AXWebArea", "", {toolbar({field("f")})})})}), ""},
      {"window that is a web area", application({window({toolbar({field("f")})}, "AXWebArea")}), ""},
      {"field inside a web area inside the toolbar",
       application({window({toolbar({node("AXWebArea", "", {field("f")})})})}), "f"},
      {"elements without a role are searched", application({window({node("", "", {toolbar({node("", "", {field("f")})})})})}),
       "f"},
      {"the first field in pre-order wins over a shallower one",
       application({window({toolbar({node("AXGroup", "", {field("deep")}), field("shallow")})})}), "deep"},
      {"only the first toolbar of a window is searched",
       application({window({toolbar({node("AXButton")}), toolbar({field("second")})})}), ""},
      {"the next window is tried",
       application({window({toolbar({node("AXButton")}), toolbar({field("ignored")})}), window({toolbar({field("f")})})}),
       "f"},
      {"a window without a toolbar is passed over", application({window({field("outside")}), window({toolbar({field("f")})})}),
       "f"},
      {"a field outside every toolbar", application({window({field("outside"), toolbar({node("AXButton")})})}), ""},
      {"windows in their given order", application({window({toolbar({field("first")})}), window({toolbar({field("second")})})}),
       "first"},
      {"no windows", R"({"applications":[{"pid":100}]})", ""},
      {"empty window list", application({}), ""},
      {"window list that is not an array",
       R"({"applications":[{"pid":100,"attributes":{"AXWindows":"a window"}}]})", ""},
  };
  for (const auto& c : cases) {
    simulated::SimulatedPlatform fresh;
    std::string error;
    ASSERT_TRUE(simulated::loadScenario(fresh, c.scenario, error)) << c.name << ": " << error;
    Ref<Element> result = findAddressField(fresh, 100);
    EXPECT_EQ(result ? simulated::SimulatedPlatform::idOf(*result) : "", c.expected) << c.name;
    result.reset();
    EXPECT_EQ(fresh.liveHandles(), 0) << c.name;
  }
}

TEST_F(DiscoveryTest, NoApplicationUnderThePid) { EXPECT_EQ(found(4242), ""); }

TEST_F(DiscoveryTest, TheToolbarSearchNeverWalksAWebPage) {
  // A page with many elements beside the toolbar: none of them is read.
  std::vector<std::string> page;
  for (int i = 0; i < 50; ++i) page.push_back(node("AXGroup", "", {field("")}));
  load(application({window({node("AXWebArea", "", page), toolbar({field("f")})})}));
  EXPECT_EQ(found(), "f");
  EXPECT_EQ(sim.readsOf("AXChildren"), 2);  // the window and the toolbar
}

TEST_F(DiscoveryTest, TheStartDepthCountsTowardTheBound) {
  load(R"({"applications":[{"pid":100,"windows":[)" + node("AXWindow", "w", {toolbar({field("f")})}) + "]}]}");
  auto window = sim.handle("w");
  // The field lies two levels below the window.
  EXPECT_TRUE(findTextField(sim, *window, 8));
  EXPECT_FALSE(findTextField(sim, *window, 9));
  EXPECT_TRUE(findToolbar(sim, *window, 9));
  EXPECT_FALSE(findToolbar(sim, *window, 10));
}

std::string toolbarOf(simulated::SimulatedPlatform& world, const std::string& field) {
  Ref<Element> parent = axElement(copyAttribute(world, *world.handle(field), ax::parent));
  return parent ? simulated::SimulatedPlatform::idOf(*parent) : "";
}

// Two windows, each with a toolbar and its field; the first is searched first.
class AddressFieldsTest : public DiscoveryTest {
 protected:
  void SetUp() override {
    load(R"({"applications":[{"pid":100,"id":"app","windows":[)" +
         node("AXWindow", "w1", {toolbar({node("AXButton"), field("f1")})}) + "," +
         node("AXWindow", "w2", {toolbar({field("f2")})}) + "]}]}");
  }
  std::string foundAgain(std::int32_t pid = 100) {
    Ref<Element> result = fields.find(sim, pid);
    return result ? simulated::SimulatedPlatform::idOf(*result) : "";
  }
  void TearDown() override {
    fields = AddressFields();
    DiscoveryTest::TearDown();
  }

  AddressFields fields;
};

TEST_F(AddressFieldsTest, AFieldFoundInTheFirstWindowIsTakenAgainWithoutASearch) {
  ASSERT_EQ(foundAgain(), "f1");
  const int childReads = sim.readsOf("AXChildren");
  EXPECT_EQ(foundAgain(), "f1");
  EXPECT_EQ(sim.readsOf("AXChildren"), childReads);
}

TEST_F(AddressFieldsTest, WhatChangedSinceDecidesAgainAsTheSearchWould) {
  struct Case {
    const char* name;
    std::function<void(simulated::SimulatedPlatform&)> change;
    std::string expected;
  };
  const Case cases[] = {
      {"another window comes first",
       [](auto& world) {
         world.setAttribute("app", "AXWindows", std::vector<simulated::ElementRefSpec>{{"w2"}, {"w1"}});
       },
       "f2"},
      {"the field is no longer a text field",
       [](auto& world) { world.setAttribute("f1", "AXRole", std::string("AXButton")); }, "f2"},
      {"the toolbar is no longer a toolbar",
       [](auto& world) { world.setAttribute(toolbarOf(world, "f1"), "AXRole", std::string("AXGroup")); }, "f2"},
      {"the field is gone",
       [](auto& world) {
         world.failRead("f1", "AXRole", simulated::ReadFailure{axErrorInvalidUIElement, false});
       },
       "f2"},
      {"the process has no windows any more",
       [](auto& world) { world.setAttribute("app", "AXWindows", std::vector<simulated::ElementRefSpec>{}); }, ""},
  };
  for (const auto& c : cases) {
    AddressFields remembered;
    simulated::SimulatedPlatform world;
    std::string error;
    ASSERT_TRUE(simulated::loadScenario(world,
                                        R"({"applications":[{"pid":100,"id":"app","windows":[)" +
                                            node("AXWindow", "w1", {toolbar({node("AXButton"), field("f1")})}) + "," +
                                            node("AXWindow", "w2", {toolbar({field("f2")})}) + "]}]}",
                                        error))
        << error;
    Ref<Element> first = remembered.find(world, 100);
    ASSERT_TRUE(first) << c.name;
    EXPECT_EQ(simulated::SimulatedPlatform::idOf(*first), "f1") << c.name;
    c.change(world);
    Ref<Element> again = remembered.find(world, 100);
    EXPECT_EQ(again ? simulated::SimulatedPlatform::idOf(*again) : "", c.expected) << c.name;
  }
}

TEST_F(AddressFieldsTest, AFieldOfALaterWindowIsSearchedForEachTime) {
  // The first window has no toolbar: were it to gain one, its field would be the answer.
  sim.setChildren("w1", {});
  ASSERT_EQ(foundAgain(), "f2");
  const int childReads = sim.readsOf("AXChildren");
  EXPECT_EQ(foundAgain(), "f2");
  EXPECT_GT(sim.readsOf("AXChildren"), childReads);
}

TEST_F(AddressFieldsTest, OnlyTheLastProcessesAreRemembered) {
  std::string apps;
  for (int pid = 1; pid <= static_cast<int>(AddressFields::remembered) + 1; ++pid) {
    const std::string n = std::to_string(pid);
    apps += std::string(pid > 1 ? "," : "") + R"({"pid":)" + n + R"(,"windows":[)" +
            node("AXWindow", "w" + n, {toolbar({field("f" + n)})}) + "]}";
  }
  simulated::SimulatedPlatform world;
  std::string error;
  ASSERT_TRUE(simulated::loadScenario(world, R"({"applications":[)" + apps + "]}", error)) << error;
  AddressFields remembered;
  for (int pid = 1; pid <= static_cast<int>(AddressFields::remembered) + 1; ++pid) {
    ASSERT_TRUE(remembered.find(world, pid)) << pid;
  }
  int childReads = world.readsOf("AXChildren");
  const auto idOf = [](const Ref<Element>& field) { return field ? simulated::SimulatedPlatform::idOf(*field) : ""; };
  EXPECT_EQ(idOf(remembered.find(world, 2)), "f2");  // still remembered
  EXPECT_EQ(world.readsOf("AXChildren"), childReads);
  EXPECT_EQ(idOf(remembered.find(world, 1)), "f1");  // the oldest, forgotten for the ninth
  EXPECT_GT(world.readsOf("AXChildren"), childReads);
}

}  // namespace
}  // namespace addressbridge
