#include "accessibility/atspi/focus_tracker.h"

#include <gtest/gtest.h>

#include <string>

namespace addressbridge::atspi {
namespace {

// An element of the application on `bus`, as libatspi makes them, without
// a bus behind it (nothing here asks the application anything).
Accessible element(const char* bus, const char* path) {
  auto* app = ATSPI_APPLICATION(g_object_new(ATSPI_TYPE_APPLICATION, nullptr));
  app->bus_name = g_strdup(bus);
  auto* accessible = ATSPI_ACCESSIBLE(g_object_new(ATSPI_TYPE_ACCESSIBLE, nullptr));
  ATSPI_OBJECT(accessible)->app = app;  // the element holds the application's reference
  ATSPI_OBJECT(accessible)->path = g_strdup(path);
  return Accessible::adopt(accessible);
}

AtspiEvent event(const char* type, const Accessible& source, int detail1 = 0) {
  AtspiEvent e{};
  e.type = const_cast<gchar*>(type);
  e.source = source.get();
  e.detail1 = detail1;
  return e;
}

std::string focusedIn(const FocusTracker& tracker, const std::string& bus) { return elementKey(tracker.of(bus).get()); }

TEST(FocusTracker, TypingTellsTheFocusOnlyWhereNoneIsKnown) {
  const Accessible field = element(":1.7", "/field");
  const Accessible page = element(":1.7", "/page");
  const Accessible other = element(":1.9", "/other");
  struct Case {
    const char* what;
    const char* type;
    bool focusKnownBefore;  // the page has focus, as the application answered
    std::string expected;
  };
  const Case cases[] = {
      {"typed with no focus known", "object:text-changed:insert", false, ":1.7/field"},
      {"deleted with no focus known", "object:text-changed:delete", false, ":1.7/field"},
      {"the application's own change", "object:text-changed:insert:system", false, ""},
      {"typed where the page is known to have focus", "object:text-changed:insert", true, ":1.7/page"},
  };
  for (const Case& c : cases) {
    FocusTracker tracker;
    if (c.focusKnownBefore) tracker.set(":1.7", page);
    tracker.onTextChanged(event(c.type, field));
    EXPECT_EQ(focusedIn(tracker, ":1.7"), c.expected) << c.what;
    EXPECT_EQ(focusedIn(tracker, ":1.9"), "") << c.what;
    // Typing in another application tells nothing of this one.
    tracker.onTextChanged(event("object:text-changed:insert", other));
    EXPECT_EQ(focusedIn(tracker, ":1.9"), ":1.9/other") << c.what;
    EXPECT_EQ(focusedIn(tracker, ":1.7"), c.expected) << c.what;
  }
}

TEST(FocusTracker, AFieldThatLostFocusIsKnownAgainByTheNextTyping) {
  const Accessible field = element(":1.7", "/field");
  FocusTracker tracker;
  tracker.onTextChanged(event("object:text-changed:insert", field));
  tracker.onFocusEvent(event("object:state-changed:focused", field, 0));
  EXPECT_EQ(focusedIn(tracker, ":1.7"), "");
  EXPECT_EQ(tracker.snapshot().count(":1.7"), 0u);
  tracker.onTextChanged(event("object:text-changed:insert", field));
  EXPECT_EQ(focusedIn(tracker, ":1.7"), ":1.7/field");
}

}  // namespace
}  // namespace addressbridge::atspi
