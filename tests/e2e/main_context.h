// The waiter the test tools give the adapter's classes: runs the default
// main context, where their bus replies and reports arrive, until `done`
// holds or `limit` has passed.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace addressbridge::e2e {

inline bool runMainContextUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

}  // namespace addressbridge::e2e
