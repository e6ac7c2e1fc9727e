#include "accessibility/discovery.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The process's windows, in the platform's order; nothing when the list
// cannot be read.
std::optional<std::vector<Ref<Element>>> windowsOf(Platform& platform, std::int32_t pid) {
  Ref<Element> application = platform.createApplication(pid);
  if (!application) return std::nullopt;
  Ref<Value> windows = copyAttribute(platform, *application, ax::windows);
  if (!windows || windows->kind() != ValueKind::array) return std::nullopt;
  std::vector<Ref<Element>> found;
  for (const auto& entry : static_cast<const ArrayValue&>(*windows).items()) {
    if (Ref<Element> window = axElement(entry)) found.push_back(std::move(window));
  }
  return found;
}

struct Search {
  Ref<Element> toolbar;
  Ref<Element> field;
  std::size_t window = 0;  // the index of the window it was found in
};

Search searchWindows(Platform& platform, const std::vector<Ref<Element>>& windows) {
  for (std::size_t i = 0; i < windows.size(); ++i) {
    // Only the first toolbar of a window is searched for the field.
    Ref<Element> toolbar = findToolbar(platform, *windows[i]);
    if (!toolbar) continue;
    if (Ref<Element> field = findTextField(platform, *toolbar)) return {std::move(toolbar), std::move(field), i};
  }
  return {};
}

}  // namespace

Ref<Element> findToolbar(Platform& platform, const Element& element, std::int64_t depth) {
  return findRole(platform, element, depth, ax::toolbarRole, ax::webAreaRole);
}

Ref<Element> findTextField(Platform& platform, const Element& element, std::int64_t depth) {
  return findRole(platform, element, depth, ax::textFieldRole, std::nullopt);
}

Ref<Element> findAddressField(Platform& platform, std::int32_t pid) {
  const auto windows = windowsOf(platform, pid);
  return windows ? searchWindows(platform, *windows).field : nullptr;
}

Ref<Element> AddressFields::find(Platform& platform, std::int32_t pid, bool* wasRemembered, bool* hadWindows) {
  if (wasRemembered) *wasRemembered = false;
  const auto windows = windowsOf(platform, pid);
  if (hadWindows) *hadWindows = windows && !windows->empty();
  const Found* known = found_.find(pid);
  if (known && windows && !windows->empty() && platform.isSameElement(*windows->front(), *known->window) &&
      role(platform, *known->toolbar) == ax::toolbarRole && role(platform, *known->field) == ax::textFieldRole) {
    if (wasRemembered) *wasRemembered = true;
    return known->field;
  }
  forget(pid);
  if (!windows) return nullptr;
  Search search = searchWindows(platform, *windows);
  // Taken again only from the first window: a field of a later one is the
  // answer only while every window before it still holds none.
  if (search.field && search.window == 0) found_.keep(pid, {windows->front(), search.toolbar, search.field});
  return search.field;
}

void AddressFields::forget(std::int32_t pid) { found_.forget(pid); }

}  // namespace addressbridge
