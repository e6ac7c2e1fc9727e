#include "accessibility/atspi/wayland/sway/write_desktop.h"

#include <gtest/gtest.h>

namespace addressbridge::atspi {
namespace {

// Shaped like `swaymsg -r -t get_tree` on a headless output with two
// browsers, one of them floating, and the scratchpad.
constexpr const char* treeJson = R"({
  "id": 1, "type": "root", "focused": false, "nodes": [
    {"id": 2147483647, "type": "output", "name": "__i3", "focused": false, "nodes": [
      {"id": 2147483646, "type": "workspace", "focused": false, "nodes": [], "floating_nodes": []}]},
    {"id": 3, "type": "output", "name": "HEADLESS-1", "focused": false, "nodes": [
      {"id": 4, "type": "workspace", "name": "1", "focused": false,
       "nodes": [{"id": 5, "type": "con", "pid": 22926, "app_id": "chromium", "focused": false, "nodes": []}],
       "floating_nodes": [{"id": 6, "type": "floating_con", "pid": 23110, "focused": true, "nodes": []}]}]}]
})";

TEST(SwayTree, FindsTheFocusedWindowAndEachWindowsProcess) {
  auto tree = SwayTree::parse(treeJson);
  ASSERT_TRUE(tree);
  ASSERT_TRUE(tree->focused);
  EXPECT_EQ(*tree->focused, 6);
  ASSERT_EQ(tree->windows.size(), 2u);
  EXPECT_EQ(tree->windows[0], (std::pair<long long, std::int64_t>{5, 22926}));
  EXPECT_EQ(tree->windows[1], (std::pair<long long, std::int64_t>{6, 23110}));
}

TEST(SwayTree, NoFocusedWindowAndBrokenAnswers) {
  auto tree = SwayTree::parse(R"({"id": 1, "focused": true, "nodes": []})");
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->focused, 1);  // the root itself when no window has focus
  EXPECT_TRUE(tree->windows.empty());
  EXPECT_FALSE(SwayTree::parse("{\"id\": 1, \"nodes\": ["));
  EXPECT_FALSE(SwayTree::parse(""));
}

}  // namespace
}  // namespace addressbridge::atspi
