#include "app/command_reader.h"

#include <poll.h>
#include <sys/stat.h>

#include <thread>

#include "app/line_reader.h"
#include "app/process_exit.h"
#include "protocol/decode_bridge_command.h"

namespace addressbridge {
namespace {

static_assert(LineReader::padding >= simdjson::SIMDJSON_PADDING, "lines are parsed where they lie");

// A parser grown for a long line is replaced once that line is decoded, so
// that its buffers do not stay allocated for the rest of the process.
constexpr std::size_t keptParserCapacity = 1 << 20;

using clock = std::chrono::steady_clock;

// Tells a slow main thread from a stuck one: true once the platform's
// progress count has not moved for `endOfInputStall`.
class StallWatch {
 public:
  explicit StallWatch(const Platform& platform) : platform_(platform), seen_(platform.progress()) {}

  void restart() {
    seen_ = platform_.progress();
    lastProgress_ = clock::now();
  }

  bool stalled() {
    std::uint64_t now = platform_.progress();
    if (now != seen_) {
      seen_ = now;
      lastProgress_ = clock::now();
      return false;
    }
    return clock::now() - lastProgress_ >= endOfInputStall;
  }

 private:
  const Platform& platform_;
  std::uint64_t seen_;
  clock::time_point lastProgress_ = clock::now();
};

// True when no more input can come: the host closed its end of a pipe or
// socket (lines may still sit in it), or the input is a file.
bool inputClosed(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) return true;
  pollfd input{fd, POLLIN, 0};
  return ::poll(&input, 1, 0) > 0 && (input.revents & POLLHUP) != 0;
}

// Waits until the main thread has run every task queued before the end of
// input, or until it has made no progress for `endOfInputStall`.
[[noreturn]] void endAfterQueuedCommands(Platform& platform, LineOutput& output) {
  platform.performOnMainThread([&output] { exitProcess(output, exitEndOfInput); });
  StallWatch watch(platform);
  for (;;) {
    std::this_thread::sleep_for(backlogPoll);
    if (watch.stalled()) exitProcess(output, exitEndOfInput);
  }
}

}  // namespace

void readCommands(int fd, EventSink& events, CommandBacklog& backlog, const std::function<void(BridgeCommand)>& queue,
                  const std::function<void(std::size_t polls)>& whileFull) {
  LineReader reader(fd);
  simdjson::dom::parser parser;
  while (auto line = reader.next()) {
    DecodeResult decoded = decodeCommandLine(*line, parser);
    if (parser.capacity() > keptParserCapacity) parser = simdjson::dom::parser();
    if (!decoded) {
      events.emit(diagnosticErrorEvent(messages::invalidBridgeCommand));
      continue;
    }
    for (std::size_t polls = 1; !backlog.acquire(backlogPoll); ++polls) whileFull(polls);
    queue(std::move(*decoded.command));
  }
}

void runCommandReader(Platform& platform, LineOutput& output, std::function<void(const BridgeCommand&)> carryOut,
                      int fd) {
  // Lives as long as the process: the reader never returns.
  static CommandBacklog backlog(commandBacklogCapacity);
  StallWatch watch(platform);
  readCommands(
      fd, output, backlog,
      [&platform, &carryOut](BridgeCommand command) {
        platform.performOnMainThread(
            [&platform, &carryOut, command = std::move(command), arrived = Trace::Clock::now()] {
              platform.trace().commandStarted(command.id, arrived);
              carryOut(command);
              platform.noteProgress();
              backlog.release();
            });
      },
      [&](std::size_t polls) {
        if (polls == 1) watch.restart();
        // The host has finished and the main thread is stuck on a command:
        // the same end as when the reader has already seen the end of input.
        if (watch.stalled() && inputClosed(fd)) exitProcess(output, exitEndOfInput);
      });
  endAfterQueuedCommands(platform, output);
}

}  // namespace addressbridge
