// Small builders for the scenario files of address-bridge-simulated
// (docs/scenario.md), so that each test states only what it is about.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace addressbridge::process_test {

// A browser application: one window whose toolbar holds the address field
// `fieldId`, and beside the toolbar a web page `fieldId + "-page"` that can
// take focus and is not an address field. The field is settable unless
// `fieldOptions` (extra members of the field, e.g. `"settable":false`) says
// otherwise; `appOptions` are extra members of the application.
inline std::string browser(int pid, std::string_view fieldId, std::string_view fieldValue,
                           std::string_view fieldOptions = "", std::string_view appOptions = R"("frontmost":true)") {
  std::string field = R"({"id":")" + std::string(fieldId) + R"(","role":"AXTextField","value":")" +
                      std::string(fieldValue) + R"(","settable":true)";
  if (!fieldOptions.empty()) field += "," + std::string(fieldOptions);
  field += "}";
  std::string page = R"({"id":")" + std::string(fieldId) + R"(-page","role":"AXWebArea"})";
  std::string app = R"({"pid":)" + std::to_string(pid);
  if (!appOptions.empty()) app += "," + std::string(appOptions);
  app += R"(,"windows":[{"role":"AXWindow","children":[{"role":"AXToolbar","children":[)" + field + "]}," + page +
         "]}]}";
  return app;
}

// The same browser with its address field focused.
inline std::string focusedBrowser(int pid, std::string_view fieldId, std::string_view fieldValue,
                                  std::string_view fieldOptions = "", std::string_view appOptions = "") {
  std::string options = R"("frontmost":true,"focused":")" + std::string(fieldId) + "\"";
  if (!appOptions.empty()) options += "," + std::string(appOptions);
  return browser(pid, fieldId, fieldValue, fieldOptions, options);
}

// A whole scenario: applications, the events to play after "ready" (the
// members of the events array, comma separated), and extra top-level
// members such as `"trusted":false`.
inline std::string scenario(const std::vector<std::string>& applications, std::string_view events = "",
                            std::string_view extra = "") {
  std::string text = R"({"applications":[)";
  for (std::size_t i = 0; i < applications.size(); ++i) {
    if (i > 0) text += ",";
    text += applications[i];
  }
  text += R"(],"events":[)" + std::string(events) + "]";
  if (!extra.empty()) text += "," + std::string(extra);
  return text + "}";
}

}  // namespace addressbridge::process_test
