// Commands: what the host asks of the process, one per line on standard input.
#pragma once

#include <cstdint>
#include <string>

namespace addressbridge {

// A decoded "set" command: show `value` in the address field of the browser
// process `pid`, and answer with `id`.
struct BridgeCommand {
  std::string id;     // never empty
  std::int32_t pid;   // 1 to 2147483647
  std::string value;  // at most maxAddressLength user-perceived characters

  friend bool operator==(const BridgeCommand&, const BridgeCommand&) = default;
};

// Input that is valid JSON but not a valid command.
enum class BridgeCommandError { invalidPayload };

}  // namespace addressbridge
