#include "accessibility/recently_kept.h"

#include <gtest/gtest.h>

#include <string>

namespace addressbridge {
namespace {

TEST(RecentlyKeptTest, KeepsTheLastFewAndDropsTheOneKeptLongestAgo) {
  RecentlyKept<std::string, int> kept(3);
  kept.keep("a", 1);
  kept.keep("b", 2);
  kept.keep("c", 3);
  // Kept again: its value is replaced, and it counts as kept last.
  kept.keep("a", 10);
  kept.keep("d", 4);
  EXPECT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept.find("b"), nullptr);
  ASSERT_NE(kept.find("a"), nullptr);
  EXPECT_EQ(*kept.find("a"), 10);
  EXPECT_TRUE(kept.contains("c"));
  EXPECT_TRUE(kept.contains("d"));

  kept.forget("c");
  EXPECT_FALSE(kept.contains("c"));
  kept.keep("e", 5);
  kept.keep("f", 6);
  EXPECT_FALSE(kept.contains("a")) << "the oldest left once the forgotten one's room was used";
  EXPECT_TRUE(kept.contains("d") && kept.contains("e") && kept.contains("f"));

  kept.clear();
  EXPECT_EQ(kept.size(), 0u);
  EXPECT_EQ(kept.find("d"), nullptr);
}

TEST(RecentlyKeptTest, NothingIsKeptWithoutRoom) {
  RecentlyKept<int, int> kept(0);
  kept.keep(1, 1);
  EXPECT_EQ(kept.size(), 0u);
  EXPECT_FALSE(kept.contains(1));
}

}  // namespace
}  // namespace addressbridge
