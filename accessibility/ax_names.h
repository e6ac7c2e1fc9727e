// The names of the attributes, notifications and roles the bridge uses, as
// the accessibility platform spells them. The core asks for them by these
// names and each adapter answers to them.
#pragma once

#include <string_view>

namespace addressbridge::ax {

inline constexpr std::string_view role = "AXRole";
inline constexpr std::string_view children = "AXChildren";
inline constexpr std::string_view parent = "AXParent";
inline constexpr std::string_view windows = "AXWindows";
inline constexpr std::string_view value = "AXValue";
inline constexpr std::string_view focusedUIElement = "AXFocusedUIElement";
inline constexpr std::string_view frontmost = "AXFrontmost";

inline constexpr std::string_view focusedUIElementChanged = "AXFocusedUIElementChanged";
inline constexpr std::string_view valueChanged = "AXValueChanged";

inline constexpr std::string_view textFieldRole = "AXTextField";
inline constexpr std::string_view toolbarRole = "AXToolbar";
inline constexpr std::string_view webAreaRole = "AXWebArea";

inline constexpr std::string_view applicationRole = "AXApplication";

}  // namespace addressbridge::ax
