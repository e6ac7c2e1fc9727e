#include "accessibility/atspi/keys/repeat_detector.h"

namespace addressbridge::atspi {

bool RepeatDetector::press(std::uint32_t key, std::uint32_t timeMs) {
  auto it = down_.find(key);
  bool repeat = false;
  if (it != down_.end()) {
    const std::uint32_t gap = timeMs - it->second;  // modular: survives the wrap of X time
    repeat = gap <= maxGapMs_;
    it->second = timeMs;
  } else {
    down_.emplace(key, timeMs);
  }
  return repeat;
}

void RepeatDetector::release(std::uint32_t key) { down_.erase(key); }

}  // namespace addressbridge::atspi
