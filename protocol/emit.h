// The one writer of standard output.
#pragma once

#include <mutex>
#include <string_view>

#include "protocol/event.h"

namespace addressbridge {

// Serialises every write to standard output: held only across the write of
// one whole line. Timed so that the process's exit can bound its wait.
extern std::timed_mutex outputLock;

// Writes the event as one line of compact JSON and a line feed to standard
// output, whole and unbuffered, before it returns. Callable from any thread;
// lines from different threads never mix. When standard output is gone (the
// host closed its end) nothing can be said any more, and the process ends
// quietly with status 0.
void emit(const Event& event);

// Writes `line` (which ends in a line feed) to file descriptor `fd` under
// `outputLock`, whole. Exposed for the tests.
void writeLine(int fd, std::string_view line);

}  // namespace addressbridge
