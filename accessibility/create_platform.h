// Each executable links exactly one adapter, which defines this function.
#pragma once

#include "accessibility/platform.h"

namespace addressbridge {

// Creates the process's one platform. It does no I/O that could fail or be
// seen: connecting to the accessibility services waits for the trust check.
// The platform lives until the process ends and is never destroyed.
Platform& createPlatform();

}  // namespace addressbridge
