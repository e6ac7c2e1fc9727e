#include "accessibility/discovery.h"

#include <optional>
#include <string>
#include <string_view>

#include "accessibility/element_queries.h"

namespace addressbridge {
namespace {

// Pre-order search for the first element whose role is `wanted`; a subtree
// whose root has the role `barrier` is not entered.
Ref<Element> findRole(Platform& platform, const Element& element, std::int64_t depth, std::string_view wanted,
                      std::optional<std::string_view> barrier) {
  if (depth > maxSearchDepth) return nullptr;
  auto elementRole = role(platform, element);
  if (elementRole && *elementRole == wanted) return Ref<Element>::retain(&element);
  if (elementRole && barrier && *elementRole == *barrier) return nullptr;
  if (depth == maxSearchDepth) return nullptr;  // its children lie past the bound
  for (const auto& child : children(platform, element)) {
    if (auto found = findRole(platform, *child, depth + 1, wanted, barrier)) return found;
  }
  return nullptr;
}

}  // namespace

Ref<Element> findToolbar(Platform& platform, const Element& element, std::int64_t depth) {
  return findRole(platform, element, depth, ax::toolbarRole, ax::webAreaRole);
}

Ref<Element> findTextField(Platform& platform, const Element& element, std::int64_t depth) {
  return findRole(platform, element, depth, ax::textFieldRole, std::nullopt);
}

Ref<Element> findAddressField(Platform& platform, std::int32_t pid) {
  Ref<Element> application = platform.createApplication(pid);
  if (!application) return nullptr;
  Ref<Value> windows = copyAttribute(platform, *application, ax::windows);
  if (!windows || windows->kind() != ValueKind::array) return nullptr;
  for (const auto& entry : static_cast<const ArrayValue&>(*windows).items()) {
    Ref<Element> window = axElement(entry);
    if (!window) continue;
    // Only the first toolbar of a window is searched for the field.
    Ref<Element> toolbar = findToolbar(platform, *window);
    if (!toolbar) continue;
    if (Ref<Element> field = findTextField(platform, *toolbar)) return field;
  }
  return nullptr;
}

}  // namespace addressbridge
