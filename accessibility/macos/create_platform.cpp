// The shipped macOS executable's platform.
#include "accessibility/create_platform.h"
#include "accessibility/macos/platform.h"

namespace addressbridge {

Platform& createPlatform() {
  // Lives until the process ends, like the system services behind it. Making
  // it only sets this process's messaging timeout; it asks nothing of another
  // application, and the trust check comes first.
  static macos::MacPlatform* const platform = new macos::MacPlatform();
  return *platform;
}

std::optional<int> runPlatformHelper(std::span<const std::string_view>) { return std::nullopt; }

}  // namespace addressbridge
