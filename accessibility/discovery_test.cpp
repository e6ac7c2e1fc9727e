#include "accessibility/discovery.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace addressbridge
