#include "app/command_reader.h"

#include <atomic>
#include <thread>

#include "app/line_reader.h"
#include "app/process.h"
#include "app/process_exit.h"
#include "protocol/decode_bridge_command.h"
#include "protocol/emit.h"
#include "protocol/unicode_text.h"

namespace addressbridge {
namespace {

// Counts the command tasks that the main thread has finished. The reader
// reads it only after end of input, to see whether the main thread still
// makes progress.
std::atomic<unsigned long> commandsFinished{0};

// Waits until the main thread has run every task queued before the end of
// input, or until it has finished no command for `endOfInputStall`.
[[noreturn]] void endAfterQueuedCommands(Platform& platform) {
  platform.performOnMainThread([] { exitProcess(exitEndOfInput); });
  using clock = std::chrono::steady_clock;
  unsigned long seen = commandsFinished.load();
  auto lastProgress = clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    unsigned long now = commandsFinished.load();
    if (now != seen) {
      seen = now;
      lastProgress = clock::now();
    } else if (clock::now() - lastProgress >= endOfInputStall) {
      exitProcess(exitEndOfInput);
    }
  }
}

}  // namespace

void runCommandReader(Platform& platform, int fd) {
  LineReader reader(fd);
  simdjson::dom::parser parser;
  while (auto line = reader.next()) {
    std::string text = replaceInvalidUtf8(*line);
    DecodeResult decoded = decodeBridgeCommand(text, parser);
    if (!decoded) {
      emit(diagnosticErrorEvent(messages::invalidBridgeCommand));
      continue;
    }
    platform.performOnMainThread([command = std::move(*decoded.command)] {
      bridge->setAddress(command);
      commandsFinished.fetch_add(1);
    });
  }
  endAfterQueuedCommands(platform);
}

}  // namespace addressbridge
