#include "accessibility/atspi/wayland/gnome/remote_desktop.h"

#include <gtest/gtest.h>

namespace addressbridge::atspi {
namespace {

// The options of a SelectionOwnerChanged signal, in GVariant text form.
GVariantPtr options(const char* text) {
  GErrorSlot error;
  GVariant* parsed = g_variant_parse(G_VARIANT_TYPE("a{sv}"), text, nullptr, nullptr, error.out());
  return GVariantPtr(parsed ? g_variant_ref_sink(parsed) : nullptr);
}

TEST(GnomeClipboardOwnerTest, TypesAreReadInEveryFormMutterSendsThem) {
  struct Case {
    const char* name;
    const char* options;
    std::optional<std::vector<std::string>> types;
    bool ours;
  };
  const Case cases[] = {
      // Mutter 43 wraps the list in a tuple and lists a type twice when the
      // owner offers it to Wayland and X clients.
      {"mutter 43, a browser's copy",
       "{'mime-types': <(['text/plain', 'text/plain;charset=utf-8', 'STRING', 'text/plain'],)>, "
       "'session-is-owner': <false>}",
       std::vector<std::string>{"text/plain", "text/plain;charset=utf-8", "STRING"}, false},
      {"the list alone", "{'mime-types': <['text/html', 'image/png']>, 'session-is-owner': <true>}",
       std::vector<std::string>{"text/html", "image/png"}, true},
      {"no owner", "@a{sv} {}", std::nullopt, false},
      {"an owner with no types", "{'mime-types': <(@as [],)>, 'session-is-owner': <false>}", std::vector<std::string>{},
       false},
      {"types of another shape", "{'mime-types': <'text/plain'>}", std::nullopt, false},
      {"no word on who owns it", "{'mime-types': <['text/plain']>}", std::vector<std::string>{"text/plain"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GVariantPtr parsed = options(c.options);
    ASSERT_TRUE(parsed);
    const auto owner = clipboardOwnerOf(parsed.get());
    ASSERT_EQ(owner.has_value(), c.types.has_value());
    if (!owner) continue;
    EXPECT_EQ(owner->types, *c.types);
    EXPECT_EQ(owner->ours, c.ours);
  }
}

}  // namespace
}  // namespace addressbridge::atspi
