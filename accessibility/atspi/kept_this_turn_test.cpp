#include "accessibility/atspi/kept_this_turn.h"

#include <gtest/gtest.h>

#include <memory>

namespace addressbridge::atspi {
namespace {

// Counts the values alive, to tell a dropped value from one still kept.
struct Counted {
  explicit Counted(int& count) : alive(count) { ++alive; }
  ~Counted() { --alive; }
  int& alive;
};

void oneTurn() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(KeptThisTurnTest, AValueIsDroppedAtTheNextTurnUnlessTakenBefore) {
  int alive = 0;
  KeptThisTurn<Counted> kept;
  kept.keep(std::make_unique<Counted>(alive));
  ASSERT_NE(kept.get(), nullptr);
  oneTurn();
  EXPECT_EQ(kept.get(), nullptr);
  EXPECT_EQ(alive, 0);

  kept.keep(std::make_unique<Counted>(alive));
  std::unique_ptr<Counted> taken = kept.take();
  oneTurn();
  EXPECT_NE(taken, nullptr);
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(kept.get(), nullptr);
  taken.reset();

  // Kept again before the turn: the one kept before goes at once, the new
  // one at the turn.
  kept.keep(std::make_unique<Counted>(alive));
  kept.keep(std::make_unique<Counted>(alive));
  EXPECT_EQ(alive, 1);
  oneTurn();
  EXPECT_EQ(alive, 0);
}

}  // namespace
}  // namespace addressbridge::atspi
