#include "app/command_reader.h"

#include <thread>

#include "app/line_reader.h"
#include "app/process.h"
#include "app/process_exit.h"
#include "protocol/decode_bridge_command.h"
#include "protocol/emit.h"
#include "protocol/unicode_text.h"

namespace addressbridge {
namespace {

// Waits until the main thread has run every task queued before the end of
// input, or until it has made no progress for `endOfInputStall`.
[[noreturn]] void endAfterQueuedCommands(Platform& platform) {
  platform.performOnMainThread([] { exitProcess(exitEndOfInput); });
  using clock = std::chrono::steady_clock;
  std::uint64_t seen = platform.progress();
  auto lastProgress = clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::uint64_t now = platform.progress();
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
    platform.performOnMainThread([&platform, command = std::move(*decoded.command)] {
      bridge->setAddress(command);
      platform.noteProgress();
    });
  }
  endAfterQueuedCommands(platform);
}

}  // namespace addressbridge
