#include "accessibility/atspi/wayland/kwin/scripting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accessibility/atspi/wayland/child_process.h"

namespace addressbridge::atspi {
namespace {

TEST(KWinScriptsTest, OnlyKWinsWindowIdsAreTaken) {
  const struct {
    const char* id;
    bool taken;
  } cases[] = {
      {"{7d5c0d1e-3b2a-4c5d-9e8f-0a1b2c3d4e5f}", true},
      {"{7D5C0D1E-3B2A-4C5D-9E8F-0A1B2C3D4E5F}", true},
      {"7d5c0d1e-3b2a-4c5d-9e8f-0a1b2c3d4e5f", false},
      {"{7d5c0d1e-3b2a-4c5d-9e8f-0a1b2c3d4e5}", false},
      {"{7d5c0d1e+3b2a-4c5d-9e8f-0a1b2c3d4e5f}", false},
      {"{\"); workspace.activeClient = null; (\"}", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kwin_scripts::isWindowId(c.id), c.taken) << c.id;
    EXPECT_EQ(kwin_scripts::activateId(c.id, "f").has_value(), c.taken) << c.id;
  }
}

TEST(KWinScriptsTest, AWindowIdGoesToTheKeeperAndComesBackTheSame) {
  for (const std::string id : {"{7d5c0d1e-3b2a-4c5d-9e8f-0a1b2c3d4e5f}", "{00000000-0000-0000-0000-000000000000}",
                               "{ffffffff-ffff-ffff-ffff-ffffffffffff}"}) {
    const auto halves = kwin_scripts::idHalves(id);
    ASSERT_TRUE(halves) << id;
    EXPECT_EQ(kwin_scripts::idOfHalves(halves->first, halves->second), id);
  }
  EXPECT_EQ(kwin_scripts::idOfHalves(0x7d5c0d1e3b2a4c5dULL, 0x9e8f0a1b2c3d4e5fULL),
            "{7d5c0d1e-3b2a-4c5d-9e8f-0a1b2c3d4e5f}");
  EXPECT_FALSE(kwin_scripts::idHalves("{not an id}"));
}

// What another client could call this process's object with never reaches
// a script as code.
TEST(KWinScriptsTest, AnIdIsPutInTheScriptAsAString) {
  const auto script = kwin_scripts::activateId("{7d5c0d1e-3b2a-4c5d-9e8f-0a1b2c3d4e5f}", "answerHere");
  ASSERT_TRUE(script);
  EXPECT_NE(script->find("String(w.internalId) === \"{7d5c0d1e-3b2a-4c5d-9e8f-0a1b2c3d4e5f}\""), std::string::npos);
  EXPECT_NE(script->find("})(answerHere);"), std::string::npos);
}

// The scripts run in Node.js against a stand-in for KWin's workspace, in
// both of its vocabularies: KWin 5 (clientList, activeClient,
// clientActivated) and KWin 6 (windowList, activeWindow, windowActivated).
// Setting the active window announces it, as KWin does. Windows: pid 10 has
// a dialog-like window first (not a normal window), then a normal one; pid
// 20 has one. What the script called back and which window ended active is
// printed.
std::string runInWorkspace(int kwinVersion, const std::string& script, const std::string& afterwards = "") {
  const std::string names = kwinVersion == 5 ? "'clientList', 'activeClient', 'clientActivated'"
                                             : "'windowList', 'activeWindow', 'windowActivated'";
  const std::string source = R"(
const [listName, activeName, signalName] = [)" +
                             names + R"(];
const calls = [];
function callDBus() { calls.push(Array.prototype.slice.call(arguments).join(' ')); }
const ids = ['{00000000-0000-0000-0000-00000000000a}', '{00000000-0000-0000-0000-00000000000b}',
             '{00000000-0000-0000-0000-00000000000c}'];
const windows = [{pid: 10, internalId: ids[0], normalWindow: false},
                 {pid: 10, internalId: ids[1], normalWindow: true},
                 {pid: 20, internalId: ids[2], normalWindow: true}];
const handlers = [];
let active = null;
const workspace = {};
workspace[listName] = () => windows;
Object.defineProperty(workspace, activeName, {
  get: () => active,
  set: (w) => { active = w; handlers.forEach((f) => f(w)); }
});
workspace[signalName] = {connect: (f) => handlers.push(f)};
)" + script + afterwards + R"(
console.log(calls.join(' | ') + ' / active ' + (active ? active.internalId.slice(-2, -1) : 'none'));
)";
  ChildOptions options;
  options.input = source;
  options.captureOutput = true;
  options.limit = std::chrono::milliseconds(10000);
  const ChildResult result = runChild({"node", "-"}, options);
  if (!result.started) return "node missing";
  return result.ok() ? result.output : "failed: " + result.output;
}

TEST(KWinScriptsTest, TheScriptsDoTheirWorkInBothVocabulariesOfKWin) {
  if (!runChild({"node", "--version"}).ok()) GTEST_SKIP() << "Node.js is not installed (scripts/install-deps.sh)";
  const std::string answer = "function (a) { callDBus('kwin', 'Answer', '7', a); }";
  const std::string report = "function (a, b) { callDBus('kwin', 'Active', a, b); }";
  const struct {
    const char* name;
    std::string script;
    std::string afterwards;
    std::string expected;
  } cases[] = {
      {"a process's normal window made active", kwin_scripts::activatePid(10, answer), "",
       "kwin Answer 7 done / active b\n"},
      {"the only window of another", kwin_scripts::activatePid(20, answer), "", "kwin Answer 7 done / active c\n"},
      {"no window of the process", kwin_scripts::activatePid(30, answer), "", "kwin Answer 7 none / active none\n"},
      {"a window by its id", *kwin_scripts::activateId("{00000000-0000-0000-0000-00000000000a}", answer), "",
       "kwin Answer 7 done / active a\n"},
      {"an id KWin does not have", *kwin_scripts::activateId("{00000000-0000-0000-0000-00000000000f}", answer), "",
       "kwin Answer 7 none / active none\n"},
      {"the active window reported at once and at each change", kwin_scripts::watchActive(report),
       "workspace[activeName] = windows[2];",
       "kwin Active 0  | kwin Active 20 {00000000-0000-0000-0000-00000000000c} / active c\n"},
  };
  for (const int version : {5, 6}) {
    for (const auto& c : cases) {
      EXPECT_EQ(runInWorkspace(version, c.script, c.afterwards), c.expected) << "KWin " << version << ": " << c.name;
    }
  }
}

}  // namespace
}  // namespace addressbridge::atspi
