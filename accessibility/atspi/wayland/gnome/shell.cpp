#include "accessibility/atspi/wayland/gnome/shell.h"

#include <gio/gio.h>

namespace addressbridge::atspi {

namespace {

constexpr const char* shellService = "org.gnome.Shell";
constexpr const char* extensionPath = "/org/addressbridge/GnomeShell";
constexpr const char* extensionInterface = "org.addressbridge.GnomeShell";

// How long one call to the extension may take. The shell answered the
// question of the active window in about a millisecond here and made a
// window active in 80-213 ms (its animations included); a shell that takes
// a second is treated as not answering.
constexpr int callLimitMs = 1000;
// The extension gives the primary selection's owner 1.5 s for its data.
constexpr int saveLimitMs = 2000;

}  // namespace

GDBusConnection* GnomeShellWindows::bus() {
  if (!bus_) {
    GErrorSlot error;
    bus_ = GObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  }
  return bus_.get();
}

bool GnomeShellWindows::shellPresent() {
  GDBusConnection* connection = bus();
  if (!connection) return false;
  GErrorSlot error;
  GVariantPtr reply(g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", shellService), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, callLimitMs, nullptr, error.out()));
  if (!reply) return false;
  gboolean has = FALSE;
  g_variant_get(reply.get(), "(b)", &has);
  return has != FALSE;
}

GVariantPtr GnomeShellWindows::call(const char* method, GVariant* parameters, const char* replyType, int limitMs) {
  GDBusConnection* connection = bus();
  if (!connection) {
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    return nullptr;
  }
  GErrorSlot error;
  return GVariantPtr(g_dbus_connection_call_sync(connection, shellService, extensionPath, extensionInterface, method,
                                                 parameters, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, limitMs,
                                                 nullptr, error.out()));
}

bool GnomeShellWindows::extensionPresent() { return active().has_value(); }

std::optional<GnomeWindow> GnomeShellWindows::active() {
  GVariantPtr reply = call("ActiveWindow", nullptr, "(it)", callLimitMs);
  if (!reply) return std::nullopt;
  GnomeWindow window;
  gint32 pid = 0;
  guint64 id = 0;
  g_variant_get(reply.get(), "(it)", &pid, &id);
  window.pid = pid;
  window.id = id;
  return window;
}

bool GnomeShellWindows::activate(std::int32_t pid) {
  GVariantPtr reply = call("Activate", g_variant_new("(i)", pid), "(b)", callLimitMs);
  gboolean found = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &found);
  return found != FALSE;
}

bool GnomeShellWindows::activateWindow(std::uint64_t id) {
  GVariantPtr reply = call("ActivateWindow", g_variant_new("(t)", static_cast<guint64>(id)), "(b)", callLimitMs);
  gboolean found = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &found);
  return found != FALSE;
}

std::optional<bool> GnomeShellWindows::savePrimary() {
  GVariantPtr reply = call("SavePrimary", nullptr, "(b)", saveLimitMs);
  if (!reply) return std::nullopt;
  gboolean whole = FALSE;
  g_variant_get(reply.get(), "(b)", &whole);
  return whole != FALSE;
}

void GnomeShellWindows::givePrimaryBack() { call("GivePrimaryBack", nullptr, "()", callLimitMs); }

void GnomeShellWindows::forgetPrimary() { call("ForgetPrimary", nullptr, "()", callLimitMs); }

}  // namespace addressbridge::atspi
