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

// The same signal naming its child, `childBus`'s object `childPath`, sent
// by `sender`.
Message childrenChangedFrom(const char* sender, const char* detail, const char* childBus, const char* childPath) {
  Message m = childrenChanged(root, detail);
  dbus_message_set_sender(m.get(), sender);
  DBusMessageIter args, variant, child;
  dbus_message_iter_init_append(m.get(), &args);
  dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, "(so)", &variant);
  dbus_message_iter_open_container(&variant, DBUS_TYPE_STRUCT, nullptr, &child);
  dbus_message_iter_append_basic(&child, DBUS_TYPE_STRING, &childBus);
  dbus_message_iter_append_basic(&child, DBUS_TYPE_OBJECT_PATH, &childPath);
  dbus_message_iter_close_container(&variant, &child);
  dbus_message_iter_close_container(&args, &variant);
  return m;
}

Message registryOwnerChanged(const char* name) {
  Message m(dbus_message_new_signal(DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "NameOwnerChanged"));
  const char* oldOwner = ":1.4";
  const char* newOwner = ":1.9";
  dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &oldOwner, DBUS_TYPE_STRING, &newOwner,
                           DBUS_TYPE_INVALID);
  return m;
}

TEST(ApplicationArrivals, TellsTheRegistrysAddedApplicationFromOtherSignals) {
  struct Case {
    std::string what;
    Message message;
    bool arrival;
    bool listChange;
  };
  Case cases[] = {
      {"an application added to the desktop", childrenChanged(root, "add"), true, true},
      {"an application removed", childrenChanged(root, "remove"), false, true},
      {"the registry adding an application", childrenChangedFrom(":1.1", "add", ":1.7", root), true, true},
      {"the registry removing one", childrenChangedFrom(":1.1", "remove", ":1.7", root), false, true},
      {"an application's root adding a window of its own",
       childrenChangedFrom(":1.7", "add", ":1.7", "/org/a11y/atspi/accessible/12"), false, false},
      {"an application's root removing one",
       childrenChangedFrom(":1.7", "remove", ":1.7", "/org/a11y/atspi/accessible/12"), false, false},
      {"an object of a page added", childrenChanged("/org/a11y/atspi/accessible/42", "add"), false, false},
      {"an object of a page removed", childrenChanged("/org/a11y/atspi/accessible/42", "remove"), false, false},
      {"another interface's signal of that name", childrenChanged(root, "add", "org.a11y.atspi.Event.Window"), false,
       false},
      {"the signal without its arguments", Message(dbus_message_new_signal(root, objectEvents, "ChildrenChanged")),
       false, false},
      {"another event of the root", Message(dbus_message_new_signal(root, objectEvents, "StateChanged")), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ApplicationArrivals::isArrival(c.message.get()), c.arrival) << c.what;
    EXPECT_EQ(ApplicationArrivals::isListChange(c.message.get()), c.listChange) << c.what;
  }
}

// The filter runs for every message the connection receives: the
// registry's list is marked stale by its own changes and by the registry
// starting again, and by nothing else.
TEST(ApplicationArrivals, TheFilterTellsListChangesAndArrivalsApart) {
  struct Case {
    std::string what;
    Message message;
    int arrivals;
    int listChanges;
  };
  Case cases[] = {
      {"an application added", childrenChanged(root, "add"), 1, 1},
      {"an application removed", childrenChanged(root, "remove"), 0, 1},
      {"the registry's name changed owner", registryOwnerChanged("org.a11y.atspi.Registry"), 0, 1},
      {"another name changed owner", registryOwnerChanged("org.example.Other"), 0, 0},
      {"an object of a page added", childrenChanged("/org/a11y/atspi/accessible/42", "add"), 0, 0},
      {"an application's root adding a window of its own",
       childrenChangedFrom(":1.7", "add", ":1.7", "/org/a11y/atspi/accessible/12"), 0, 0},
  };
  for (const Case& c : cases) {
    int arrivals = 0, listChanges = 0;
    ApplicationArrivals watch;
    watch.install(
        nullptr, [&] { ++arrivals; }, [&] { ++listChanges; });
    watch.hear(c.message.get());
    EXPECT_EQ(arrivals, c.arrivals) << c.what;
    EXPECT_EQ(listChanges, c.listChanges) << c.what;
  }
}

}  // namespace
}  // namespace addressbridge::atspi
