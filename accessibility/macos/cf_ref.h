// One owned Core Foundation reference, given back exactly once when the
// wrapper goes. "Create" and "copy" results are adopted; objects owned
// elsewhere ("get" results, callback arguments) are retained.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <type_traits>
#include <utility>

namespace addressbridge::macos {

template <class T>
class CfRef {
  static_assert(std::is_pointer_v<T>, "CfRef holds a Core Foundation reference type");

 public:
  CfRef() noexcept = default;

  // Takes over a reference the caller owns; null stays empty.
  static CfRef adopt(T ref) noexcept {
    CfRef owned;
    owned.ref_ = ref;
    return owned;
  }
  // Takes a new reference to an object owned elsewhere; null stays empty.
  static CfRef retain(T ref) noexcept {
    if (ref) CFRetain(ref);
    return adopt(ref);
  }

  CfRef(const CfRef& other) noexcept : ref_(other.ref_) {
    if (ref_) CFRetain(ref_);
  }
  CfRef(CfRef&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
  CfRef& operator=(CfRef other) noexcept {
    std::swap(ref_, other.ref_);
    return *this;
  }
  ~CfRef() {
    if (ref_) CFRelease(ref_);
  }

  T get() const noexcept { return ref_; }
  explicit operator bool() const noexcept { return ref_ != nullptr; }
  void reset() noexcept { CfRef().swap(*this); }
  void swap(CfRef& other) noexcept { std::swap(ref_, other.ref_); }
  // Hands the reference to the caller, who must release it.
  T leak() noexcept { return std::exchange(ref_, nullptr); }

 private:
  T ref_ = nullptr;
};

}  // namespace addressbridge::macos
