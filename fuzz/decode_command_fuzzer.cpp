// Any bytes as one input line: the decoder answers with a command or a
// rejection, never crashes, and a command it decodes obeys every rule of a
// command (non-empty id, pid in range, texts valid UTF-8, value cut).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/fuzz_check.h"
#include "protocol/decode_bridge_command.h"
#include "protocol/unicode_text.h"

namespace {

void checkDecoded(std::string_view line) {
  using namespace addressbridge;
  DecodeResult result = decodeBridgeCommand(line);
  if (!result) {
    FUZZ_REQUIRE(!std::holds_alternative<std::monostate>(result.error));
    return;
  }
  FUZZ_REQUIRE(std::holds_alternative<std::monostate>(result.error));
  const BridgeCommand& command = *result.command;
  FUZZ_REQUIRE(!command.id.empty());
  FUZZ_REQUIRE(isValidUtf8(command.id));
  FUZZ_REQUIRE(isValidUtf8(command.value));
  FUZZ_REQUIRE(command.pid >= 1);
  FUZZ_REQUIRE(graphemeClusterCount(command.value) <= maxAddressLength);
  // A decoded line was valid UTF-8 already: the repair the reader applies
  // first leaves it, and its command, as they are.
  FUZZ_REQUIRE(replaceInvalidUtf8(line) == line);
  simdjson::dom::parser reused;
  DecodeResult again = decodeBridgeCommand(line, reused);
  FUZZ_REQUIRE(again && *again.command == command);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  checkDecoded(raw);
  // What the reader thread hands the decoder: the line after its UTF-8 repair.
  std::string repaired = addressbridge::replaceInvalidUtf8(raw);
  FUZZ_REQUIRE(addressbridge::isValidUtf8(repaired));
  checkDecoded(repaired);
  return 0;
}
