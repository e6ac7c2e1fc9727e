// The table of input lines and what each decodes to, read by the decoder's
// unit tests and by the process tests (which send each line to the process
// and expect its one answer), so that the two cannot drift apart.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/bridge_command.h"

namespace addressbridge::test_support {

struct DecodingCase {
  const char* name;  // letters and digits only: it also names a process test
  std::string line;  // one line, without its line feed
  // What the line decodes to; nothing: refused ("Invalid bridge command").
  // Every pid of an accepted line is one that the process tests' scenario
  // has a browser for (42, 1, 1000, 2147483647), so that it is answered "ok".
  std::optional<BridgeCommand> command;
  // The bytes are no strict JSON text at all: the JSON reader refuses them
  // before any rule applies, and the command schema, which judges JSON
  // values, has nothing to say about them.
  bool notJson = false;
};

// How test failures print a row.
void PrintTo(const DecodingCase& row, std::ostream* out);

// Every line here is valid UTF-8 (how invalid UTF-8 is read depends on the
// decoder: each test has its own rows for it).
const std::vector<DecodingCase>& decodingCases();

}  // namespace addressbridge::test_support
