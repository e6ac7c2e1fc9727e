// Start-up of the process: the source process id on the command line, the
// trust check, a failed start of the bridge, and "ready".
#include <gtest/gtest.h>

#include "tests/process/bridge_process.h"
#include "tests/process/scenarios.h"

namespace addressbridge::process_test {
namespace {

constexpr std::string_view sourcePidRequired = "A valid source browser process id is required";

// Browsers at the process ids that the accepted rows name; each one's
// focused address field holds a text naming its process, so the line before
// "ready" shows which process id the process took.
std::string browsersAtEveryAcceptedPid() {
  return scenario({focusedBrowser(1, "f1", "pid 1"), focusedBrowser(42, "f42", "pid 42"),
                   focusedBrowser(2147483647, "fmax", "pid 2147483647")});
}

struct SourcePidCase {
  const char* name;
  std::vector<std::string> arguments;
  int acceptedPid;  // 0: rejected
  std::string programName = "";
};

void PrintTo(const SourcePidCase& row, std::ostream* out) { *out << row.name; }

class SourcePidTest : public ::testing::TestWithParam<SourcePidCase> {};

TEST_P(SourcePidTest, AcceptsOrRejectsTheArgument) {
  const SourcePidCase& row = GetParam();
  RunResult run = runToEnd({browsersAtEveryAcceptedPid(), row.arguments, row.programName});

  if (row.acceptedPid == 0) {
    EXPECT_EQ(describeLines(run.lines), std::vector<std::string>{diagnosticError(sourcePidRequired)});
    EXPECT_EQ(run.exit, exitedWith(2));
  } else {
    std::vector<std::string> expected{addressInput("pid " + std::to_string(row.acceptedPid)), ready()};
    EXPECT_EQ(describeLines(run.lines), expected);
    EXPECT_EQ(run.exit, exitedWith(0));
  }
  EXPECT_EQ(run.errors, "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    CommandLine, SourcePidTest,
    ::testing::Values(
        SourcePidCase{"One", {"--source-pid=1"}, 1},
        SourcePidCase{"LargestPid", {"--source-pid=2147483647"}, 2147483647},
        SourcePidCase{"PlusSign", {"--source-pid=+42"}, 42},
        SourcePidCase{"LeadingZeros", {"--source-pid=0042"}, 42},
        SourcePidCase{"AmongOtherArguments", {"--verbose", "--source-pid=42", "extra"}, 42},
        SourcePidCase{"FirstValidThenInvalid", {"--source-pid=42", "--source-pid=0"}, 42},
        SourcePidCase{"FirstOfTwoValid", {"--source-pid=42", "--source-pid=1"}, 42},
        SourcePidCase{"InProgramPath", {}, 42, "--source-pid=42"},
        SourcePidCase{"NoArguments", {}, 0},
        SourcePidCase{"Zero", {"--source-pid=0"}, 0},
        SourcePidCase{"Negative", {"--source-pid=-1"}, 0},
        SourcePidCase{"AboveInt32", {"--source-pid=2147483648"}, 0},
        SourcePidCase{"AboveInt64", {"--source-pid=9223372036854775808"}, 0},
        SourcePidCase{"Empty", {"--source-pid="}, 0},
        SourcePidCase{"LoneSign", {"--source-pid=+"}, 0},
        SourcePidCase{"LeadingSpace", {"--source-pid= 42"}, 0},
        SourcePidCase{"TrailingSpace", {"--source-pid=42 "}, 0},
        SourcePidCase{"TrailingLetters", {"--source-pid=42abc"}, 0},
        SourcePidCase{"Hexadecimal", {"--source-pid=0x10"}, 0},
        SourcePidCase{"SeparateArguments", {"--source-pid", "42"}, 0},
        SourcePidCase{"FirstInvalidThenValid", {"--source-pid=0", "--source-pid=42"}, 0},
        SourcePidCase{"InvalidProgramPathBeforeValid", {"--source-pid=42"}, 0, "--source-pid=x"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });
// clang-format on

// Each way start-up can fail, with every line the host gets before the exit.
struct StartFailureCase {
  const char* name;
  std::string scenario;
  std::vector<std::string> arguments;
  std::vector<std::string> lines;
  int status;
};

void PrintTo(const StartFailureCase& row, std::ostream* out) { *out << row.name; }

class StartFailureTest : public ::testing::TestWithParam<StartFailureCase> {};

TEST_P(StartFailureTest, EndsWithItsStatusAfterItsLinesAndNoReady) {
  const StartFailureCase& row = GetParam();
  // A command waits on the input; a failed start never answers it.
  RunResult run = runToEnd({row.scenario, row.arguments}, setCommand("1", 42, "x") + "\n");
  EXPECT_EQ(describeLines(run.lines), row.lines);
  EXPECT_EQ(run.exit, exitedWith(row.status));
  EXPECT_EQ(run.errors, "");
}

// The source browser's address field is focused in every row: a start that
// attached to it before failing would show an "addressInput".
std::string sourceWith(std::string_view extra, std::string_view appOptions = "") {
  return scenario({focusedBrowser(42, "address", "start", "", appOptions)}, "", extra);
}

INSTANTIATE_TEST_SUITE_P(
    Start, StartFailureTest,
    ::testing::Values(
        StartFailureCase{
            "NotTrusted", sourceWith(R"("trusted":false)"), {"--source-pid=42"}, {permissionRequired()}, 3},
        StartFailureCase{"SourcePidCheckedBeforeTrust",
                         sourceWith(R"("trusted":false)"),
                         {},
                         {diagnosticError(sourcePidRequired)},
                         2},
        StartFailureCase{"ObserverCreationFails",
                         sourceWith(R"("observer":{"result":-25204})"),
                         {"--source-pid=42"},
                         {diagnosticError("Unable to create accessibility observer")},
                         4},
        StartFailureCase{"ObserverCreationDeliversNothing",
                         sourceWith(R"("observer":{"delivers":false})"),
                         {"--source-pid=42"},
                         {diagnosticError("Unable to create accessibility observer")},
                         4},
        StartFailureCase{"FocusRegistrationRefused",
                         sourceWith("", R"("notificationResults":{"AXFocusedUIElementChanged":-25204})"),
                         {"--source-pid=42"},
                         {diagnosticError("Unable to observe focused browser control")},
                         4},
        StartFailureCase{"KeyboardTapRefused",
                         sourceWith(R"("eventTap":"refused")"),
                         {"--source-pid=42"},
                         {diagnosticError("Unable to observe keyboard events"), permissionRequired()},
                         4},
        StartFailureCase{"KeyboardTapSourceRefused",
                         sourceWith(R"("eventTap":"sourceRefused")"),
                         {"--source-pid=42"},
                         {diagnosticError("Unable to create keyboard event source"), permissionRequired()},
                         4}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(ReadyTest, IsExactlyOneCompactLineAndInputAlreadyClosedEndsTheProcess) {
  // No field is focused, so "ready" is the whole output.
  BridgeProcess child({scenario({browser(42, "address", "start")}), {"--source-pid=42"}});
  child.closeInput();
  EXPECT_EQ(child.remainingLines(), std::vector<std::string>{R"({"type":"ready"})"});
  // The whole output, byte for byte: 16 bytes of JSON and one line feed.
  EXPECT_EQ(child.rawOutput(), std::string("{\"type\":\"ready\"}\n"));
  EXPECT_EQ(child.waitForExit(), exitedWith(0));
}

}  // namespace
}  // namespace addressbridge::process_test
