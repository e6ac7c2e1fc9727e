#include "accessibility/macos/utf16_text.h"

#include "protocol/unicode_text.h"

namespace addressbridge::macos {
namespace {

bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void appendUtf16(std::vector<std::uint16_t>& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<std::uint16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<std::uint16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
  }
}

}  // namespace

std::string utf8FromUtf16(const std::uint16_t* units, std::size_t count) {
  std::string out;
  out.reserve(count);  // exact for ASCII, the common case of an address
  for (std::size_t i = 0; i < count; ++i) {
    char32_t unit = units[i];
    if (isHighSurrogate(unit) && i + 1 < count && isLowSurrogate(units[i + 1])) {
      char32_t low = units[++i];
      appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      appendUtf8(out, replacementCodePoint);
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

std::vector<std::uint16_t> utf16FromUtf8(std::string_view text) {
  std::vector<std::uint16_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = decodeUtf8(text, i);
    appendUtf16(out, step.codePoint);
    i = step.next;
  }
  return out;
}

}  // namespace addressbridge::macos
