#include "protocol/decode_bridge_command.h"

#include "protocol/unicode_text.h"

namespace addressbridge {
namespace {

constexpr std::int64_t maxPid = 2147483647;

DecodeResult invalid() { return DecodeResult{std::nullopt, BridgeCommandError::invalidPayload}; }

// The integral part of a JSON number, when it lies in 1 to 2147483647.
std::optional<std::int32_t> pidFromNumber(simdjson::dom::element number) {
  switch (number.type()) {
    case simdjson::dom::element_type::INT64: {
      std::int64_t value = number.get_int64().value_unsafe();
      if (value < 1 || value > maxPid) return std::nullopt;
      return static_cast<std::int32_t>(value);
    }
    case simdjson::dom::element_type::UINT64:
      return std::nullopt;  // above the signed 64-bit range
    case simdjson::dom::element_type::DOUBLE: {
      double value = number.get_double().value_unsafe();
      // The fraction goes toward zero, so [1, 2147483648) keeps an integral
      // part in range; the test also rejects anything a 64-bit integer
      // cannot hold.
      if (!(value >= 1.0 && value < static_cast<double>(maxPid) + 1.0)) return std::nullopt;
      return static_cast<std::int32_t>(value);
    }
    default:
      return std::nullopt;
  }
}

bool isNumber(simdjson::dom::element element) {
  auto type = element.type();
  return type == simdjson::dom::element_type::INT64 || type == simdjson::dom::element_type::UINT64 ||
         type == simdjson::dom::element_type::DOUBLE;
}

// The rules of a command, applied to a parsed line.
DecodeResult commandFromJson(simdjson::dom::element root) {
  simdjson::dom::object object;
  if (root.get_object().get(object)) return invalid();

  std::string_view id;
  if (object["id"].get_string().get(id) || id.empty()) return invalid();

  std::string_view type;
  if (object["type"].get_string().get(type) || type != "set") return invalid();

  simdjson::dom::element pidNumber;
  if (object["pid"].get(pidNumber) || !isNumber(pidNumber)) return invalid();  // true and false are not numbers

  std::string_view value;
  if (object["value"].get_string().get(value)) return invalid();

  auto pid = pidFromNumber(pidNumber);
  if (!pid) return invalid();

  // Only the part of the value that is kept is copied out of the parser.
  return DecodeResult{BridgeCommand{std::string(id), *pid, cutAddressCopy(value)}, std::monostate{}};
}

// The whole line is parsed, strictly, before any rule is applied.
DecodeResult parseAndDecode(const char* data, std::size_t size, bool padded, simdjson::dom::parser& parser) {
  simdjson::dom::element root;
  if (auto error = parser.parse(data, size, !padded).get(root)) return DecodeResult{std::nullopt, error};
  return commandFromJson(root);
}

}  // namespace

DecodeResult decodeBridgeCommand(std::string_view data, simdjson::dom::parser& parser) {
  return parseAndDecode(data.data(), data.size(), false, parser);
}

DecodeResult decodeCommandLine(std::string_view line, simdjson::dom::parser& parser) {
  // The parser checks UTF-8 as it goes, so valid text needs no check of its
  // own: a line it accepts is valid, and repairing it would change nothing.
  DecodeResult decoded = parseAndDecode(line.data(), line.size(), true, parser);
  if (decoded || isValidUtf8(line)) return decoded;
  std::string repaired = replaceInvalidUtf8(line);
  const std::size_t size = repaired.size();
  repaired.append(simdjson::SIMDJSON_PADDING, ' ');
  return parseAndDecode(repaired.data(), size, true, parser);
}

DecodeResult decodeBridgeCommand(std::string_view data) {
  simdjson::dom::parser parser;
  return decodeBridgeCommand(data, parser);
}

}  // namespace addressbridge
