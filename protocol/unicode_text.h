// The text module of the whole program, core and adapters: the one UTF-8
// decoder, UTF-8 repair and conversions, the cut to a number of
// user-perceived characters, and comparison by canonical equivalence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace addressbridge {

// Every address text that crosses the boundary, in either direction, is cut
// to at most this many user-perceived characters (extended grapheme
// clusters), keeping the first ones.
inline constexpr std::size_t maxAddressLength = 131072;

// One step of the UTF-8 decoder.
struct Utf8Step {
  char32_t codePoint;  // U+FFFD for an ill-formed sequence
  std::size_t next;    // where the next sequence starts
  bool valid;
};

inline constexpr char32_t replacementCodePoint = 0xFFFD;

// Decodes the sequence that starts at `offset` (before the end of `text`),
// strictly: overlong forms, surrogates, values past U+10FFFF and sequences
// cut short are ill-formed. An ill-formed sequence is one maximal ill-formed
// subpart (the bytes up to the first that cannot go on with it, at least
// one), which stands for one U+FFFD: the Unicode standard's recommended
// practice. Every UTF-8 text the program reads is decoded here. Inline: the
// cluster scan calls it once a code point.
inline Utf8Step decodeUtf8(std::string_view text, std::size_t offset) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + offset;
  const std::size_t left = text.size() - offset;
  const unsigned char lead = s[0];
  if (lead < 0x80) return {lead, offset + 1, true};
  // The well-formed sequences (the Unicode standard's table 3-7): the
  // allowed range of the second byte depends on the lead byte.
  std::size_t length = 0;
  char32_t c = 0;
  unsigned char secondLow = 0x80, secondHigh = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
    if (lead == 0xE0) secondLow = 0xA0;   // no overlong forms
    if (lead == 0xED) secondHigh = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
    if (lead == 0xF0) secondLow = 0x90;   // no overlong forms
    if (lead == 0xF4) secondHigh = 0x8F;  // nothing past U+10FFFF
  } else {
    return {replacementCodePoint, offset + 1, false};  // never a lead byte
  }
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char low = k == 1 ? secondLow : 0x80;
    const unsigned char high = k == 1 ? secondHigh : 0xBF;
    if (k >= left || s[k] < low || s[k] > high) return {replacementCodePoint, offset + k, false};
    c = (c << 6) | (s[k] & 0x3F);
  }
  return {c, offset + length, true};
}

// Appends the UTF-8 form of `c`, a Unicode scalar value.
void appendUtf8(std::string& out, char32_t c);

// UTF-8 to code points and back; each ill-formed sequence becomes one
// U+FFFD, as in replaceInvalidUtf8.
std::u32string toUtf32(std::string_view utf8);
std::string toUtf8(std::u32string_view text);

// The number of code points, each ill-formed sequence counting as one.
std::size_t codePointCount(std::string_view utf8) noexcept;

bool isValidUtf8(std::string_view text) noexcept;
bool isAscii(std::string_view text) noexcept;

// Replaces every invalid UTF-8 sequence with U+FFFD, one replacement per
// maximal ill-formed subpart (the Unicode standard's recommended practice).
// Valid text comes back unchanged.
std::string replaceInvalidUtf8(std::string_view text);

// Code points that no cluster rule joins to a neighbour, save CR LF: ASCII,
// and the letters of a few large scripts that are all of the plain kind
// (Latin with diacritics, kana, CJK ideographs). The cluster scan decides
// pairs of them without a property lookup.
bool joinsNoNeighbour(char32_t c) noexcept;

// The number of extended grapheme clusters in valid UTF-8 text.
std::size_t graphemeClusterCount(std::string_view text);

// The first `maxClusters` extended grapheme clusters of valid UTF-8 text,
// as a view into it. A text of at most `maxClusters` bytes cannot hold more
// clusters than that and is returned without a scan; a longer one is scanned
// only as far as the cut.
std::string_view graphemeClusterPrefix(std::string_view text, std::size_t maxClusters);

// The same cut, in place.
std::string cutToGraphemeClusters(std::string text, std::size_t maxClusters);

// `text` cut to `maxAddressLength` user-perceived characters.
inline std::string cutAddress(std::string text) { return cutToGraphemeClusters(std::move(text), maxAddressLength); }
// A copy of no more than the part of `text` that is kept.
inline std::string cutAddressCopy(std::string_view text) {
  return std::string(graphemeClusterPrefix(text, maxAddressLength));
}

// True when both texts encode the same characters, perhaps differently
// (a precomposed letter against its base letter and combining mark).
bool canonicallyEquivalent(std::string_view a, std::string_view b);

}  // namespace addressbridge
