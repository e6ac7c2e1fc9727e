#include "app/process_exit.h"

#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define ADDRESS_BRIDGE_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ADDRESS_BRIDGE_LEAK_CHECK 1
#endif

#ifdef ADDRESS_BRIDGE_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace addressbridge {

void endProcessNow(int status) {
#ifdef ADDRESS_BRIDGE_LEAK_CHECK
  // Reports and ends the process when something leaked; returns otherwise.
  __lsan_do_leak_check();
#endif
  ::_exit(status);
}

void exitProcess(LineOutput& output, int status) {
  output.closeForExit(lineWriteGrace);
  endProcessNow(status);
}

void endAfterHostClosedOutput() { endProcessNow(exitHostClosedOutput); }

}  // namespace addressbridge
