#include "accessibility/atspi/wayland/sway/ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "accessibility/atspi/unique_fd.h"

namespace addressbridge::atspi {

namespace {

constexpr std::string_view magic = "i3-ipc";
constexpr std::size_t headerSize = magic.size() + 2 * sizeof(std::uint32_t);

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until the socket can be read (or written) or the deadline passes.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd watch{fd, events, 0};
    const int left = millisecondsLeft(deadline);
    const int ready = ::poll(&watch, 1, left);
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

bool sendAll(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!waitFor(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool receiveAll(int fd, char* into, std::size_t size, Clock::time_point deadline) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::recv(fd, into + got, size - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!waitFor(fd, POLLIN, deadline)) return false;
    } else {
      return false;  // closed, or an error
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> swaySocketPath() {
  for (const char* name : {"SWAYSOCK", "I3SOCK"}) {
    const char* path = std::getenv(name);
    if (path && *path) return std::string(path);
  }
  return std::nullopt;
}

std::string swayMessageBytes(SwayMessage type, std::string_view payload) {
  std::string bytes(magic);
  const auto length = static_cast<std::uint32_t>(payload.size());
  const auto code = static_cast<std::uint32_t>(type);
  bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
  bytes.append(reinterpret_cast<const char*>(&code), sizeof code);
  bytes.append(payload);
  return bytes;
}

std::optional<std::string> askSway(const std::string& path, SwayMessage type, std::string_view payload,
                                   std::chrono::milliseconds limit, std::size_t maxReply) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.data(), path.size());
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return std::nullopt;
  // A local socket connects at once or not at all.
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  const auto deadline = Clock::now() + limit;
  if (!sendAll(socket.get(), swayMessageBytes(type, payload), deadline)) return std::nullopt;
  char header[headerSize];
  if (!receiveAll(socket.get(), header, headerSize, deadline)) return std::nullopt;
  if (std::string_view(header, magic.size()) != magic) return std::nullopt;
  std::uint32_t length = 0;
  std::uint32_t answered = 0;
  std::memcpy(&length, header + magic.size(), sizeof length);
  std::memcpy(&answered, header + magic.size() + sizeof length, sizeof answered);
  // A reply carries the type of the message it answers.
  if (answered != static_cast<std::uint32_t>(type) || length > maxReply) return std::nullopt;
  std::string reply(length, '\0');
  if (!receiveAll(socket.get(), reply.data(), length, deadline)) return std::nullopt;
  return reply;
}

}  // namespace addressbridge::atspi
