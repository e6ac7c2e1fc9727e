#include "accessibility/macos/utf16_text.h"

namespace addressbridge::macos {
namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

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
      appendUtf8(out, replacementCharacter);
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

std::vector<std::uint16_t> utf16FromUtf8(std::string_view text) {
  std::vector<std::uint16_t> out;
  out.reserve(text.size());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    // The well-formed sequences of the Unicode standard (table 3-7): the
    // allowed range of the second byte depends on the lead byte.
    int trailing = 0;
    char32_t c = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      trailing = 1;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trailing = 2;
      c = lead & 0x0F;
      if (lead == 0xE0) secondLow = 0xA0;   // no overlong forms
      if (lead == 0xED) secondHigh = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trailing = 3;
      c = lead & 0x07;
      if (lead == 0xF0) secondLow = 0x90;   // no overlong forms
      if (lead == 0xF4) secondHigh = 0x8F;  // nothing above U+10FFFF
    } else {
      appendUtf16(out, replacementCharacter);
      ++i;
      continue;
    }
    std::size_t next = i + 1;
    bool wellFormed = true;
    for (int k = 0; k < trailing; ++k, ++next) {
      if (next >= size) {
        wellFormed = false;
        break;
      }
      const auto byte = static_cast<unsigned char>(text[next]);
      const unsigned char low = k == 0 ? secondLow : 0x80;
      const unsigned char high = k == 0 ? secondHigh : 0xBF;
      if (byte < low || byte > high) {
        wellFormed = false;  // this byte is not part of the subsequence
        break;
      }
      c = (c << 6) | (byte & 0x3F);
    }
    appendUtf16(out, wellFormed ? c : replacementCharacter);
    i = next;
  }
  return out;
}

}  // namespace addressbridge::macos
