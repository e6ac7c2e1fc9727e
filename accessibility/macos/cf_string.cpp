#include "accessibility/macos/cf_string.h"

#include <cstdint>
#include <type_traits>
#include <vector>

#include "accessibility/macos/utf16_text.h"

namespace addressbridge::macos {

// The conversions work on 16-bit code units; a UniChar is exactly that.
static_assert(std::is_same_v<UniChar, std::uint16_t>);

std::string utf8FromCfString(CFStringRef string) {
  if (!string) return {};
  const CFIndex length = CFStringGetLength(string);
  if (length <= 0) return {};
  const auto count = static_cast<std::size_t>(length);
  // Strings stored as UTF-16 are read in place; the others are copied out
  // once, in one call, whatever their length.
  if (const UniChar* units = CFStringGetCharactersPtr(string)) return utf8FromUtf16(units, count);
  std::vector<UniChar> units(count);
  CFStringGetCharacters(string, CFRangeMake(0, length), units.data());
  return utf8FromUtf16(units.data(), count);
}

CfRef<CFStringRef> cfStringFromUtf8(std::string_view text) {
  const std::vector<std::uint16_t> units = utf16FromUtf8(text);
  static const UniChar none = 0;  // a valid pointer for the empty string
  return CfRef<CFStringRef>::adopt(CFStringCreateWithCharacters(
      kCFAllocatorDefault, units.empty() ? &none : units.data(), static_cast<CFIndex>(units.size())));
}

}  // namespace addressbridge::macos
