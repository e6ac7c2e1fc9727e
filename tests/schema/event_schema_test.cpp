// The event schema against the process's own event catalogue: every event
// the process can send is accepted as the writer writes it, and lines
// outside the catalogue are refused.
#include <gtest/gtest.h>

#include "protocol/event.h"
#include "protocol/event_json.h"
#include "tests/schema/schema_check.h"

namespace addressbridge {
namespace {

using schema_check::isValidEvent;
using schema_check::Schema;
using schema_check::Verdict;

TEST(EventSchemaTest, AcceptsEveryEventOfTheCatalogue) {
  std::vector<Event> events{readyEvent(), permissionRequiredEvent()};
  for (const char* message :
       {messages::sourcePidRequired, messages::observerUnavailable, messages::focusUnobservable,
        messages::keyboardUnobservable, messages::keyboardSourceUnavailable, messages::addressValueUnobservable,
        messages::invalidBridgeCommand}) {
    events.push_back(diagnosticErrorEvent(message));
  }
  // Texts that the writer has to escape, and texts outside ASCII.
  for (const char* text : {"", "https://example.com/", "a\nb\r\t\"\\/\x01\x7f", "中文 😀 e\u0301", "\xff"}) {
    events.push_back(addressInputEvent(text));
    events.push_back(addressCommitEvent(text));
  }
  events.push_back(commandResultEvent("1", true, ""));
  events.push_back(commandResultEvent(" \"id\"\n", true, ""));
  for (const char* message : {messages::targetUnavailable, messages::targetReadOnly, messages::targetUpdateFailed}) {
    events.push_back(commandResultEvent("2", false, message));
  }
  for (const auto& event : events) {
    EXPECT_TRUE(isValidEvent(serializeEvent(event)));
  }
}

TEST(EventSchemaTest, RefusesWhatTheCatalogueDoesNotHold) {
  struct Case {
    const char* name;
    const char* line;
  };
  const Case cases[] = {
      {"not an object", R"(["ready"])"},
      {"no type", R"({"value":"x"})"},
      {"unknown type", R"({"type":"addressChanged","value":"x"})"},
      {"type in capitals", R"({"type":"Ready"})"},
      {"ready with a key", R"({"type":"ready","value":""})"},
      {"permissionRequired with a message", R"({"type":"permissionRequired","message":"x"})"},
      {"diagnosticError without message", R"({"type":"diagnosticError"})"},
      {"diagnosticError with a message of its own", R"({"type":"diagnosticError","message":"Something failed"})"},
      {"addressInput without value", R"({"type":"addressInput"})"},
      {"addressInput value not a string", R"({"type":"addressInput","value":null})"},
      {"addressCommit with an extra key", R"({"type":"addressCommit","value":"x","id":"1"})"},
      {"commandResult without message", R"({"type":"commandResult","id":"1","ok":true})"},
      {"commandResult without id", R"({"type":"commandResult","ok":true,"message":""})"},
      {"commandResult with an empty id", R"({"type":"commandResult","id":"","ok":true,"message":""})"},
      {"commandResult ok as a string", R"({"type":"commandResult","id":"1","ok":"true","message":""})"},
      {"commandResult ok as a number", R"({"type":"commandResult","id":"1","ok":1,"message":""})"},
      {"commandResult ok with a message", R"({"type":"commandResult","id":"1","ok":true,"message":"done"})"},
      {"commandResult failed without a reason", R"({"type":"commandResult","id":"1","ok":false,"message":""})"},
      {"commandResult failed with a reason of its own",
       R"({"type":"commandResult","id":"1","ok":false,"message":"Timed out"})"},
  };
  for (const auto& c : cases) {
    auto result = schema_check::check(Schema::event, c.line);
    EXPECT_EQ(result.verdict, Verdict::invalid) << c.name << ": " << schema_check::name(result.verdict) << " "
                                                << result.detail;
  }
}

TEST(EventSchemaTest, LinesThatAreNotOneJsonTextAreUnreadable) {
  for (const char* line : {"", "{\"type\":\"ready\"", "{\"type\":\"ready\"}{\"type\":\"ready\"}",
                           "{\"type\":\"ready\",\"type\":\"ready\"}", "{\"type\":\"addressInput\",\"value\":\"\xff\"}"}) {
    EXPECT_EQ(schema_check::check(Schema::event, line).verdict, Verdict::unreadable) << line;
  }
}

}  // namespace
}  // namespace addressbridge
