#include "accessibility/atspi/role_mapping.h"

#include <cctype>

#include "accessibility/ax_names.h"

namespace addressbridge::atspi {

std::string axNameFromNick(std::string_view nick) {
  std::string name = "AX";
  bool upper = true;
  for (char c : nick) {
    if (c == ' ' || c == '-' || c == '_') {
      upper = true;
      continue;
    }
    const auto u = static_cast<unsigned char>(c);
    name += static_cast<char>(upper ? std::toupper(u) : u);
    upper = false;
  }
  return name;
}

namespace {

std::string fromEnumNick(AtspiRole role) {
  GEnumClass* klass = static_cast<GEnumClass*>(g_type_class_ref(ATSPI_TYPE_ROLE));
  std::string name = "AXUnknown";
  if (klass) {
    if (const GEnumValue* value = g_enum_get_value(klass, static_cast<gint>(role))) {
      name = axNameFromNick(value->value_nick);
    }
    g_type_class_unref(klass);
  }
  return name;
}

}  // namespace

std::string axRoleName(AtspiRole role, const RoleFacts& facts) {
  switch (role) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_TEXT:
      if (facts.multiLine) return "AXTextArea";
      if (role == ATSPI_ROLE_TEXT && !facts.editable) return "AXStaticText";
      return std::string(ax::textFieldRole);
    case ATSPI_ROLE_COMBO_BOX:
      return facts.editable && !facts.multiLine ? std::string(ax::textFieldRole) : "AXComboBox";
    case ATSPI_ROLE_TOOL_BAR:
      if (facts.holdsMenuBar) return "AXMenuBar";
      return facts.holdsTabList ? "AXTabGroup" : std::string(ax::toolbarRole);
    case ATSPI_ROLE_MENU_BAR:
      return "AXMenuBar";
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_FRAME:
      return std::string(ax::webAreaRole);
    case ATSPI_ROLE_APPLICATION:
      return std::string(ax::applicationRole);
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
      return "AXWindow";
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_FORM:
      return "AXGroup";
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
      return "AXButton";
    case ATSPI_ROLE_CHECK_BOX:
      return "AXCheckBox";
    case ATSPI_ROLE_RADIO_BUTTON:
    case ATSPI_ROLE_PAGE_TAB:
      return "AXRadioButton";
    case ATSPI_ROLE_PAGE_TAB_LIST:
      return "AXTabGroup";
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU:
      return "AXMenu";
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
      return "AXMenuItem";
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
      return "AXStaticText";
    case ATSPI_ROLE_LINK:
      return "AXLink";
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
      return "AXImage";
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
      return "AXList";
    case ATSPI_ROLE_SCROLL_PANE:
      return "AXScrollArea";
    case ATSPI_ROLE_SCROLL_BAR:
      return "AXScrollBar";
    case ATSPI_ROLE_SLIDER:
      return "AXSlider";
    case ATSPI_ROLE_TABLE:
      return "AXTable";
    case ATSPI_ROLE_HEADING:
      return "AXHeading";
    default:
      return fromEnumNick(role);
  }
}

}  // namespace addressbridge::atspi
