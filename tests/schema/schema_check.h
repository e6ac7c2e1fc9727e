// Checks JSON lines against the protocol's JSON Schemas
// (docs/schema/command.schema.json and docs/schema/event.schema.json), so
// that the schemas that host writers are given and what the process really
// reads and writes cannot drift apart.
//
// The checking is done by Debian's python3-jsonschema (a Draft 2020-12
// validator) in one helper process (tests/schema/validate_lines.py), started
// on first use and kept for the rest of the test process.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace addressbridge::schema_check {

enum class Schema { command, event };

enum class Verdict {
  valid,
  invalid,     // the schema rejects the JSON value
  unreadable,  // not one strict JSON text in UTF-8 with each key once: nothing for a schema to judge
  unavailable  // the validator could not be asked (not installed, or it died)
};

struct Result {
  Verdict verdict;
  std::string detail;  // the validator's reason; empty when valid
};

Result check(Schema schema, std::string_view line);

const char* name(Verdict verdict);

// For EXPECT_TRUE: succeeds when `line` is valid against the event schema.
::testing::AssertionResult isValidEvent(std::string_view line);

// For a row of a decoding table: a line that decodes must be valid against
// the command schema, and one that is refused must be invalid, or
// unreadable when `notJson` says the row's bytes are no strict JSON text at
// all (there the JSON reader decides, and no schema can).
::testing::AssertionResult agreesWithCommandSchema(std::string_view line, bool decodes, bool notJson);

}  // namespace addressbridge::schema_check
