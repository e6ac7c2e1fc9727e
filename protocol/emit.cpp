#include "protocol/emit.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/process_exit.h"
#include "protocol/json_escape.h"

namespace addressbridge {

std::timed_mutex outputLock;

namespace {

// Writes all of `bytes`, going on after partial writes and interruptions.
// Returns false when the descriptor fails for good.
bool writeAll(int fd, std::string_view bytes) {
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
      if (errno == EPIPE) {
        // The host has gone: nothing written from now on could reach it.
        endProcessNow(0);
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

void writeLine(int fd, std::string_view line) {
  std::lock_guard<std::timed_mutex> guard(outputLock);
  writeAll(fd, line);
}

void emit(const Event& event) {
  // Each thread builds its lines in one buffer of its own, reused, so that an
  // event costs no allocation for its text. This is no output buffer: the
  // line is written whole before emit returns.
  thread_local std::string line;
  line.clear();
  appendEvent(line, event);  // complete before the lock is taken
  line.push_back('\n');
  writeLine(STDOUT_FILENO, line);
  constexpr std::size_t keptCapacity = 1 << 20;
  if (line.capacity() > keptCapacity) std::string().swap(line);  // a long line's memory goes back
}

}  // namespace addressbridge
