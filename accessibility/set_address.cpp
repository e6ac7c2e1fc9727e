#include "accessibility/accessibility_bridge.h"
#include "accessibility/discovery.h"
#include "accessibility/element_queries.h"
#include "protocol/emit.h"

namespace addressbridge {

void AccessibilityBridge::setAddress(const BridgeCommand& command) {
  // Always the command's own process: the source browser or any other.
  Ref<Element> field = findAddressField(platform_, command.pid);
  if (!field) {
    emit(commandResultEvent(command.id, false, messages::targetUnavailable));
    return;
  }
  bool settable = false;
  if (platform_.isAttributeSettable(*field, ax::value, settable) != axErrorSuccess || !settable) {
    emit(commandResultEvent(command.id, false, messages::targetReadOnly));
    return;
  }
  if (platform_.setAttributeValue(*field, ax::value, command.value) == axErrorSuccess) {
    emit(commandResultEvent(command.id, true, ""));
  } else {
    emit(commandResultEvent(command.id, false, messages::targetUpdateFailed));
  }
}

}  // namespace addressbridge
