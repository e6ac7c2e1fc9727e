// Every way the process ends.
#pragma once

#include <chrono>

#include "protocol/line_output.h"

namespace addressbridge {

// Exit statuses.
inline constexpr int exitEndOfInput = 0;
inline constexpr int exitHostClosedOutput = 0;
inline constexpr int exitInvalidSourcePid = 2;
inline constexpr int exitNotTrusted = 3;
inline constexpr int exitStartFailed = 4;

// How long the end of the process waits for a line that another thread is
// writing, so that no line is cut short.
inline constexpr std::chrono::seconds lineWriteGrace{2};

// Ends the process at once with `status`, after any line being written to
// `output` is whole. Process-wide objects are not torn down: the other
// thread may still be using them.
[[noreturn]] void exitProcess(LineOutput& output, int status);

// The end when the host has closed its end of standard output: nothing can
// be said any more, so the process ends quietly with status 0. Given to the
// process's `LineOutput`.
[[noreturn]] void endAfterHostClosedOutput();

// Ends the process at once with `status`, without waiting for anything. In
// a build with the leak checker, it looks for leaks first (the process never
// returns from main, so the checker would otherwise never run) and ends with
// its own failure status when it finds one.
[[noreturn]] void endProcessNow(int status);

}  // namespace addressbridge
