// The simulated executable's platform, set up from the scenario file named in
// ADDRESS_BRIDGE_SCENARIO (none: a trusted platform without applications).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "accessibility/create_platform.h"
#include "accessibility/simulated/scenario.h"

namespace addressbridge {

Platform& createPlatform() {
  // Lives until the process ends, like a real platform's services.
  auto* platform = new simulated::SimulatedPlatform();
  const char* path = std::getenv("ADDRESS_BRIDGE_SCENARIO");
  if (!path || !*path) return *platform;
  std::ifstream file(path, std::ios::binary);
  std::stringstream contents;
  contents << file.rdbuf();
  std::string error;
  if (!file || !simulated::loadScenario(*platform, contents.str(), error)) {
    // A broken test set-up, not a protocol event: said on standard error.
    std::fprintf(stderr, "address-bridge-simulated: scenario %s: %s\n", path, file ? error.c_str() : "unreadable");
    ::_exit(70);
  }
  return *platform;
}

std::optional<int> runPlatformHelper(std::span<const std::string_view>) { return std::nullopt; }

}  // namespace addressbridge
