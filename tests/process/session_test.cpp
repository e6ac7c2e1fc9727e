// Whole sessions: a source browser whose address field the user focuses,
// types into and commits, and a host that writes into browsers' fields.
#include <gtest/gtest.h>

#include "tests/process/bridge_process.h"
#include "tests/process/scenarios.h"

namespace addressbridge::process_test {
namespace {

constexpr int sourcePid = 42;
const std::string precomposed = "caf\xC3\xA9";  // "café" with U+00E9
const std::string decomposed = "cafe\xCC\x81";  // "café" with e and U+0301

// The process for a source browser at 42 whose address field "address"
// holds "start", with its field focused unless `focused` is false.
LaunchOptions session(std::string_view eventsJson, std::vector<std::string> moreApplications = {},
                      bool focused = true) {
  std::vector<std::string> applications{focused ? focusedBrowser(sourcePid, "address", "start")
                                                : browser(sourcePid, "address", "start")};
  applications.insert(applications.end(), moreApplications.begin(), moreApplications.end());
  return {scenario(applications, eventsJson), {"--source-pid=42"}};
}

// Ends a session whose lines were all checked: nothing further comes, and
// end of input ends the process normally.
void expectQuietEnd(BridgeProcess& child) {
  child.closeInput();
  EXPECT_EQ(describeLines(child.remainingLines()), std::vector<std::string>{});
  EXPECT_EQ(child.waitForExit(), exitedWith(0));
}

TEST(SessionTest, FocusedFieldAtStartIsReportedBeforeReady) {
  BridgeProcess child(session(""));
  EXPECT_EQ(describeLines(child.nextLines(2)), (std::vector<std::string>{addressInput("start"), ready()}));
  expectQuietEnd(child);
}

TEST(SessionTest, TypingReportsEachNewTextOnce) {
  BridgeProcess child(session(eventList({
      valueEvent("address", "e"),
      valueEvent("address", "ex"),
      valueEvent("address", "ex"),  // unchanged
      valueEvent("address", ""),
      valueEvent("address", ""),  // unchanged
      valueEvent("address", precomposed),
      valueEvent("address", decomposed),  // the same text, written differently
      valueEvent("address", precomposed + "."),
  })));
  EXPECT_EQ(describeLines(child.linesThrough(ready())), (std::vector<std::string>{addressInput("start"), ready()}));
  EXPECT_EQ(describeLines(child.linesThrough(addressInput(precomposed + "."))),
            (std::vector<std::string>{addressInput("e"), addressInput("ex"), addressInput(""),
                                      addressInput(precomposed), addressInput(precomposed + ".")}));
  expectQuietEnd(child);
}

TEST(SessionTest, ReturnAndKeypadEnterCommitTheFocusedAddress) {
  BridgeProcess child(session(eventList({
      valueEvent("address", "example.com"),
      keyEvent(36),
      keyEvent(76),
      keyEvent(36, true),  // auto-repeated
      keyEvent(76, true),
      keyEvent(12),  // another key
      tapDisabledEvent("timeout"),
      keyEvent(36),  // the tap was enabled again
      tapDisabledEvent("userInput"),
      keyEvent(76),
      frontmostEvent(sourcePid, false),
      keyEvent(36),  // the browser is in the background
      frontmostEvent(sourcePid, true),
      focusEvent(sourcePid, "address-page"),
      keyEvent(36),  // focus is on the page, not the address field
      focusEvent(sourcePid, "address"),
      valueEvent("address", "done"),
      keyEvent(36),
  })));
  EXPECT_EQ(describeLines(child.linesThrough(ready())), (std::vector<std::string>{addressInput("start"), ready()}));
  EXPECT_EQ(
      describeLines(child.linesThrough(addressCommit("done"))),
      (std::vector<std::string>{addressInput("example.com"), addressCommit("example.com"), addressCommit("example.com"),
                                addressCommit("example.com"), addressCommit("example.com"), addressInput("example.com"),
                                addressInput("done"), addressCommit("done")}));
  expectQuietEnd(child);
}

TEST(SessionTest, FocusReturningToTheFieldReportsItsTextAgain) {
  BridgeProcess child(session(eventList({
      focusEvent(sourcePid, "address-page"),
      valueEvent("address", "while away"),  // not observed now
      focusEvent(sourcePid, "address"),
      focusEvent(sourcePid, "address"),  // focus reported again while it stays
      valueEvent("address", "while away"),
      focusEvent(sourcePid, ""),  // nothing focused
      valueEvent("address", "unobserved"),
      focusEvent(sourcePid, "address"),
  })));
  EXPECT_EQ(describeLines(child.linesThrough(ready())), (std::vector<std::string>{addressInput("start"), ready()}));
  EXPECT_EQ(
      describeLines(child.linesThrough(addressInput("unobserved"))),
      (std::vector<std::string>{addressInput("while away"), addressInput("while away"), addressInput("unobserved")}));
  expectQuietEnd(child);
}

TEST(SessionTest, SetOnTheSourceBrowserIsAnsweredThenReportedAsInput) {
  BridgeProcess child(session(""));
  EXPECT_EQ(describeLines(child.nextLines(2)), (std::vector<std::string>{addressInput("start"), ready()}));

  ASSERT_TRUE(child.writeLine(setCommand("s1", sourcePid, "typed.by.host")));
  EXPECT_EQ(describeLines(child.nextLines(2)),
            (std::vector<std::string>{commandResult("s1", true, ""), addressInput("typed.by.host")}));

  // The same text again is no new input; an empty text is.
  ASSERT_TRUE(child.writeLine(setCommand("s2", sourcePid, "typed.by.host")));
  ASSERT_TRUE(child.writeLine(setCommand("s3", sourcePid, "")));
  EXPECT_EQ(describeLines(child.nextLines(3)),
            (std::vector<std::string>{commandResult("s2", true, ""), commandResult("s3", true, ""), addressInput("")}));
  expectQuietEnd(child);
}

TEST(SessionTest, EveryAnswerToASetCommand) {
  std::string fieldOutsideToolbar =
      R"({"pid":81,"windows":[{"role":"AXWindow","children":[{"id":"loose","role":"AXTextField","settable":true}]}]})";
  BridgeProcess child(session("", {
                                      browser(77, "other", "before"),
                                      browser(78, "readOnly", "", R"("settable":false)"),
                                      browser(79, "unaskable", "", R"("settableResult":-25200)"),
                                      browser(80, "unwritable", "", R"("setResult":-25200)"),
                                      fieldOutsideToolbar,
                                      R"({"pid":82})",
                                  }));
  EXPECT_EQ(describeLines(child.nextLines(2)), (std::vector<std::string>{addressInput("start"), ready()}));

  std::string commands;
  for (auto [id, pid] : std::vector<std::pair<std::string, int>>{{"other", 77},
                                                                 {"other", 77},
                                                                 {"readOnly", 78},
                                                                 {"unaskable", 79},
                                                                 {"unwritable", 80},
                                                                 {"outsideToolbar", 81},
                                                                 {"noWindows", 82},
                                                                 {"notRunning", 9999},
                                                                 {"source", sourcePid}}) {
    commands += setCommand(id, pid, "from host") + "\n";
  }
  ASSERT_TRUE(child.write(commands));

  // Commands are carried out in order; only the write into the source
  // browser's observed field comes back as input.
  EXPECT_EQ(describeLines(child.nextLines(10)),
            (std::vector<std::string>{
                commandResult("other", true, ""),
                commandResult("other", true, ""),
                commandResult("readOnly", false, "Target browser address bar is read-only"),
                commandResult("unaskable", false, "Target browser address bar is read-only"),
                commandResult("unwritable", false, "Unable to update target browser address bar"),
                commandResult("outsideToolbar", false, "Target browser address bar is unavailable"),
                commandResult("noWindows", false, "Target browser address bar is unavailable"),
                commandResult("notRunning", false, "Target browser address bar is unavailable"),
                commandResult("source", true, ""),
                addressInput("from host"),
            }));
  expectQuietEnd(child);
}

struct RegistrationCase {
  const char* name;
  std::string sourceBrowser;
  std::vector<std::string> beforeReady;
  std::vector<std::string> afterTyping;
};

void PrintTo(const RegistrationCase& row, std::ostream* out) { *out << row.name; }

class ValueRegistrationTest : public ::testing::TestWithParam<RegistrationCase> {};

TEST_P(ValueRegistrationTest, DecidesWhetherTypingIsReported) {
  const RegistrationCase& row = GetParam();
  // The commit reads the focused field afresh, observed or not, and so
  // marks the end of the session's output.
  BridgeProcess child(
      {scenario({row.sourceBrowser}, eventList({valueEvent("address", "typed"), keyEvent(36)})), {"--source-pid=42"}});
  std::vector<std::string> beforeReady = row.beforeReady;
  beforeReady.push_back(ready());
  EXPECT_EQ(describeLines(child.linesThrough(ready())), beforeReady);
  EXPECT_EQ(describeLines(child.linesThrough(addressCommit("typed"))), row.afterTyping);
  expectQuietEnd(child);
}

INSTANTIATE_TEST_SUITE_P(
    Start, ValueRegistrationTest,
    ::testing::Values(RegistrationCase{"Refused",
                                       focusedBrowser(sourcePid, "address", "start",
                                                      R"("notificationResults":{"AXValueChanged":-25200})"),
                                       {diagnosticError("Unable to observe browser address value")},
                                       {addressCommit("typed")}},
                      RegistrationCase{"ValueAlreadyRegistered",
                                       focusedBrowser(sourcePid, "address", "start",
                                                      R"("notificationResults":{"AXValueChanged":-25209})"),
                                       {addressInput("start")},
                                       {addressInput("typed"), addressCommit("typed")}},
                      RegistrationCase{"FocusAlreadyRegistered",
                                       focusedBrowser(sourcePid, "address", "start", "",
                                                      R"("notificationResults":{"AXFocusedUIElementChanged":-25209})"),
                                       {addressInput("start")},
                                       {addressInput("typed"), addressCommit("typed")}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The value of the one event `line` holds, or "" (and a failure) if none.
std::string valueOf(const std::string& line, std::string_view type) {
  auto event = parseEventLine(line);
  if (!event || event->type != type || !event->text("value")) {
    ADD_FAILURE() << "expected " << type << ", got " << line.substr(0, 200);
    return "";
  }
  return *event->text("value");
}

std::string repeated(std::string_view unit, std::size_t times) {
  std::string text;
  text.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text;
}

TEST(SessionTest, LongTextsAreCutToTheLimitInEveryDirection) {
  constexpr std::size_t limit = 131072;
  const std::string accented = "e\xCC\x81";                     // one character of two code points
  const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // one character of two code points
  BridgeProcess child(session(R"({"type":"value","element":"address","value":")" + accented + R"(","repeat":)" +
                              std::to_string(limit + 1) + "}," + keyEvent(36)));
  EXPECT_EQ(describeLines(child.nextLines(2)), (std::vector<std::string>{addressInput("start"), ready()}));

  const std::string typed = repeated(accented, limit);
  auto lines = child.nextLines(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(valueOf(lines[0], "addressInput") == typed) << "input of " << lines[0].size() << " bytes";
  EXPECT_TRUE(valueOf(lines[1], "addressCommit") == typed) << "commit of " << lines[1].size() << " bytes";

  ASSERT_TRUE(child.writeLine(setCommand("long", sourcePid, repeated(flag, limit + 1))));
  lines = child.nextLines(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(describeLines({lines[0]}), std::vector<std::string>{commandResult("long", true, "")});
  EXPECT_TRUE(valueOf(lines[1], "addressInput") == repeated(flag, limit)) << "input of " << lines[1].size() << " bytes";
  expectQuietEnd(child);
}

}  // namespace
}  // namespace addressbridge::process_test
