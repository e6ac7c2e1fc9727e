// One owned Core Foundation reference, given back exactly once when the
// wrapper goes. "Create" and "copy" results are adopted; objects owned
// elsewhere ("get" results, callback arguments) are retained.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <type_traits>
#include <utility>

#include "accessibility/retain_ptr.h"

namespace addressbridge::macos {

// How a Core Foundation object is retained and released.
template <class T>
struct CfRetainTraits {
  static_assert(std::is_pointer_v<T>, "CfRef holds a Core Foundation reference type");
  using pointer = T;
  using retain_argument = T;
  static T retain(T ref) noexcept {
    CFRetain(ref);
    return ref;
  }
  static void release(T ref) noexcept { CFRelease(ref); }
};

template <class T>
using CfRef = RetainPtr<CfRetainTraits<T>>;

}  // namespace addressbridge::macos
