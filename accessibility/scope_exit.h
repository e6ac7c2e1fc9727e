// Runs a function when the scope it was made in ends, however it ends: for
// state that must be put back after a call (a slot cleared, a gate opened
// again) where no handle owns it.
#pragma once

#include <utility>

namespace addressbridge {

template <class F>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(F onExit) noexcept(noexcept(F(std::move(onExit)))) : onExit_(std::move(onExit)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() { onExit_(); }

 private:
  F onExit_;
};

}  // namespace addressbridge
