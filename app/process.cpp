#include "app/process.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "accessibility/accessibility_bridge.h"
#include "app/command_reader.h"
#include "app/process_exit.h"
#include "app/source_pid.h"
#include "protocol/line_output.h"

namespace addressbridge {

void runProcess(Platform& platform, std::span<const std::string_view> arguments) {
  // A host that closes its end must not kill the process with a signal;
  // the write sees EPIPE and the process ends quietly.
  ::signal(SIGPIPE, SIG_IGN);

  // Made once and never destroyed, as the bridge below: the reader thread
  // writes to it up to the process's last moment, and no exit handler may
  // tear it down under that thread.
  static LineOutput& output = *new LineOutput(STDOUT_FILENO, endAfterHostClosedOutput);

  // ADDRESS_BRIDGE_TRACE=1: each command's steps on standard error.
  if (Trace::wanted(std::getenv("ADDRESS_BRIDGE_TRACE"))) platform.trace().enable(STDERR_FILENO);

  auto sourcePid = sourcePidFromArguments(arguments);
  if (!sourcePid) {
    output.emit(diagnosticErrorEvent(messages::sourcePidRequired));
    exitProcess(output, exitInvalidSourcePid);
  }

  if (!platform.isProcessTrusted(TrustOptions{.prompt = true})) {
    output.emit(permissionRequiredEvent());
    exitProcess(output, exitNotTrusted);
  }

  // Never destroyed: the platform holds its address without a reference,
  // and the reader thread may end the process at any moment.
  static AccessibilityBridge& bridge = *new AccessibilityBridge(platform, *sourcePid, output);
  if (!bridge.start(*sourcePid)) exitProcess(output, exitStartFailed);

  output.emit(readyEvent());

  std::thread(runCommandReader, std::ref(platform), std::ref(output),
              [](const BridgeCommand& command) { bridge.setAddress(command); }, STDIN_FILENO)
      .detach();

  platform.runMainLoop();
  exitProcess(output, exitEndOfInput);
}

}  // namespace addressbridge
