#include "protocol/event_json.h"

#include "protocol/unicode_text.h"

#include <cstdint>
#include <cstring>

namespace addressbridge {
namespace {

constexpr std::uint64_t lowBits = 0x0101010101010101ull;
constexpr std::uint64_t highBits = 0x8080808080808080ull;

// True when one of the eight bytes of `word` needs an escape: a control
// character, a quotation mark or a backslash.
constexpr bool needsEscape(std::uint64_t word) noexcept {
  auto zeroByte = [](std::uint64_t x) { return (x - lowBits) & ~x & highBits; };
  return (zeroByte(word ^ (lowBits * '"')) | zeroByte(word ^ (lowBits * '\\')) | ((word - lowBits * 0x20) & ~word & highBits)) != 0;
}

void appendValidJsonString(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Runs with nothing to escape are passed over eight bytes at a time.
    while (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if (needsEscape(word)) break;
      i += 8;
    }
    if (i >= text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, runStart, i - runStart);
    runStart = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
  }
  out.append(text, runStart, std::string_view::npos);
  out.push_back('"');
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  if (isAscii(text) || isValidUtf8(text)) {  // the first answers short texts without a call into simdjson
    appendValidJsonString(out, text);
  } else {
    appendValidJsonString(out, replaceInvalidUtf8(text));
  }
}

void appendEvent(std::string& out, const Event& event) {
  std::size_t size = 3;  // braces and a line feed that the caller may add
  for (const auto& [key, value] : event.members()) {
    size += key.size() + 8;
    if (const auto* text = std::get_if<std::string>(&value)) size += text->size();
  }
  out.reserve(out.size() + size);
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : event.members()) {
    if (!first) out.push_back(',');
    first = false;
    appendJsonString(out, key);
    out.push_back(':');
    if (const auto* text = std::get_if<std::string>(&value)) {
      appendJsonString(out, *text);
    } else {
      out.append(std::get<bool>(value) ? "true" : "false");
    }
  }
  out.push_back('}');
}

std::string serializeEvent(const Event& event) {
  std::string out;
  appendEvent(out, event);
  return out;
}

}  // namespace addressbridge
