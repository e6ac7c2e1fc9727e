// Keys go only to the field being written. From the moment the writer arms
// the guard (the field has focus), a focus event that takes focus from the
// field (the field's own loss, another control of its application gaining
// focus, its window deactivated) stops every further key: a navigation
// that commits moves focus to the page, where a key could fill a page
// control or trigger a page shortcut.
#pragma once

#include <atspi/atspi.h>

#include <string>

#include "accessibility/atspi/element.h"

namespace addressbridge::atspi {

// Whether focus event `event` of element `key` takes focus from the field
// `fieldKey`: the field's own loss, or another control of its application
// gaining it. Containers and the field's ancestors report focus around the
// field's own (Firefox) and take nothing from it.
bool takesFocusFrom(const std::string& key, const AtspiEvent& event, const std::string& fieldKey,
                    AtspiAccessible* field);

class FocusGuard {
 public:
  // Watches `field` from now on.
  void arm(AtspiAccessible* field);
  void disarm();
  bool armed() const noexcept { return armed_; }
  // Focus was taken from the field since the guard was armed.
  bool lost() const noexcept { return lost_; }
  // What took it, for the trace ("" while nothing has).
  const std::string& taker() const noexcept { return taker_; }

  void onFocusEvent(const std::string& key, const AtspiEvent& event);
  // Whether a key may go now: the events that have arrived are handled
  // first.
  bool keysMayGo();

 private:
  bool armed_ = false;
  bool lost_ = false;
  std::string key_;
  std::string bus_;
  std::string taker_;
  Accessible field_;
};

}  // namespace addressbridge::atspi
