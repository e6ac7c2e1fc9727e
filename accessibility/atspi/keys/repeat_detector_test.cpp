#include "accessibility/atspi/keys/repeat_detector.h"

#include <gtest/gtest.h>

namespace addressbridge::atspi {
namespace {

constexpr std::uint32_t returnKey = 0xff0d;
constexpr std::uint32_t enterKey = 0xff8d;

TEST(RepeatDetectorTest, HeldKeyRepeatsUntilReleased) {
  RepeatDetector keys(1060);
  EXPECT_FALSE(keys.press(returnKey, 1000));
  EXPECT_TRUE(keys.press(returnKey, 1660));  // first repeat after the delay
  EXPECT_TRUE(keys.press(returnKey, 1700));
  keys.release(returnKey);
  EXPECT_FALSE(keys.press(returnKey, 1750));
}

TEST(RepeatDetectorTest, KeysAreIndependent) {
  RepeatDetector keys(1060);
  EXPECT_FALSE(keys.press(returnKey, 100));
  EXPECT_FALSE(keys.press(enterKey, 120));
  keys.release(enterKey);
  EXPECT_TRUE(keys.press(returnKey, 140));
}

TEST(RepeatDetectorTest, PressLongAfterAMissedReleaseIsNew) {
  RepeatDetector keys(1060);
  EXPECT_FALSE(keys.press(returnKey, 5000));
  // The release went to a window that reports no keys.
  EXPECT_FALSE(keys.press(returnKey, 9000));
}

TEST(RepeatDetectorTest, SurvivesTheWrapOfServerTime) {
  RepeatDetector keys(1060);
  EXPECT_FALSE(keys.press(returnKey, 0xFFFFFF00u));
  EXPECT_TRUE(keys.press(returnKey, 0x00000100u));  // 512 ms later
}

}  // namespace
}  // namespace addressbridge::atspi
