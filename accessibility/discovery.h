// Finding a browser's address field from its process id: in each window the
// first toolbar, then the first text field inside that toolbar.
#pragma once

#include <cstdint>

#include "accessibility/platform.h"

namespace addressbridge {

// Searches go from depth 0 (the start element) to this depth, inclusive.
inline constexpr std::int64_t maxSearchDepth = 10;

// The address field of the process, or nothing.
Ref<Element> findAddressField(Platform& platform, std::int32_t pid);

// The first toolbar in the subtree, in pre-order; a web area is never
// entered, so the elements of a displayed page are never walked.
Ref<Element> findToolbar(Platform& platform, const Element& element, std::int64_t depth = 0);

// The first text field in the subtree, in pre-order.
Ref<Element> findTextField(Platform& platform, const Element& element, std::int64_t depth = 0);

}  // namespace addressbridge
