// The source browser's process id from the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace addressbridge {

// The first argument (the program's own path included) that begins with
// "--source-pid=" decides: its rest must be an optional sign and decimal
// digits worth 1 to 2147483647. Later arguments are never looked at.
std::optional<std::int32_t> sourcePidFromArguments(std::span<const std::string_view> arguments);

}  // namespace addressbridge
