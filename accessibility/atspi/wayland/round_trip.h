// The event loop of a Wayland connection, one turn at a time, and the
// round trip that waits until the compositor has handled every request
// sent so far; every wait bounded by its caller.
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <span>

struct wl_display;

namespace addressbridge::atspi {

// One turn: what was queued goes out, then the compositor's events and the
// `extra` descriptors are waited for up to `timeoutMs` (-1: no limit), the
// events read and dispatched, and the revents of `extra` filled in. No wait
// at all once `stop` holds after the events already read were dispatched.
// False once the connection is broken.
bool pumpDisplay(wl_display* display, std::span<pollfd> extra, int timeoutMs, const std::function<bool()>& stop = {});

// Sends a sync request and runs `pump` (one turn, waiting at most the
// milliseconds it is given, false once the connection is broken; `done`
// tells it the answer came) until the compositor answers or `limit`
// passes. True when it answered.
bool roundTrip(wl_display* display, const std::function<bool(int timeoutMs, const std::function<bool()>& done)>& pump,
               std::chrono::milliseconds limit);

// roundTrip() on a connection that has nothing else to watch.
bool roundTrip(wl_display* display, std::chrono::milliseconds limit);

// Sends what was queued, no answer awaited. A full socket buffer (requests
// sent faster than a stalled compositor reads them) waits for room, at most
// `limit`. False when the connection failed or there was no room in time.
bool flushRequests(wl_display* display, std::chrono::milliseconds limit);

}  // namespace addressbridge::atspi
