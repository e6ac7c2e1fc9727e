// The process: start-up, then the main run loop for the rest of its life.
#pragma once

#include <span>
#include <string_view>

#include "accessibility/platform.h"

namespace addressbridge {

// Runs the whole process on the main thread: checks the command line and
// trust, starts the bridge, announces "ready", starts the reader thread and
// runs the main run loop. Ends the process itself with its exit status.
[[noreturn]] void runProcess(Platform& platform, std::span<const std::string_view> arguments);

}  // namespace addressbridge
