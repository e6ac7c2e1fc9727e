// The cut to user-perceived characters and the comparison by canonical
// equivalence, on any text: the cut keeps a prefix made of whole clusters
// (never more than asked, never fewer than the text has), cutting again
// changes nothing, and the comparison is reflexive and symmetric and sees a
// text and its composed form as equal.
#include <fuzzer/FuzzedDataProvider.h>
#include <utf8proc.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_check.h"
#include "protocol/unicode_text.h"

namespace {

std::string composed(const std::string& text) {
  utf8proc_uint8_t* result = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(text.c_str()));
  if (!result) return text;
  std::string out(reinterpret_cast<const char*>(result));
  std::free(result);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace addressbridge;
  FuzzedDataProvider provider(data, size);
  std::size_t limit = provider.ConsumeIntegralInRange<std::size_t>(0, 40);
  std::string a = replaceInvalidUtf8(provider.ConsumeRandomLengthString());
  std::string b = replaceInvalidUtf8(provider.ConsumeRemainingBytesAsString());
  FUZZ_REQUIRE(isValidUtf8(a) && isValidUtf8(b));

  for (const std::string* text : {&a, &b}) {
    std::size_t clusters = graphemeClusterCount(*text);
    std::string cut = cutToGraphemeClusters(*text, limit);
    FUZZ_REQUIRE(text->compare(0, cut.size(), cut) == 0);
    FUZZ_REQUIRE(graphemeClusterCount(cut) == std::min(limit, clusters));
    // The cut falls between clusters: the clusters before it and after it
    // add up to the text's own.
    FUZZ_REQUIRE(graphemeClusterCount(cut) + graphemeClusterCount(text->substr(cut.size())) == clusters);
    FUZZ_REQUIRE(cutToGraphemeClusters(cut, limit) == cut);
    FUZZ_REQUIRE(isValidUtf8(cut));
    FUZZ_REQUIRE(canonicallyEquivalent(*text, *text));
    // utf8proc 2.8's composition takes U+11A7 (the base before the first
    // trailing consonant, not a consonant itself) into a preceding LV
    // syllable and drops it, so its NFC is no oracle for such texts.
    if (text->find('\0') == std::string::npos && text->find("\u11A7") == std::string::npos) {
      FUZZ_REQUIRE(canonicallyEquivalent(*text, composed(*text)));
    }
  }
  FUZZ_REQUIRE(canonicallyEquivalent(a, b) == canonicallyEquivalent(b, a));
  return 0;
}
