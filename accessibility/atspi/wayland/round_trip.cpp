#include "accessibility/atspi/wayland/round_trip.h"

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace addressbridge::atspi {

namespace {

void syncDone(void* data, wl_callback* callback, std::uint32_t) {
  *static_cast<bool*>(data) = true;
  wl_callback_destroy(callback);
}
constexpr wl_callback_listener syncListener{syncDone};

}  // namespace

bool pumpDisplay(wl_display* display, std::span<pollfd> extra, int timeoutMs, const std::function<bool()>& stop) {
  while (wl_display_prepare_read(display) != 0) {
    if (wl_display_dispatch_pending(display) < 0) return false;
  }
  if (stop && stop()) {
    wl_display_cancel_read(display);
    return true;
  }
  if (wl_display_flush(display) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(display);
    return false;
  }
  std::vector<pollfd> fds;
  fds.reserve(extra.size() + 1);
  fds.push_back({wl_display_get_fd(display), POLLIN, 0});
  fds.insert(fds.end(), extra.begin(), extra.end());
  const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
  if (ready > 0 && fds[0].revents != 0) {
    if (wl_display_read_events(display) < 0) return false;
  } else {
    wl_display_cancel_read(display);
  }
  for (std::size_t i = 0; i < extra.size(); ++i) extra[i].revents = ready > 0 ? fds[i + 1].revents : 0;
  return wl_display_dispatch_pending(display) >= 0;
}

bool roundTrip(wl_display* display, const std::function<bool(int timeoutMs, const std::function<bool()>& done)>& pump,
               std::chrono::milliseconds limit) {
  bool done = false;
  wl_callback* callback = wl_display_sync(display);
  wl_callback_add_listener(callback, &syncListener, &done);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::function<bool()> answered = [&done] { return done; };
  while (!done) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !pump(static_cast<int>(left.count()), answered)) break;
  }
  // A callback still waiting must not write to `done` once it is gone.
  if (!done) wl_callback_destroy(callback);
  return done;
}

bool flushRequests(wl_display* display, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (wl_display_flush(display) < 0) {
    if (errno != EAGAIN || std::chrono::steady_clock::now() >= deadline) return false;
    pollfd fd{wl_display_get_fd(display), POLLOUT, 0};
    ::poll(&fd, 1, 10);
  }
  return true;
}

bool roundTrip(wl_display* display, std::chrono::milliseconds limit) {
  return roundTrip(
      display,
      [display](int timeoutMs, const std::function<bool()>& done) { return pumpDisplay(display, {}, timeoutMs, done); },
      limit);
}

}  // namespace addressbridge::atspi
