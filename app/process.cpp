#include "app/process.h"

#include <signal.h>
#include <unistd.h>

#include <thread>

#include "app/command_reader.h"
#include "app/process_exit.h"
#include "app/source_pid.h"
#include "protocol/emit.h"

namespace addressbridge {

AccessibilityBridge* bridge = nullptr;
TrustOptions trustOptions;

void runProcess(Platform& platform, std::span<const std::string_view> arguments) {
  // A host that closes its end must not kill the process with a signal;
  // the write sees EPIPE and the process ends quietly.
  ::signal(SIGPIPE, SIG_IGN);

  auto sourcePid = sourcePidFromArguments(arguments);
  if (!sourcePid) {
    emit(diagnosticErrorEvent(messages::sourcePidRequired));
    exitProcess(exitInvalidSourcePid);
  }

  trustOptions.prompt = true;
  if (!platform.isProcessTrusted(trustOptions)) {
    emit(permissionRequiredEvent());
    exitProcess(exitNotTrusted);
  }

  // The bridge is never destroyed: the platform holds its address without a
  // reference, and the reader thread may end the process at any moment.
  bridge = new AccessibilityBridge(platform, *sourcePid);
  if (!bridge->start(*sourcePid)) exitProcess(exitStartFailed);

  emit(readyEvent());

  std::thread(runCommandReader, std::ref(platform), STDIN_FILENO).detach();

  platform.runMainLoop();
  exitProcess(exitEndOfInput);
}

}  // namespace addressbridge
