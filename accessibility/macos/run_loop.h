// The main run loop and the main dispatch queue: where notifications, key
// events and the host's commands all run, one at a time, on the main thread.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <functional>
#include <utility>

#include "accessibility/macos/cf_ref.h"
#include "accessibility/platform.h"

namespace addressbridge::macos {

// A run loop source of an observer or of the keyboard event tap.
class MacRunLoopSource final : public RunLoopSource {
 public:
  explicit MacRunLoopSource(CfRef<CFRunLoopSourceRef> ref) noexcept : ref_(std::move(ref)) {}
  CFRunLoopSourceRef ref() const noexcept { return ref_.get(); }

 private:
  CfRef<CFRunLoopSourceRef> ref_;
};

// Adds the source to the main thread's run loop.
void addToMainRunLoop(CFRunLoopSourceRef source, RunLoopMode mode);

// Takes the source off the main run loop, in whichever mode it was added.
void removeFromMainRunLoop(CFRunLoopSourceRef source);

// Runs the main run loop on the calling (main) thread. It also drains the
// main dispatch queue, so on the main thread it does not return.
void runMainRunLoop();

// Queues `task` on the main dispatch queue: callable from any thread; the
// queue is serial, so tasks run one at a time in the order queued, between
// the run loop's other callbacks.
void performOnMainQueue(std::function<void()> task);

// Releases `object` from the main queue, once the callback now running (if
// any) has returned: for objects whose last owner may go inside their own
// callback.
void releaseOnMainQueue(CFTypeRef object);

}  // namespace addressbridge::macos
