#include "accessibility/write_check.h"

#include "protocol/unicode_text.h"

namespace addressbridge {

std::string singleLineForm(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\t' || c == '\n' || c == '\r') {
      out += ' ';
    } else if (byte >= 0x20 && byte != 0x7F) {
      out += c;  // bytes of multi-byte characters are all 0x80 or above
    }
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
