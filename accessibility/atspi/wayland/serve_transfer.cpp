#include "accessibility/atspi/wayland/serve_transfer.h"

#include <unistd.h>

#include <cerrno>

namespace addressbridge::atspi {

ServeProgress writeSome(int fd, std::string_view data, std::size_t& offset) {
  while (offset < data.size()) {
    const ssize_t n = ::write(fd, data.data() + offset, data.size() - offset);
    if (n > 0) {
      offset += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return ServeProgress::pending;
    return ServeProgress::failed;  // the reader went away (EPIPE: the process ignores SIGPIPE)
  }
  return ServeProgress::finished;
}

}  // namespace addressbridge::atspi
