#include "accessibility/atspi/application_arrivals.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace addressbridge::atspi {
namespace {

struct MessageUnref {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

constexpr const char* root = "/org/a11y/atspi/accessible/root";
constexpr const char* objectEvents = "org.a11y.atspi.Event.Object";

// The registry's signal as it sends it: detail, index, 0, the child, and
// the properties.
Message childrenChanged(const char* path, const char* detail, const char* interface = objectEvents) {
  Message m(dbus_message_new_signal(path, interface, "ChildrenChanged"));
  const dbus_int32_t index = 3, zero = 0;
  dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &detail, DBUS_TYPE_INT32, &index, DBUS_TYPE_INT32, &zero,
                           DBUS_TYPE_INVALID);
  return m;
}

TEST(ApplicationArrivals, TellsTheRegistrysAddedApplicationFromOtherSignals) {
  struct Case {
    std::string what;
    Message message;
    bool arrival;
  };
  Case cases[] = {
      {"an application added to the desktop", childrenChanged(root, "add"), true},
      {"an application removed", childrenChanged(root, "remove"), false},
      {"an object of a page added", childrenChanged("/org/a11y/atspi/accessible/42", "add"), false},
      {"another interface's signal of that name", childrenChanged(root, "add", "org.a11y.atspi.Event.Window"), false},
      {"the signal without its arguments", Message(dbus_message_new_signal(root, objectEvents, "ChildrenChanged")),
       false},
      {"another event of the root", Message(dbus_message_new_signal(root, objectEvents, "StateChanged")), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ApplicationArrivals::isArrival(c.message.get()), c.arrival) << c.what;
  }
}

}  // namespace
}  // namespace addressbridge::atspi
