// Owning wrappers for the C handles of GLib, libatspi and libdbus.
// Each holds at most one reference and gives it back exactly once; only
// GObject references can be copied (each copy takes a reference of its own).
#pragma once

#include <dbus/dbus.h>
#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <utility>

#include "accessibility/retain_ptr.h"

namespace addressbridge::atspi {

// How a GObject is retained and released.
template <class T>
struct GObjectRetainTraits {
  using pointer = T*;
  using retain_argument = T*;
  static T* retain(T* object) noexcept {
    g_object_ref(object);
    return object;
  }
  static void release(T* object) noexcept { g_object_unref(object); }
};

// A GObject reference (AtspiAccessible, AtspiEventListener, ...): `adopt`
// for "transfer full" results, `retain` for "transfer none" ones.
template <class T>
using GObjectRef = RetainPtr<GObjectRetainTraits<T>>;

struct GFreeDeleter {
  void operator()(void* p) const noexcept { g_free(p); }
};
// A string or block that g_free releases.
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

// Copies a g_free-owned string into a std::string and frees it.
inline std::string takeString(gchar* text) {
  GCharPtr owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

// The out-parameter error of a GLib call; cleared on destruction.
class GErrorSlot {
 public:
  GErrorSlot() noexcept = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  ~GErrorSlot() { g_clear_error(&error_); }
  GError** out() noexcept {
    g_clear_error(&error_);
    return &error_;
  }
  explicit operator bool() const noexcept { return error_ != nullptr; }
  const GError* get() const noexcept { return error_; }

 private:
  GError* error_ = nullptr;
};

struct GVariantDeleter {
  void operator()(GVariant* v) const noexcept { g_variant_unref(v); }
};
// A GVariant reference ("transfer full" results such as a D-Bus reply).
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

struct GMainContextDeleter {
  void operator()(GMainContext* c) const noexcept { g_main_context_unref(c); }
};
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextDeleter>;

struct GArrayDeleter {
  void operator()(GArray* a) const noexcept { g_array_unref(a); }
};
using GArrayPtr = std::unique_ptr<GArray, GArrayDeleter>;

struct DBusMessageDeleter {
  void operator()(DBusMessage* m) const noexcept { dbus_message_unref(m); }
};
using DBusMessagePtr = std::unique_ptr<DBusMessage, DBusMessageDeleter>;

struct DBusPendingDeleter {
  void operator()(DBusPendingCall* p) const noexcept { dbus_pending_call_unref(p); }
};
using DBusPendingPtr = std::unique_ptr<DBusPendingCall, DBusPendingDeleter>;

// A reference to a libdbus connection, released on destruction.
struct DBusConnectionDeleter {
  void operator()(DBusConnection* c) const noexcept { dbus_connection_unref(c); }
};
using DBusConnectionRef = std::unique_ptr<DBusConnection, DBusConnectionDeleter>;

// A libdbus error, freed on destruction.
class DBusErrorSlot {
 public:
  DBusErrorSlot() noexcept { dbus_error_init(&error_); }
  DBusErrorSlot(const DBusErrorSlot&) = delete;
  DBusErrorSlot& operator=(const DBusErrorSlot&) = delete;
  ~DBusErrorSlot() { dbus_error_free(&error_); }
  DBusError* get() noexcept { return &error_; }
  bool isSet() const noexcept { return dbus_error_is_set(&error_); }

 private:
  DBusError error_;
};

// A private libdbus connection, closed and released on destruction.
struct PrivateConnectionDeleter {
  void operator()(DBusConnection* c) const noexcept {
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }
};
using PrivateConnectionPtr = std::unique_ptr<DBusConnection, PrivateConnectionDeleter>;

// A GSource attached to a context: destroyed and released on destruction.
struct GSourceDeleter {
  void operator()(GSource* s) const noexcept {
    g_source_destroy(s);
    g_source_unref(s);
  }
};
using AttachedSourcePtr = std::unique_ptr<GSource, GSourceDeleter>;

}  // namespace addressbridge::atspi
