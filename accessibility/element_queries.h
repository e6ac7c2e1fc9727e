// Small queries on accessibility elements. Every failure (a failed read, a
// missing attribute, a value of the wrong kind) becomes the absence of a
// value; nothing here reports anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accessibility/ax_names.h"
#include "accessibility/platform.h"

namespace addressbridge {

// At most this many steps up from an element, which also ends a walk up a
// parent chain that loops.
inline constexpr int maxAncestorSteps = 16;

// The attribute's value, or nothing when the read fails or delivers nothing.
// Whatever a failed read left behind is released.
Ref<Value> copyAttribute(Platform& platform, const Element& element, std::string_view attribute);

// The value itself as an element, or nothing when it is absent or not an element.
Ref<Element> axElement(const Ref<Value>& value);

// The text of the element's "AXRole" when it is a string.
std::optional<std::string> role(Platform& platform, const Element& element);

// The entries of "AXChildren" that are elements, in the platform's order.
std::vector<Ref<Element>> children(Platform& platform, const Element& element);

// The roles of the element's ancestors, nearest first: at most
// `maxAncestorSteps` steps up; a parent without a role leaves no entry but
// does not end the walk.
std::vector<std::string> ancestorRoles(Platform& platform, const Element& element);

// A browser's address field is a text field somewhere inside a toolbar.
bool isAddressField(const std::optional<std::string>& role, const std::vector<std::string>& ancestorRoles);

// The focused element of an application, when it is an address field.
Ref<Element> focusedAddressField(Platform& platform, const Element& application);

// The element's "AXValue" when it is a string.
std::optional<std::string> stringValue(Platform& platform, const Element& element);

}  // namespace addressbridge
