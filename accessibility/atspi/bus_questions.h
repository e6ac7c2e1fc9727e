// Questions to the applications on the accessibility bus, sent all at once
// and answered in about one round trip rather than one each. Each goes on
// libatspi's own connection of its application: a direct one where the
// application offers it (both browsers do), which libatspi's own calls use
// too, so that the application answers both in the order they were sent.
// Measured under X11 (medians of 60): one question through the bus took
// 0.27 ms (Chromium) and 0.23 ms (Firefox), on the direct connection 0.12
// and 0.11 ms; seven at once 0.43 and 0.35 ms through the bus, 0.30 and
// 0.24 ms directly. Each question has the time of a single one, counted
// from when all were sent.
#pragma once

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "accessibility/atspi/owned.h"
#include "accessibility/atspi/screen_rect.h"

namespace addressbridge::atspi {

// The states an application reported for one of its objects.
class LiveStateSet {
 public:
  explicit LiveStateSet(std::vector<dbus_uint32_t> words) : words_(std::move(words)) {}
  bool has(AtspiStateType state) const;
  // The application does not report the object DEFUNCT.
  bool live() const { return !has(ATSPI_STATE_DEFUNCT); }

 private:
  std::vector<dbus_uint32_t> words_;
};

// A range of a text, in characters.
struct TextRange {
  int start = 0;
  int end = 0;
};

class BusQuestions {
 public:
  using Id = std::size_t;

  // Each question about no object, or one its object cannot be asked, is
  // answered with nothing.
  // The object's states, as its application reports them now.
  Id states(AtspiAccessible* accessible);
  // Its role.
  Id role(AtspiAccessible* accessible);
  // Its children, as the keys of elementKey() (bus name and path).
  Id children(AtspiAccessible* accessible);
  // The whole text of its Text interface.
  Id text(AtspiAccessible* accessible);
  // Its place on the screen (Component interface).
  Id extents(AtspiAccessible* accessible);
  // Its number of characters and of selections (Text interface).
  Id characterCount(AtspiAccessible* accessible);
  Id selectionCount(AtspiAccessible* accessible);
  // Its first selected range, if it has a selection (Text interface).
  Id firstSelection(AtspiAccessible* accessible);
  // Selects the range `start` to `end`: as its first selection, replacing
  // it (`replaceFirst`), or as one more. An application answers the
  // questions of one sender in the order they were sent: a selection asked
  // after this one is read once the range is selected.
  Id select(AtspiAccessible* accessible, int start, int end, bool replaceFirst);

  // Sends every question and waits for each answer.
  void ask();
  // The same in two halves, for work that needs no answer in between
  // (which may run the main context: an answer that arrives meanwhile is
  // kept for its question).
  void send();
  void wait();

  // Nothing when the application did not answer, or the object lacks the
  // interface.
  std::optional<LiveStateSet> statesOf(Id id) const;
  std::optional<AtspiRole> roleOf(Id id) const;
  std::optional<std::vector<std::string>> childKeysOf(Id id) const;
  std::optional<std::string> textOf(Id id) const;
  std::optional<ScreenRect> extentsOf(Id id) const;
  // characterCount() and selectionCount().
  std::optional<int> numberOf(Id id) const;
  std::optional<TextRange> firstSelectionOf(Id id) const;
  // select(): whether the application says it did.
  std::optional<bool> truthOf(Id id) const;

 private:
  Id add(AtspiAccessible* accessible, DBusMessagePtr question);
  DBusMessage* answer(Id id) const;

  struct Question {
    DBusMessagePtr message;
    DBusMessagePtr reply;
    DBusConnectionRef connection;  // libatspi's connection of the application
  };
  std::vector<Question> questions_;
  std::vector<DBusPendingPtr> pending_;  // sent, not yet waited for
};

}  // namespace addressbridge::atspi
