// Small builders for the scenario files of address-bridge-simulated
// (docs/scenario.md), so that each test states only what it is about.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/process/bridge_process.h"

namespace addressbridge::process_test {

// A browser application: one window whose toolbar holds the address field
// `fieldId`, and beside the toolbar a web page `fieldId + "-page"` that can
// take focus and is not an address field. The field is settable unless
// `fieldOptions` (extra members of the field, e.g. `"settable":false`) says
// otherwise; `appOptions` are extra members of the application.
inline std::string browser(int pid, std::string_view fieldId, std::string_view fieldValue,
                           std::string_view fieldOptions = "", std::string_view appOptions = R"("frontmost":true)") {
  std::string field =
      R"({"id":")" + std::string(fieldId) + R"(","role":"AXTextField","value":)" + jsonString(fieldValue);
  if (fieldOptions.find(R"("settable":)") == std::string_view::npos) field += R"(,"settable":true)";
  if (!fieldOptions.empty()) field += "," + std::string(fieldOptions);
  field += "}";
  std::string page = R"({"id":")" + std::string(fieldId) + R"(-page","role":"AXWebArea"})";
  std::string app = R"({"pid":)" + std::to_string(pid);
  if (!appOptions.empty()) app += "," + std::string(appOptions);
  app +=
      R"(,"windows":[{"role":"AXWindow","children":[{"role":"AXToolbar","children":[)" + field + "]}," + page + "]}]}";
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

// Scenario events (the members of its "events" array).
inline std::string valueEvent(std::string_view element, std::string_view value) {
  return R"({"type":"value","element":")" + std::string(element) + R"(","value":)" + jsonString(value) + "}";
}
inline std::string focusEvent(int pid, std::string_view element) {
  return R"({"type":"focus","pid":)" + std::to_string(pid) + R"(,"element":)" +
         (element.empty() ? std::string("null") : jsonString(element)) + "}";
}
inline std::string keyEvent(int code, bool repeat = false) {
  return R"({"type":"key","code":)" + std::to_string(code) + R"(,"repeat":)" + (repeat ? "true" : "false") + "}";
}
inline std::string frontmostEvent(int pid, bool frontmost) {
  return R"({"type":"frontmost","pid":)" + std::to_string(pid) + R"(,"value":)" + (frontmost ? "true" : "false") + "}";
}
inline std::string tapDisabledEvent(std::string_view reason) {
  return R"({"type":"tapDisabled","reason":")" + std::string(reason) + "\"}";
}
inline std::string eventList(const std::vector<std::string>& list) {
  std::string joined;
  for (const auto& event : list) joined += (joined.empty() ? "" : ",") + event;
  return joined;
}

}  // namespace addressbridge::process_test
