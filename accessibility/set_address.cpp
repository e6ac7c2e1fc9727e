#include <string>

#include "accessibility/accessibility_bridge.h"
#include "accessibility/discovery.h"
#include "accessibility/element_queries.h"

namespace addressbridge {

void AccessibilityBridge::setAddress(const BridgeCommand& command) {
  Trace& trace = platform_.trace();
  // Always the command's own process: the source browser or any other.
  Ref<Element> field = addressFields_.find(platform_, command.pid);
  if (!field) {
    trace.step("find the address field", "none in process " + std::to_string(command.pid));
    events_.emit(commandResultEvent(command.id, false, messages::targetUnavailable));
    return;
  }
  trace.step("find the address field", "found");
  bool settable = false;
  const AXError settableResult = platform_.isAttributeSettable(*field, ax::value, settable);
  if (settableResult != axErrorSuccess || !settable) {
    trace.step("ask whether it can be set",
               settableResult != axErrorSuccess ? "failed, " + std::to_string(settableResult) : "it cannot");
    events_.emit(commandResultEvent(command.id, false, messages::targetReadOnly));
    return;
  }
  const AXError written = platform_.setAttributeValue(*field, ax::value, command.value);
  trace.step("write", written == axErrorSuccess ? "ok" : "failed, " + std::to_string(written));
  if (written == axErrorSuccess) {
    events_.emit(commandResultEvent(command.id, true, ""));
  } else {
    events_.emit(commandResultEvent(command.id, false, messages::targetUpdateFailed));
  }
}

}  // namespace addressbridge
