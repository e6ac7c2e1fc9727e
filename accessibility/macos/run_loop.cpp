#include "accessibility/macos/run_loop.h"

#include <dispatch/dispatch.h>

#include <memory>

namespace addressbridge::macos {
namespace {

// The main queue's entry for one task. An exception cannot be carried through
// the system's C frames that call this; being noexcept, an escaping one ends
// the process as an uncaught exception would anywhere else.
void runQueuedTask(void* context) noexcept {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(context));
  if (*task) (*task)();
}

void releaseQueuedObject(void* context) noexcept { CFRelease(static_cast<CFTypeRef>(context)); }

}  // namespace

void addToMainRunLoop(CFRunLoopSourceRef source, RunLoopMode mode) {
  if (!source) return;
  CFRunLoopAddSource(CFRunLoopGetMain(), source,
                     mode == RunLoopMode::commonModes ? kCFRunLoopCommonModes : kCFRunLoopDefaultMode);
}

void removeFromMainRunLoop(CFRunLoopSourceRef source) {
  if (!source) return;
  // Removing from a mode the source is not in does nothing.
  CFRunLoopRemoveSource(CFRunLoopGetMain(), source, kCFRunLoopCommonModes);
  CFRunLoopRemoveSource(CFRunLoopGetMain(), source, kCFRunLoopDefaultMode);
}

void runMainRunLoop() { CFRunLoopRun(); }

void performOnMainQueue(std::function<void()> task) {
  auto boxed = std::make_unique<std::function<void()>>(std::move(task));
  // From here runQueuedTask owns the task.
  dispatch_async_f(dispatch_get_main_queue(), boxed.release(), runQueuedTask);
}

void releaseOnMainQueue(CFTypeRef object) {
  if (!object) return;
  dispatch_async_f(dispatch_get_main_queue(), const_cast<void*>(object), releaseQueuedObject);
}

}  // namespace addressbridge::macos
