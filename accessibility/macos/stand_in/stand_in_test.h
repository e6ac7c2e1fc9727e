// The fixture of the macOS adapter's unit tests on Linux: every test starts
// from a fresh in-memory system and ends with the main queue run, no Core
// Foundation object left referenced, and no release too many or call on a
// released object.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accessibility/macos/stand_in/in_memory_system.h"

namespace addressbridge::macos {

class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override { standin::reset(); }
  void TearDown() override {
    standin::drainMainQueue();
    EXPECT_EQ(standin::liveObjects(), 0) << "Core Foundation objects are still referenced";
    EXPECT_EQ(standin::faults(), std::vector<std::string>{});
  }
};

}  // namespace addressbridge::macos
