// The in-memory definitions of this project's stand-in declarations
// (include/), for the macOS adapter's unit tests on Linux; what they model
// and check is described in in_memory_system.h.
#include "accessibility/macos/stand_in/in_memory_system.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

namespace addressbridge::macos::standin {

// The part every object shares: its kind and its reference count. A
// constant object is never freed and its count is not kept.
struct Object {
  Object(CFTypeID kind, bool isConstant) : typeId(kind), constant(isConstant) {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;
  // Called once, when the count reaches zero: gives back what it holds.
  virtual void dropReferences() {}

  const CFTypeID typeId;
  const bool constant;
  long count = 1;
};

namespace {

enum Kind : CFTypeID {
  stringKind = 1,
  booleanKind,
  arrayKind,
  dictionaryKind,
  numberKind,
  runLoopKind,
  runLoopSourceKind,
  machPortKind,
  elementKind,
  observerKind,
  eventKind,
};

}  // namespace
}  // namespace addressbridge::macos::standin

using addressbridge::macos::standin::Object;

// The structures behind the reference types that include/ leaves incomplete.

struct StandInCFString : Object {
  StandInCFString(std::vector<UniChar> text, bool utf16, bool isConstant = false)
      : Object(addressbridge::macos::standin::stringKind, isConstant), units(std::move(text)), storedAsUtf16(utf16) {}
  StandInCFString(std::u16string_view text, bool utf16, bool isConstant)
      : StandInCFString(std::vector<UniChar>(text.begin(), text.end()), utf16, isConstant) {}
  std::vector<UniChar> units;
  bool storedAsUtf16;
};

struct StandInCFBoolean : Object {
  explicit StandInCFBoolean(bool boolean) : Object(addressbridge::macos::standin::booleanKind, true), value(boolean) {}
  bool value;
};

struct StandInCFArray : Object {
  explicit StandInCFArray(std::vector<CFTypeRef> entries)
      : Object(addressbridge::macos::standin::arrayKind, false), items(std::move(entries)) {}
  void dropReferences() override {
    for (CFTypeRef item : items) {
      if (item) CFRelease(item);
    }
  }
  std::vector<CFTypeRef> items;
};

struct StandInCFDictionary : Object {
  StandInCFDictionary() : Object(addressbridge::macos::standin::dictionaryKind, false) {}
  void dropReferences() override {
    if (!retains) return;
    for (const auto& [key, value] : entries) {
      CFRelease(key);
      CFRelease(value);
    }
  }
  std::vector<std::pair<CFTypeRef, CFTypeRef>> entries;
  bool retains = false;
};

struct StandInCFRunLoop : Object {
  StandInCFRunLoop() : Object(addressbridge::macos::standin::runLoopKind, true) {}
  struct Entry {
    CFRunLoopSourceRef source;  // retained
    std::vector<UniChar> mode;
  };
  std::vector<Entry> entries;
};

struct StandInCFRunLoopSource : Object {
  explicit StandInCFRunLoopSource(CFMachPortRef owner)
      : Object(addressbridge::macos::standin::runLoopSourceKind, false), port(owner) {}
  void dropReferences() override {
    if (port) CFRelease(port);
  }
  CFMachPortRef port;  // retained; null for an observer's source
};

struct StandInCFMachPort : Object {
  StandInCFMachPort(CGEventTapCallBack function, void* info, CGEventMask mask)
      : Object(addressbridge::macos::standin::machPortKind, false),
        callback(function),
        userInfo(info),
        eventsOfInterest(mask) {}
  CGEventTapCallBack callback;
  void* userInfo;
  CGEventMask eventsOfInterest;
  bool valid = true;
  bool enabled = true;
};

struct StandInCGEvent : Object {
  StandInCGEvent(std::int64_t key, bool repeat)
      : Object(addressbridge::macos::standin::eventKind, false), keycode(key), autorepeat(repeat) {}
  std::int64_t keycode;
  bool autorepeat;
};

struct StandInCGEventTapProxy {};

// The callback structures that include/ leaves incomplete: only their
// addresses matter here.
struct CFDictionaryKeyCallBacks {};
struct CFDictionaryValueCallBacks {};

namespace addressbridge::macos::standin {

struct ReadFailure {
  AXError error;
  CFTypeRef leftBehind;  // retained
};
struct SettableAnswer {
  AXError answer;
  bool settable;
};

// One user-interface element, shared by every reference object for it.
struct ElementData {
  explicit ElementData(pid_t owner) : pid(owner) {}
  ElementData(const ElementData&) = delete;
  ElementData& operator=(const ElementData&) = delete;
  ~ElementData();

  pid_t pid;  // 0 for the system-wide element
  bool gone = false;
  std::map<std::string, CFTypeRef, std::less<>> attributes;  // retained
  std::map<std::string, ReadFailure, std::less<>> readFailures;
  std::map<std::string, SettableAnswer, std::less<>> settable;
  WriteBehaviour write;
};

}  // namespace addressbridge::macos::standin

struct StandInAXUIElement : Object {
  explicit StandInAXUIElement(std::shared_ptr<addressbridge::macos::standin::ElementData> element)
      : Object(addressbridge::macos::standin::elementKind, false), data(std::move(element)) {}
  void dropReferences() override { data.reset(); }
  std::shared_ptr<addressbridge::macos::standin::ElementData> data;
};

struct StandInAXObserver : Object {
  StandInAXObserver(pid_t application, AXObserverCallback function, CFRunLoopSourceRef ownSource)
      : Object(addressbridge::macos::standin::observerKind, false),
        pid(application),
        callback(function),
        source(ownSource) {}
  struct Registration {
    AXUIElementRef element;    // retained
    CFStringRef notification;  // retained
    void* refcon;
  };
  void dropReferences() override {
    for (const Registration& registration : registrations) {
      CFRelease(registration.element);
      CFRelease(registration.notification);
    }
    registrations.clear();
    CFRelease(source);
  }
  pid_t pid;
  AXObserverCallback callback;
  CFRunLoopSourceRef source;  // owned
  std::vector<Registration> registrations;
};

namespace addressbridge::macos::standin {
namespace {

// The constant objects, alive for the whole process.
StandInCFBoolean trueObject(true);
StandInCFBoolean falseObject(false);
StandInCFString defaultModeName(u"kCFRunLoopDefaultMode", true, true);
StandInCFString commonModesName(u"kCFRunLoopCommonModes", true, true);
StandInCFString promptOptionName(u"AXTrustedCheckOptionPrompt", true, true);
StandInCFRunLoop mainRunLoop;
StandInCGEventTapProxy tapProxy;
StandInDispatchMainQueue mainQueue;

struct QueuedNotification {
  StandInAXObserver* observer;  // not retained: a delivery to an observer that went is dropped
  std::shared_ptr<ElementData> element;
  std::vector<UniChar> notification;
  void* refcon;
};

struct System {
  // Every object made since the reset, freed or not, so that a use after
  // the last release is seen instead of reaching freed memory.
  std::vector<std::unique_ptr<Object>> objects;
  // Each handed-out pointer (as Core Foundation sees it) to its object.
  std::unordered_map<const void*, Object*> byAddress;
  std::vector<std::string> faults;
  bool resetting = false;

  std::deque<std::pair<void*, dispatch_function_t>> mainQueueTasks;
  std::vector<QueuedNotification> queuedNotifications;

  std::optional<std::pair<AXError, bool>> observerCreationFailure;
  std::optional<AXError> addNotificationFailure;
  std::optional<std::pair<AXError, bool>> removeNotificationFailure;
  bool listenAccess = true;
  int listenAccessRequests = 0;
  bool refuseTaps = false;
  bool trusted = true;
  TrustQuestion trustQuestion = TrustQuestion::none;
};

System& theSystem() {
  static auto* instance = new System();
  return *instance;
}

void fault(std::string message) { theSystem().faults.push_back(std::move(message)); }

template <class T>
T* make(std::unique_ptr<T> object) {
  T* made = object.get();
  theSystem().byAddress[static_cast<const void*>(made)] = made;
  theSystem().objects.push_back(std::move(object));
  return made;
}

Object* constantAt(const void* address) {
  static const std::unordered_map<const void*, Object*> constants = {
      {&trueObject, &trueObject},
      {&falseObject, &falseObject},
      {&defaultModeName, &defaultModeName},
      {&commonModesName, &commonModesName},
      {&promptOptionName, &promptOptionName},
      {&mainRunLoop, &mainRunLoop},
  };
  auto found = constants.find(address);
  return found == constants.end() ? nullptr : found->second;
}

// The live object at `ref`, or null after recording why the call `function`
// cannot use it.
Object* live(const void* ref, const char* function) {
  if (!ref) {
    fault(std::string(function) + " given NULL");
    return nullptr;
  }
  if (Object* constant = constantAt(ref)) return constant;
  auto found = theSystem().byAddress.find(ref);
  if (found == theSystem().byAddress.end()) {
    fault(std::string(function) + " given a pointer that is no object");
    return nullptr;
  }
  if (found->second->count <= 0) {
    fault(std::string(function) + " given an object already released");
    return nullptr;
  }
  return found->second;
}

// The live object at `ref` of the kind `T`, or null after recording a fault.
template <class T>
T* as(const void* ref, CFTypeID kind, const char* function) {
  Object* object = live(ref, function);
  if (!object) return nullptr;
  if (object->typeId != kind) {
    fault(std::string(function) + " given an object of another kind");
    return nullptr;
  }
  return static_cast<T*>(object);
}

// Attribute and notification names are ASCII.
std::string nameOf(CFStringRef string) {
  std::string name;
  for (UniChar unit : string->units) name += unit < 0x80 ? static_cast<char>(unit) : '?';
  return name;
}
std::vector<UniChar> unitsOfName(std::string_view name) { return {name.begin(), name.end()}; }
std::vector<UniChar> unitsOfText(std::u16string_view text) { return {text.begin(), text.end()}; }

CFStringRef newString(std::vector<UniChar> units, bool storedAsUtf16) {
  return make(std::make_unique<StandInCFString>(std::move(units), storedAsUtf16));
}

bool inMainRunLoop(CFRunLoopSourceRef source) {
  return std::any_of(mainRunLoop.entries.begin(), mainRunLoop.entries.end(),
                     [&](const StandInCFRunLoop::Entry& entry) { return entry.source == source; });
}
bool portInMainRunLoop(CFMachPortRef port) {
  return std::any_of(mainRunLoop.entries.begin(), mainRunLoop.entries.end(),
                     [&](const StandInCFRunLoop::Entry& entry) { return entry.source->port == port; });
}

AXUIElementRef newElementRef(std::shared_ptr<ElementData> data) {
  return make(std::make_unique<StandInAXUIElement>(std::move(data)));
}

std::vector<StandInCFMachPort*> liveTaps() {
  std::vector<StandInCFMachPort*> taps;
  for (const auto& object : theSystem().objects) {
    if (object->typeId == machPortKind && object->count > 0) {
      taps.push_back(static_cast<StandInCFMachPort*>(object.get()));
    }
  }
  return taps;
}

}  // namespace

ElementData::~ElementData() {
  if (theSystem().resetting) return;
  for (const auto& [name, value] : attributes) CFRelease(value);
  for (const auto& [name, failure] : readFailures) {
    if (failure.leftBehind) CFRelease(failure.leftBehind);
  }
}

void reset() {
  drainMainQueue();
  System& s = theSystem();
  mainRunLoop.entries.clear();
  s.queuedNotifications.clear();
  s.resetting = true;
  s.objects.clear();
  s.resetting = false;
  s = System();
}

long liveObjects() {
  return static_cast<long>(std::count_if(theSystem().objects.begin(), theSystem().objects.end(),
                                         [](const std::unique_ptr<Object>& object) { return object->count > 0; }));
}

const std::vector<std::string>& faults() { return theSystem().faults; }

CFStringRef makeString(std::u16string_view units, bool storedAsUtf16) {
  return newString(unitsOfText(units), storedAsUtf16);
}

CFArrayRef makeArray(const std::vector<CFTypeRef>& items) {
  for (CFTypeRef item : items) {
    if (item) CFRetain(item);
  }
  return make(std::make_unique<StandInCFArray>(items));
}

CFTypeRef makeNumber() { return make(std::make_unique<Object>(numberKind, false)); }

CFBooleanRef booleanObject(bool value) { return value ? &trueObject : &falseObject; }

std::u16string unitsOf(CFStringRef string) {
  const auto* object = as<const StandInCFString>(string, stringKind, "unitsOf");
  return object ? std::u16string(object->units.begin(), object->units.end()) : std::u16string();
}

AXUIElementRef makeElement(pid_t pid) { return newElementRef(std::make_shared<ElementData>(pid)); }

AXUIElementRef sameElement(AXUIElementRef element) {
  const auto* object = as<const StandInAXUIElement>(element, elementKind, "sameElement");
  return object ? newElementRef(object->data) : nullptr;
}

void setAttribute(AXUIElementRef element, std::string_view name, CFTypeRef value) {
  const auto* object = as<const StandInAXUIElement>(element, elementKind, "setAttribute");
  if (!object) return;
  auto& attributes = object->data->attributes;
  if (value) CFRetain(value);
  if (auto found = attributes.find(name); found != attributes.end()) {
    CFRelease(found->second);
    attributes.erase(found);
  }
  if (value) attributes.emplace(std::string(name), value);
}

CFTypeRef attribute(AXUIElementRef element, std::string_view name) {
  const auto* object = as<const StandInAXUIElement>(element, elementKind, "attribute");
  if (!object) return nullptr;
  auto found = object->data->attributes.find(name);
  return found == object->data->attributes.end() ? nullptr : found->second;
}

void failReads(AXUIElementRef element, std::string_view name, AXError error, CFTypeRef leftBehind) {
  const auto* object = as<const StandInAXUIElement>(element, elementKind, "failReads");
  if (!object) return;
  if (leftBehind) CFRetain(leftBehind);
  object->data->readFailures.insert_or_assign(std::string(name), ReadFailure{error, leftBehind});
}

void setSettable(AXUIElementRef element, std::string_view name, AXError answer, bool settable) {
  const auto* object = as<const StandInAXUIElement>(element, elementKind, "setSettable");
  if (object) object->data->settable.insert_or_assign(std::string(name), SettableAnswer{answer, settable});
}

void setWriteBehaviour(AXUIElementRef element, const WriteBehaviour& behaviour) {
  const auto* object = as<const StandInAXUIElement>(element, elementKind, "setWriteBehaviour");
  if (object) object->data->write = behaviour;
}

void destroyElement(AXUIElementRef element) {
  const auto* object = as<const StandInAXUIElement>(element, elementKind, "destroyElement");
  if (object) object->data->gone = true;
}

void failNextObserverCreation(AXError error, bool leavesObserver) {
  theSystem().observerCreationFailure = std::make_pair(error, leavesObserver);
}
void failNextAddNotification(AXError error) { theSystem().addNotificationFailure = error; }
void failNextRemoveNotification(AXError error, bool dropsRegistration) {
  theSystem().removeNotificationFailure = std::make_pair(error, dropsRegistration);
}

std::size_t registrationCount(pid_t pid) {
  std::size_t count = 0;
  for (const auto& object : theSystem().objects) {
    if (object->typeId != observerKind || object->count <= 0) continue;
    const auto& observer = static_cast<const StandInAXObserver&>(*object);
    if (observer.pid == pid) count += observer.registrations.size();
  }
  return count;
}

void queueNotification(pid_t pid, AXUIElementRef element, std::string_view notification) {
  const auto* posted = as<const StandInAXUIElement>(element, elementKind, "queueNotification");
  if (!posted) return;
  const std::vector<UniChar> name = unitsOfName(notification);
  for (const auto& object : theSystem().objects) {
    if (object->typeId != observerKind || object->count <= 0) continue;
    auto* observer = static_cast<StandInAXObserver*>(object.get());
    if (observer->pid != pid || !inMainRunLoop(observer->source)) continue;
    for (const auto& registration : observer->registrations) {
      if (registration.element->data == posted->data && registration.notification->units == name) {
        theSystem().queuedNotifications.push_back({observer, posted->data, name, registration.refcon});
      }
    }
  }
}

std::size_t deliverQueued() {
  std::vector<QueuedNotification> queued = std::exchange(theSystem().queuedNotifications, {});
  std::size_t delivered = 0;
  for (const QueuedNotification& notification : queued) {
    StandInAXObserver* observer = notification.observer;
    if (observer->count <= 0 || !inMainRunLoop(observer->source)) continue;
    // The system's own objects for the call, released once it returns.
    AXUIElementRef element = newElementRef(notification.element);
    CFStringRef name = newString(notification.notification, true);
    observer->callback(observer, element, name, notification.refcon);
    ++delivered;
    CFRelease(element);
    CFRelease(name);
    // The system goes on using the observer once its callback has returned.
    if (observer->count <= 0) fault("an observer was released for good inside its own callback");
  }
  return delivered;
}

std::size_t post(pid_t pid, AXUIElementRef element, std::string_view notification) {
  queueNotification(pid, element, notification);
  return deliverQueued();
}

void setListenAccess(bool granted) { theSystem().listenAccess = granted; }
int listenAccessRequests() { return theSystem().listenAccessRequests; }
void refuseEventTaps(bool refuse) { theSystem().refuseTaps = refuse; }

KeyDelivery pressKey(std::int64_t keycode, bool autorepeat) {
  KeyDelivery delivery;
  for (StandInCFMachPort* tap : liveTaps()) {
    // An earlier tap's callback may have stopped this one.
    if (tap->count <= 0 || !tap->valid || !tap->enabled || !portInMainRunLoop(tap)) continue;
    if ((tap->eventsOfInterest & (CGEventMask{1} << kCGEventKeyDown)) == 0) continue;
    CGEventRef event = make(std::make_unique<StandInCGEvent>(keycode, autorepeat));
    const CGEventRef returned = tap->callback(&tapProxy, kCGEventKeyDown, event, tap->userInfo);
    ++delivery.reached;
    if (returned == event) ++delivery.passedOn;
    CFRelease(event);
    if (tap->count <= 0) fault("an event tap was released for good inside its own callback");
  }
  return delivery;
}

int disableEventTaps(CGEventType notice) {
  int told = 0;
  for (StandInCFMachPort* tap : liveTaps()) {
    if (tap->count <= 0 || !tap->valid || !portInMainRunLoop(tap)) continue;
    tap->enabled = false;
    tap->callback(&tapProxy, notice, nullptr, tap->userInfo);
    ++told;
    if (tap->count <= 0) fault("an event tap was released for good inside its own callback");
  }
  return told;
}

std::size_t mainRunLoopSourceCount() { return mainRunLoop.entries.size(); }

std::size_t drainMainQueue() {
  std::size_t ran = 0;
  auto& tasks = theSystem().mainQueueTasks;
  while (!tasks.empty()) {
    const auto [context, work] = tasks.front();
    tasks.pop_front();
    work(context);
    ++ran;
  }
  return ran;
}

void setTrusted(bool trusted) { theSystem().trusted = trusted; }
TrustQuestion lastTrustQuestion() { return theSystem().trustQuestion; }

}  // namespace addressbridge::macos::standin

// The functions of include/, as the system would answer them.

using addressbridge::macos::standin::as;
using addressbridge::macos::standin::fault;
using addressbridge::macos::standin::live;
using addressbridge::macos::standin::make;
using addressbridge::macos::standin::theSystem;
namespace standin = addressbridge::macos::standin;

namespace {

// The registration of (element, notification) in `observer`, or its end.
std::vector<StandInAXObserver::Registration>::iterator registrationOf(StandInAXObserver& observer,
                                                                      AXUIElementRef element,
                                                                      CFStringRef notification) {
  return std::find_if(observer.registrations.begin(), observer.registrations.end(),
                      [&](const StandInAXObserver::Registration& registration) {
                        return CFEqual(registration.element, element) &&
                               CFEqual(registration.notification, notification);
                      });
}

void dropRegistration(StandInAXObserver& observer, std::vector<StandInAXObserver::Registration>::iterator at) {
  const StandInAXObserver::Registration registration = *at;
  observer.registrations.erase(at);
  CFRelease(registration.element);
  CFRelease(registration.notification);
}

}  // namespace

extern "C" {

const CFAllocatorRef kCFAllocatorDefault = nullptr;  // the default allocator is spelled NULL
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks{};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks{};
const CFBooleanRef kCFBooleanTrue = &standin::trueObject;
const CFRunLoopMode kCFRunLoopDefaultMode = &standin::defaultModeName;
const CFRunLoopMode kCFRunLoopCommonModes = &standin::commonModesName;
CFStringRef kAXTrustedCheckOptionPrompt = &standin::promptOptionName;

CFTypeRef CFRetain(CFTypeRef object) {
  if (Object* held = live(object, "CFRetain"); held && !held->constant) ++held->count;
  return object;
}

void CFRelease(CFTypeRef object) {
  if (!object) {
    fault("CFRelease given NULL");
    return;
  }
  if (standin::constantAt(object)) return;  // constants are never freed
  auto found = theSystem().byAddress.find(object);
  if (found == theSystem().byAddress.end()) {
    fault("CFRelease given a pointer that is no object");
  } else if (found->second->count <= 0) {
    fault("CFRelease of an object already released for good");
  } else if (--found->second->count == 0) {
    found->second->dropReferences();
  }
}

Boolean CFEqual(CFTypeRef first, CFTypeRef second) {
  Object* a = live(first, "CFEqual");
  Object* b = live(second, "CFEqual");
  if (!a || !b) return false;
  if (a == b) return true;
  if (a->typeId != b->typeId) return false;
  if (a->typeId == standin::stringKind) {
    return static_cast<StandInCFString*>(a)->units == static_cast<StandInCFString*>(b)->units;
  }
  if (a->typeId == standin::elementKind) {
    return static_cast<StandInAXUIElement*>(a)->data == static_cast<StandInAXUIElement*>(b)->data;
  }
  return false;
}

CFTypeID CFGetTypeID(CFTypeRef object) {
  Object* held = live(object, "CFGetTypeID");
  return held ? held->typeId : 0;
}

CFTypeID CFStringGetTypeID() { return standin::stringKind; }

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef /*allocator*/, const UniChar* characters, CFIndex count) {
  if (count < 0 || (count > 0 && !characters)) {
    fault("CFStringCreateWithCharacters given no characters or a negative count");
    return nullptr;
  }
  return standin::newString(std::vector<UniChar>(characters, characters + count), true);
}

CFIndex CFStringGetLength(CFStringRef string) {
  const auto* held = as<const StandInCFString>(string, standin::stringKind, "CFStringGetLength");
  return held ? static_cast<CFIndex>(held->units.size()) : 0;
}

const UniChar* CFStringGetCharactersPtr(CFStringRef string) {
  const auto* held = as<const StandInCFString>(string, standin::stringKind, "CFStringGetCharactersPtr");
  if (!held || !held->storedAsUtf16) return nullptr;
  return held->units.data();
}

void CFStringGetCharacters(CFStringRef string, CFRange range, UniChar* buffer) {
  const auto* held = as<const StandInCFString>(string, standin::stringKind, "CFStringGetCharacters");
  if (!held) return;
  const auto size = static_cast<CFIndex>(held->units.size());
  if (range.location < 0 || range.length < 0 || range.location + range.length > size || !buffer) {
    fault("CFStringGetCharacters given a range outside the string or no buffer");
    return;
  }
  std::copy_n(held->units.begin() + range.location, range.length, buffer);
}

CFTypeID CFBooleanGetTypeID() { return standin::booleanKind; }

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
  const auto* held = as<const StandInCFBoolean>(boolean, standin::booleanKind, "CFBooleanGetValue");
  return held && held->value ? 1 : 0;
}

CFTypeID CFArrayGetTypeID() { return standin::arrayKind; }

CFIndex CFArrayGetCount(CFArrayRef array) {
  const auto* held = as<const StandInCFArray>(array, standin::arrayKind, "CFArrayGetCount");
  return held ? static_cast<CFIndex>(held->items.size()) : 0;
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
  const auto* held = as<const StandInCFArray>(array, standin::arrayKind, "CFArrayGetValueAtIndex");
  if (!held) return nullptr;
  if (index < 0 || index >= static_cast<CFIndex>(held->items.size())) {
    fault("CFArrayGetValueAtIndex given an index outside the array");
    return nullptr;
  }
  return held->items[static_cast<std::size_t>(index)];
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef /*allocator*/, const void** keys, const void** values, CFIndex count,
                                   const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks) {
  auto dictionary = std::make_unique<StandInCFDictionary>();
  dictionary->retains =
      keyCallBacks == &kCFTypeDictionaryKeyCallBacks && valueCallBacks == &kCFTypeDictionaryValueCallBacks;
  for (CFIndex i = 0; i < count; ++i) {
    if (dictionary->retains) {
      CFRetain(keys[i]);
      CFRetain(values[i]);
    }
    dictionary->entries.emplace_back(keys[i], values[i]);
  }
  return make(std::move(dictionary));
}

CFRunLoopRef CFRunLoopGetMain() { return &standin::mainRunLoop; }

// Nothing here waits for the outside world: running the loop runs the main
// queue until it is empty.
void CFRunLoopRun() { standin::drainMainQueue(); }

void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode) {
  const auto* name = as<const StandInCFString>(mode, standin::stringKind, "CFRunLoopAddSource");
  auto* held = as<StandInCFRunLoopSource>(source, standin::runLoopSourceKind, "CFRunLoopAddSource");
  if (loop != &standin::mainRunLoop || !name || !held) return;
  if (held->port && !held->port->valid) return;  // an invalidated source is not added
  for (const auto& entry : loop->entries) {
    if (entry.source == source && entry.mode == name->units) return;  // already there
  }
  CFRetain(source);
  loop->entries.push_back({source, name->units});
}

void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode) {
  const auto* name = as<const StandInCFString>(mode, standin::stringKind, "CFRunLoopRemoveSource");
  if (loop != &standin::mainRunLoop || !name ||
      !as<StandInCFRunLoopSource>(source, standin::runLoopSourceKind, "CFRunLoopRemoveSource"))
    return;
  auto& entries = loop->entries;
  auto found = std::find_if(entries.begin(), entries.end(), [&](const StandInCFRunLoop::Entry& entry) {
    return entry.source == source && entry.mode == name->units;
  });
  if (found == entries.end()) return;
  entries.erase(found);
  CFRelease(source);
}

CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef /*allocator*/, CFMachPortRef port, CFIndex /*order*/) {
  auto* held = as<StandInCFMachPort>(port, standin::machPortKind, "CFMachPortCreateRunLoopSource");
  if (!held || !held->valid) return nullptr;
  CFRetain(port);
  return make(std::make_unique<StandInCFRunLoopSource>(port));
}

void CFMachPortInvalidate(CFMachPortRef port) {
  auto* held = as<StandInCFMachPort>(port, standin::machPortKind, "CFMachPortInvalidate");
  if (!held || !held->valid) return;
  held->valid = false;
  // Its sources leave every run loop.
  std::vector<CFRunLoopSourceRef> leaving;
  auto& entries = standin::mainRunLoop.entries;
  for (auto entry = entries.begin(); entry != entries.end();) {
    if (entry->source->port == port) {
      leaving.push_back(entry->source);
      entry = entries.erase(entry);
    } else {
      ++entry;
    }
  }
  for (CFRunLoopSourceRef source : leaving) CFRelease(source);
}

Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef options) {
  auto& question = theSystem().trustQuestion;
  question = standin::TrustQuestion::noOptions;
  if (options) {
    const auto* held = as<const StandInCFDictionary>(options, standin::dictionaryKind, "AXIsProcessTrustedWithOptions");
    if (!held) return false;
    for (const auto& [key, value] : held->entries) {
      if (CFEqual(key, kAXTrustedCheckOptionPrompt)) {
        question = value == kCFBooleanTrue ? standin::TrustQuestion::prompt : standin::TrustQuestion::noPrompt;
      }
    }
  }
  return theSystem().trusted ? 1 : 0;
}

CFTypeID AXUIElementGetTypeID() { return standin::elementKind; }

AXUIElementRef AXUIElementCreateSystemWide() {
  return standin::newElementRef(std::make_shared<standin::ElementData>(0));
}

AXUIElementRef AXUIElementCreateApplication(pid_t pid) { return standin::makeElement(pid); }

AXError AXUIElementSetMessagingTimeout(AXUIElementRef element, float timeoutInSeconds) {
  const auto* held = as<const StandInAXUIElement>(element, standin::elementKind, "AXUIElementSetMessagingTimeout");
  return held && timeoutInSeconds >= 0 ? kAXErrorSuccess : kAXErrorIllegalArgument;
}

AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute, CFTypeRef* value) {
  const auto* held = as<const StandInAXUIElement>(element, standin::elementKind, "AXUIElementCopyAttributeValue");
  const auto* name = as<const StandInCFString>(attribute, standin::stringKind, "AXUIElementCopyAttributeValue");
  if (!held || !name || !value) return kAXErrorIllegalArgument;
  const standin::ElementData& data = *held->data;
  if (data.gone) return kAXErrorInvalidUIElement;
  const std::string key = standin::nameOf(name);
  if (auto failure = data.readFailures.find(key); failure != data.readFailures.end()) {
    if (failure->second.leftBehind) *value = CFRetain(failure->second.leftBehind);
    return failure->second.error;
  }
  auto found = data.attributes.find(key);
  if (found == data.attributes.end()) return kAXErrorAttributeUnsupported;
  *value = CFRetain(found->second);
  return kAXErrorSuccess;
}

AXError AXUIElementIsAttributeSettable(AXUIElementRef element, CFStringRef attribute, Boolean* settable) {
  const auto* held = as<const StandInAXUIElement>(element, standin::elementKind, "AXUIElementIsAttributeSettable");
  const auto* name = as<const StandInCFString>(attribute, standin::stringKind, "AXUIElementIsAttributeSettable");
  if (!held || !name || !settable) return kAXErrorIllegalArgument;
  if (held->data->gone) return kAXErrorInvalidUIElement;
  auto found = held->data->settable.find(standin::nameOf(name));
  if (found == held->data->settable.end()) {
    *settable = 0;
    return kAXErrorSuccess;
  }
  *settable = found->second.answer != kAXErrorSuccess || found->second.settable ? 1 : 0;
  return found->second.answer;
}

AXError AXUIElementSetAttributeValue(AXUIElementRef element, CFStringRef attribute, CFTypeRef value) {
  const auto* held = as<const StandInAXUIElement>(element, standin::elementKind, "AXUIElementSetAttributeValue");
  const auto* name = as<const StandInCFString>(attribute, standin::stringKind, "AXUIElementSetAttributeValue");
  if (!held || !name || !live(value, "AXUIElementSetAttributeValue")) return kAXErrorIllegalArgument;
  if (held->data->gone) return kAXErrorInvalidUIElement;
  const addressbridge::macos::standin::WriteBehaviour behaviour = held->data->write;
  if (behaviour.takes) {
    CFTypeRef shown = behaviour.shows.empty() ? CFRetain(value) : standin::makeString(behaviour.shows);
    standin::setAttribute(element, standin::nameOf(name), shown);
    CFRelease(shown);
  }
  return behaviour.answer;
}

AXError AXObserverCreate(pid_t application, AXObserverCallback callback, AXObserverRef* observer) {
  if (!callback || !observer) return kAXErrorIllegalArgument;
  const auto failure = std::exchange(theSystem().observerCreationFailure, std::nullopt);
  if (failure && !failure->second) return failure->first;
  CFRunLoopSourceRef source = make(std::make_unique<StandInCFRunLoopSource>(nullptr));
  *observer = make(std::make_unique<StandInAXObserver>(application, callback, source));
  return failure ? failure->first : kAXErrorSuccess;
}

AXError AXObserverAddNotification(AXObserverRef observer, AXUIElementRef element, CFStringRef notification,
                                  void* refcon) {
  auto* held = as<StandInAXObserver>(observer, standin::observerKind, "AXObserverAddNotification");
  const auto* target = as<const StandInAXUIElement>(element, standin::elementKind, "AXObserverAddNotification");
  if (!held || !target || !as<const StandInCFString>(notification, standin::stringKind, "AXObserverAddNotification")) {
    return kAXErrorIllegalArgument;
  }
  if (auto failure = std::exchange(theSystem().addNotificationFailure, std::nullopt)) return *failure;
  if (target->data->gone) return kAXErrorInvalidUIElement;
  if (registrationOf(*held, element, notification) != held->registrations.end()) {
    return kAXErrorNotificationAlreadyRegistered;
  }
  CFRetain(element);
  CFRetain(notification);
  held->registrations.push_back({element, notification, refcon});
  return kAXErrorSuccess;
}

AXError AXObserverRemoveNotification(AXObserverRef observer, AXUIElementRef element, CFStringRef notification) {
  auto* held = as<StandInAXObserver>(observer, standin::observerKind, "AXObserverRemoveNotification");
  const auto* target = as<const StandInAXUIElement>(element, standin::elementKind, "AXObserverRemoveNotification");
  if (!held || !target ||
      !as<const StandInCFString>(notification, standin::stringKind, "AXObserverRemoveNotification")) {
    return kAXErrorIllegalArgument;
  }
  auto found = registrationOf(*held, element, notification);
  if (auto failure = std::exchange(theSystem().removeNotificationFailure, std::nullopt)) {
    if (failure->second && found != held->registrations.end()) dropRegistration(*held, found);
    return failure->first;
  }
  if (target->data->gone) {
    if (found != held->registrations.end()) dropRegistration(*held, found);
    return kAXErrorInvalidUIElement;
  }
  if (found == held->registrations.end()) return kAXErrorNotificationNotRegistered;
  dropRegistration(*held, found);
  return kAXErrorSuccess;
}

CFRunLoopSourceRef AXObserverGetRunLoopSource(AXObserverRef observer) {
  auto* held = as<StandInAXObserver>(observer, standin::observerKind, "AXObserverGetRunLoopSource");
  return held ? held->source : nullptr;
}

CFMachPortRef CGEventTapCreate(CGEventTapLocation /*location*/, CGEventTapPlacement /*placement*/,
                               CGEventTapOptions /*options*/, CGEventMask eventsOfInterest, CGEventTapCallBack callback,
                               void* userInfo) {
  if (theSystem().refuseTaps || !callback) return nullptr;
  return make(std::make_unique<StandInCFMachPort>(callback, userInfo, eventsOfInterest));
}

void CGEventTapEnable(CFMachPortRef tap, bool enable) {
  auto* held = as<StandInCFMachPort>(tap, standin::machPortKind, "CGEventTapEnable");
  if (held && held->valid) held->enabled = enable;
}

std::int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field) {
  if (!event) return 0;
  const auto* held = as<const StandInCGEvent>(event, standin::eventKind, "CGEventGetIntegerValueField");
  if (!held) return 0;
  switch (field) {
    case kCGKeyboardEventAutorepeat:
      return held->autorepeat ? 1 : 0;
    case kCGKeyboardEventKeycode:
      return held->keycode;
  }
  return 0;
}

bool CGPreflightListenEventAccess() { return theSystem().listenAccess; }

bool CGRequestListenEventAccess() {
  ++theSystem().listenAccessRequests;
  return theSystem().listenAccess;
}

dispatch_queue_main_t dispatch_get_main_queue() { return &standin::mainQueue; }

void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work) {
  if (queue != &standin::mainQueue || !work) {
    fault("dispatch_async_f given another queue than the main one, or no function");
    return;
  }
  theSystem().mainQueueTasks.emplace_back(context, work);
}

}  // extern "C"
