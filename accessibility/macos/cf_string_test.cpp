// The adapter's strings against in-memory Core Foundation strings (on Linux,
// stand_in/): the code units a UTF-8 text becomes, both ways a string is
// read back, and one release for each string made (the fixture).
#include "accessibility/macos/cf_string.h"

#include <gtest/gtest.h>

#include <string>

#include "accessibility/macos/stand_in/stand_in_test.h"

namespace addressbridge::macos {
namespace {

using CfStringTest = StandInTest;

TEST_F(CfStringTest, Utf8BecomesTheUtf16CodeUnitsOfANewString) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string units;
  };
  const Case cases[] = {
      {"empty", "", u""},
      {"an address", "https://example.com/?q=a+b", u"https://example.com/?q=a+b"},
      {"two- and three-byte characters", "caf\xC3\xA9 \xE2\x82\xAC", u"caf\u00E9 \u20AC"},
      {"outside the Basic Multilingual Plane", "a\xF0\x9F\x98\x80", u"a\U0001F600"},
      {"U+0000 kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"ill-formed bytes", "a\xC3z\xFF", u"a\uFFFDz\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CfRef<CFStringRef> string = cfStringFromUtf8(c.utf8);
    ASSERT_TRUE(string);
    EXPECT_EQ(standin::unitsOf(string.get()), c.units);
  }
}

// Core Foundation hands out the code units in place only for strings it
// stores as UTF-16; the others are copied out. Both must read the same.
TEST_F(CfStringTest, AStringReadsTheSameWhicheverWayItIsStored) {
  struct Case {
    const char* name;
    std::u16string units;
    std::string utf8;
  };
  const Case cases[] = {
      {"empty", u"", ""},
      {"an address", u"https://example.com/", "https://example.com/"},
      {"a surrogate pair", u"\U0001F600!", "\xF0\x9F\x98\x80!"},
      {"an unpaired surrogate", std::u16string(1, u'\xD83D') + u"x", "\xEF\xBF\xBDx"},
      {"long", std::u16string(100000, u'\u00E9'),
       [] {
         std::string text;
         for (int i = 0; i < 100000; ++i) text += "\xC3\xA9";
         return text;
       }()},
  };
  for (const Case& c : cases) {
    for (const bool storedAsUtf16 : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (storedAsUtf16 ? ", stored as UTF-16" : ", stored otherwise"));
      const auto string = CfRef<CFStringRef>::adopt(standin::makeString(c.units, storedAsUtf16));
      EXPECT_EQ(utf8FromCfString(string.get()), c.utf8);
    }
  }
}

TEST_F(CfStringTest, NoStringReadsAsEmpty) { EXPECT_EQ(utf8FromCfString(nullptr), ""); }

}  // namespace
}  // namespace addressbridge::macos
