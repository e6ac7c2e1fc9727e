// The reader thread: standard input to commands for the main thread.
#pragma once

#include <chrono>
#include <functional>

#include "accessibility/platform.h"
#include "app/command_backlog.h"
#include "protocol/bridge_command.h"
#include "protocol/event_sink.h"
#include "protocol/line_output.h"

namespace addressbridge {

// At end of input every command already queued is still carried out and
// answered. Should the main thread make no progress for this long (a target
// application that never answers), the process ends anyway.
inline constexpr std::chrono::seconds endOfInputStall{5};

// How often a reader that waits for room in the backlog looks up.
inline constexpr std::chrono::milliseconds backlogPoll{50};

// Reads lines from `fd` until its end. Each line is decoded (invalid UTF-8
// counting as U+FFFD); an undecodable line is answered here with "Invalid
// bridge command" on `events`. For each command a place in `backlog` is taken, waiting
// while it is full and calling `whileFull` every `backlogPoll` meanwhile
// (with 1, 2, 3 ... for the calls of one wait);
// then the command goes to `queue`, whose task must release the place once
// the command has been carried out. Returns at end of input.
void readCommands(int fd, EventSink& events, CommandBacklog& backlog, const std::function<void(BridgeCommand)>& queue,
                  const std::function<void(std::size_t polls)>& whileFull);

// Reads from `fd` as above, queuing each command for the main thread, where
// `carryOut` carries it out and answers it on `output`. Never returns: at end
// of input it ends the process once every command read has been answered.
[[noreturn]] void runCommandReader(Platform& platform, LineOutput& output,
                                   std::function<void(const BridgeCommand&)> carryOut, int fd);

}  // namespace addressbridge
