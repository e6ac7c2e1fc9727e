// Each executable links exactly one adapter, which defines this function.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "accessibility/platform.h"

namespace addressbridge {

// Creates the process's one platform. It does no I/O that could fail or be
// seen: connecting to the accessibility services waits for the trust check.
// The platform lives until the process ends and is never destroyed.
Platform& createPlatform();

// A process of the adapter's own that the adapter starts from the same
// executable (the Linux adapter's keeper of what writes borrow), when
// `arguments` ask for one: runs it and returns its exit status. Nothing
// for the bridge itself.
std::optional<int> runPlatformHelper(std::span<const std::string_view> arguments);

}  // namespace addressbridge
