#include "protocol/unicode_text.h"

#include <simdjson.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace addressbridge {
namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

}  // namespace

bool isAscii(std::string_view text) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & 0x8080808080808080ull) != 0) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

namespace {

// The length of the longest common beginning, compared eight bytes at a time.
std::size_t commonPrefix(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) break;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// The length of the longest common end, compared eight bytes at a time.
std::size_t commonSuffix(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + a.size() - i - 8, 8);
    std::memcpy(&y, b.data() + b.size() - i - 8, 8);
    if (x != y) break;
  }
  while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
  return i;
}

// The byte offset of the next code point; the code point goes to
// `codePoint` (-1 when the sequence is ill-formed).
std::size_t nextCodePoint(std::string_view text, std::size_t offset, utf8proc_int32_t& codePoint) noexcept {
  const Utf8Step step = decodeUtf8(text, offset);
  codePoint = step.valid ? static_cast<utf8proc_int32_t>(step.codePoint) : -1;
  return step.next;
}

// Between two code points that join no neighbour there is a boundary,
// except inside CR LF, and the break state after one is the state that a
// fresh start from it has.
bool joinsNothing(utf8proc_int32_t c) noexcept { return c >= 0 && joinsNoNeighbour(static_cast<char32_t>(c)); }

constexpr std::uint64_t highBits = 0x8080808080808080ull;
constexpr std::uint64_t lowBits = 0x0101010101010101ull;

// True when one of the eight bytes of `word` is a line feed.
constexpr bool holdsLineFeed(std::uint64_t word) noexcept {
  std::uint64_t x = word ^ (lowBits * '\n');
  return ((x - lowBits) & ~x & highBits) != 0;
}

struct ClusterScan {
  std::size_t clusters;  // clusters that start before `end`
  std::size_t end;       // where cluster maxClusters + 1 starts, or the text's end
};

// Counts the clusters of `text` up to `maxClusters`. Pairs of code points
// that join nothing are decided without utf8proc, eight ASCII bytes at a
// time where they come in runs; every other pair goes through utf8proc's
// boundary rules with their state.
ClusterScan scanClusters(std::string_view text, std::size_t maxClusters) noexcept {
  if (text.empty() || maxClusters == 0) return {0, 0};
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  utf8proc_int32_t state = 0;
  utf8proc_int32_t previous = -1;
  std::size_t offset = nextCodePoint(text, 0, previous);
  std::size_t clusters = 1;
  while (offset < size) {
    if (previous >= 0 && previous < 0x80) {
      // After ASCII, eight ASCII bytes without a line feed start eight clusters.
      std::size_t start = offset;
      while (offset + 8 <= size && clusters + 8 <= maxClusters) {
        std::uint64_t word;
        std::memcpy(&word, bytes + offset, 8);
        if ((word & highBits) != 0 || holdsLineFeed(word)) break;
        offset += 8;
        clusters += 8;
      }
      if (offset != start) {
        previous = bytes[offset - 1];
        state = 0;
        if (offset >= size) break;
      }
    }
    utf8proc_int32_t current = -1;
    std::size_t next = nextCodePoint(text, offset, current);
    bool boundary;
    if (previous < 0 || current < 0) {  // an ill-formed sequence stands alone
      boundary = true;
      state = 0;
    } else if (joinsNothing(previous) && joinsNothing(current)) {
      boundary = !(previous == '\r' && current == '\n');
      state = 0;
    } else {
      boundary = utf8proc_grapheme_break_stateful(previous, current, &state);
    }
    if (boundary) {
      if (clusters == maxClusters) return {clusters, offset};
      ++clusters;
    }
    previous = current;
    offset = next;
  }
  return {clusters, size};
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

bool joinsNoNeighbour(char32_t c) noexcept {
  return c < 0x80 || (c >= 0xC0 && c <= 0x24F) || (c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FA) ||
         (c >= 0x4E00 && c <= 0x9FFF);
}

bool isValidUtf8(std::string_view text) noexcept { return simdjson::validate_utf8(text.data(), text.size()); }

std::string replaceInvalidUtf8(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = decodeUtf8(text, i);
    if (step.valid) {
      out.append(text.substr(i, step.next - i));
    } else {
      out.append(replacementCharacter);
    }
    i = step.next;
  }
  return out;
}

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

std::u32string toUtf32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Step step = decodeUtf8(utf8, i);
    out.push_back(step.codePoint);
    i = step.next;
  }
  return out;
}

std::size_t codePointCount(std::string_view utf8) noexcept {
  std::size_t count = 0;
  for (std::size_t i = 0; i < utf8.size(); i = decodeUtf8(utf8, i).next) ++count;
  return count;
}

std::string toUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) appendUtf8(out, c);
  return out;
}

std::size_t graphemeClusterCount(std::string_view text) { return scanClusters(text, SIZE_MAX).clusters; }

std::string_view graphemeClusterPrefix(std::string_view text, std::size_t maxClusters) {
  if (text.size() <= maxClusters) return text;  // each cluster takes at least one byte
  return text.substr(0, scanClusters(text, maxClusters).end);
}

std::string cutToGraphemeClusters(std::string text, std::size_t maxClusters) {
  text.resize(graphemeClusterPrefix(text, maxClusters).size());
  return text;
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // A common beginning or end is left out up to an ASCII character in it:
  // ASCII decomposes to itself and is a starter, so no mark is reordered
  // across it, and the texts are equivalent exactly when what lies between
  // is. Texts that differ only near one end then decompose only that part.
  std::size_t head = commonPrefix(a, b);
  while (head > 0 && static_cast<unsigned char>(a[head - 1]) >= 0x80) --head;  // just after an ASCII character
  a.remove_prefix(head);
  b.remove_prefix(head);
  std::size_t tail = commonSuffix(a, b);
  while (tail > 0 && static_cast<unsigned char>(a[a.size() - tail]) >= 0x80) --tail;  // from an ASCII character on
  a.remove_suffix(tail);
  b.remove_suffix(tail);
  if (isAscii(a) && isAscii(b)) return a == b;  // ASCII decomposes to itself
  utf8proc_ssize_t lengthA = 0, lengthB = 0;
  auto nfdA = decompose(a, lengthA);
  auto nfdB = decompose(b, lengthB);
  if (!nfdA || !nfdB) return false;
  return std::string_view(reinterpret_cast<const char*>(nfdA.get()), static_cast<std::size_t>(lengthA)) ==
         std::string_view(reinterpret_cast<const char*>(nfdB.get()), static_cast<std::size_t>(lengthB));
}

}  // namespace addressbridge
