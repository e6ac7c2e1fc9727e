// Hides the accessibility registry's restarts from libatspi once the
// desktop is gone.
//
// libatspi registers every event and key listener again with each registry
// that appears on the bus, and each registration waits for the registry's
// answer. Once the X server is gone, every registry the bus starts ends at
// once (it needs the X server), each registration starts the next one, and
// that cycle holds the main thread for good: commands would wait for ever.
// A D-Bus filter ahead of libatspi's own keeps the registry's name changes
// from reaching it after `ignore()`.
#pragma once

#include <dbus/dbus.h>

namespace addressbridge::atspi {

class RegistryRestarts {
 public:
  RegistryRestarts() = default;
  RegistryRestarts(const RegistryRestarts&) = delete;
  RegistryRestarts& operator=(const RegistryRestarts&) = delete;
  ~RegistryRestarts();

  // Adds the filter; must come before libatspi adds its own.
  void install(DBusConnection* bus);
  // From now on libatspi does not hear that the registry came or went.
  void ignore() noexcept { ignoring_ = true; }
  bool ignoring() const noexcept { return ignoring_; }

  // True for the bus's signal that the registry's name changed owner.
  static bool isRegistryOwnerChange(DBusMessage* message);

 private:
  static DBusHandlerResult filter(DBusConnection*, DBusMessage* message, void* data);

  DBusConnection* bus_ = nullptr;
  bool ignoring_ = false;
};

}  // namespace addressbridge::atspi
