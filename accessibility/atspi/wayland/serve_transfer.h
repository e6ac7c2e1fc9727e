// One step of serving a selection we own: the bytes a reader asked for go
// out through the pipe it handed over, written without blocking, as far as
// the pipe takes them now. WaylandSelections and GnomeRemoteDesktop serve
// their transfers with it.
#pragma once

#include <cstddef>
#include <string_view>

namespace addressbridge::atspi {

enum class ServeProgress {
  pending,   // the pipe is full: write again once it takes more
  finished,  // every byte went out
  failed,    // the reader went away before the end
};

// Writes `data` from `offset` on to the non-blocking descriptor `fd`, until
// all of it went out or the pipe takes no more (EAGAIN); `offset` moves on
// by what was written. An interrupted write is made again. A reader that
// went away (EPIPE, as the process ignores SIGPIPE) or any other error
// fails the transfer. The descriptor is left open: closing it is the
// caller's.
ServeProgress writeSome(int fd, std::string_view data, std::size_t& offset);

}  // namespace addressbridge::atspi
