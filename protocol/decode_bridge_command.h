// Turns the bytes of one input line into a command.
#pragma once

#include <simdjson.h>

#include <optional>
#include <string_view>
#include <variant>

#include "protocol/bridge_command.h"

namespace addressbridge {

// Either a command, or why the line is not one: the JSON reader's error
// when the bytes are not strict JSON, `invalidPayload` when they are JSON
// but not a command. Callers report both the same way.
struct DecodeResult {
  std::optional<BridgeCommand> command;
  std::variant<std::monostate, simdjson::error_code, BridgeCommandError> error;

  explicit operator bool() const noexcept { return command.has_value(); }
};

// `data` is one line without its terminator, in valid UTF-8 or not (JSON
// must be UTF-8, so invalid bytes fail). The parser is only a reusable
// buffer; nothing of one call is kept for the next.
DecodeResult decodeBridgeCommand(std::string_view data, simdjson::dom::parser& parser);
DecodeResult decodeBridgeCommand(std::string_view data);

// A line as the host sent it: every invalid UTF-8 sequence counts as U+FFFD
// (see replaceInvalidUtf8), then the line is decoded as above. `line` must be
// followed by simdjson::SIMDJSON_PADDING readable bytes of any content; it is
// parsed where it lies, without a copy. Only a line that fails to decode is
// checked for invalid UTF-8, and only one that holds some is repaired, into
// a copy, and decoded again.
DecodeResult decodeCommandLine(std::string_view line, simdjson::dom::parser& parser);

}  // namespace addressbridge
