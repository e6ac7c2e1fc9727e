#include "accessibility/atspi/registry_restarts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace addressbridge::atspi {
namespace {

struct MessageUnref {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

Message signal(const char* interface, const char* member) {
  return Message(dbus_message_new_signal("/org/freedesktop/DBus", interface, member));
}

Message ownerChange(const char* name, const char* oldOwner, const char* newOwner) {
  Message m = signal(DBUS_INTERFACE_DBUS, "NameOwnerChanged");
  dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &oldOwner, DBUS_TYPE_STRING, &newOwner,
                           DBUS_TYPE_INVALID);
  return m;
}

TEST(RegistryRestarts, TellsTheRegistrysOwnerChangesFromEveryOtherMessage) {
  struct Case {
    std::string what;
    Message message;
    bool registry;
  };
  Case cases[] = {
      {"the registry appears", ownerChange("org.a11y.atspi.Registry", "", ":1.7"), true},
      {"the registry goes", ownerChange("org.a11y.atspi.Registry", ":1.7", ""), true},
      {"an application's name", ownerChange(":1.9", ":1.9", ""), false},
      {"a similar name", ownerChange("org.a11y.atspi.Registry2", "", ":1.8"), false},
      {"another signal of the bus", signal(DBUS_INTERFACE_DBUS, "NameAcquired"), false},
      {"the change without its arguments", signal(DBUS_INTERFACE_DBUS, "NameOwnerChanged"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RegistryRestarts::isRegistryOwnerChange(c.message.get()), c.registry) << c.what;
  }
}

}  // namespace
}  // namespace addressbridge::atspi
