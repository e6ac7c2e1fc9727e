#include "accessibility/write_check.h"

#include "protocol/unicode_text.h"

namespace addressbridge {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

std::string singleLineForm(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = decodeUtf8(text, i);
    const char32_t c = step.codePoint;
    if (step.valid && (c == U'\t' || c == U'\n' || c == U'\r' || c == 0x85)) {
      out += ' ';  // tab, line feed, carriage return, next line
    } else if (step.valid && (c < 0x20 || (c >= 0x7F && c <= 0x9F))) {
      // Any other control character (C0, DEL, C1) is replaced, never
      // dropped: dropping it would join the text on either side, and
      // "java\0script:" would become a scheme the value did not hold.
      out += replacementCharacter;
    } else {
      out.append(text.substr(i, step.next - i));
    }
    i = step.next;
  }
  return out;
}

bool fieldHoldsWrittenText(std::string_view written, std::string_view held) {
  if (canonicallyEquivalent(written, held)) return true;
  const std::string singleLine = singleLineForm(written);
  return singleLine != written && canonicallyEquivalent(singleLine, held);
}

AXError confirmWrite(Platform& platform, const Element& field, std::string_view attribute, std::string_view written,
                     AXError setResult) {
  if (setResult != axErrorSuccess && setResult != axErrorCannotComplete) return setResult;
  Ref<Value> value;
  const AXError readResult = platform.copyAttributeValue(field, attribute, value);
  if (readResult != axErrorSuccess || !value || value->kind() != ValueKind::string) return axErrorCannotComplete;
  const auto& held = static_cast<const StringValue&>(*value).text();
  return fieldHoldsWrittenText(written, held) ? axErrorSuccess : axErrorCannotComplete;
}

}  // namespace addressbridge
