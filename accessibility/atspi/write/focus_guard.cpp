#include "accessibility/atspi/write/focus_guard.h"

#include <glib.h>

#include <string_view>

#include "accessibility/atspi/focus_tracker.h"
#include "accessibility/atspi/tree.h"

namespace addressbridge::atspi {

bool takesFocusFrom(const std::string& key, const AtspiEvent& event, const std::string& fieldKey,
                    AtspiAccessible* field) {
  const std::string_view type = event.type;
  const bool focusEvent = type.starts_with("object:state-changed:focused") || type.starts_with("focus:");
  if (!focusEvent) return false;
  const bool gained = type.starts_with("focus:") || event.detail1 != 0;
  if (key == fieldKey) return !gained;
  return gained && !isContainerRole(event.source) && !isAncestorOf(event.source, field);
}

void FocusGuard::arm(AtspiAccessible* field) {
  // Events that arrived before focus was on the field tell nothing.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  field_ = Accessible::retain(field);
  key_ = elementKey(field);
  bus_ = busNameOf(field);
  lost_ = false;
  taker_.clear();
  armed_ = true;
}

void FocusGuard::disarm() {
  armed_ = false;
  lost_ = false;
  taker_.clear();
  field_ = Accessible();
}

void FocusGuard::onFocusEvent(const std::string& key, const AtspiEvent& event) {
  if (!armed_ || !event.source || busNameOf(event.source) != bus_) return;
  if (std::string_view(event.type).starts_with("window:deactivate")) {
    lost_ = true;
    taker_ = "its window was deactivated";
    return;
  }
  if (takesFocusFrom(key, event, key_, field_.get())) {
    lost_ = true;
    if (key == key_) {
      taker_ = "the field lost focus";
    } else {
      gchar* role = atspi_accessible_get_role_name(event.source, nullptr);
      taker_ = std::string(role ? role : "another control") + " gained focus";
      g_free(role);
    }
  }
}

bool FocusGuard::keysMayGo() {
  // Events that have arrived are handled first: a focus move already
  // reported stops the key.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return !lost_;
}

}  // namespace addressbridge::atspi
