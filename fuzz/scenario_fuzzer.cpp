// Any bytes as a scenario file of the simulated platform: it loads, or the
// loader says why not; it never crashes, and never takes memory or time out
// of proportion to the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "accessibility/simulated/scenario.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  addressbridge::simulated::SimulatedPlatform platform;
  std::string error;
  bool loaded = addressbridge::simulated::loadScenario(
      platform, std::string_view(reinterpret_cast<const char*>(data), size), error);
  FUZZ_REQUIRE(loaded == error.empty());
  return 0;
}
