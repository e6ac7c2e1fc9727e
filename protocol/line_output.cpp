#include "protocol/line_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "protocol/event_json.h"

namespace addressbridge {
namespace {

// Writes all of `bytes`, going on after partial writes and interruptions.
// Returns false when the descriptor fails for good; calls `readerGone` (which
// does not return) when its reader has gone.
bool writeAll(int fd, std::string_view bytes, LineOutput::ReaderGone readerGone) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A descriptor the host made non-blocking: wait until it drains.
        pollfd waiting{fd, POLLOUT, 0};
        ::poll(&waiting, 1, -1);
        continue;
      }
      if (errno == EPIPE) readerGone();
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

void LineOutput::writeLine(std::string_view line) {
  std::lock_guard<std::timed_mutex> guard(lock_);
  writeAll(fd_, line, readerGone_);
}

void LineOutput::emit(const Event& event) {
  // Each thread builds its lines in one buffer of its own, reused, so that an
  // event costs no allocation for its text. This is no output buffer: the
  // line is written whole before emit returns.
  thread_local std::string line;
  line.clear();
  appendEvent(line, event);  // complete before the lock is taken
  line.push_back('\n');
  writeLine(line);
  constexpr std::size_t keptCapacity = 1 << 20;
  if (line.capacity() > keptCapacity) std::string().swap(line);  // a long line's memory goes back
}

void LineOutput::closeForExit(std::chrono::milliseconds grace) {
  // Holding the lock means no line is half written. It is never given back:
  // nothing may start a line after this. A reader that stopped reading could
  // keep a writer blocked for ever, hence the bound.
  (void)lock_.try_lock_for(grace);
}

}  // namespace addressbridge
