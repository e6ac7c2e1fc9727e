#include "accessibility/simulated/simulated_platform.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

#include "accessibility/ax_names.h"
#include "accessibility/write_check.h"

namespace addressbridge::simulated {

SimulatedObserver::~SimulatedObserver() { std::erase(owner.observers_, this); }

SimulatedTap::~SimulatedTap() {
  if (owner.tap_ == this) owner.tap_ = nullptr;
}

// --- injected faults ---

namespace {

// What an operation gives back, which decides the kinds of fault it can take.
enum class Output { nothing, flag, handle, attributeValue };
struct OperationShape {
  Operation operation;
  std::string_view name;
  bool answersCode;  // returns a result code
  Output output;     // what it hands out besides
};

// In the order of Operation.
constexpr std::array<OperationShape, operationCount> shapes{{
    {Operation::isProcessTrusted, "isProcessTrusted", false, Output::flag},
    {Operation::createApplication, "createApplication", false, Output::handle},
    {Operation::copyAttributeValue, "copyAttributeValue", true, Output::attributeValue},
    {Operation::isAttributeSettable, "isAttributeSettable", true, Output::flag},
    {Operation::setAttributeValue, "setAttributeValue", true, Output::nothing},
    {Operation::createObserver, "createObserver", true, Output::handle},
    {Operation::addNotification, "addNotification", true, Output::nothing},
    {Operation::removeNotification, "removeNotification", true, Output::nothing},
    {Operation::observerRunLoopSource, "observerRunLoopSource", false, Output::handle},
    {Operation::createEventTap, "createEventTap", false, Output::handle},
    {Operation::createEventTapRunLoopSource, "createEventTapRunLoopSource", false, Output::handle},
}};

constexpr bool shapesInOrder() {
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (static_cast<std::size_t>(shapes[i].operation) != i) return false;
  }
  return true;
}
static_assert(shapesInOrder(), "one shape per operation, in the order of Operation");

const OperationShape& shapeOf(Operation operation) { return shapes.at(static_cast<std::size_t>(operation)); }

}  // namespace

std::string_view nameOf(Operation operation) { return shapeOf(operation).name; }

std::optional<Operation> operationNamed(std::string_view name) {
  for (const auto& shape : shapes) {
    if (shape.name == name) return shape.operation;
  }
  return std::nullopt;
}

std::string_view nameOf(InjectedFault::Kind kind) {
  switch (kind) {
    case InjectedFault::Kind::error:
      return "error";
    case InjectedFault::Kind::leavesValue:
      return "leavesValue";
    case InjectedFault::Kind::wrongKind:
      return "wrongKind";
    case InjectedFault::Kind::absent:
      return "absent";
  }
  return "?";
}

std::string_view whyNotApplicable(Operation operation, InjectedFault::Kind kind) {
  const OperationShape& shape = shapeOf(operation);
  switch (kind) {
    case InjectedFault::Kind::error:
    case InjectedFault::Kind::absent:
      return "";
    case InjectedFault::Kind::leavesValue:
      if (!shape.answersCode) return "it answers no result code";
      if (shape.output == Output::nothing) return "it hands out nothing";
      return "";
    case InjectedFault::Kind::wrongKind:
      return shape.output == Output::attributeValue ? "" : "it hands out no attribute value";
  }
  return "unknown kind";
}

FaultEffect effectOf(const InjectedFault& fault) {
  switch (fault.kind) {
    case InjectedFault::Kind::error:
      return {fault.code, FaultEffect::HandsOut::nothing};
    case InjectedFault::Kind::leavesValue:
      return {fault.code, FaultEffect::HandsOut::standIn};
    case InjectedFault::Kind::wrongKind:
      return {axErrorSuccess, FaultEffect::HandsOut::otherKind};
    case InjectedFault::Kind::absent:
      return {axErrorSuccess, FaultEffect::HandsOut::nothing};
  }
  return {fault.code, FaultEffect::HandsOut::nothing};
}

bool SimulatedPlatform::injectFault(const InjectedFault& fault, std::string& error) {
  std::string_view why = whyNotApplicable(fault.operation, fault.kind);
  if (!why.empty()) {
    error = "fault kind \"" + std::string(nameOf(fault.kind)) + "\" cannot apply to " +
            std::string(nameOf(fault.operation)) + ": " + std::string(why);
    return false;
  }
  faults_.push_back(fault);
  return true;
}

std::optional<FaultEffect> SimulatedPlatform::faultFor(Operation operation) {
  if (faults_.empty()) return std::nullopt;
  int call = ++callsByOperation_.at(static_cast<std::size_t>(operation));
  for (const auto& fault : faults_) {
    if (fault.operation == operation && fault.call == call) {
      std::fprintf(stderr, "injected fault: %s call %d\n", std::string(nameOf(operation)).c_str(), call);
      return effectOf(fault);
    }
  }
  return std::nullopt;
}

// --- setting up ---

void SimulatedPlatform::addApplication(std::int32_t pid, const std::string& id) {
  applications_[pid] = id;
  element(id);
}

ElementData& SimulatedPlatform::element(const std::string& id) { return elements_[id]; }

void SimulatedPlatform::setAttribute(const std::string& id, const std::string& attribute, ValueSpec value) {
  element(id).attributes[attribute] = std::move(value);
}

void SimulatedPlatform::removeAttribute(const std::string& id, const std::string& attribute) {
  element(id).attributes.erase(attribute);
}

void SimulatedPlatform::setChildren(const std::string& id, const std::vector<std::string>& childIds) {
  std::vector<ElementRefSpec> children;
  for (const auto& childId : childIds) {
    children.push_back({childId});
    auto& child = element(childId);
    if (!child.attributes.contains(ax::parent)) child.attributes[std::string(ax::parent)] = ElementRefSpec{id};
  }
  element(id).attributes[std::string(ax::children)] = std::move(children);
}

void SimulatedPlatform::failRead(const std::string& id, const std::string& attribute, ReadFailure failure) {
  element(id).readFailures[attribute] = failure;
}

void SimulatedPlatform::setObserverCreation(AXError result, bool deliversObserver) {
  observerResult_ = result;
  observerDelivered_ = deliversObserver;
}

const std::string* SimulatedPlatform::applicationId(std::int32_t pid) const {
  auto found = applications_.find(pid);
  return found == applications_.end() ? nullptr : &found->second;
}

// --- scripted events ---

void SimulatedPlatform::focus(std::int32_t pid, const std::string& elementId) {
  const std::string* app = applicationId(pid);
  if (!app) return;
  std::string appId = *app;
  if (elementId.empty()) {
    removeAttribute(appId, std::string(ax::focusedUIElement));
  } else {
    setAttribute(appId, std::string(ax::focusedUIElement), ElementRefSpec{elementId});
  }
  postNotification(appId, ax::focusedUIElementChanged);
}

void SimulatedPlatform::changeValue(const std::string& id, const std::string& text) {
  setAttribute(id, std::string(ax::value), text);
  postNotification(id, ax::valueChanged);
}

void SimulatedPlatform::setFrontmost(std::int32_t pid, bool frontmost) {
  if (const std::string* app = applicationId(pid)) setAttribute(*app, std::string(ax::frontmost), frontmost);
}

void SimulatedPlatform::postNotification(const std::string& elementId, std::string_view notification) {
  // A focus change names the newly focused element, a value change the
  // element whose value changed.
  std::string passed = elementId;
  if (notification == ax::focusedUIElementChanged) {
    auto& attributes = element(elementId).attributes;
    auto focused = attributes.find(ax::focusedUIElement);
    if (focused != attributes.end()) {
      if (auto* ref = std::get_if<ElementRefSpec>(&focused->second)) passed = ref->id;
    }
  }
  // Delivered later on the main run loop, as a real platform does.
  performOnMainThread(
      [this, elementId, name = std::string(notification), passed] { deliver(elementId, name, passed); });
}

void SimulatedPlatform::deliver(const std::string& registeredOn, std::string_view notification,
                                const std::string& passedElement) {
  // Copy first: a callback may register or unregister, or release observers.
  struct Call {
    Ref<SimulatedObserver> observer;
    void* context;
  };
  std::vector<Call> calls;
  for (SimulatedObserver* observer : observers_) {
    if (!observer->source->onRunLoop) continue;
    for (const auto& registration : observer->registrations) {
      if (registration.elementId == registeredOn && registration.notification == notification) {
        calls.push_back({Ref<SimulatedObserver>::retain(observer), registration.context});
      }
    }
  }
  for (auto& call : calls) {
    Ref<Element> element = makeElement(passedElement);
    call.observer->callback(*call.observer, *element, notification, call.context);
  }
}

SimulatedPlatform::Delivery SimulatedPlatform::callTap(EventType type, std::int64_t keyCode, std::int64_t autorepeat) {
  if (!tap_ || !tap_->source || !tap_->source->onRunLoop) return Delivery::notDelivered;
  Ref<SimulatedTap> tap = Ref<SimulatedTap>::retain(tap_);
  auto event = makeRef<SimulatedKeyEvent>(keyCode, autorepeat, &handles_);
  KeyEvent* passedOn = tap->spec.callback(nullptr, type, event.get(), tap->spec.userInfo);
  return passedOn == event.get() ? Delivery::passedOn : Delivery::changed;
}

SimulatedPlatform::Delivery SimulatedPlatform::pressKey(std::int64_t keyCode, bool autorepeat) {
  if (!tap_ || !tap_->enabled) return Delivery::notDelivered;
  if ((tap_->spec.eventsOfInterest & (std::uint64_t{1} << eventTypeKeyDown)) == 0) return Delivery::notDelivered;
  return callTap(eventTypeKeyDown, keyCode, autorepeat ? 1 : 0);
}

SimulatedPlatform::Delivery SimulatedPlatform::disableEventTap(EventType notice) {
  if (!tap_) return Delivery::notDelivered;
  tap_->enabled = false;
  return callTap(notice, 0, 0);
}

// --- observing ---

std::string SimulatedPlatform::textOf(const std::string& id) {
  auto& attributes = element(id).attributes;
  auto found = attributes.find(ax::value);
  if (found == attributes.end()) return {};
  auto* text = std::get_if<std::string>(&found->second);
  return text ? *text : std::string();
}

bool SimulatedPlatform::isRegistered(const std::string& elementId, std::string_view notification) const {
  for (const SimulatedObserver* observer : observers_) {
    for (const auto& registration : observer->registrations) {
      if (registration.elementId == elementId && registration.notification == notification) return true;
    }
  }
  return false;
}

std::size_t SimulatedPlatform::registrationCount() const {
  std::size_t count = 0;
  for (const SimulatedObserver* observer : observers_) count += observer->registrations.size();
  return count;
}

SimulatedPlatform::TapState SimulatedPlatform::tapState() const {
  TapState state;
  if (!tap_) return state;
  state.exists = true;
  state.enabled = tap_->enabled;
  state.spec = tap_->spec;
  state.enableCalls = tap_->enableCalls;
  if (tap_->source) {
    state.onRunLoop = tap_->source->onRunLoop;
    state.mode = tap_->source->mode;
  }
  return state;
}

bool SimulatedPlatform::observerOnRunLoop() const {
  return std::any_of(observers_.begin(), observers_.end(), [](auto* o) { return o->source->onRunLoop; });
}

std::optional<RunLoopMode> SimulatedPlatform::observerRunLoopMode() const {
  for (const SimulatedObserver* observer : observers_) {
    if (observer->source->onRunLoop) return observer->source->mode;
  }
  return std::nullopt;
}

int SimulatedPlatform::readsOf(std::string_view attribute) const {
  auto found = readsByAttribute_.find(attribute);
  return found == readsByAttribute_.end() ? 0 : found->second;
}

int SimulatedPlatform::runPending() {
  int ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(tasksMutex_);
      if (tasks_.empty()) return ran;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    ++ran;
  }
}

// --- the port ---

bool SimulatedPlatform::isProcessTrusted(const TrustOptions& options) {
  ++trustChecks_;
  lastTrustPrompt_ = options.prompt;
  // A fault hands out no answer: not trusted.
  if (faultFor(Operation::isProcessTrusted)) return false;
  return trusted_;
}

Ref<Element> SimulatedPlatform::makeElement(const std::string& id) { return makeRef<SimulatedElement>(id, &handles_); }

Ref<Element> SimulatedPlatform::createApplication(std::int32_t pid) {
  if (faultFor(Operation::createApplication)) return nullptr;
  const std::string* app = applicationId(pid);
  // No application runs under that id: an element all of whose reads fail.
  return makeElement(app ? *app : "pid:" + std::to_string(pid));
}

Ref<Value> SimulatedPlatform::makeValue(const ValueSpec& spec) {
  struct Maker {
    SimulatedPlatform& platform;
    Ref<Value> operator()(const std::string& text) { return makeRef<StringValue>(text, &platform.handles_); }
    Ref<Value> operator()(bool flag) { return makeRef<BooleanValue>(flag, &platform.handles_); }
    Ref<Value> operator()(const OtherSpec&) { return makeRef<OtherValue>(&platform.handles_); }
    Ref<Value> operator()(const ElementRefSpec& ref) { return platform.makeElement(ref.id); }
    Ref<Value> operator()(const std::vector<ElementRefSpec>& refs) {
      std::vector<Ref<Value>> items;
      for (const auto& ref : refs) items.push_back(platform.makeElement(ref.id));
      return makeRef<ArrayValue>(std::move(items), &platform.handles_);
    }
    Ref<Value> operator()(const std::vector<std::variant<ElementRefSpec, std::string>>& entries) {
      std::vector<Ref<Value>> items;
      for (const auto& entry : entries) items.push_back(std::visit(*this, entry));
      return makeRef<ArrayValue>(std::move(items), &platform.handles_);
    }
  };
  return std::visit(Maker{*this}, spec);
}

AXError SimulatedPlatform::copyAttributeValue(const Element& element, std::string_view attribute, Ref<Value>& value) {
  ++reads_;
  ++readsByAttribute_[std::string(attribute)];
  if (auto fault = faultFor(Operation::copyAttributeValue)) {
    switch (fault->handsOut) {
      case FaultEffect::HandsOut::nothing:
        break;
      case FaultEffect::HandsOut::standIn:
        value = makeRef<StringValue>("left behind", &handles_);
        break;
      case FaultEffect::HandsOut::otherKind:
        value = makeRef<OtherValue>(&handles_);
        break;
    }
    return fault->result;
  }
  auto found = elements_.find(idOf(element));
  if (found == elements_.end()) return axErrorInvalidUIElement;
  const ElementData& data = found->second;
  if (data.readDelayMilliseconds > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(data.readDelayMilliseconds));
  }
  // Every call here gets its answer, so each is a step forward, as the real
  // adapters count the calls that an application answered.
  noteProgress();
  auto attributeValue = data.attributes.find(attribute);
  auto failure = data.readFailures.find(attribute);
  if (failure != data.readFailures.end()) {
    if (failure->second.leavesValue) {
      value = attributeValue != data.attributes.end() ? makeValue(attributeValue->second)
                                                      : Ref<Value>(makeRef<StringValue>("left behind", &handles_));
    }
    return failure->second.code;  // 0 here: success that delivers nothing
  }
  if (attributeValue == data.attributes.end()) return axErrorNoValue;
  value = makeValue(attributeValue->second);
  return axErrorSuccess;
}

AXError SimulatedPlatform::isAttributeSettable(const Element& element, std::string_view attribute, bool& settable) {
  noteProgress();
  if (auto fault = faultFor(Operation::isAttributeSettable)) {
    if (fault->handsOut == FaultEffect::HandsOut::standIn) settable = true;
    return fault->result;
  }
  auto found = elements_.find(idOf(element));
  if (found == elements_.end()) return axErrorInvalidUIElement;
  if (attribute != ax::value) return axErrorAttributeUnsupported;
  settable = found->second.settable;
  return found->second.settableResult;
}

AXError SimulatedPlatform::setAttributeValue(const Element& element, std::string_view attribute,
                                             std::string_view text) {
  ++setCalls_;
  if (auto fault = faultFor(Operation::setAttributeValue)) return fault->result;
  auto found = elements_.find(idOf(element));
  if (found == elements_.end()) return axErrorInvalidUIElement;
  if (attribute != ax::value) return axErrorAttributeUnsupported;
  const ElementData& data = found->second;
  if (data.setDelayMilliseconds > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(data.setDelayMilliseconds));
  }
  noteProgress();
  const AXError result = data.setResult;
  if (result == axErrorSuccess || data.failedSetApplies) {
    changeValue(idOf(element),
                data.holdsAfterSet && result == axErrorSuccess ? *data.holdsAfterSet : std::string(text));
  }
  return confirmWrites_ ? confirmWrite(*this, element, attribute, text, result) : result;
}

Ref<SimulatedObserver> SimulatedPlatform::newObserver(std::int32_t pid, ObserverCallback callback) {
  auto created = makeRef<SimulatedObserver>(*this, pid, callback, &handles_);
  observers_.push_back(created.get());
  return created;
}

AXError SimulatedPlatform::createObserver(std::int32_t pid, ObserverCallback callback, Ref<Observer>& observer) {
  if (auto fault = faultFor(Operation::createObserver)) {
    if (fault->handsOut == FaultEffect::HandsOut::standIn) observer = newObserver(pid, callback);
    return fault->result;
  }
  if (observerResult_ != axErrorSuccess || !observerDelivered_) return observerResult_;
  observer = newObserver(pid, callback);
  return axErrorSuccess;
}

AXError SimulatedPlatform::addNotification(Observer& observer, const Element& element, std::string_view notification,
                                           void* context) {
  auto& simObserver = static_cast<SimulatedObserver&>(observer);
  if (auto fault = faultFor(Operation::addNotification)) return fault->result;
  auto found = elements_.find(idOf(element));
  if (found == elements_.end()) return axErrorInvalidUIElement;
  auto forced = found->second.notificationResults.find(notification);
  if (forced != found->second.notificationResults.end() && forced->second != axErrorNotificationAlreadyRegistered) {
    return forced->second;
  }
  for (const auto& registration : simObserver.registrations) {
    if (registration.elementId == idOf(element) && registration.notification == notification) {
      return axErrorNotificationAlreadyRegistered;
    }
  }
  simObserver.registrations.push_back({idOf(element), std::string(notification), context});
  return forced != found->second.notificationResults.end() ? forced->second : axErrorSuccess;
}

AXError SimulatedPlatform::removeNotification(Observer& observer, const Element& element,
                                              std::string_view notification) {
  auto& registrations = static_cast<SimulatedObserver&>(observer).registrations;
  if (auto fault = faultFor(Operation::removeNotification)) return fault->result;
  auto found = std::find_if(registrations.begin(), registrations.end(), [&](const Registration& r) {
    return r.elementId == idOf(element) && r.notification == notification;
  });
  if (found == registrations.end()) return axErrorNotificationNotRegistered;
  registrations.erase(found);
  return axErrorSuccess;
}

Ref<RunLoopSource> SimulatedPlatform::observerRunLoopSource(Observer& observer) {
  if (faultFor(Operation::observerRunLoopSource)) return nullptr;
  return static_cast<SimulatedObserver&>(observer).source;
}

Ref<EventTap> SimulatedPlatform::createEventTap(const EventTapSpec& spec) {
  if (faultFor(Operation::createEventTap) || refuseEventTap_) return nullptr;
  auto tap = makeRef<SimulatedTap>(*this, spec, &handles_);
  tap_ = tap.get();
  return tap;
}

Ref<RunLoopSource> SimulatedPlatform::createEventTapRunLoopSource(EventTap& tap) {
  if (faultFor(Operation::createEventTapRunLoopSource) || refuseEventTapSource_) return nullptr;
  auto& simTap = static_cast<SimulatedTap&>(tap);
  simTap.source = makeRef<SimulatedSource>(&handles_);
  return simTap.source;
}

void SimulatedPlatform::enableEventTap(EventTap& tap, bool enable) {
  auto& simTap = static_cast<SimulatedTap&>(tap);
  simTap.enabled = enable;
  ++simTap.enableCalls;
}

std::int64_t SimulatedPlatform::eventIntegerValueField(const KeyEvent& event, EventField field) {
  const auto& keyEvent = static_cast<const SimulatedKeyEvent&>(event);
  switch (field) {
    case EventField::keyboardEventKeycode:
      return keyEvent.keyCode;
    case EventField::keyboardEventAutorepeat:
      return keyEvent.autorepeat;
  }
  return 0;
}

void SimulatedPlatform::addRunLoopSource(RunLoopSource& source, RunLoopMode mode) {
  auto& simSource = static_cast<SimulatedSource&>(source);
  simSource.onRunLoop = true;
  simSource.mode = mode;
}

void SimulatedPlatform::runMainLoop() {
  // The scenario's events play one per task, each queued behind what the
  // previous one posted, so a step's notifications arrive before the next step.
  if (!startTasks_.empty()) {
    playStartTask(0);
  } else {
    noteScenarioPlayed();
  }
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(tasksMutex_);
      tasksReady_.wait(lock, [this] { return !tasks_.empty(); });
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void SimulatedPlatform::playStartTask(std::size_t index) {
  performOnMainThread([this, index] {
    startTasks_[index]();
    if (index + 1 < startTasks_.size()) {
      playStartTask(index + 1);
    } else {
      noteScenarioPlayed();
    }
  });
}

void SimulatedPlatform::noteScenarioPlayed() {
  // Only runs with injected faults report on standard error.
  if (!faults_.empty()) std::fprintf(stderr, "scenario played\n");
}

void SimulatedPlatform::performOnMainThread(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(tasksMutex_);
    tasks_.push_back(std::move(task));
  }
  tasksReady_.notify_one();
}

bool SimulatedPlatform::waitForTree(std::int32_t, std::chrono::milliseconds duration) {
  ++treeWaits_;
  waitedForTrees_ += duration;
  return !onWaitForTree_ || onWaitForTree_();
}

}  // namespace addressbridge::simulated
