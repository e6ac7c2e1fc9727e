#include "protocol/unicode_text.h"

#include <simdjson.h>
#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace addressbridge {
namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

bool isAscii(std::string_view text) noexcept {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// The byte offset of the next code point, or of the next byte when the
// sequence at `offset` is invalid; the code point goes to `codePoint` (-1
// when invalid).
std::size_t nextCodePoint(std::string_view text, std::size_t offset, utf8proc_int32_t& codePoint) noexcept {
  auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data()) + offset;
  utf8proc_ssize_t length = utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - offset), &codePoint);
  if (length <= 0) {
    codePoint = -1;
    return offset + 1;
  }
  return offset + static_cast<std::size_t>(length);
}

// Calls `onBoundary(offset)` at the start of every cluster after the first;
// stops when it returns false.
//
// Between two ASCII characters there is always a boundary except inside a
// carriage return and line feed pair: no rule that joins characters (extend,
// spacing and prepended marks, joiners, regional indicators, Hangul) applies to
// ASCII. Such pairs are decided here without a property lookup; the break
// state after an ASCII character is the state a fresh start from it has, so it
// is simply reset.
template <class OnBoundary>
void forEachClusterBoundary(std::string_view text, OnBoundary onBoundary) {
  if (text.empty()) return;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  utf8proc_int32_t state = 0;
  utf8proc_int32_t previous = -1;
  std::size_t offset = nextCodePoint(text, 0, previous);
  while (offset < size) {
    if (previous >= 0 && previous < 0x80 && bytes[offset] < 0x80) {
      const auto current = static_cast<utf8proc_int32_t>(bytes[offset]);
      state = 0;
      if (!(previous == '\r' && current == '\n') && !onBoundary(offset)) return;
      previous = current;
      ++offset;
      continue;
    }
    utf8proc_int32_t current = -1;
    std::size_t next = nextCodePoint(text, offset, current);
    bool boundary = previous < 0 || current < 0 || utf8proc_grapheme_break_stateful(previous, current, &state);
    if (previous < 0 || current < 0) state = 0;
    if (boundary && !onBoundary(offset)) return;
    previous = current;
    offset = next;
  }
}

struct FreeDeleter {
  void operator()(utf8proc_uint8_t* p) const noexcept { std::free(p); }
};

// Canonical decomposition (NFD), or nothing for text utf8proc rejects.
std::unique_ptr<utf8proc_uint8_t, FreeDeleter> decompose(std::string_view text, utf8proc_ssize_t& length) {
  utf8proc_uint8_t* result = nullptr;
  length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                        &result, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE));
  if (length < 0) {
    std::free(result);
    return nullptr;
  }
  return std::unique_ptr<utf8proc_uint8_t, FreeDeleter>(result);
}

}  // namespace

bool isValidUtf8(std::string_view text) noexcept { return simdjson::validate_utf8(text.data(), text.size()); }

std::string replaceInvalidUtf8(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char lead = s[i];
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (length == 0) {  // never a lead byte
      out.append(replacementCharacter);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool complete = true;
    for (std::size_t k = 1; k < length; ++k, ++j) {
      unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
      if (j >= n || s[j] < lo || s[j] > hi) {
        complete = false;
        break;
      }
    }
    if (complete) {
      out.append(text.substr(i, length));
    } else {
      out.append(replacementCharacter);  // the maximal subpart i..j-1 becomes one U+FFFD
    }
    i = j;
  }
  return out;
}

std::size_t graphemeClusterCount(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t count = 1;
  forEachClusterBoundary(text, [&](std::size_t) {
    ++count;
    return true;
  });
  return count;
}

std::string_view graphemeClusterPrefix(std::string_view text, std::size_t maxClusters) {
  if (text.size() <= maxClusters) return text;  // each cluster takes at least one byte
  if (maxClusters == 0) return {};
  std::size_t clusters = 1;
  std::size_t cut = text.size();
  forEachClusterBoundary(text, [&](std::size_t offset) {
    if (clusters == maxClusters) {
      cut = offset;
      return false;
    }
    ++clusters;
    return true;
  });
  return text.substr(0, cut);
}

std::string cutToGraphemeClusters(std::string text, std::size_t maxClusters) {
  text.resize(graphemeClusterPrefix(text, maxClusters).size());
  return text;
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (isAscii(a) && isAscii(b)) return false;  // ASCII decomposes to itself
  utf8proc_ssize_t lengthA = 0, lengthB = 0;
  auto nfdA = decompose(a, lengthA);
  auto nfdB = decompose(b, lengthB);
  if (!nfdA || !nfdB) return false;
  return std::string_view(reinterpret_cast<const char*>(nfdA.get()), static_cast<std::size_t>(lengthA)) ==
         std::string_view(reinterpret_cast<const char*>(nfdB.get()), static_cast<std::size_t>(lengthB));
}

}  // namespace addressbridge
