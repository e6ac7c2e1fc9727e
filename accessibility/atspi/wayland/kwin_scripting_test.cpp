#include "accessibility/atspi/wayland/kwin_scripting.h"

#include <gtest/gtest.h>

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

// What another client could call this process's object with never reaches
// a script as code.
TEST(KWinScriptsTest, AnIdIsPutInTheScriptAsAString) {
  const auto script = kwin_scripts::activateId("{7d5c0d1e-3b2a-4c5d-9e8f-0a1b2c3d4e5f}", "answerHere");
  ASSERT_TRUE(script);
  EXPECT_NE(script->find("String(w.internalId) === \"{7d5c0d1e-3b2a-4c5d-9e8f-0a1b2c3d4e5f}\""), std::string::npos);
  EXPECT_NE(script->find("})(answerHere);"), std::string::npos);
}

}  // namespace
}  // namespace addressbridge::atspi
