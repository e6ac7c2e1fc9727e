// Sets up a simulated platform from a scenario: a JSON text that describes
// the applications and their element trees, failures to inject, and events
// to play once the main run loop runs. The format is in docs/scenario.md.
#pragma once

#include <string>
#include <string_view>

#include "accessibility/simulated/simulated_platform.h"

namespace addressbridge::simulated {

// False, with a description in `error`, when the text is not a valid scenario.
bool loadScenario(SimulatedPlatform& platform, std::string_view json, std::string& error);

}  // namespace addressbridge::simulated
