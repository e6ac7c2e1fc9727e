#include "protocol/unicode_text.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <vector>

namespace addressbridge {
namespace {

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// The start of every cluster after the first, by utf8proc alone, one code
// point pair at a time: the reference for the cut's shortcut over ASCII.
std::vector<std::size_t> referenceBoundaries(std::string_view text) {
  std::vector<std::size_t> boundaries;
  utf8proc_int32_t state = 0, previous = -1;
  auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  for (std::size_t offset = 0; offset < text.size();) {
    utf8proc_int32_t current = -1;
    auto length = utf8proc_iterate(bytes + offset, static_cast<utf8proc_ssize_t>(text.size() - offset), &current);
    if (length <= 0) throw std::runtime_error("the reference takes valid text only");
    if (previous >= 0 && utf8proc_grapheme_break_stateful(previous, current, &state)) boundaries.push_back(offset);
    previous = current;
    offset += static_cast<std::size_t>(length);
  }
  return boundaries;
}

TEST(UnicodeTextTest, CutsWhereUtf8procAloneWouldInMixedText) {
  // ASCII next to everything that joins characters: marks, joiners, flags,
  // skin tones, Hangul, prepended and spacing marks, CR LF.
  const std::string_view pieces[] = {"a", "Z", " ", "\r", "\n", "\u0301", "\u200d", "👍", "🏽", "\U0001F1E9",
                                     "\U0001F1EA", "\u1100", "\u1161", "\u11a8", "\u0915", "\u094d", "\u0600",
                                     "\u0e33", "\u00e9", "中", "\ufe0f", "\u2764", "\u0107", "\u3042", "\u3099",
                                     "\u00a9", "\u00ad", "abcdefghijk", "abc\r\ndefghijkl", "0123456\r"};
  std::uint32_t seed = 12345;
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (int i = 0; i < 24; ++i) {
      seed = seed * 1103515245u + 12345u;
      text += pieces[(seed >> 16) % std::size(pieces)];
    }
    auto boundaries = referenceBoundaries(text);
    ASSERT_EQ(graphemeClusterCount(text), boundaries.size() + 1) << text;
    for (std::size_t keep = 1; keep <= boundaries.size(); ++keep) {
      ASSERT_EQ(graphemeClusterPrefix(text, keep).size(), boundaries[keep - 1]) << text << " / " << keep;
    }
    EXPECT_EQ(graphemeClusterPrefix(text, boundaries.size() + 1), text);
  }
}

TEST(UnicodeTextTest, CodePointsThatJoinNoNeighbourAreAllOfThePlainKind) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (!joinsNoNeighbour(c)) continue;
    auto boundclass = utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->boundclass;
    if (c < 0x80) {
      EXPECT_TRUE(boundclass == UTF8PROC_BOUNDCLASS_OTHER || boundclass == UTF8PROC_BOUNDCLASS_CONTROL ||
                  boundclass == UTF8PROC_BOUNDCLASS_CR || boundclass == UTF8PROC_BOUNDCLASS_LF)
          << std::hex << static_cast<std::uint32_t>(c);
    } else {
      EXPECT_EQ(boundclass, UTF8PROC_BOUNDCLASS_OTHER) << std::hex << static_cast<std::uint32_t>(c);
    }
  }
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
      // Texts that share a beginning or an end, around the part that differs.
      {"marks reordered after a shared letter", "ne\u0301\u0323x", "ne\u0323\u0301x", true},
      {"shared ending that starts with a mark", "a\u0323\u0301b", "\u1ea1\u0301b", true},
      {"precomposed inside shared ASCII", "https://caf\u00e9.fr/", "https://cafe\u0301.fr/", true},
      {"shared non-ASCII around a difference", "\u00e9\u00e9x\u00e9\u00e9", "\u00e9\u00e9y\u00e9\u00e9", false},
      {"one text a prefix of the other", "caf\u00e9", "caf\u00e9s", false},
      {"shared beginning ends in a mark that another reorders", "x\u00e9\u0323", "xe\u0323\u0301", true},
      {"texts differ only in length of ASCII", "abc", "abcabc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonicallyEquivalent(c.a, c.b), c.equal) << c.name;
    EXPECT_EQ(canonicallyEquivalent(c.b, c.a), c.equal) << c.name << " (swapped)";
  }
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

// The one decoder, a sequence at a time: what it decodes and how many bytes
// an ill-formed sequence takes (its maximal ill-formed subpart).
TEST(Utf8DecoderTest, DecodesWellFormedSequencesOnlyAndStepsOverEachIllFormedSubpart) {
  constexpr char32_t r = replacementCodePoint;
  struct Case {
    const char* name;
    std::string bytes;
    char32_t codePoint;
    std::size_t length;
    bool valid;
  };
  const Case cases[] = {
      // The first and last scalar value of every length.
      {"U+0000", std::string(1, '\0'), 0, 1, true},
      {"U+007F", "\x7F", 0x7F, 1, true},
      {"U+0080", "\xC2\x80", 0x80, 2, true},
      {"U+07FF", "\xDF\xBF", 0x7FF, 2, true},
      {"U+0800", "\xE0\xA0\x80", 0x800, 3, true},
      {"U+D7FF, below the surrogates", "\xED\x9F\xBF", 0xD7FF, 3, true},
      {"U+E000, above the surrogates", "\xEE\x80\x80", 0xE000, 3, true},
      {"U+FFFF", "\xEF\xBF\xBF", 0xFFFF, 3, true},
      {"U+10000", "\xF0\x90\x80\x80", 0x10000, 4, true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      // Overlong forms: the lead byte alone is the subpart.
      {"overlong two bytes (C0)", "\xC0\xAF", r, 1, false},
      {"overlong two bytes (C1)", "\xC1\xBF", r, 1, false},
      {"overlong three bytes", "\xE0\x9F\xBF", r, 1, false},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", r, 1, false},
      // Surrogates, paired or not.
      {"high surrogate", "\xED\xA0\x80", r, 1, false},
      {"low surrogate", "\xED\xBF\xBF", r, 1, false},
      // Past U+10FFFF.
      {"U+110000", "\xF4\x90\x80\x80", r, 1, false},
      {"lead byte F5", "\xF5\x80\x80\x80", r, 1, false},
      {"lead byte FF", "\xFF", r, 1, false},
      // Cut short: the bytes that were there are one subpart.
      {"two bytes of three at the end", "\xE2\x82", r, 2, false},
      {"three bytes of four at the end", "\xF0\x9F\x98", r, 3, false},
      {"three bytes of four before ASCII", "\xF0\x9F\x98z", r, 3, false},
      {"a lead byte before another lead byte", "\xE2\xE2\x82\xAC", r, 1, false},
      {"a lone continuation byte", "\x80", r, 1, false},
  };
  for (const auto& c : cases) {
    Utf8Step step = decodeUtf8(c.bytes, 0);
    EXPECT_EQ(step.codePoint, c.codePoint) << c.name;
    EXPECT_EQ(step.next, c.length) << c.name;
    EXPECT_EQ(step.valid, c.valid) << c.name;
    // Decoded from the middle of a text, the same.
    Utf8Step inside = decodeUtf8("ab" + c.bytes, 2);
    EXPECT_EQ(inside.codePoint, c.codePoint) << c.name;
    EXPECT_EQ(inside.next, 2 + c.length) << c.name;
  }
}

// Every conversion reads through the same decoder, so each agrees with the
// repair on where replacement characters go.
TEST(Utf8DecoderTest, ConversionsAgreeWithTheRepair) {
  const std::string texts[] = {
      "a\u00e9中😀",          "a\x80z",           "\xC0\xAF",        "\xE4\xB8z", "a\xF0\x9F\x98",
      "\xED\xA0\x80\xED\xB0\x80", "\xE0\x80\x80", "\xF4\x90\x80\x80", "\xFF\xFE", std::string(1, '\0'),
  };
  for (const auto& text : texts) {
    EXPECT_EQ(toUtf8(toUtf32(text)), replaceInvalidUtf8(text)) << text;
    EXPECT_EQ(codePointCount(text), toUtf32(text).size()) << text;
  }
  EXPECT_EQ(toUtf32("a\xE2\x82z\xF0\x9F\x98\x80"), std::u32string(U"a\uFFFDz😀"));
  EXPECT_EQ(codePointCount("a\xE2\x82z\xF0\x9F\x98\x80"), 4u);
}

}  // namespace
}  // namespace addressbridge
