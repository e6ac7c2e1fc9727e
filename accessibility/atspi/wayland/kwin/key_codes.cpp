#include "accessibility/atspi/wayland/kwin/key_codes.h"

#include <xkbcommon/xkbcommon.h>

#include <string>

namespace addressbridge::atspi {

namespace {

// XKB key codes are evdev codes plus 8.
constexpr std::uint32_t xkbOffset = 8;

// The US positions of the symbols a write presses.
std::optional<KeyStroke> usKey(std::uint32_t keysym) {
  switch (keysym) {
    case XKB_KEY_a:
      return KeyStroke{30};
    case XKB_KEY_v:
      return KeyStroke{47};
    case XKB_KEY_l:
      return KeyStroke{38};
    case XKB_KEY_Home:
      return KeyStroke{102};
    case XKB_KEY_End:
      return KeyStroke{107};
    case XKB_KEY_Delete:
      return KeyStroke{111};
    case XKB_KEY_BackSpace:
      return KeyStroke{14};
    case XKB_KEY_Return:
      return KeyStroke{28};
    case XKB_KEY_KP_Enter:
      return KeyStroke{96};
    case XKB_KEY_Control_L:
      return KeyStroke{evdevLeftControl};
    case XKB_KEY_Shift_L:
      return KeyStroke{evdevLeftShift};
    default:
      return std::nullopt;
  }
}

}  // namespace

void KeyCodes::ContextFree::operator()(xkb_context* context) const noexcept { xkb_context_unref(context); }
void KeyCodes::KeymapFree::operator()(xkb_keymap* keymap) const noexcept { xkb_keymap_unref(keymap); }

KeyCodes::KeyCodes() : context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {}
KeyCodes::~KeyCodes() = default;

bool KeyCodes::useMap(std::string_view text) {
  if (!context_) return false;
  // The map arrives with its terminating NUL, which the parser does not take.
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  xkb_keymap* keymap = xkb_keymap_new_from_buffer(context_.get(), text.data(), text.size(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                  XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return false;
  keymap_.reset(keymap);
  return true;
}

bool KeyCodes::useLayout(const char* layout, const char* variant) {
  if (!context_) return false;
  const xkb_rule_names names{nullptr, nullptr, layout, variant, nullptr};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context_.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return false;
  keymap_.reset(keymap);
  return true;
}

std::optional<KeyStroke> KeyCodes::strokeFor(std::uint32_t keysym) const {
  if (!keymap_) return std::nullopt;
  xkb_keymap* keymap = keymap_.get();
  // The lowest code first: the main block before the keypad and the extra
  // keys that repeat a symbol.
  for (xkb_level_index_t level : {0u, 1u}) {
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
      if (code < xkbOffset) continue;
      if (xkb_keymap_num_layouts_for_key(keymap, code) == 0) continue;
      const xkb_keysym_t* syms = nullptr;
      const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &syms);
      for (int i = 0; i < count; ++i) {
        if (syms[i] == keysym) return KeyStroke{code - xkbOffset, level == 1};
      }
    }
  }
  return std::nullopt;
}

std::optional<KeyStroke> KeyCodes::strokeOrUsKey(std::uint32_t keysym) const {
  if (auto stroke = strokeFor(keysym)) return stroke;
  return usKey(keysym);
}

}  // namespace addressbridge::atspi
