// Conversions between UTF-16, the code units Core Foundation strings are made
// of, and UTF-8, the port's text. Both accept any input: what cannot be
// encoded becomes U+FFFD, so a text read from another application always
// reaches the core as valid UTF-8, and a text written always reaches the
// application whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace addressbridge::macos {

// Surrogate pairs become the characters outside the Basic Multilingual Plane
// they stand for; an unpaired surrogate becomes U+FFFD.
std::string utf8FromUtf16(const std::uint16_t* units, std::size_t count);

// Decoded by the core's one UTF-8 decoder (`decodeUtf8`): each maximal
// ill-formed subsequence becomes one U+FFFD.
std::vector<std::uint16_t> utf16FromUtf8(std::string_view text);

}  // namespace addressbridge::macos
