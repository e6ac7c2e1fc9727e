// The reader thread: standard input to commands for the main thread.
#pragma once

#include <chrono>

#include "accessibility/platform.h"

namespace addressbridge {

// At end of input every command already queued is still carried out and
// answered. Should the main thread make no progress for this long (a target
// application that never answers), the process ends anyway.
inline constexpr std::chrono::seconds endOfInputStall{5};

// Reads lines from `fd` until its end. Each line is repaired to valid UTF-8
// and decoded; an undecodable line is answered here with "Invalid bridge
// command", a command is queued for the main thread. Never returns.
[[noreturn]] void runCommandReader(Platform& platform, int fd);

}  // namespace addressbridge
