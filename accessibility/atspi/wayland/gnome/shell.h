// GNOME Shell's windows and primary selection, through the extension this
// project installs (wayland/gnome/extension/): GNOME Shell lets no other
// program make a window active, tell which window has the keyboard or read
// the primary selection. The extension answers on the shell's own
// session-bus connection.
#pragma once

#include <cstdint>
#include <optional>

#include "accessibility/atspi/owned.h"

typedef struct _GDBusConnection GDBusConnection;

namespace addressbridge::atspi {

// The window that has the keyboard, as GNOME Shell sees it.
struct GnomeWindow {
  std::int32_t pid = 0;  // 0: no window has it
  std::uint64_t id = 0;  // the shell's id of the window
};

class GnomeShellWindows {
 public:
  // Whether GNOME Shell is on the session bus (with or without the
  // extension).
  bool shellPresent();
  // Whether the extension answers (it is installed and enabled).
  bool extensionPresent();
  // The window that has the keyboard; none when the extension does not
  // answer.
  std::optional<GnomeWindow> active();
  // Makes the first normal window of `pid` active; false when it has none
  // or the extension does not answer.
  bool activate(std::int32_t pid);
  // Makes the window `id` active again.
  bool activateWindow(std::uint64_t id);

  // The primary selection kept in the shell while a write may change it
  // (given back there too, should this process end first): whether it was
  // kept whole; none when the extension does not answer.
  std::optional<bool> savePrimary();
  // Owns it again with what was kept, if another program took it meanwhile.
  void givePrimaryBack();
  void forgetPrimary();

 private:
  GDBusConnection* bus();
  // Calls `method` of the extension; its reply, or none.
  GVariantPtr call(const char* method, GVariant* parameters, const char* replyType, int limitMs);

  GObjectRef<GDBusConnection> bus_;
};

}  // namespace addressbridge::atspi
