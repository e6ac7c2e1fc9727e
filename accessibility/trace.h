// The trace of what each command does, for someone finding out why a write
// failed or took long: with ADDRESS_BRIDGE_TRACE=1 in the environment, one
// line on standard error per step of every command,
//
//   address-bridge trace: +153.2 ms (step 17.1 ms) id "7" paste: ok
//
// (time since the command arrived, the step's own time since the line
// before it, the command's id, the step and its outcome); nothing when the
// variable is unset or anything but "1". Standard
// output carries protocol lines only, as always. Used from the main thread
// only.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace addressbridge {

class Trace {
 public:
  using Clock = std::chrono::steady_clock;

  // Off until enabled.
  Trace() = default;

  // Whether the variable's value asks for the trace.
  static bool wanted(const char* value) noexcept;
  // Lines go to `fd` from now on.
  void enable(int fd) noexcept { fd_ = fd; }
  bool enabled() const noexcept { return fd_ >= 0; }

  // A command read at `arrived` (on the reader thread) starts now; its
  // waiting time is the first line.
  void commandStarted(std::string_view id, Clock::time_point arrived);
  // One step of the command under way and how it ended.
  void step(std::string_view step, std::string_view outcome);

  // The line for a step that ends `elapsed` after arrival and took `took`
  // (also for the tests).
  static std::string line(Clock::duration elapsed, Clock::duration took, std::string_view id, std::string_view step,
                          std::string_view outcome);

 private:
  int fd_ = -1;
  std::string id_;
  Clock::time_point arrived_{};
  Clock::time_point last_{};  // when the command's last step ended
};

}  // namespace addressbridge
