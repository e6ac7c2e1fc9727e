#include "app/source_pid.h"

#include <charconv>
#include <string>

namespace addressbridge {
namespace {

constexpr std::string_view sourcePidPrefix = "--source-pid=";

// An optional single sign, then one or more ASCII digits, and nothing else,
// within the signed 64-bit range.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parsing the digits with their sign keeps INT64_MIN in range.
  std::string buffer;
  buffer.reserve(text.size() + 1);
  if (negative) buffer.push_back('-');
  buffer.append(text);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (error != std::errc() || end != buffer.data() + buffer.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int32_t> sourcePidFromArguments(std::span<const std::string_view> arguments) {
  for (std::string_view argument : arguments) {
    if (!argument.starts_with(sourcePidPrefix)) continue;
    auto value = parseDecimal(argument.substr(sourcePidPrefix.size()));
    if (!value || *value < 1 || *value > 2147483647) return std::nullopt;
    return static_cast<std::int32_t>(*value);
  }
  return std::nullopt;
}

}  // namespace addressbridge
