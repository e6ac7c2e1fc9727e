#include "accessibility/element_queries.h"

#include <algorithm>

namespace addressbridge {

Ref<Value> copyAttribute(Platform& platform, const Element& element, std::string_view attribute) {
  Ref<Value> value;
  if (platform.copyAttributeValue(element, attribute, value) != axErrorSuccess) {
    return nullptr;  // releases whatever the failed read left in `value`
  }
  return value;
}

Ref<Element> axElement(const Ref<Value>& value) {
  if (!value || value->kind() != ValueKind::element) return nullptr;
  return Ref<Element>::retain(static_cast<Element*>(value.get()));
}

std::optional<std::string> role(Platform& platform, const Element& element) {
  Ref<Value> value = copyAttribute(platform, element, ax::role);
  if (!value || value->kind() != ValueKind::string) return std::nullopt;
  return static_cast<const StringValue&>(*value).text();
}

std::vector<Ref<Element>> children(Platform& platform, const Element& element) {
  std::vector<Ref<Element>> result;
  Ref<Value> value = copyAttribute(platform, element, ax::children);
  if (!value || value->kind() != ValueKind::array) return result;
  const auto& items = static_cast<const ArrayValue&>(*value).items();
  result.reserve(items.size());
  for (const auto& item : items) {
    // An entry that is not an element could not be read as one; it is left out.
    if (auto child = axElement(item)) result.push_back(std::move(child));
  }
  return result;
}

std::vector<std::string> ancestorRoles(Platform& platform, const Element& element) {
  std::vector<std::string> roles;
  Ref<Element> current = Ref<Element>::retain(&element);
  for (int step = 0; step < maxAncestorSteps; ++step) {
    Ref<Element> parent = axElement(copyAttribute(platform, *current, ax::parent));
    if (!parent) break;
    if (auto parentRole = role(platform, *parent)) roles.push_back(std::move(*parentRole));
    current = std::move(parent);
  }
  return roles;
}

bool isAddressField(const std::optional<std::string>& role, const std::vector<std::string>& ancestorRoles) {
  if (!role || *role != ax::textFieldRole) return false;
  return std::find(ancestorRoles.begin(), ancestorRoles.end(), ax::toolbarRole) != ancestorRoles.end();
}

Ref<Element> focusedAddressField(Platform& platform, const Element& application) {
  Ref<Element> focused = axElement(copyAttribute(platform, application, ax::focusedUIElement));
  if (!focused) return nullptr;
  auto focusedRole = role(platform, *focused);
  // The walk up costs up to 32 reads; only a text field needs it.
  if (!focusedRole || *focusedRole != ax::textFieldRole) return nullptr;
  if (!isAddressField(focusedRole, ancestorRoles(platform, *focused))) return nullptr;
  return focused;
}

std::optional<std::string> stringValue(Platform& platform, const Element& element) {
  Ref<Value> value = copyAttribute(platform, element, ax::value);
  if (!value || value->kind() != ValueKind::string) return std::nullopt;
  return static_cast<const StringValue&>(*value).text();
}

}  // namespace addressbridge
