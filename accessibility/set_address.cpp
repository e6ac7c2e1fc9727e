#include "accessibility/accessibility_bridge.h"
#include "accessibility/discovery.h"
#include "accessibility/element_queries.h"

namespace addressbridge {

void AccessibilityBridge::setAddress(const BridgeCommand& command) {
  // Always the command's own process: the source browser or any other.
  Ref<Element> field = findAddressField(platform_, command.pid);
  if (!field) {
    events_.emit(commandResultEvent(command.id, false, messages::targetUnavailable));
    return;
  }
  bool settable = false;
  if (platform_.isAttributeSettable(*field, ax::value, settable) != axErrorSuccess || !settable) {
    events_.emit(commandResultEvent(command.id, false, messages::targetReadOnly));
    return;
  }
  if (platform_.setAttributeValue(*field, ax::value, command.value) == axErrorSuccess) {
    events_.emit(commandResultEvent(command.id, true, ""));
  } else {
    events_.emit(commandResultEvent(command.id, false, messages::targetUpdateFailed));
  }
}

}  // namespace addressbridge
