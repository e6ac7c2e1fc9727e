// The adapter's trust check and main queue against an in-memory system (on
// Linux, stand_in/). The fixture checks that every Core Foundation object
// taken is given back exactly once.
#include "accessibility/macos/platform.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "accessibility/macos/stand_in/stand_in_test.h"

namespace addressbridge::macos {
namespace {

using MacPlatformTest = StandInTest;

TEST_F(MacPlatformTest, TheTrustCheckAsksThePromptOnlyWhenAllowed) {
  struct Case {
    bool prompt;
    bool trusted;
    standin::TrustQuestion asked;
  };
  const Case cases[] = {
      {false, false, standin::TrustQuestion::noOptions},
      {false, true, standin::TrustQuestion::noOptions},
      {true, false, standin::TrustQuestion::prompt},
      {true, true, standin::TrustQuestion::prompt},
  };
  MacPlatform platform;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "prompt " << c.prompt << ", trusted " << c.trusted);
    standin::setTrusted(c.trusted);
    TrustOptions options;
    options.prompt = c.prompt;
    EXPECT_EQ(platform.isProcessTrusted(options), c.trusted);
    EXPECT_EQ(standin::lastTrustQuestion(), c.asked);
  }
}

// Commands reach the main thread this way, from the reader thread.
TEST_F(MacPlatformTest, TasksRunOnTheMainQueueInOrderAndAreFreedOnceRun) {
  MacPlatform platform;
  std::vector<int> ran;
  auto captured = std::make_shared<int>(0);
  platform.performOnMainThread([&ran, captured] { ran.push_back(*captured + 1); });
  platform.performOnMainThread([&] {
    ran.push_back(2);
    platform.performOnMainThread([&ran] { ran.push_back(4); });  // queued by a task: runs after the others
  });
  platform.performOnMainThread([&ran] { ran.push_back(3); });
  EXPECT_TRUE(ran.empty()) << "a task ran before the main queue did";
  EXPECT_EQ(captured.use_count(), 2);

  standin::drainMainQueue();  // what the main run loop does between its other callbacks
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(captured.use_count(), 1) << "a task that ran was not freed";
}

}  // namespace
}  // namespace addressbridge::macos
