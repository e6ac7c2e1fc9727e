// Event lines read back, and the short readable form in which the unit and
// process tests compare them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace addressbridge::test_support {

// One event line, parsed. Members are looked up by name: their order on the
// wire is not fixed.
struct EventLine {
  std::string type;
  std::map<std::string, std::variant<std::string, bool>> members;  // "type" included

  // The member as text, or nothing when it is absent or not a string.
  std::optional<std::string> text(const std::string& key) const;
  // The member as boolean, or nothing when it is absent or not a boolean.
  std::optional<bool> flag(const std::string& key) const;
};

// Parses one line (without its line feed). Nothing when the line is not
// exactly one compact JSON object whose members are strings and booleans,
// each key once, with a string "type".
std::optional<EventLine> parseEventLine(std::string_view line);

// A readable, order-free form of an event: its type, then the other members
// sorted by key, e.g. `commandResult id="1" message="" ok=true`. Tests
// compare these, so a failure prints what arrived.
std::string describe(const EventLine& event);

// describe() of every line; a line that is not an event shows as
// `NOT AN EVENT: <line>`.
std::vector<std::string> describeLines(const std::vector<std::string>& lines);

// The described form of the events that tests expect.
std::string ready();
std::string permissionRequired();
std::string diagnosticError(std::string_view message);
std::string addressInput(std::string_view value);
std::string addressCommit(std::string_view value);
std::string commandResult(std::string_view id, bool ok, std::string_view message);
inline std::string invalidCommand() { return diagnosticError("Invalid bridge command"); }

// A JSON string literal for `text` (quotes included).
std::string jsonString(std::string_view text);

}  // namespace addressbridge::test_support
