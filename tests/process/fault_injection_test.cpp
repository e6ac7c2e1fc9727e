// Systematic fault injection: every operation of the platform port fails in
// turn, each call of it in one run of a whole session (so at start-up as
// well as mid-session), in each way it can fail. Whatever fails, the process
// sends only catalogue lines, answers every command it read exactly once and
// every bad line with its one diagnostic, and exits only where it must: at
// start-up with the status that its last line explains, or at end of input
// with 0.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>

#include "tests/process/bridge_process.h"
#include "tests/process/scenarios.h"

namespace addressbridge::process_test {
namespace {

constexpr int sourcePid = 42;

// A session that uses every operation: the source's field is focused at
// start, typed into, committed, left for the page and focused again; the
// host writes into another browser, a read-only field, a process without
// one, and the source, and sends one bad line.
const std::string& sessionScenarioEvents() {
  static const std::string events = eventList({
      valueEvent("address", "ex"),
      keyEvent(36),
      focusEvent(sourcePid, "address-page"),
      focusEvent(sourcePid, "address"),
      valueEvent("address", "exa"),
      keyEvent(76),
  });
  return events;
}

const std::vector<std::string>& sessionCommands() {
  static const std::vector<std::string> commands{
      setCommand("1", 43, "https://one.example/"),
      setCommand("2", 44, "two"),
      "not a command",
      setCommand("3", 99, "three"),
      setCommand("4", sourcePid, "four"),
  };
  return commands;
}
constexpr std::size_t commandsPerSession = 4;
constexpr std::size_t badLinesPerSession = 1;

std::string faultScenario(const std::string& faultJson) {
  return scenario({focusedBrowser(sourcePid, "address", "start"), browser(43, "target", "old", "", ""),
                   browser(44, "locked", "fixed", R"("settable":false)", "")},
                  sessionScenarioEvents(), R"("faults":[)" + faultJson + "]");
}

const std::set<std::string> diagnosticMessages{"A valid source browser process id is required",
                                               "Unable to create accessibility observer",
                                               "Unable to observe focused browser control",
                                               "Unable to observe keyboard events",
                                               "Unable to create keyboard event source",
                                               "Unable to observe browser address value",
                                               "Invalid bridge command"};
const std::set<std::string> failureMessages{"Target browser address bar is unavailable",
                                            "Target browser address bar is read-only",
                                            "Unable to update target browser address bar"};

// Why `event` is not a catalogue line, or "".
std::string notInCatalogue(const EventLine& event) {
  auto keysAre = [&](std::set<std::string> keys) {
    keys.insert("type");
    std::set<std::string> present;
    for (const auto& [key, value] : event.members) present.insert(key);
    return present == keys;
  };
  if (event.type == "ready" || event.type == "permissionRequired") return keysAre({}) ? "" : "extra keys";
  if (event.type == "diagnosticError") {
    if (!keysAre({"message"}) || !event.text("message")) return "wrong keys";
    return diagnosticMessages.contains(*event.text("message")) ? "" : "unknown message";
  }
  if (event.type == "addressInput" || event.type == "addressCommit") {
    return keysAre({"value"}) && event.text("value") ? "" : "wrong keys";
  }
  if (event.type == "commandResult") {
    if (!keysAre({"id", "ok", "message"}) || !event.text("id") || !event.flag("ok") || !event.text("message")) {
      return "wrong keys";
    }
    if (*event.flag("ok")) return event.text("message")->empty() ? "" : "a success with a message";
    return failureMessages.contains(*event.text("message")) ? "" : "unknown failure message";
  }
  return "unknown type";
}

struct Totals {
  int runs = 0;
  int injected = 0;
  int startupExits = 0;
  std::size_t commandsSent = 0;
  std::size_t commandsAnswered = 0;
};

// One run with `faultJson`; false when the fault never fired (its call never
// came), which ends the walk over calls.
bool runWithFault(const std::string& faultJson, Totals& totals) {
  // The commands follow the scenario's events, so that every run makes the
  // same calls in the same order (end of input would otherwise race them).
  RunResult run;
  {
    BridgeProcess child({faultScenario(faultJson), {"--source-pid=42"}});
    child.waitForErrorText("scenario played");
    for (const auto& line : sessionCommands()) child.writeLine(line);
    child.closeInput();
    run.lines = child.remainingLines();
    run.exit = child.waitForExit();
    run.errors = child.errorOutput();
  }
  ++totals.runs;
  SCOPED_TRACE(faultJson);

  // Standard error holds the platform's notes of injected faults, nothing else.
  bool fired = false;
  std::size_t start = 0;
  while (start < run.errors.size()) {
    std::size_t end = run.errors.find('\n', start);
    if (end == std::string::npos) end = run.errors.size();
    std::string line = run.errors.substr(start, end - start);
    if (line.starts_with("injected fault: ")) {
      fired = true;
    } else if (line != "scenario played") {
      ADD_FAILURE() << "standard error: " << line;
    }
    start = end + 1;
  }
  if (fired) ++totals.injected;

  std::vector<EventLine> events;
  for (const auto& line : run.lines) {
    auto event = parseEventLine(line);
    if (!event) {
      ADD_FAILURE() << "not a protocol line: " << line;
      continue;
    }
    std::string why = notInCatalogue(*event);
    EXPECT_EQ(why, "") << line;
    events.push_back(*event);
  }

  bool ready = false;
  std::map<std::string, int> answers;
  int badLineDiagnostics = 0;
  for (const auto& event : events) {
    if (event.type == "ready") {
      EXPECT_FALSE(ready) << "ready twice";
      ready = true;
    } else if (event.type == "commandResult") {
      EXPECT_TRUE(ready) << "an answer before ready";
      ++answers[*event.text("id")];
    } else if (event.type == "diagnosticError" && event.text("message") == "Invalid bridge command") {
      ++badLineDiagnostics;
    }
  }

  if (ready) {
    // Started: it reads every line and ends only at end of input.
    EXPECT_EQ(run.exit, exitedWith(0));
    totals.commandsSent += commandsPerSession;
    for (std::size_t id = 1; id <= commandsPerSession; ++id) {
      EXPECT_EQ(answers[std::to_string(id)], 1) << "answers to command " << id;
      totals.commandsAnswered += answers[std::to_string(id)] == 1 ? 1 : 0;
    }
    EXPECT_EQ(answers.size(), commandsPerSession);
    EXPECT_EQ(badLineDiagnostics, static_cast<int>(badLinesPerSession));
  } else {
    // Did not start: the last line says why, and the status matches it.
    ++totals.startupExits;
    EXPECT_TRUE(run.exit.exited) << describe(run.exit);
    if (events.empty()) {
      ADD_FAILURE() << "exited silently with " << describe(run.exit);
      return fired;
    }
    const EventLine& last = events.back();
    if (run.exit.status == 3) {
      EXPECT_EQ(last.type, "permissionRequired");
    } else if (run.exit.status == 4) {
      if (last.type == "permissionRequired") {
        if (events.size() < 2) {
          ADD_FAILURE() << "permissionRequired alone before status 4";
          return fired;
        }
        auto message = events[events.size() - 2].text("message");
        EXPECT_TRUE(message == "Unable to observe keyboard events" ||
                    message == "Unable to create keyboard event source")
            << describe(events[events.size() - 2]);
      } else {
        auto message = last.text("message");
        EXPECT_TRUE(message == "Unable to create accessibility observer" ||
                    message == "Unable to observe focused browser control")
            << describe(last);
      }
    } else {
      ADD_FAILURE() << "exit before ready with " << describe(run.exit);
    }
  }
  return fired;
}

struct FaultCase {
  std::string operation;
  std::string name;  // how it fails, for the test's name
  std::string way;   // the fault's "kind" and "code" members
};

void PrintTo(const FaultCase& row, std::ostream* out) { *out << row.operation << " " << row.name; }

class FaultInjectionTest : public ::testing::TestWithParam<FaultCase> {};

// No session makes more calls of one operation than this; a walk that
// reaches it has lost its end.
constexpr int maxCalls = 400;

TEST_P(FaultInjectionTest, EveryCallFailingKeepsTheProtocol) {
  const FaultCase& row = GetParam();
  Totals totals;
  int call = 1;
  for (; call <= maxCalls; ++call) {
    std::string fault =
        R"({"operation":")" + row.operation + R"(","call":)" + std::to_string(call) + "," + row.way + "}";
    if (!runWithFault(fault, totals)) break;
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(call, 1) << row.operation << " was never called";
  EXPECT_LE(call, maxCalls);
  std::cout << "fault injection " << row.operation << " " << row.name << ": " << totals.runs << " runs, "
            << totals.injected << " faults injected, " << totals.startupExits << " exits at start-up, "
            << totals.commandsSent << " commands sent, " << totals.commandsAnswered << " answered once\n";
  RecordProperty("faultsInjected", totals.injected);
  RecordProperty("commandsSent", static_cast<int>(totals.commandsSent));
  RecordProperty("commandsAnswered", static_cast<int>(totals.commandsAnswered));
}

FaultCase error(std::string operation, int code) {
  std::string name = "error" + std::to_string(-code);
  return {std::move(operation), name, R"("kind":"error","code":)" + std::to_string(code)};
}
FaultCase leavesValue(std::string operation, int code) {
  return {std::move(operation), "leavesValue" + std::to_string(-code),
          R"("kind":"leavesValue","code":)" + std::to_string(code)};
}
FaultCase absent(std::string operation) { return {std::move(operation), "absent", R"("kind":"absent")"}; }
FaultCase wrongKind(std::string operation) { return {std::move(operation), "wrongKind", R"("kind":"wrongKind")"}; }

// Every operation of the port, in each way it can fail.
INSTANTIATE_TEST_SUITE_P(Port, FaultInjectionTest,
                         ::testing::Values(error("isProcessTrusted", -25211), absent("createApplication"),
                                           error("copyAttributeValue", -25200), error("copyAttributeValue", -25202),
                                           error("copyAttributeValue", -25212),
                                           leavesValue("copyAttributeValue", -25204), wrongKind("copyAttributeValue"),
                                           absent("copyAttributeValue"), error("isAttributeSettable", -25205),
                                           leavesValue("isAttributeSettable", -25200), absent("isAttributeSettable"),
                                           error("setAttributeValue", -25204), error("setAttributeValue", -25202),
                                           absent("setAttributeValue"), error("createObserver", -25200),
                                           leavesValue("createObserver", -25204), absent("createObserver"),
                                           error("addNotification", -25200), error("addNotification", -25207),
                                           error("addNotification", -25209), absent("addNotification"),
                                           error("removeNotification", -25200), error("removeNotification", -25210),
                                           absent("removeNotification"), absent("observerRunLoopSource"),
                                           absent("createEventTap"), absent("createEventTapRunLoopSource")),
                         [](const ::testing::TestParamInfo<FaultCase>& caseInfo) {
                           return caseInfo.param.operation + "_" + caseInfo.param.name;
                         });

}  // namespace
}  // namespace addressbridge::process_test
