// Tells auto-repeated key presses from new ones. The accessibility
// registry's key events carry no repeat flag: a repeat is a press of a key
// that is still down (no release seen since its last press). A release that
// never reaches the registry (the key let go over a window of an
// application that does not report keys) would make the next real press
// look like a repeat, so a press also counts as new when the previous press
// of that key lies longer ago than any auto-repeat would leave it.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace addressbridge::atspi {

class RepeatDetector {
 public:
  // `maxGapMs`: the longest time between a press and its first repeat (the
  // keyboard's auto-repeat delay) plus a margin.
  explicit RepeatDetector(std::uint32_t maxGapMs) : maxGapMs_(maxGapMs) {}

  // A key went down at `timeMs` (X server time, wraps around). True when
  // this press is an auto-repeat.
  bool press(std::uint32_t key, std::uint32_t timeMs);
  void release(std::uint32_t key);

 private:
  std::uint32_t maxGapMs_;
  std::unordered_map<std::uint32_t, std::uint32_t> down_;  // key -> time of its last press
};

}  // namespace addressbridge::atspi
