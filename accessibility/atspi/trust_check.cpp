#include "accessibility/atspi/trust_check.h"

#include <dbus/dbus.h>

#include "accessibility/atspi/owned.h"

namespace addressbridge::atspi {

namespace {

constexpr int callTimeoutMs = 3000;
constexpr const char* busName = "org.a11y.Bus";
constexpr const char* busPath = "/org/a11y/bus";
constexpr const char* statusInterface = "org.a11y.Status";
constexpr const char* enabledProperty = "IsEnabled";

DBusMessagePtr call(DBusConnection* connection, DBusMessagePtr message) {
  DBusErrorSlot error;
  DBusMessagePtr reply(
      dbus_connection_send_with_reply_and_block(connection, message.get(), callTimeoutMs, error.get()));
  if (error.isSet()) return nullptr;
  return reply;
}

}  // namespace

AccessibilityStatus checkAccessibilityStatus(bool switchOn) {
  DBusErrorSlot error;
  PrivateConnectionPtr session(dbus_bus_get_private(DBUS_BUS_SESSION, error.get()));
  if (!session || error.isSet()) return AccessibilityStatus::unreachable;
  dbus_connection_set_exit_on_disconnect(session.get(), FALSE);

  DBusMessagePtr get(dbus_message_new_method_call(busName, busPath, DBUS_INTERFACE_PROPERTIES, "Get"));
  if (!get) return AccessibilityStatus::unreachable;
  const char* interface = statusInterface;
  const char* property = enabledProperty;
  dbus_message_append_args(get.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
  DBusMessagePtr reply = call(session.get(), std::move(get));
  if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN) {
    return AccessibilityStatus::unreachable;
  }
  DBusMessageIter iter, variant;
  if (!dbus_message_iter_init(reply.get(), &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_VARIANT) {
    return AccessibilityStatus::unreachable;
  }
  dbus_message_iter_recurse(&iter, &variant);
  if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_BOOLEAN) return AccessibilityStatus::unreachable;
  dbus_bool_t enabled = FALSE;
  dbus_message_iter_get_basic(&variant, &enabled);
  if (enabled) return AccessibilityStatus::enabled;

  if (switchOn) {
    DBusMessagePtr set(dbus_message_new_method_call(busName, busPath, DBUS_INTERFACE_PROPERTIES, "Set"));
    if (set) {
      DBusMessageIter args, value;
      dbus_message_iter_init_append(set.get(), &args);
      dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &interface);
      dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &property);
      dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING, &value);
      const dbus_bool_t on = TRUE;
      dbus_message_iter_append_basic(&value, DBUS_TYPE_BOOLEAN, &on);
      dbus_message_iter_close_container(&args, &value);
      call(session.get(), std::move(set));
    }
  }
  return AccessibilityStatus::disabled;
}

}  // namespace addressbridge::atspi
