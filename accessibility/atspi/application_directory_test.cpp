#include "accessibility/atspi/application_directory.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace addressbridge::atspi {
namespace {

// A browser that was killed but not yet reaped by its parent still has a
// /proc entry: it must not be taken for a browser that runs off the bus.
TEST(ProcessRuns, TellsARunningProcessFromAnEndedOne) {
  EXPECT_TRUE(processRuns(static_cast<std::int32_t>(getpid())));
  EXPECT_FALSE(processRuns(0));
  EXPECT_FALSE(processRuns(-1));

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  // Ended, not reaped: a zombie.
  for (int i = 0; i < 200 && processRuns(child); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(processRuns(child));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Reaped: gone.
  EXPECT_FALSE(processRuns(child));
}

}  // namespace
}  // namespace addressbridge::atspi
