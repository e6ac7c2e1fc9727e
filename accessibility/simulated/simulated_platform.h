// An in-memory accessibility platform: a tree of elements with any attribute
// values, scripted focus, value and key events, and failures to inject.
// Everything the bridge can meet on a real platform can be set up here.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "accessibility/platform.h"

namespace addressbridge::simulated {

// An attribute value as the tree stores it; turned into a fresh platform
// value on every read.
struct ElementRefSpec {
  std::string id;
};
struct OtherSpec {};  // a number or any other kind the bridge does not use
using ValueSpec = std::variant<std::string, bool, OtherSpec, ElementRefSpec, std::vector<ElementRefSpec>,
                               std::vector<std::variant<ElementRefSpec, std::string>>>;

// A read that fails with `code`, perhaps leaving a value behind.
struct ReadFailure {
  AXError code = axErrorFailure;
  bool leavesValue = false;
};

// The port operations that a fault can be injected into.
enum class Operation {
  isProcessTrusted,
  createApplication,
  copyAttributeValue,
  isAttributeSettable,
  setAttributeValue,
  createObserver,
  addNotification,
  removeNotification,
  observerRunLoopSource,
  createEventTap,
  createEventTapRunLoopSource,
};
inline constexpr std::size_t operationCount = static_cast<std::size_t>(Operation::createEventTapRunLoopSource) + 1;

std::string_view nameOf(Operation operation);
std::optional<Operation> operationNamed(std::string_view name);

// One call of a port operation made to fail, whatever the tree says.
struct InjectedFault {
  enum class Kind {
    error,        // the call answers `code` and hands out nothing
    leavesValue,  // it answers `code` and still hands out something
    wrongKind,    // it answers success with an attribute value of a kind the bridge does not use
    absent,       // it answers success and hands out nothing
  };
  Operation operation = Operation::copyAttributeValue;
  int call = 1;  // which call of the operation fails, counting from 1
  Kind kind = Kind::error;
  AXError code = axErrorFailure;  // ignored by the calls that answer no result code
};

std::string_view nameOf(InjectedFault::Kind kind);

// Why `kind` cannot apply to `operation` (leaving a value behind needs a
// call that answers a code and hands out something, a value of the wrong
// kind needs an attribute read), or "" when it can.
std::string_view whyNotApplicable(Operation operation, InjectedFault::Kind kind);

// What a fault makes of the call it fires on: the one meaning of each kind,
// the same for every operation. A call that answers a result code answers
// `result`; a call that hands out a handle or value hands out `handsOut`; a
// call that hands out nothing also changes nothing.
struct FaultEffect {
  enum class HandsOut {
    nothing,    // no handle, the output left as it was; the trust check answers "not trusted"
    standIn,    // a value or handle all the same: the string "left behind", `true`, a working observer
    otherKind,  // an attribute value of a kind the bridge does not use
  };
  AXError result = axErrorSuccess;
  HandsOut handsOut = HandsOut::nothing;
};

FaultEffect effectOf(const InjectedFault& fault);

struct ElementData {
  std::map<std::string, ValueSpec, std::less<>> attributes;
  std::map<std::string, ReadFailure, std::less<>> readFailures;
  bool settable = false;
  AXError settableResult = axErrorSuccess;
  AXError setResult = axErrorSuccess;
  int setDelayMilliseconds = 0;
  // What the field shows after a write answered with success, when that is
  // not the text written (an application that reformats or ignores it).
  std::optional<std::string> holdsAfterSet;
  // A write answered with a failure that the field still carries out (an
  // application that answers after the caller stopped waiting).
  bool failedSetApplies = false;
  // How long each read of one of its attributes takes, in milliseconds.
  int readDelayMilliseconds = 0;
  // Registration results to force, by notification name.
  std::map<std::string, AXError, std::less<>> notificationResults;
};

class SimulatedElement final : public Element {
 public:
  SimulatedElement(std::string id, HandleCounter* counter) : Element(counter), id_(std::move(id)) {}
  const std::string& id() const noexcept { return id_; }

 private:
  std::string id_;
};

class SimulatedSource final : public RunLoopSource {
 public:
  explicit SimulatedSource(HandleCounter* counter) : RunLoopSource(counter) {}
  bool onRunLoop = false;
  RunLoopMode mode = RunLoopMode::defaultMode;
};

struct Registration {
  std::string elementId;
  std::string notification;
  void* context = nullptr;
};

class SimulatedPlatform;

// Observers and taps belong to whoever created them, as on a real platform:
// once the last reference goes, the platform forgets them.
class SimulatedObserver final : public Observer {
 public:
  SimulatedObserver(SimulatedPlatform& platform, std::int32_t observedPid, ObserverCallback onNotification,
                    HandleCounter* counter)
      : Observer(counter),
        owner(platform),
        pid(observedPid),
        callback(onNotification),
        source(makeRef<SimulatedSource>(counter)) {}
  ~SimulatedObserver() override;
  SimulatedPlatform& owner;
  std::int32_t pid;
  ObserverCallback callback;
  std::vector<Registration> registrations;
  Ref<SimulatedSource> source;
};

class SimulatedTap final : public EventTap {
 public:
  SimulatedTap(SimulatedPlatform& platform, const EventTapSpec& tapSpec, HandleCounter* counter)
      : EventTap(counter), owner(platform), spec(tapSpec) {}
  ~SimulatedTap() override;
  SimulatedPlatform& owner;
  EventTapSpec spec;
  bool enabled = false;
  int enableCalls = 0;
  Ref<SimulatedSource> source;
};

class SimulatedKeyEvent final : public KeyEvent {
 public:
  SimulatedKeyEvent(std::int64_t code, std::int64_t repeat, HandleCounter* counter)
      : KeyEvent(counter), keyCode(code), autorepeat(repeat) {}
  std::int64_t keyCode;
  std::int64_t autorepeat;
};

class SimulatedPlatform final : public Platform {
 public:
  SimulatedPlatform() = default;
  SimulatedPlatform(const SimulatedPlatform&) = delete;
  SimulatedPlatform& operator=(const SimulatedPlatform&) = delete;
  ~SimulatedPlatform() override = default;

  // --- setting up ---
  void setTrusted(bool trusted) { trusted_ = trusted; }
  // Registers an application element `id` for `pid`.
  void addApplication(std::int32_t pid, const std::string& id);
  ElementData& element(const std::string& id);  // creates it when missing
  void setAttribute(const std::string& id, const std::string& attribute, ValueSpec value);
  void removeAttribute(const std::string& id, const std::string& attribute);
  // Makes `childIds` the element's "AXChildren" and the element their
  // "AXParent" (unless a child has an explicit one).
  void setChildren(const std::string& id, const std::vector<std::string>& childIds);
  void failRead(const std::string& id, const std::string& attribute, ReadFailure failure);
  void setObserverCreation(AXError result, bool deliversObserver = true);
  void refuseEventTap(bool refused) { refuseEventTap_ = refused; }
  void refuseEventTapSource(bool refused) { refuseEventTapSource_ = refused; }
  // Confirms every write by reading the field back, as the macOS adapter does.
  void confirmWrites(bool confirm) { confirmWrites_ = confirm; }
  // Makes one call of an operation fail (effectOf says how). Each fault that
  // fires is said on standard error ("injected fault: OPERATION call N"), so
  // that a test can tell a fault that fired from one whose call never came;
  // so is the end of the scenario's events ("scenario played"). False, with
  // the reason in `error`, for a fault that cannot apply to its operation.
  [[nodiscard]] bool injectFault(const InjectedFault& fault, std::string& error);

  // --- scripted events; each posts what a real platform would ---
  // Moves focus inside the application of `pid` (an empty id: nothing focused).
  void focus(std::int32_t pid, const std::string& elementId);
  // Changes the element's text, as typing would.
  void changeValue(const std::string& id, const std::string& text);
  void setFrontmost(std::int32_t pid, bool frontmost);
  // What became of a key or notice sent to the tap: not delivered (no tap,
  // disabled, not interested in key-downs, or its source not on the run
  // loop), passed on unchanged by the callback, or replaced by it.
  enum class Delivery { notDelivered, passedOn, changed };
  // A key-down through the keyboard tap, delivered when a tap is installed,
  // enabled, interested in key-downs and on the run loop.
  Delivery pressKey(std::int64_t keyCode, bool autorepeat);
  // The platform disables the tap and tells its callback.
  Delivery disableEventTap(EventType notice);
  // Delivers a notification to whoever registered for it, directly.
  void postNotification(const std::string& elementId, std::string_view notification);

  // --- observing ---
  // A new handle to the element `id`, as the platform would hand it out.
  Ref<Element> handle(const std::string& id) { return makeElement(id); }
  static const std::string& idOf(const Element& element) { return static_cast<const SimulatedElement&>(element).id(); }
  HandleCounter& handles() noexcept { return handles_; }
  long liveHandles() const noexcept { return handles_.live.load(); }
  std::optional<bool> lastTrustPrompt() const { return lastTrustPrompt_; }
  int trustChecks() const noexcept { return trustChecks_; }
  std::string textOf(const std::string& id);
  bool isRegistered(const std::string& elementId, std::string_view notification) const;
  std::size_t registrationCount() const;
  struct TapState {
    bool exists = false;
    bool enabled = false;
    bool onRunLoop = false;
    RunLoopMode mode = RunLoopMode::defaultMode;
    EventTapSpec spec;
    int enableCalls = 0;
  };
  TapState tapState() const;
  bool observerOnRunLoop() const;
  std::optional<RunLoopMode> observerRunLoopMode() const;
  int setCalls() const noexcept { return setCalls_; }
  int reads() const noexcept { return reads_; }
  int readsOf(std::string_view attribute) const;

  // What runs at each wait of the core for a tree (the application
  // rebuilding it meanwhile); it answers for the wait (false: the process is
  // to end). A wait takes no time here.
  void onWaitForTree(std::function<bool()> change) { onWaitForTree_ = std::move(change); }
  int treeWaits() const noexcept { return treeWaits_; }
  std::chrono::milliseconds waitedForTrees() const noexcept { return waitedForTrees_; }

  // Runs queued main-thread tasks until none is left; returns how many ran.
  int runPending();
  // Tasks queued to run when the main run loop starts (the scenario's events).
  void queueOnStart(std::function<void()> task) { startTasks_.push_back(std::move(task)); }

  // --- the port ---
  bool isProcessTrusted(const TrustOptions& options) override;
  Ref<Element> createApplication(std::int32_t pid) override;
  AXError copyAttributeValue(const Element& element, std::string_view attribute, Ref<Value>& value) override;
  AXError isAttributeSettable(const Element& element, std::string_view attribute, bool& settable) override;
  bool isSameElement(const Element& a, const Element& b) override { return idOf(a) == idOf(b); }
  AXError setAttributeValue(const Element& element, std::string_view attribute, std::string_view text) override;
  AXError createObserver(std::int32_t pid, ObserverCallback callback, Ref<Observer>& observer) override;
  AXError addNotification(Observer& observer, const Element& element, std::string_view notification,
                          void* context) override;
  AXError removeNotification(Observer& observer, const Element& element, std::string_view notification) override;
  Ref<RunLoopSource> observerRunLoopSource(Observer& observer) override;
  Ref<EventTap> createEventTap(const EventTapSpec& spec) override;
  Ref<RunLoopSource> createEventTapRunLoopSource(EventTap& tap) override;
  void enableEventTap(EventTap& tap, bool enable) override;
  std::int64_t eventIntegerValueField(const KeyEvent& event, EventField field) override;
  void addRunLoopSource(RunLoopSource& source, RunLoopMode mode) override;
  void runMainLoop() override;
  void performOnMainThread(std::function<void()> task) override;
  bool waitForTree(std::int32_t pid, std::chrono::milliseconds duration) override;

 private:
  Ref<Value> makeValue(const ValueSpec& spec);
  Ref<Element> makeElement(const std::string& id);
  const std::string* applicationId(std::int32_t pid) const;
  void playStartTask(std::size_t index);
  void noteScenarioPlayed();
  void deliver(const std::string& registeredOn, std::string_view notification, const std::string& passedElement);
  // Counts a call of `operation`; what the fault due on it makes of the
  // call, if one is due. Every port operation asks here first. A call that
  // answers no code only ever meets faults that hand out nothing.
  std::optional<FaultEffect> faultFor(Operation operation);
  Ref<SimulatedObserver> newObserver(std::int32_t pid, ObserverCallback callback);

  HandleCounter handles_;
  bool trusted_ = true;
  std::optional<bool> lastTrustPrompt_;
  int trustChecks_ = 0;
  std::map<std::int32_t, std::string> applications_;
  std::map<std::string, ElementData, std::less<>> elements_;
  AXError observerResult_ = axErrorSuccess;
  bool observerDelivered_ = true;
  bool refuseEventTap_ = false;
  bool refuseEventTapSource_ = false;
  bool confirmWrites_ = false;
  int setCalls_ = 0;
  std::function<bool()> onWaitForTree_;
  int treeWaits_ = 0;
  std::chrono::milliseconds waitedForTrees_{0};
  int reads_ = 0;
  std::map<std::string, int, std::less<>> readsByAttribute_;
  std::vector<InjectedFault> faults_;
  std::array<int, operationCount> callsByOperation_{};

  // Handles the platform itself keeps, as a real platform keeps its objects
  // alive while they are registered.
  friend class SimulatedObserver;
  friend class SimulatedTap;
  Delivery callTap(EventType type, std::int64_t keyCode, std::int64_t autorepeat);
  std::vector<SimulatedObserver*> observers_;  // alive ones, not owned
  SimulatedTap* tap_ = nullptr;                // not owned

  std::mutex tasksMutex_;
  std::condition_variable tasksReady_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::function<void()>> startTasks_;
};

}  // namespace addressbridge::simulated
