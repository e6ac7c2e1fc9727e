#include "accessibility/atspi/write/address_display.h"

#include "protocol/unicode_text.h"

namespace addressbridge::atspi {

bool showsAddress(std::string_view shown, std::string_view value) {
  if (canonicallyEquivalent(shown, value)) return true;
  for (const std::string_view scheme : {"https://", "http://"}) {
    if (!value.starts_with(scheme)) continue;
    std::string_view rest = value.substr(scheme.size());
    if (rest.empty()) return false;
    if (canonicallyEquivalent(shown, rest)) return true;
    // A bare host: its one slash is the last character.
    if (rest.find('/') != rest.size() - 1) return false;
    rest.remove_suffix(1);
    return !rest.empty() && canonicallyEquivalent(shown, rest);
  }
  return false;
}

}  // namespace addressbridge::atspi
