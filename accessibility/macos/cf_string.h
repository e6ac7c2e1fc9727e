// Core Foundation strings to and from the port's UTF-8 text.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <string>
#include <string_view>

#include "accessibility/macos/cf_ref.h"

namespace addressbridge::macos {

// The whole string as UTF-8, whatever its length; an unpaired surrogate
// becomes U+FFFD.
std::string utf8FromCfString(CFStringRef string);

// A new string holding `text` (ill-formed UTF-8 becomes U+FFFD). Empty only
// when Core Foundation cannot allocate it.
CfRef<CFStringRef> cfStringFromUtf8(std::string_view text);

}  // namespace addressbridge::macos
