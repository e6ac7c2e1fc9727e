#include "accessibility/trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace addressbridge {
namespace {

using namespace std::chrono_literals;

TEST(TraceTest, OnlyTheValueOneTurnsItOn) {
  EXPECT_TRUE(Trace::wanted("1"));
  for (const char* value : {static_cast<const char*>(nullptr), "", "0", "yes", "1 ", "11"}) {
    EXPECT_FALSE(Trace::wanted(value)) << (value ? value : "(unset)");
  }
}

TEST(TraceTest, ALineSaysTheTimeTheCommandTheStepAndItsOutcome) {
  EXPECT_EQ(Trace::line(153200us, 17100us, "7", "paste", "ok"),
            "address-bridge trace: +153.2 ms (step 17.1 ms) id \"7\" paste: ok\n");
  // The host's id stays on one line, quoted, and short.
  EXPECT_EQ(Trace::line(0ms, 0ms, "a\"b\n\\", "write", "failed"),
            "address-bridge trace: +0.0 ms (step 0.0 ms) id \"a\\\"b\\x0a\\\\\" write: failed\n");
  const std::string line = Trace::line(1ms, 1ms, std::string(500, 'x'), "write", "ok");
  EXPECT_LT(line.size(), 140u);
  EXPECT_NE(line.find("...\""), std::string::npos);
}

TEST(TraceTest, WritesNothingUntilEnabledThenOneLinePerStep) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  Trace trace;
  trace.commandStarted("1", Trace::Clock::now());
  trace.step("write", "ok");
  trace.enable(ends[1]);
  trace.commandStarted("2", Trace::Clock::now() - 5ms);
  trace.step("write", "failed, -25204");
  ::close(ends[1]);
  std::string out;
  char buffer[256];
  ssize_t n = 0;
  while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(ends[0]);
  EXPECT_EQ(out.find("id \"1\""), std::string::npos);
  EXPECT_NE(out.find("id \"2\" started: waited in the queue\n"), std::string::npos);
  EXPECT_NE(out.find("id \"2\" write: failed, -25204\n"), std::string::npos);
}

}  // namespace
}  // namespace addressbridge
