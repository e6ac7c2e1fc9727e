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

// `data` is one line without its terminator. The parser is only a reusable
// buffer; nothing of one call is kept for the next.
DecodeResult decodeBridgeCommand(std::string_view data, simdjson::dom::parser& parser);
DecodeResult decodeBridgeCommand(std::string_view data);

}  // namespace addressbridge
