// Each kind of injected fault means one thing for every port operation, as
// docs/scenario.md ("Injected faults") says: every operation is called three
// times with a fault on its second call, in each kind, through a scenario as
// a test writes one.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "accessibility/simulated/scenario.h"

namespace addressbridge::simulated {
namespace {

constexpr AXError faultCode = axErrorCannotComplete;

// What a call did, as its caller sees it.
enum class Outcome {
  something,  // handed out a value or handle (a string for an attribute read), or made its change
  nothing,    // handed out nothing and changed nothing
  otherKind,  // handed out an attribute value of a kind the bridge does not use
};

const char* describe(Outcome outcome) {
  switch (outcome) {
    case Outcome::something:
      return "something";
    case Outcome::nothing:
      return "nothing";
    case Outcome::otherKind:
      return "a value of another kind";
  }
  return "?";
}

struct Seen {
  std::optional<AXError> answer;  // for the calls that answer a code
  Outcome outcome;
};

Outcome handedOut(bool handed) { return handed ? Outcome::something : Outcome::nothing; }

void ignoreNotification(Observer&, Element&, std::string_view, void*) {}

// One call of each operation on the scenario below, with what it needs set
// up by calls of other operations.
Seen trustCheck(SimulatedPlatform& platform) { return {std::nullopt, handedOut(platform.isProcessTrusted({}))}; }

Seen applicationElement(SimulatedPlatform& platform) {
  return {std::nullopt, handedOut(platform.createApplication(100) != nullptr)};
}

Seen attributeRead(SimulatedPlatform& platform) {
  Ref<Value> value;
  AXError answer = platform.copyAttributeValue(*platform.handle("field"), "AXValue", value);
  if (!value) return {answer, Outcome::nothing};
  return {answer, value->kind() == ValueKind::string ? Outcome::something : Outcome::otherKind};
}

Seen settableQuery(SimulatedPlatform& platform) {
  bool settable = false;  // the field is settable: only an answer makes this true
  AXError answer = platform.isAttributeSettable(*platform.handle("field"), "AXValue", settable);
  return {answer, handedOut(settable)};
}

Seen write(SimulatedPlatform& platform) {
  std::string text = platform.textOf("field") + "+";
  AXError answer = platform.setAttributeValue(*platform.handle("field"), "AXValue", text);
  return {answer, handedOut(platform.textOf("field") == text)};
}

Seen observerCreation(SimulatedPlatform& platform) {
  Ref<Observer> observer;
  AXError answer = platform.createObserver(100, ignoreNotification, observer);
  if (!observer) return {answer, Outcome::nothing};
  // A handed-out observer must work: it registers.
  EXPECT_EQ(platform.addNotification(*observer, *platform.handle("app"), "AXFocusedUIElementChanged", nullptr),
            axErrorSuccess);
  return {answer, Outcome::something};
}

Ref<Observer> workingObserver(SimulatedPlatform& platform) {
  Ref<Observer> created;
  EXPECT_EQ(platform.createObserver(100, ignoreNotification, created), axErrorSuccess);
  return created;
}

Seen registration(SimulatedPlatform& platform) {
  Ref<Observer> observing = workingObserver(platform);
  AXError answer = platform.addNotification(*observing, *platform.handle("app"), "AXFocusedUIElementChanged", nullptr);
  return {answer, handedOut(platform.isRegistered("app", "AXFocusedUIElementChanged"))};
}

Seen unregistration(SimulatedPlatform& platform) {
  Ref<Observer> observing = workingObserver(platform);
  EXPECT_EQ(platform.addNotification(*observing, *platform.handle("app"), "AXFocusedUIElementChanged", nullptr),
            axErrorSuccess);
  AXError answer = platform.removeNotification(*observing, *platform.handle("app"), "AXFocusedUIElementChanged");
  return {answer, handedOut(!platform.isRegistered("app", "AXFocusedUIElementChanged"))};
}

Seen observerSource(SimulatedPlatform& platform) {
  Ref<Observer> observing = workingObserver(platform);
  return {std::nullopt, handedOut(platform.observerRunLoopSource(*observing) != nullptr)};
}

Seen eventTap(SimulatedPlatform& platform) { return {std::nullopt, handedOut(platform.createEventTap({}) != nullptr)}; }

Seen eventTapSource(SimulatedPlatform& platform) {
  Ref<EventTap> tap = platform.createEventTap({});
  EXPECT_TRUE(tap);
  if (!tap) return {std::nullopt, Outcome::nothing};
  return {std::nullopt, handedOut(platform.createEventTapRunLoopSource(*tap) != nullptr)};
}

struct OperationCase {
  const char* name;
  Seen (*call)(SimulatedPlatform&);
  bool answersCode;
  bool takesLeavesValue;  // answers a code and hands out something
  bool takesWrongKind;    // hands out an attribute value
};

struct KindCase {
  const char* kind;     // as named in an error; "error" when the fault leaves it out
  const char* members;  // of the fault, besides operation and call
  AXError answer;       // of a call that answers a code
  Outcome outcome;
};

TEST(InjectedFaultTest, EachKindMeansOneThingForEveryOperation) {
  // clang-format off
  const OperationCase operations[] = {
      {"isProcessTrusted",            trustCheck,         false, false, false},
      {"createApplication",           applicationElement, false, false, false},
      {"copyAttributeValue",          attributeRead,      true,  true,  true},
      {"isAttributeSettable",         settableQuery,      true,  true,  false},
      {"setAttributeValue",           write,              true,  false, false},
      {"createObserver",              observerCreation,   true,  true,  false},
      {"addNotification",             registration,       true,  false, false},
      {"removeNotification",          unregistration,     true,  false, false},
      {"observerRunLoopSource",       observerSource,     false, false, false},
      {"createEventTap",              eventTap,           false, false, false},
      {"createEventTapRunLoopSource", eventTapSource,     false, false, false},
  };
  const KindCase kinds[] = {
      {"error",       R"("kind":"error","code":-25204)",       faultCode,       Outcome::nothing},
      {"error",       "",                                      axErrorFailure,  Outcome::nothing},
      {"leavesValue", R"("kind":"leavesValue","code":-25204)", faultCode,       Outcome::something},
      {"wrongKind",   R"("kind":"wrongKind","code":-25204)",   axErrorSuccess,  Outcome::otherKind},
      {"absent",      R"("kind":"absent","code":-25204)",      axErrorSuccess,  Outcome::nothing},
  };
  // clang-format on
  for (const auto& operation : operations) {
    for (const auto& kind : kinds) {
      std::string fault = R"({"operation":")" + std::string(operation.name) + R"(","call":2)" +
                          (*kind.members ? "," + std::string(kind.members) : "") + "}";
      SCOPED_TRACE(fault);
      const std::string_view kindName = kind.kind;
      bool applies = (kindName != "leavesValue" || operation.takesLeavesValue) &&
                     (kindName != "wrongKind" || operation.takesWrongKind);
      SimulatedPlatform platform;
      std::string error;
      bool loaded = loadScenario(platform,
                                 R"({"applications":[{"pid":100,"id":"app","windows":[
                                      {"id":"field","role":"AXTextField","value":"tree text","settable":true}]}],
                                     "faults":[)" +
                                     fault + "]}",
                                 error);
      ASSERT_EQ(loaded, applies) << error;
      if (!applies) {
        EXPECT_NE(error.find(operation.name), std::string::npos) << error;
        EXPECT_NE(error.find(kindName), std::string::npos) << error;
        continue;
      }
      const std::optional<AXError> success =
          operation.answersCode ? std::optional<AXError>(axErrorSuccess) : std::nullopt;
      const std::optional<AXError> faulty = operation.answersCode ? std::optional<AXError>(kind.answer) : std::nullopt;
      // Only the second call fails; the calls around it are as usual.
      const Seen expected[] = {{success, Outcome::something}, {faulty, kind.outcome}, {success, Outcome::something}};
      for (int call = 1; call <= 3; ++call) {
        Seen seen = operation.call(platform);
        const Seen& want = expected[call - 1];
        EXPECT_EQ(seen.answer, want.answer) << "call " << call;
        EXPECT_EQ(seen.outcome, want.outcome)
            << "call " << call << ": " << describe(seen.outcome) << " instead of " << describe(want.outcome);
      }
      EXPECT_EQ(platform.liveHandles(), 0);
    }
  }
}

}  // namespace
}  // namespace addressbridge::simulated
