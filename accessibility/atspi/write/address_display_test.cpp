#include "accessibility/atspi/write/address_display.h"

#include <gtest/gtest.h>

namespace addressbridge::atspi {
namespace {

struct DisplayCase {
  const char* shown;
  const char* value;
  bool same;
};

TEST(ShowsAddressTest, TheShortFormOfTheSameAddressCountsAndNothingElse) {
  const DisplayCase cases[] = {
      {"https://example.org/a", "https://example.org/a", true},
      {"example.org/race/x", "https://example.org/race/x", true},
      {"example.org/race/x", "http://example.org/race/x", true},
      {"example.org", "https://example.org/", true},
      {"example.org/", "https://example.org/", true},
      {"caf\u00e9.example/", "https://cafe\u0301.example/", true},  // canonically equivalent
      // Another address, or only part of it, is not the value.
      {"example.org/race/y", "https://example.org/race/x", false},
      {"example.org/race", "https://example.org/race/", false},
      {"http://127.0.0.1:9/a", "https://example.org/a", false},
      {"example.org/a", "ftp://example.org/a", false},
      {"example.org/a", "example.org/a/", false},
      {"", "https://", false},
      {"https://example.org/a", "example.org/a", false},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(std::string(c.shown) + " | " + c.value);
    EXPECT_EQ(showsAddress(c.shown, c.value), c.same);
  }
}

}  // namespace
}  // namespace addressbridge::atspi
