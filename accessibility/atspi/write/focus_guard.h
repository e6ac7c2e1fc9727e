// Keys go only to the field being written. From the moment the writer arms
// the guard (the field has focus), a focus event that takes focus from the
// field (the field's own loss, another control of its application gaining
// focus, its window deactivated) stops every further key: a navigation
// that commits moves focus to the page, where a key could fill a page
// control or trigger a page shortcut.
//
// Where each run of keys makes the window deactivate and activate again (a
// typing tool that brings its own keyboard along), a deactivation is only
// doubted, and checked against the browser before the next key.
#pragma once

#include <atspi/atspi.h>

#include <chrono>
#include <functional>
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
  // Runs the main context until `done` holds or `limit` passes.
  using Wait = std::function<bool(const std::function<bool()>& done, std::chrono::milliseconds limit)>;

  // A deactivation caused by a keyboard tool is over (the window active and
  // the field focused again) within this time.
  static constexpr std::chrono::milliseconds bounceLimit{600};

  // Watches `field` (of application `bus`) from now on; `bounces`: see above.
  void arm(AtspiAccessible* field, bool bounces);
  void disarm();
  bool armed() const noexcept { return armed_; }
  // Focus was taken from the field since the guard was armed.
  bool lost() const noexcept { return lost_; }
  // What took it, for the trace ("" while nothing has).
  const std::string& taker() const noexcept { return taker_; }

  void onFocusEvent(const std::string& key, const AtspiEvent& event);
  // Whether a key may go now: the events that have arrived are handled
  // first, and a doubted deactivation is checked (waiting with `wait`).
  bool keysMayGo(const Wait& wait);

 private:
  bool armed_ = false;
  bool bounces_ = false;
  bool lost_ = false;
  bool doubted_ = false;
  std::string key_;
  std::string bus_;
  std::string taker_;
  Accessible field_;
};

}  // namespace addressbridge::atspi
