// Attribute values as the port's values: strings, booleans, arrays (entry by
// entry) and elements keep their meaning; anything else is an OtherValue.
// values.cpp also holds MacPlatform's attribute reads and its write.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include "accessibility/platform.h"

namespace addressbridge::macos {

// The port's value for a Core Foundation value, or nothing for null. The
// value is not consumed: the caller keeps its reference, and whatever the
// result holds on to it retains itself.
Ref<Value> valueFromCf(CFTypeRef value);

}  // namespace addressbridge::macos
