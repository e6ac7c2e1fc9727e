#include "accessibility/atspi/registry_restarts.h"

#include <cstring>

namespace addressbridge::atspi {

namespace {
constexpr const char* registryName = "org.a11y.atspi.Registry";
}

RegistryRestarts::~RegistryRestarts() {
  if (bus_) dbus_connection_remove_filter(bus_, &RegistryRestarts::filter, this);
}

void RegistryRestarts::install(DBusConnection* bus) {
  if (bus_ || !bus) return;
  bus_ = bus;
  dbus_connection_add_filter(bus_, &RegistryRestarts::filter, this, nullptr);
}

bool RegistryRestarts::isRegistryOwnerChange(DBusMessage* message) {
  if (!dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) return false;
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &oldOwner, DBUS_TYPE_STRING,
                             &newOwner, DBUS_TYPE_INVALID)) {
    return false;
  }
  return std::strcmp(name, registryName) == 0;
}

DBusHandlerResult RegistryRestarts::filter(DBusConnection*, DBusMessage* message, void* data) {
  const auto* self = static_cast<RegistryRestarts*>(data);
  if (self->ignoring_ && isRegistryOwnerChange(message)) return DBUS_HANDLER_RESULT_HANDLED;
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

}  // namespace addressbridge::atspi
