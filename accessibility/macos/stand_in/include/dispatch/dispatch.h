// NOT Apple's header. A stand-in for <dispatch/dispatch.h>, written for
// this project from Apple's public documentation of Dispatch (libdispatch).
// It exists only so that Linux can compile and type-check the macOS adapter
// (accessibility/macos/): it declares just the main queue and the
// asynchronous call with a C function that the adapter uses. A build for an
// Apple platform never sees it. The unit tests link in-memory definitions
// (../../in_memory_system.cpp).
#pragma once

// In C++ a queue is a pointer to a structure; the main queue's type is a
// kind of queue, so it converts to dispatch_queue_t.
struct StandInDispatchQueue {};
struct StandInDispatchMainQueue : StandInDispatchQueue {};

extern "C" {

using dispatch_queue_t = StandInDispatchQueue*;
using dispatch_queue_main_t = StandInDispatchMainQueue*;

using dispatch_function_t = void (*)(void* context);

// The serial queue of the main thread, drained by the main run loop.
dispatch_queue_main_t dispatch_get_main_queue();
// Queues `work(context)` and returns at once.
void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work);

}  // extern "C"
