// An in-memory stand-in for the part of macOS that the adapter calls, so that
// the adapter's own logic runs under unit tests on Linux: the definitions of
// the functions declared in include/ (this project's stand-in declarations,
// not Apple's headers), and the controls a test uses to play the system's
// part.
//
// It keeps the rules the adapter has to follow and reports every breach:
// each object counts its references, and one whose count reached zero is
// kept as a "zombie" until the next reset(), so that a release too many or a
// call on a released object is seen (faults()) instead of corrupting memory;
// objects still referenced show in liveObjects(). What the system holds
// (sources added to the run loop, registrations, attribute values) it
// retains and releases, as this project reads Apple's documentation.
//
// It models only what the adapter's tests need, with one main thread: no
// other process, no timing. It proves nothing about how macOS behaves.
#pragma once

#include <ApplicationServices/ApplicationServices.h>
#include <dispatch/dispatch.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace addressbridge::macos::standin {

// `::AXError` is the system's result type, not the port's `AXError`.

// Runs what is still queued on the main queue, then frees every object and
// forgets every setting and registration: the state of a freshly started
// process.
void reset();

// Objects made and not yet released for good (the constant objects aside).
long liveObjects();
// The breaches seen since the last reset, one line each: a release of an
// object already gone, a call on one, an object of the wrong kind.
const std::vector<std::string>& faults();

// Values, each a new object the caller owns (+1).
// A string of `units`; unless `storedAsUtf16`, CFStringGetCharactersPtr
// answers null for it, as it does for strings Core Foundation keeps in an
// 8-bit encoding.
CFStringRef makeString(std::u16string_view units, bool storedAsUtf16 = true);
CFArrayRef makeArray(const std::vector<CFTypeRef>& items);  // retains the items; null entries allowed
CFTypeRef makeNumber();                                     // a kind of value the adapter does not convert
// The constant boolean objects (not owned).
CFBooleanRef booleanObject(bool value);
// The code units of a string.
std::u16string unitsOf(CFStringRef string);

// Elements of the application `pid`, each a new reference the caller owns.
AXUIElementRef makeElement(pid_t pid);
// Another reference object for the same element, as a second read of the
// same attribute gives: CFEqual to `element`, but not the same pointer.
AXUIElementRef sameElement(AXUIElementRef element);
// The attribute's value (retained by the element); null removes it.
void setAttribute(AXUIElementRef element, std::string_view name, CFTypeRef value);
// The attribute's value now, not retained (null when it has none).
CFTypeRef attribute(AXUIElementRef element, std::string_view name);
// Reads of the attribute fail with `error`; a non-null `leftBehind` is
// handed out with the failure all the same (+1 for the caller).
void failReads(AXUIElementRef element, std::string_view name, ::AXError error, CFTypeRef leftBehind = nullptr);
// What AXUIElementIsAttributeSettable answers for the attribute. After a
// failure the out-parameter holds nothing defined; this stand-in writes
// "settable" there, so a caller that reads it anyway is caught.
void setSettable(AXUIElementRef element, std::string_view name, ::AXError answer, bool settable);
// How the application takes writes into any attribute of the element: the
// call answers `answer`; when it `takes` the write, the attribute then holds
// the value written, or `shows` instead when that is not empty (an
// application that reformats what it is given).
struct WriteBehaviour {
  ::AXError answer = kAXErrorSuccess;
  bool takes = true;
  std::u16string shows;
};
void setWriteBehaviour(AXUIElementRef element, const WriteBehaviour& behaviour);
// The element goes away: every call on it answers kAXErrorInvalidUIElement.
void destroyElement(AXUIElementRef element);

// Observers.
// The next AXObserverCreate fails with `error`; when `leavesObserver`, it
// hands out an observer all the same (+1 for the caller).
void failNextObserverCreation(::AXError error, bool leavesObserver = false);
// The next AXObserverAddNotification answers `error` and registers nothing.
void failNextAddNotification(::AXError error);
// The next AXObserverRemoveNotification answers `error`; the registration
// goes all the same when `dropsRegistration`.
void failNextRemoveNotification(::AXError error, bool dropsRegistration);
// Registrations the system holds for observers of `pid`.
std::size_t registrationCount(pid_t pid);
// The application posts `notification` on `element`: each live observer of
// `pid` whose source is in the main run loop and that holds a matching
// registration gets a delivery queued, carrying that registration's context
// as it is now. deliverQueued() then runs them, as the run loop would;
// whatever happened to the registration meanwhile, a queued delivery still
// comes (the system's own behaviour), unless the observer is gone or its
// source left the run loop. post() is both at once.
void queueNotification(pid_t pid, AXUIElementRef element, std::string_view notification);
std::size_t deliverQueued();
std::size_t post(pid_t pid, AXUIElementRef element, std::string_view notification);

// The keyboard.
void setListenAccess(bool granted);  // the Input Monitoring permission
int listenAccessRequests();          // CGRequestListenEventAccess calls
void refuseEventTaps(bool refuse);   // CGEventTapCreate answers null
// A key goes down: every valid, enabled tap whose source is in the main run
// loop is called with a new event, which the system releases afterwards.
struct KeyDelivery {
  int reached = 0;   // taps called
  int passedOn = 0;  // of those, the ones that returned the event they got
};
KeyDelivery pressKey(std::int64_t keycode, bool autorepeat);
// The system turns every tap off and tells each one (`notice` is
// kCGEventTapDisabledByTimeout or ...ByUserInput), with no event.
int disableEventTaps(CGEventType notice);

// The run loop and the main queue.
std::size_t mainRunLoopSourceCount();
// Runs the main queue's tasks, including those they queue; how many ran.
std::size_t drainMainQueue();

// Trust.
void setTrusted(bool trusted);
// What the last AXIsProcessTrustedWithOptions was asked: nothing yet, no
// options (or none about prompting), or whether the system may prompt.
enum class TrustQuestion { none, noOptions, prompt, noPrompt };
TrustQuestion lastTrustQuestion();

}  // namespace addressbridge::macos::standin
