// Text helpers for address texts: UTF-8 repair, the cut to a number of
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
