// Any text in an event: the writer makes one line (no line feed inside)
// that a strict JSON parser reads back as an object holding the same text,
// after invalid UTF-8 became U+FFFD.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "protocol/event.h"
#include "protocol/event_json.h"
#include "protocol/unicode_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace addressbridge;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first half goes in as a command id, the rest as a message and a value.
  std::string_view id = input.substr(0, input.size() / 2);
  std::string_view text = input.substr(input.size() / 2);
  const Event events[] = {addressInputEvent(std::string(input)),
                          commandResultEvent(std::string(id), size % 2 == 0, std::string(text))};

  simdjson::dom::parser parser;
  for (const Event& event : events) {
    std::string line = serializeEvent(event);
    FUZZ_REQUIRE(line.find('\n') == std::string::npos);
    FUZZ_REQUIRE(isValidUtf8(line));
    simdjson::dom::object object;
    FUZZ_REQUIRE(parser.parse(line).get_object().get(object) == simdjson::SUCCESS);
    std::size_t keys = 0;
    for (auto member : object) {
      (void)member;
      ++keys;
    }
    FUZZ_REQUIRE(keys == event.members().size());
    for (const auto& [key, value] : event.members()) {
      simdjson::dom::element read;
      FUZZ_REQUIRE(object[key].get(read) == simdjson::SUCCESS);
      if (const auto* expected = std::get_if<std::string>(&value)) {
        std::string_view got;
        FUZZ_REQUIRE(read.get_string().get(got) == simdjson::SUCCESS);
        FUZZ_REQUIRE(got == replaceInvalidUtf8(*expected));
      } else {
        bool got = false;
        FUZZ_REQUIRE(read.get_bool().get(got) == simdjson::SUCCESS);
        FUZZ_REQUIRE(got == std::get<bool>(value));
      }
    }
  }
  return 0;
}
