#include "accessibility/macos/utf16_text.h"

#include <gtest/gtest.h>

#include <random>

#include "protocol/unicode_text.h"

namespace addressbridge::macos {
namespace {

std::string fromUnits(const std::vector<std::uint16_t>& units) { return utf8FromUtf16(units.data(), units.size()); }

TEST(Utf16TextTest, EncodesEveryLengthOfUtf8) {
  EXPECT_EQ(fromUnits({}), "");
  EXPECT_EQ(fromUnits({'a', 0x00E9, 0x20AC}), "a\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(fromUnits({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");  // U+1F600, a surrogate pair
  EXPECT_EQ(fromUnits({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF");  // U+10FFFF
  EXPECT_EQ(fromUnits({'a', 0x0000, 'b'}), std::string("a\0b", 3));  // U+0000 is kept
}

TEST(Utf16TextTest, UnpairedSurrogatesBecomeReplacementCharacters) {
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(fromUnits({0xD83D}), replacement);                       // high at the end
  EXPECT_EQ(fromUnits({0xD83D, 'x'}), replacement + "x");            // high before a non-surrogate
  EXPECT_EQ(fromUnits({0xDE00, 0xD83D}), replacement + replacement); // low first, then a lone high
  EXPECT_EQ(fromUnits({0xD83D, 0xD83D, 0xDE00}), replacement + "\xF0\x9F\x98\x80");
}

TEST(Utf16TextTest, DecodesUtf8IntoUtf16) {
  EXPECT_EQ(utf16FromUtf8(""), std::vector<std::uint16_t>{});
  EXPECT_EQ(utf16FromUtf8("a\xC3\xA9\xE2\x82\xAC"), (std::vector<std::uint16_t>{'a', 0x00E9, 0x20AC}));
  EXPECT_EQ(utf16FromUtf8("\xF0\x9F\x98\x80"), (std::vector<std::uint16_t>{0xD83D, 0xDE00}));
  EXPECT_EQ(utf16FromUtf8(std::string("\0", 1)), std::vector<std::uint16_t>{0});
}

TEST(Utf16TextTest, IllFormedUtf8BecomesOneReplacementPerMaximalSubpart) {
  using Units = std::vector<std::uint16_t>;
  constexpr std::uint16_t r = 0xFFFD;
  EXPECT_EQ(utf16FromUtf8("\xC0\x80"), (Units{r, r}));               // overlong lead
  EXPECT_EQ(utf16FromUtf8("\xE0\x80\x80"), (Units{r, r, r}));        // overlong three-byte form
  EXPECT_EQ(utf16FromUtf8("\xED\xA0\x80"), (Units{r, r, r}));        // an encoded surrogate
  EXPECT_EQ(utf16FromUtf8("\xF4\x90\x80\x80"), (Units{r, r, r, r})); // above U+10FFFF
  EXPECT_EQ(utf16FromUtf8("\xE2\x82"), (Units{r}));                  // cut short at the end
  EXPECT_EQ(utf16FromUtf8("\xF0\x9F\x98" "A"), (Units{r, 'A'}));     // cut short before a character
  EXPECT_EQ(utf16FromUtf8("\x80\xBF"), (Units{r, r}));               // lone continuation bytes
  EXPECT_EQ(utf16FromUtf8("\xFF"), (Units{r}));
}

TEST(Utf16TextTest, EveryCharacterSurvivesTheRoundTrip) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::vector<std::uint16_t> units;
    if (c < 0x10000) {
      units = {static_cast<std::uint16_t>(c)};
    } else {
      units = {static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)),
               static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
    }
    const std::string utf8 = fromUnits(units);
    ASSERT_TRUE(isValidUtf8(utf8)) << std::hex << static_cast<unsigned long>(c);
    ASSERT_EQ(utf16FromUtf8(utf8), units) << std::hex << static_cast<unsigned long>(c);
  }
}

// Any bytes, through UTF-16 and back, come out as the core's own repair of them.
TEST(Utf16TextTest, AgreesWithTheCoresUtf8Repair) {
  std::mt19937 random(20240601);
  std::uniform_int_distribution<int> length(0, 12);
  const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                       0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof interesting - 1);
  for (int round = 0; round < 200000; ++round) {
    std::string bytes;
    for (int i = length(random); i > 0; --i) bytes.push_back(static_cast<char>(interesting[pick(random)]));
    const std::vector<std::uint16_t> units = utf16FromUtf8(bytes);
    ASSERT_EQ(fromUnits(units), replaceInvalidUtf8(bytes));
  }
}

}  // namespace
}  // namespace addressbridge::macos
