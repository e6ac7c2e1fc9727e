#include "accessibility/atspi/wayland/sway/key_map.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <memory>

namespace addressbridge::atspi {

namespace {

// XKB key codes are evdev codes plus 8.
constexpr std::uint32_t xkbOffset = 8;

// The edit keys on their US positions (linux/input-event-codes.h).
constexpr std::uint32_t evdevHome = 102;
constexpr std::uint32_t evdevEnd = 107;
constexpr std::uint32_t evdevDelete = 111;
constexpr std::uint32_t evdevBackSpace = 14;
constexpr std::uint32_t evdevA = 30;
constexpr std::uint32_t evdevV = 47;

// The keys a typed character may go on: the digit, letter and punctuation
// keys of the main block, but A and V (the edit keys' own). Escape (1),
// BackSpace (14), Tab (15), Return (28), the modifiers and the function
// keys are never among them.
constexpr std::array<std::uint32_t, 45> typingCodes{
    2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,  // 1 ... 0 - =
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,  // Q ... P [ ]
    31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 43,  // S ... L ; ' ` backslash
    44, 45, 46, 48, 49, 50, 51, 52, 53,              // Z X C B N M , . /
};

// Control is the third of XKB's eight real modifiers in every map.
constexpr std::uint32_t controlModifierIndex = 2;

std::string symbolName(xkb_keysym_t keysym) {
  std::array<char, 64> name{};
  if (xkb_keysym_get_name(keysym, name.data(), name.size()) <= 0) return {};
  return name.data();
}

// The different characters of `text`, in their order.
std::vector<char32_t> distinct(std::u32string_view text) {
  std::vector<char32_t> out;
  for (char32_t c : text) {
    if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  }
  return out;
}

struct ContextFree {
  void operator()(xkb_context* context) const noexcept { xkb_context_unref(context); }
};
struct KeymapFree {
  void operator()(xkb_keymap* keymap) const noexcept { xkb_keymap_unref(keymap); }
};

// Whether XKB reads `text` as a map (the compositor and every client
// compile it; a map they cannot read leaves them a keyboard without one).
bool readable(const std::string& text) {
  const std::unique_ptr<xkb_context, ContextFree> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  if (!context) return false;
  const std::unique_ptr<xkb_keymap, KeymapFree> keymap(xkb_keymap_new_from_buffer(
      context.get(), text.data(), text.size(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
  return keymap != nullptr;
}

std::string mapText(const std::vector<std::pair<char32_t, std::uint32_t>>& typed) {
  std::vector<std::pair<std::uint32_t, std::string>> keys{{evdevHome, "Home"},     {evdevEnd, "End"},
                                                          {evdevDelete, "Delete"}, {evdevBackSpace, "BackSpace"},
                                                          {evdevA, "a"},           {evdevV, "v"}};
  for (const auto& [c, code] : typed) keys.emplace_back(code, symbolName(xkb_utf32_to_keysym(c)));
  std::sort(keys.begin(), keys.end());
  std::string codes;
  std::string symbols;
  for (const auto& [code, name] : keys) {
    const std::string key = "<K" + std::to_string(code + xkbOffset) + ">";
    codes += "    " + key + " = " + std::to_string(code + xkbOffset) + ";\n";
    symbols += "    key " + key + " { [ " + name + " ] };\n";
  }
  return "xkb_keymap {\n"
         "  xkb_keycodes \"address-bridge\" {\n"
         "    minimum = 8;\n"
         "    maximum = 255;\n" +
         codes +
         "  };\n"
         "  xkb_types \"address-bridge\" { include \"complete\" };\n"
         "  xkb_compatibility \"address-bridge\" { include \"complete\" };\n"
         "  xkb_symbols \"address-bridge\" {\n" +
         symbols +
         "  };\n"
         "};\n";
}

}  // namespace

std::size_t VirtualKeyMap::capacity() { return typingCodes.size(); }

std::size_t VirtualKeyMap::runEnd(std::u32string_view text, std::size_t from) {
  std::vector<char32_t> seen;
  std::size_t to = from;
  for (; to < text.size(); ++to) {
    if (std::find(seen.begin(), seen.end(), text[to]) != seen.end()) continue;
    if (seen.size() == capacity()) break;
    seen.push_back(text[to]);
  }
  return to;
}

VirtualKeyMap::VirtualKeyMap() : VirtualKeyMap(std::vector<std::pair<char32_t, std::uint32_t>>{}) {}

VirtualKeyMap::VirtualKeyMap(std::vector<std::pair<char32_t, std::uint32_t>> typed)
    : typed_(std::move(typed)), text_(mapText(typed_)) {}

std::optional<VirtualKeyMap> VirtualKeyMap::typing(std::u32string_view text) {
  const std::vector<char32_t> chars = distinct(text);
  if (chars.size() > capacity()) return std::nullopt;
  std::vector<std::pair<char32_t, std::uint32_t>> typed;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const xkb_keysym_t keysym = xkb_utf32_to_keysym(chars[i]);
    if (keysym == XKB_KEY_NoSymbol || symbolName(keysym).empty()) return std::nullopt;
    typed.emplace_back(chars[i], typingCodes[i]);
  }
  VirtualKeyMap map(std::move(typed));
  if (!readable(map.text_)) return std::nullopt;
  return map;
}

bool VirtualKeyMap::types(char32_t c) const { return codeOf(c).has_value(); }

std::optional<std::uint32_t> VirtualKeyMap::codeOf(char32_t c) const {
  for (const auto& [typed, code] : typed_) {
    if (typed == c) return code;
  }
  return std::nullopt;
}

std::uint32_t VirtualKeyMap::codeOf(EditKey key) {
  switch (key) {
    case EditKey::home:
      return evdevHome;
    case EditKey::end:
      return evdevEnd;
    case EditKey::deleteForward:
      return evdevDelete;
    case EditKey::backSpace:
      return evdevBackSpace;
    case EditKey::selectAll:
      return evdevA;
    case EditKey::paste:
      return evdevV;
  }
  return evdevHome;
}

bool VirtualKeyMap::withControl(EditKey key) { return key == EditKey::selectAll || key == EditKey::paste; }

std::uint32_t VirtualKeyMap::controlMask() { return std::uint32_t{1} << controlModifierIndex; }

}  // namespace addressbridge::atspi
