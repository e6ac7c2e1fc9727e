#include "protocol/unicode_text.h"

#include <gtest/gtest.h>

namespace addressbridge {
namespace {

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(UnicodeTextTest, GraphemeClustersCountWhatAPersonSees) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t clusters;
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"ascii", "abc", 3},
      {"crlf is one", "a\r\nb", 3},
      {"combining accent", "e\u0301", 1},
      {"precomposed", "\u00e9", 1},
      {"flag", "🇩🇪", 1},
      {"two flags", "🇩🇪🇫🇷", 2},
      {"skin tone", "👍🏽", 1},
      {"family", "👨‍👩‍👧", 1},
      {"hangul jamo", "\u1100\u1161\u11a8", 1},
      {"cjk", "中文", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(graphemeClusterCount(c.text), c.clusters) << c.name;
}

TEST(UnicodeTextTest, CutKeepsTheFirstClustersWhole) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t max;
    std::string expected;
  };
  const Case cases[] = {
      {"shorter stays", "abc", 5, "abc"},
      {"exact stays", "abcde", 5, "abcde"},
      {"longer is cut", "abcdef", 5, "abcde"},
      {"combining mark stays with its letter", "ae\u0301e\u0301", 2, "ae\u0301"},
      {"flag is not split", "a🇩🇪🇫🇷", 2, "a🇩🇪"},
      {"family is not split", "👨‍👩‍👧x", 1, "👨‍👩‍👧"},
      {"zero", "abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cutToGraphemeClusters(c.text, c.max), c.expected) << c.name;
}

TEST(UnicodeTextTest, AddressCutAtTheLimit) {
  // Multi-byte clusters make these texts longer in bytes than the limit,
  // so the fast path does not apply.
  std::string exact = repeat("e\u0301", maxAddressLength);
  EXPECT_EQ(cutAddress(exact), exact);
  std::string oneMore = exact + "x";
  EXPECT_EQ(cutAddress(oneMore), exact);
  std::string flags = repeat("🇩🇪", maxAddressLength + 1);
  EXPECT_EQ(graphemeClusterCount(cutAddress(flags)), maxAddressLength);
  EXPECT_EQ(cutAddress(flags).size(), flags.size() - std::string("🇩🇪").size());
  std::string ascii = repeat("a", maxAddressLength + 1);
  EXPECT_EQ(cutAddress(ascii).size(), maxAddressLength);
}

TEST(UnicodeTextTest, CanonicalEquivalence) {
  struct Case {
    const char* name;
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"identical", "abc", "abc", true},
      {"ascii differs", "abc", "abd", false},
      {"precomposed against combining", "caf\u00e9", "cafe\u0301", true},
      {"combining marks in either order", "a\u0323\u0307", "a\u0307\u0323", true},
      {"hangul syllable against jamo", "\uac01", "\u1100\u1161\u11a8", true},
      {"compatibility is not canonical", "\ufb01", "fi", false},
      {"different accents", "\u00e9", "\u00e8", false},
      {"empty", "", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicallyEquivalent(c.a, c.b), c.equal) << c.name;
}

TEST(UnicodeTextTest, InvalidSequencesBecomeOneReplacementPerMaximalSubpart) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"valid stays", "a\u00e9中😀", "a\u00e9中😀"},
      {"stray continuation", "a\x80z", "a" + fffd + "z"},
      {"never a lead byte", "\xC0\xAF", fffd + fffd},
      {"truncated three-byte sequence is one", "\xE4\xB8z", fffd + "z"},
      {"truncated at the end", "a\xF0\x9F\x98", "a" + fffd},
      {"surrogate encoded", "\xED\xA0\x80", fffd + fffd + fffd},
      {"overlong", "\xE0\x80\x80", fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"0xFF", "\xFF", fffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replaceInvalidUtf8(c.input), c.expected) << c.name;
    EXPECT_TRUE(isValidUtf8(replaceInvalidUtf8(c.input))) << c.name;
  }
}

}  // namespace
}  // namespace addressbridge
