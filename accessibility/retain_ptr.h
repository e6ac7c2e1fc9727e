// One owned reference to a reference-counted object, given back exactly once
// when the holder goes. The port's handles (`Ref`), GObject references
// (atspi/owned.h) and Core Foundation references (macos/cf_ref.h) are all
// this template; each kind of object supplies its traits:
//
//   struct Traits {
//     using pointer = ...;          // what is held
//     using retain_argument = ...;  // what `retain` accepts (may be const)
//     static pointer retain(retain_argument object) noexcept;  // one more reference
//     static void release(pointer object) noexcept;            // one reference less
//   };
//
// Plain C++: no platform header.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace addressbridge {

template <class Traits>
class RetainPtr {
 public:
  using pointer = typename Traits::pointer;

  RetainPtr() noexcept = default;
  RetainPtr(std::nullptr_t) noexcept {}

  // Takes over a reference the caller already owns (a "create" or "copy"
  // result, GLib's "transfer full"); null stays empty.
  static RetainPtr adopt(pointer object) noexcept {
    RetainPtr owned;
    owned.object_ = object;
    return owned;
  }
  // Takes a new reference to an object owned elsewhere ("get" results,
  // callback arguments, GLib's "transfer none"); null stays empty.
  static RetainPtr retain(typename Traits::retain_argument object) noexcept {
    return object ? adopt(Traits::retain(object)) : RetainPtr();
  }

  RetainPtr(const RetainPtr& other) noexcept : object_(other.object_) {
    if (object_) Traits::retain(object_);
  }
  RetainPtr(RetainPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  // From a reference to a derived kind (a `Ref<AtspiElement>` where a
  // `Ref<Element>` is wanted).
  template <class Other>
    requires(!std::is_same_v<Other, Traits> && std::is_convertible_v<typename Other::pointer, pointer>)
  RetainPtr(const RetainPtr<Other>& other) noexcept : object_(other.get()) {
    if (object_) Traits::retain(object_);
  }
  template <class Other>
    requires(!std::is_same_v<Other, Traits> && std::is_convertible_v<typename Other::pointer, pointer>)
  RetainPtr(RetainPtr<Other>&& other) noexcept : object_(other.leak()) {}

  RetainPtr& operator=(RetainPtr other) noexcept {
    swap(other);
    return *this;
  }
  ~RetainPtr() {
    if (object_) Traits::release(object_);
  }

  pointer get() const noexcept { return object_; }
  pointer operator->() const noexcept { return object_; }
  auto& operator*() const noexcept { return *object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  void reset() noexcept { RetainPtr().swap(*this); }
  void swap(RetainPtr& other) noexcept { std::swap(object_, other.object_); }
  // Hands the reference to the caller, who must adopt it again or release it.
  pointer leak() noexcept { return std::exchange(object_, nullptr); }

  friend bool operator==(const RetainPtr& a, const RetainPtr& b) noexcept { return a.object_ == b.object_; }

 private:
  pointer object_ = nullptr;
};

}  // namespace addressbridge
