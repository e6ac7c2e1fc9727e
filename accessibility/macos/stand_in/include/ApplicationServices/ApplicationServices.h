// NOT Apple's header. A stand-in for <ApplicationServices/ApplicationServices.h>,
// written for this project from Apple's public documentation of the
// accessibility API (AXUIElement, AXObserver, AXError). It exists only so
// that Linux can compile and type-check the macOS adapter
// (accessibility/macos/): it declares just the names that the adapter uses,
// with the types, signatures and values the documentation gives them. Like
// Apple's umbrella header it brings Core Foundation and Core Graphics with
// it. A build for an Apple platform never sees it. The unit tests link
// in-memory definitions (../../in_memory_system.cpp).
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
#include <sys/types.h>  // pid_t

#include <cstdint>

extern "C" {

// Result codes: a 32-bit signed enumeration. Only the values the adapter
// names are listed.
enum AXError : std::int32_t {
  kAXErrorSuccess = 0,
  kAXErrorFailure = -25200,
  kAXErrorIllegalArgument = -25201,
  kAXErrorInvalidUIElement = -25202,
  kAXErrorCannotComplete = -25204,
  kAXErrorAttributeUnsupported = -25205,
  kAXErrorNotificationUnsupported = -25207,
  kAXErrorNotificationAlreadyRegistered = -25209,
  kAXErrorNotificationNotRegistered = -25210,
  kAXErrorAPIDisabled = -25211,
  kAXErrorNoValue = -25212,
};

// Elements are immutable Core Foundation objects; an observer is not.
using AXUIElementRef = const struct StandInAXUIElement*;
using AXObserverRef = struct StandInAXObserver*;

// The observer's function, called on the run loop the observer's source is
// in, with the context (`refcon`) given when the notification was added.
using AXObserverCallback = void (*)(AXObserverRef observer, AXUIElementRef element, CFStringRef notification,
                                    void* refcon);

// Trust. The options dictionary may hold this key with a boolean: whether the
// system may ask the user. Null options ask nothing.
extern CFStringRef kAXTrustedCheckOptionPrompt;
Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef options);

// Elements. The create and copy calls hand out a reference the caller owns.
CFTypeID AXUIElementGetTypeID();
AXUIElementRef AXUIElementCreateSystemWide();
AXUIElementRef AXUIElementCreateApplication(pid_t pid);
// On the system-wide element, the timeout of every request of this process.
AXError AXUIElementSetMessagingTimeout(AXUIElementRef element, float timeoutInSeconds);
AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute, CFTypeRef* value);
AXError AXUIElementIsAttributeSettable(AXUIElementRef element, CFStringRef attribute, Boolean* settable);
AXError AXUIElementSetAttributeValue(AXUIElementRef element, CFStringRef attribute, CFTypeRef value);

// Observers.
AXError AXObserverCreate(pid_t application, AXObserverCallback callback, AXObserverRef* observer);
AXError AXObserverAddNotification(AXObserverRef observer, AXUIElementRef element, CFStringRef notification,
                                  void* refcon);
AXError AXObserverRemoveNotification(AXObserverRef observer, AXUIElementRef element, CFStringRef notification);
// The observer's own source (a "get" result: the observer keeps it).
CFRunLoopSourceRef AXObserverGetRunLoopSource(AXObserverRef observer);

}  // extern "C"
