#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "accessibility/accessibility_bridge.h"
#include "accessibility/discovery.h"
#include "accessibility/element_queries.h"

namespace addressbridge {

namespace {

// The failure message of a write into `field`, or nothing when it was
// written.
std::optional<std::string_view> writeInto(Platform& platform, const Element& field, std::string_view value) {
  Trace& trace = platform.trace();
  bool settable = false;
  const AXError settableResult = platform.isAttributeSettable(field, ax::value, settable);
  if (settableResult != axErrorSuccess || !settable) {
    trace.step("ask whether it can be set",
               settableResult != axErrorSuccess ? "failed, " + std::to_string(settableResult) : "it cannot");
    return messages::targetReadOnly;
  }
  const AXError written = platform.setAttributeValue(field, ax::value, value);
  trace.step("write", written == axErrorSuccess ? "ok" : "failed, " + std::to_string(written));
  if (written != axErrorSuccess) return messages::targetUpdateFailed;
  return std::nullopt;
}

}  // namespace

void AccessibilityBridge::setAddress(const BridgeCommand& command) {
  Trace& trace = platform_.trace();
  platform_.prepareWrite(command.pid);
  // Always the command's own process: the source browser or any other.
  bool remembered = false;
  bool windows = false;
  Ref<Element> field = addressFields_.find(platform_, command.pid, &remembered, &windows);
  // A process with windows and no field in them is looked at again for a
  // while: its browser may be rebuilding the window's tree.
  std::chrono::milliseconds paused{0};
  bool ending = false;
  while (!field && windows && paused < lookAgainFor) {
    if (!platform_.waitForTree(command.pid, lookAgainPause)) {
      ending = true;
      break;
    }
    paused += lookAgainPause;
    field = addressFields_.find(platform_, command.pid, &remembered, &windows);
  }
  const std::string after =
      (paused.count() == 0 ? "" : ", looked for again " + std::to_string(paused.count()) + " ms") +
      (ending ? ", no more: the process is ending" : "");
  if (!field) {
    trace.step("find the address field", "none in process " + std::to_string(command.pid) + after);
    events_.emit(commandResultEvent(command.id, false, messages::targetUnavailable));
    return;
  }
  trace.step("find the address field", (remembered ? "found again" : "found") + after);
  std::optional<std::string_view> failure = writeInto(platform_, *field, command.value);
  if (failure && remembered) {
    // The field found before may have been replaced by another one the
    // checks did not see: the search runs, and a field other than this one
    // gets the write.
    addressFields_.forget(command.pid);
    Ref<Element> searched = addressFields_.find(platform_, command.pid);
    if (searched && !platform_.isSameElement(*searched, *field)) {
      trace.step("find the address field", "found another");
      failure = writeInto(platform_, *searched, command.value);
    }
  }
  events_.emit(commandResultEvent(command.id, !failure, failure ? std::string(*failure) : std::string()));
}

}  // namespace addressbridge
