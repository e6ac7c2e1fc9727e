#include "app/process_exit.h"

#include <unistd.h>

#include "protocol/emit.h"

namespace addressbridge {

void exitProcess(int status) {
  // Holding the output lock means no line is half written. The lock is never
  // given back: nothing may start a line after this. A host that stopped
  // reading could keep a writer blocked for ever, hence the bound.
  (void)outputLock.try_lock_for(lineWriteGrace);
  ::_exit(status);
}

}  // namespace addressbridge
