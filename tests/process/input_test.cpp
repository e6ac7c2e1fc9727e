// The host's side of the pipe: command lines on standard input, how they are
// read and decoded, what end of input does, and the output stream that both
// threads write.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/process/bridge_process.h"
#include "tests/process/scenarios.h"
#include "tests/schema/schema_check.h"
#include "tests/support/decoding_cases.h"

namespace addressbridge::process_test {
namespace {

// A source browser at 42 whose field has no focus (so writes into it cause
// no "addressInput"), and target browsers at the other process ids the
// decoding rows name. Every target's field is settable: an accepted command
// for a running target is answered ok, one for any other process id is not.
std::string targets() {
  return scenario({browser(42, "source", "s"), browser(1, "t1", "t"), browser(1000, "t1000", "t"),
                   browser(2147483647, "tmax", "t")});
}

LaunchOptions sourceIs42(std::string scenarioText) { return {std::move(scenarioText), {"--source-pid=42"}}; }

std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

using test_support::DecodingCase;

class DecodingTest : public ::testing::TestWithParam<DecodingCase> {};

// The one event a row's line gets.
std::string answerTo(const DecodingCase& row) {
  return row.command ? commandResult(row.command->id, true, "") : invalidCommand();
}

TEST_P(DecodingTest, LineGetsItsOneAnswer) {
  RunResult run = runToEnd(sourceIs42(targets()), GetParam().line + "\n");
  EXPECT_EQ(describeLines(run.lines), (std::vector<std::string>{ready(), answerTo(GetParam())}));
  EXPECT_EQ(run.exit, exitedWith(0));
  EXPECT_TRUE(schema_check::agreesWithCommandSchema(GetParam().line, GetParam().command.has_value(),
                                                    GetParam().notJson));
}

// The decoder's unit tests read the same table.
INSTANTIATE_TEST_SUITE_P(Commands, DecodingTest, ::testing::ValuesIn(test_support::decodingCases()),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

const std::string rejected = invalidCommand();

TEST(CommandLinesTest, ObjectSpreadOverSeveralLinesIsRejectedLineByLine) {
  std::string pretty = "{\n  \"id\": \"a\",\n  \"type\": \"set\",\n  \"pid\": 42,\n  \"value\": \"v\"\n}\n";
  RunResult run = runToEnd(sourceIs42(targets()), pretty);
  std::vector<std::string> expected{ready()};
  expected.insert(expected.end(), 6, rejected);  // one per line, none for the object
  EXPECT_EQ(describeLines(run.lines), expected);
  EXPECT_EQ(run.exit, exitedWith(0));
}

TEST(CommandLinesTest, CarriageReturnBeforeLineFeedEndsTheLine) {
  // A reader that took the carriage return for a line of its own would
  // report an empty line after each command.
  std::string input = setCommand("1", 42, "a") + "\r\n" + setCommand("2", 1, "b") + "\r\n" + "\r\n";
  RunResult run = runToEnd(sourceIs42(targets()), input);
  EXPECT_EQ(sorted(describeLines(run.lines)),
            sorted({ready(), commandResult("1", true, ""), commandResult("2", true, ""), rejected}));
  EXPECT_EQ(run.exit, exitedWith(0));
}

TEST(CommandLinesTest, CarriageReturnInsideALineDoesNotEndIt) {
  // JSON allows a carriage return between tokens; the line is one command.
  RunResult run = runToEnd(sourceIs42(targets()), "{\"id\":\"1\",\r\"type\":\"set\",\"pid\":42,\"value\":\"a\"}\n");
  EXPECT_EQ(describeLines(run.lines), (std::vector<std::string>{ready(), commandResult("1", true, "")}));
  EXPECT_EQ(run.exit, exitedWith(0));
}

struct LastLineCase {
  const char* name;
  std::string lastLine;
  std::string answer;
};

void PrintTo(const LastLineCase& row, std::ostream* out) { *out << row.name; }

class LastLineWithoutLineFeedTest : public ::testing::TestWithParam<LastLineCase> {};

TEST_P(LastLineWithoutLineFeedTest, IsHandledThenTheProcessEnds) {
  RunResult run = runToEnd(sourceIs42(targets()), setCommand("1", 42, "a") + "\n" + GetParam().lastLine);
  EXPECT_EQ(sorted(describeLines(run.lines)), sorted({ready(), commandResult("1", true, ""), GetParam().answer}));
  EXPECT_EQ(run.exit, exitedWith(0));
}

INSTANTIATE_TEST_SUITE_P(EndOfInput, LastLineWithoutLineFeedTest,
                         ::testing::Values(LastLineCase{"Command", setCommand("2", 1000, "b"),
                                                        commandResult("2", true, "")},
                                           LastLineCase{"CommandWithCarriageReturn", setCommand("2", 1000, "b") + "\r",
                                                        commandResult("2", true, "")},
                                           LastLineCase{"Undecodable", R"({"id":"2")", rejected}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(CommandLinesTest, InvalidUtf8InStringsArrivesAsReplacementCharacter) {
  // The source browser's focused field shows what the command wrote into it.
  BridgeProcess child(sourceIs42(scenario({focusedBrowser(42, "address", "start")})));
  EXPECT_EQ(describeLines(child.nextLines(2)), (std::vector<std::string>{addressInput("start"), ready()}));

  // 0xFE and 0xFF are never valid; 0xC3 starts a two-byte sequence that the
  // quote cuts short.
  const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD
  ASSERT_TRUE(child.writeLine(R"({"id":"u)" + std::string("\xFE") + R"(","type":"set","pid":42,"value":"a)" +
                              std::string("\xFF") + "b" + std::string("\xC3") + R"("})"));
  EXPECT_EQ(sorted(describeLines(child.nextLines(2))),
            sorted({commandResult("u" + replacement, true, ""), addressInput("a" + replacement + "b" + replacement)}));

  child.closeInput();
  EXPECT_EQ(child.remainingLines(), std::vector<std::string>{});
  EXPECT_EQ(child.waitForExit(), exitedWith(0));
}

TEST(EndOfInputTest, CommandsStillQueuedAreAllAnsweredInOrder) {
  // Each write takes a while, so most commands are still queued when the
  // input ends.
  std::string slowTarget = browser(1000, "slow", "", R"("setDelayMs":100)");
  std::string input;
  std::vector<std::string> expected{ready()};
  for (int i = 1; i <= 10; ++i) {
    input += setCommand(std::to_string(i), 1000, "text " + std::to_string(i)) + "\n";
    expected.push_back(commandResult(std::to_string(i), true, ""));
  }
  RunResult run = runToEnd(sourceIs42(scenario({browser(42, "source", ""), slowTarget})), input);
  EXPECT_EQ(describeLines(run.lines), expected);
  EXPECT_EQ(run.exit, exitedWith(0));
}

TEST(EndOfInputTest, SlowTargetThatKeepsAnsweringIsWaitedFor) {
  // Every read of the target takes a second and the search for its field
  // makes seven, so the command outlasts the five seconds that end a stuck
  // main thread; each answer counts as progress, so it is still answered.
  const std::string target =
      R"({"pid":1000,"readDelayMs":1000,"windows":[{"role":"AXWindow","readDelayMs":1000,"children":[)"
      R"({"role":"AXToolbar","readDelayMs":1000,"children":[)"
      R"({"id":"slow","role":"AXTextField","value":"","settable":true,"readDelayMs":1000}]}]}]})";
  RunResult run =
      runToEnd(sourceIs42(scenario({browser(42, "source", ""), target})), setCommand("1", 1000, "patience") + "\n");
  EXPECT_EQ(describeLines(run.lines), (std::vector<std::string>{ready(), commandResult("1", true, "")}));
  EXPECT_EQ(run.exit, exitedWith(0));
}

TEST(EndOfInputTest, TargetThatNeverAnswersDoesNotKeepTheProcessAlive) {
  // The write takes ten minutes; the process must end by itself long before.
  std::string stuckTarget = browser(1000, "stuck", "", R"("setDelayMs":600000)");
  BridgeProcess child(sourceIs42(scenario({browser(42, "source", ""), stuckTarget})));
  EXPECT_EQ(describeLines(child.nextLines(1)), std::vector<std::string>{ready()});
  child.writeLine(setCommand("1", 1000, "never"));
  child.closeInput();
  EXPECT_EQ(child.waitForExit(exitTimeout), exitedWith(0));
  EXPECT_EQ(child.remainingLines(), std::vector<std::string>{});
}

TEST(EndOfInputTest, TargetThatNeverAnswersEndsTheProcessAlsoWhenTheReaderWaitsForRoom) {
  // Far more commands than may wait for the main thread: the reader is
  // waiting for room, not at the end of input, when the host closes its end.
  std::string stuckTarget = browser(1000, "stuck", "", R"("setDelayMs":600000)");
  BridgeProcess child(sourceIs42(scenario({browser(42, "source", ""), stuckTarget})));
  EXPECT_EQ(describeLines(child.nextLines(1)), std::vector<std::string>{ready()});
  std::string input;
  for (int i = 1; i <= 1000; ++i) input += setCommand(std::to_string(i), 1000, "never") + "\n";
  ASSERT_TRUE(child.write(input));
  child.closeInput();
  EXPECT_EQ(child.waitForExit(exitTimeout), exitedWith(0));
  EXPECT_EQ(child.remainingLines(), std::vector<std::string>{});
}

TEST(FloodTest, EveryCommandOfAFloodIsAnsweredInOrder) {
  // Many more commands than may wait for the main thread at once, sent as
  // fast as the pipe takes them: the reader pauses and goes on, and nothing
  // is lost or reordered. A bad line in between is still reported.
  constexpr int commands = 20000;
  std::string input;
  for (int i = 1; i <= commands; ++i) {
    input += setCommand(std::to_string(i), 1000, "https://example.com/" + std::to_string(i)) + "\n";
    if (i == commands / 2) input += "not a command\n";
  }
  BridgeProcess child(sourceIs42(scenario({browser(42, "source", ""), browser(1000, "target", "")})));
  ASSERT_TRUE(child.write(input));
  child.closeInput();
  std::vector<std::string> lines = child.remainingLines();
  EXPECT_EQ(child.waitForExit(exitTimeout), exitedWith(0));
  std::vector<std::string> results;
  int invalid = 0;
  for (const auto& line : describeLines(lines)) {
    if (line == invalidCommand()) {
      ++invalid;
    } else if (line != ready()) {
      results.push_back(line);
    }
  }
  EXPECT_EQ(invalid, 1);
  ASSERT_EQ(results.size(), static_cast<std::size_t>(commands));
  for (int i = 1; i <= commands; ++i) ASSERT_EQ(results[i - 1], commandResult(std::to_string(i), true, "")) << i;
}

TEST(OutputTest, LinesFromBothThreadsStayWhole) {
  // The main thread reports long texts as they change while the reader
  // thread reports undecodable lines; no line may be broken or mixed.
  constexpr int changes = 60;
  constexpr int badLines = 10000;
  const std::string unit = "q\"\\/\n\t\xC3\xA9\xF0\x9F\x98\x80";  // escapes, two- and four-byte characters
  const std::string pattern[2] = {"a" + unit, "b" + unit};
  constexpr int repeat = 2000;
  std::string events;
  for (int i = 0; i < changes; ++i) {
    if (i > 0) events += ",";
    events += R"({"type":"value","element":"address","value":)" + jsonString(pattern[i % 2]) + R"(,"repeat":)" +
              std::to_string(repeat) + "}";
  }
  BridgeProcess child(sourceIs42(scenario({focusedBrowser(42, "address", "start")}, events)));

  std::string bad;
  for (int i = 0; i < badLines; ++i) bad += "not a command " + std::to_string(i) + "\n";
  ASSERT_TRUE(child.write(bad));
  // Not reading for a moment lets the output pipe fill up, so that both
  // threads end up waiting on it in the middle of their writes: where a
  // line written without the lock would break.
  std::this_thread::sleep_for(300ms);

  std::vector<std::string> lines = child.nextLines(2 + changes + badLines);
  std::vector<std::string> inputs;
  int invalid = 0, other = 0;
  for (const auto& line : lines) {
    auto event = parseEventLine(line);
    ASSERT_TRUE(event) << "broken line of " << line.size() << " bytes: " << line.substr(0, 200);
    if (event->type == "addressInput" && event->text("value")) {
      inputs.push_back(*event->text("value"));
    } else if (describe(*event) == rejected) {
      ++invalid;
    } else if (describe(*event) != ready()) {
      ++other;
    }
  }
  EXPECT_EQ(invalid, badLines);
  EXPECT_EQ(other, 0);
  ASSERT_EQ(inputs.size(), 1u + changes);
  EXPECT_EQ(inputs[0], "start");
  for (int i = 0; i < changes; ++i) {
    std::string expected;
    for (int r = 0; r < repeat; ++r) expected += pattern[i % 2];
    EXPECT_TRUE(inputs[1 + i] == expected) << "change " << i << " arrived as " << inputs[1 + i].size() << " bytes";
  }

  child.closeInput();
  EXPECT_EQ(child.remainingLines(), std::vector<std::string>{});
  EXPECT_EQ(child.waitForExit(), exitedWith(0));
}

struct ClosedOutputCase {
  const char* name;
  std::string line;  // a line whose answer the process can no longer write
};

void PrintTo(const ClosedOutputCase& row, std::ostream* out) { *out << row.name; }

class ClosedOutputTest : public ::testing::TestWithParam<ClosedOutputCase> {};

TEST_P(ClosedOutputTest, ProcessEndsQuietlyWhenTheHostStopsReading) {
  BridgeProcess child(sourceIs42(targets()));
  EXPECT_EQ(describeLines(child.nextLines(1)), std::vector<std::string>{ready()});
  child.closeOutput();
  // Input stays open: only the failed write can end the process.
  child.writeLine(GetParam().line);
  EXPECT_EQ(child.waitForExit(), exitedWith(0));
}

INSTANTIATE_TEST_SUITE_P(Host, ClosedOutputTest,
                         ::testing::Values(ClosedOutputCase{"ReaderThreadWrites", "not a command"},
                                           ClosedOutputCase{"MainThreadWrites", setCommand("1", 1000, "x")}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace addressbridge::process_test
