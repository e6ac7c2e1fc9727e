#include "accessibility/create_platform.h"

#include "accessibility/atspi/keeper/keeper.h"
#include "accessibility/atspi/platform.h"

namespace addressbridge {

Platform& createPlatform() {
  // Lives until the process ends; never destroyed (the core holds its
  // address from both threads).
  static auto* platform = new atspi::AtspiPlatform();
  return *platform;
}

std::optional<int> runPlatformHelper(std::span<const std::string_view> arguments) {
  return atspi::keeper::runIfAsked(arguments);
}

}  // namespace addressbridge
