// Runs a helper program (sway's wtype and swaymsg) as a child process:
// started with posix_spawn from an argument vector (no shell), with every
// signal at its default disposition and none blocked, its input given
// through a pipe, its output read through a pipe, and every wait bounded.
// A child that outlives its time is killed and reaped. Its standard error
// goes to /dev/null: this process's own streams carry the protocol and must
// not be written by anyone else.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace addressbridge::atspi {

struct ChildOptions {
  std::string_view input;       // written to the child's standard input, then closed
  bool captureOutput = false;   // false: its standard output goes to /dev/null
  std::size_t maxOutput = std::size_t{64} << 20;  // output beyond this is a failure
  std::chrono::milliseconds limit{2000};           // start to exit
};

struct ChildResult {
  bool started = false;
  bool exited = false;   // exited by itself within the limit
  int status = -1;       // its exit status when it exited
  bool truncated = false;
  std::string output;

  bool ok() const { return exited && status == 0 && !truncated; }
};

// Runs `argv` (argv[0] looked up in PATH) and waits for it.
ChildResult runChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

}  // namespace addressbridge::atspi
