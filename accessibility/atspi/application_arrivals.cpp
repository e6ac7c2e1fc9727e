#include "accessibility/atspi/application_arrivals.h"

#include <cstring>

#include "accessibility/atspi/registry_restarts.h"

namespace addressbridge::atspi {

namespace {

constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* objectEvents = "org.a11y.atspi.Event.Object";
constexpr const char* arrivalRule =
    "type='signal',sender='org.a11y.atspi.Registry',path='/org/a11y/atspi/accessible/root',"
    "interface='org.a11y.atspi.Event.Object',member='ChildrenChanged',arg0='add'";
constexpr const char* departureRule =
    "type='signal',sender='org.a11y.atspi.Registry',path='/org/a11y/atspi/accessible/root',"
    "interface='org.a11y.atspi.Event.Object',member='ChildrenChanged',arg0='remove'";

// The detail ("add", "remove") of the registry root's ChildrenChanged
// signal, or null for any other message.
const char* rootChildrenChange(DBusMessage* message) {
  if (!dbus_message_is_signal(message, objectEvents, "ChildrenChanged")) return nullptr;
  const char* path = dbus_message_get_path(message);
  if (!path || std::strcmp(path, rootPath) != 0) return nullptr;
  DBusMessageIter args;
  if (!dbus_message_iter_init(message, &args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRING) {
    return nullptr;
  }
  const char* detail = nullptr;
  dbus_message_iter_get_basic(&args, &detail);
  return detail;
}

// The detail ("add", "remove") of the registry's signal that its list of
// applications changed, or null for any other message. An application's
// own root has the registry root's path, and libatspi's cache brings its
// ChildrenChanged here too (Chromium adds a window for each autocompletion
// popup): its child is one of its own objects, where the registry's is
// another application.
const char* applicationListChange(DBusMessage* message) {
  const char* detail = rootChildrenChange(message);
  if (!detail || (std::strcmp(detail, "add") != 0 && std::strcmp(detail, "remove") != 0)) return nullptr;
  DBusMessageIter args;
  dbus_message_iter_init(message, &args);
  for (int skipped = 0; skipped < 3; ++skipped) {
    if (!dbus_message_iter_next(&args)) return detail;
  }
  if (dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_VARIANT) return detail;
  DBusMessageIter variant, child;
  dbus_message_iter_recurse(&args, &variant);
  if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_STRUCT) return detail;
  dbus_message_iter_recurse(&variant, &child);
  if (dbus_message_iter_get_arg_type(&child) != DBUS_TYPE_STRING) return detail;
  const char* childBus = nullptr;
  dbus_message_iter_get_basic(&child, &childBus);
  const char* sender = dbus_message_get_sender(message);
  const bool ownObject = sender && childBus && std::strcmp(sender, childBus) == 0;
  return ownObject ? nullptr : detail;
}

}  // namespace

ApplicationArrivals::~ApplicationArrivals() {
  if (bus_) dbus_connection_remove_filter(bus_, &ApplicationArrivals::filter, this);
}

void ApplicationArrivals::install(DBusConnection* bus, std::function<void()> arrived,
                                  std::function<void()> listChanged) {
  if (bus_) return;
  arrived_ = std::move(arrived);
  listChanged_ = std::move(listChanged);
  if (!bus) return;
  bus_ = bus;
  dbus_connection_add_filter(bus_, &ApplicationArrivals::filter, this, nullptr);
  // Without an error slot the rules are sent without waiting for the bus.
  dbus_bus_add_match(bus_, arrivalRule, nullptr);
  dbus_bus_add_match(bus_, departureRule, nullptr);
}

bool ApplicationArrivals::isArrival(DBusMessage* message) {
  const char* detail = applicationListChange(message);
  return detail && std::strcmp(detail, "add") == 0;
}

bool ApplicationArrivals::isListChange(DBusMessage* message) { return applicationListChange(message) != nullptr; }

DBusHandlerResult ApplicationArrivals::filter(DBusConnection*, DBusMessage* message, void* data) {
  static_cast<ApplicationArrivals*>(data)->hear(message);
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

void ApplicationArrivals::hear(DBusMessage* message) {
  if (listChanged_ && (isListChange(message) || RegistryRestarts::isRegistryOwnerChange(message))) listChanged_();
  if (arrived_ && isArrival(message)) arrived_();
}

}  // namespace addressbridge::atspi
