#include "accessibility/atspi/application_arrivals.h"

#include <cstring>

namespace addressbridge::atspi {

namespace {

constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* objectEvents = "org.a11y.atspi.Event.Object";
constexpr const char* arrivalRule =
    "type='signal',sender='org.a11y.atspi.Registry',path='/org/a11y/atspi/accessible/root',"
    "interface='org.a11y.atspi.Event.Object',member='ChildrenChanged',arg0='add'";

}  // namespace

ApplicationArrivals::~ApplicationArrivals() {
  if (bus_) dbus_connection_remove_filter(bus_, &ApplicationArrivals::filter, this);
}

void ApplicationArrivals::install(DBusConnection* bus, std::function<void()> arrived) {
  if (bus_ || !bus) return;
  bus_ = bus;
  arrived_ = std::move(arrived);
  dbus_connection_add_filter(bus_, &ApplicationArrivals::filter, this, nullptr);
  // Without an error slot the rule is sent without waiting for the bus.
  dbus_bus_add_match(bus_, arrivalRule, nullptr);
}

bool ApplicationArrivals::isArrival(DBusMessage* message) {
  if (!dbus_message_is_signal(message, objectEvents, "ChildrenChanged")) return false;
  const char* path = dbus_message_get_path(message);
  if (!path || std::strcmp(path, rootPath) != 0) return false;
  DBusMessageIter args;
  if (!dbus_message_iter_init(message, &args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRING) {
    return false;
  }
  const char* detail = nullptr;
  dbus_message_iter_get_basic(&args, &detail);
  return detail && std::strcmp(detail, "add") == 0;
}

// An application's own root sends the same signal when it adds a window,
// if some other rule brings it here: that costs one more lookup of the
// followed applications, nothing else.
DBusHandlerResult ApplicationArrivals::filter(DBusConnection*, DBusMessage* message, void* data) {
  auto* self = static_cast<ApplicationArrivals*>(data);
  if (self->arrived_ && isArrival(message)) self->arrived_();
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

}  // namespace addressbridge::atspi
