// sway's IPC spoken over its socket, as swaymsg speaks it, without a process
// for each question: a message is the magic "i3-ipc", the payload's length
// and the message type (both 32-bit, the machine's byte order), then the
// payload; the reply has the same form. One connection per question.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace addressbridge::atspi {

enum class SwayMessage : std::uint32_t { runCommand = 0, getTree = 4, getVersion = 7 };

// The socket sway names in its clients' environment (SWAYSOCK, or I3SOCK as
// swaymsg also takes it); nothing when neither is set. (swaymsg then asks
// `sway --get-socketpath`, which answers from the same variable; a program
// started in a sway session has SWAYSOCK.)
std::optional<std::string> swaySocketPath();

// Sends one message to the socket at `path` and returns its reply's
// payload; nothing when the socket cannot be reached, the reply is not
// whole within `limit`, or it is longer than `maxReply`.
std::optional<std::string> askSway(const std::string& path, SwayMessage type, std::string_view payload,
                                   std::chrono::milliseconds limit, std::size_t maxReply);

// The message as it goes on the socket.
std::string swayMessageBytes(SwayMessage type, std::string_view payload);

}  // namespace addressbridge::atspi
