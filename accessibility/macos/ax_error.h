// The port keeps the accessibility API's result codes. These checks hold the
// two lists together, so passing a result on is the identity.
#pragma once

#include <ApplicationServices/ApplicationServices.h>

#include "accessibility/platform.h"

namespace addressbridge::macos {

static_assert(axErrorSuccess == kAXErrorSuccess);
static_assert(axErrorFailure == kAXErrorFailure);
static_assert(axErrorIllegalArgument == kAXErrorIllegalArgument);
static_assert(axErrorInvalidUIElement == kAXErrorInvalidUIElement);
static_assert(axErrorCannotComplete == kAXErrorCannotComplete);
static_assert(axErrorAttributeUnsupported == kAXErrorAttributeUnsupported);
static_assert(axErrorNotificationUnsupported == kAXErrorNotificationUnsupported);
static_assert(axErrorNotificationAlreadyRegistered == kAXErrorNotificationAlreadyRegistered);
static_assert(axErrorNotificationNotRegistered == kAXErrorNotificationNotRegistered);
static_assert(axErrorAPIDisabled == kAXErrorAPIDisabled);
static_assert(axErrorNoValue == kAXErrorNoValue);

// `::AXError` is the system's type, `AXError` the port's.
inline AXError portError(::AXError error) noexcept { return static_cast<AXError>(error); }

}  // namespace addressbridge::macos
