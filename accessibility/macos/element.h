// An accessibility element of another application: one AXUIElementRef.
#pragma once

#include <ApplicationServices/ApplicationServices.h>

#include <utility>

#include "accessibility/macos/cf_ref.h"
#include "accessibility/platform.h"

namespace addressbridge::macos {

class MacElement final : public Element {
 public:
  explicit MacElement(CfRef<AXUIElementRef> ref) noexcept : ref_(std::move(ref)) {}

  // Null only for an application element the system could not create.
  AXUIElementRef ref() const noexcept { return ref_.get(); }

  // Every element the core hands back was made by this adapter.
  static AXUIElementRef refOf(const Element& element) noexcept {
    return static_cast<const MacElement&>(element).ref();
  }

 private:
  CfRef<AXUIElementRef> ref_;
};

}  // namespace addressbridge::macos
