// The event writer: events as compact JSON text.
#pragma once

#include <string>
#include <string_view>

#include "protocol/event.h"

namespace addressbridge {

// Appends `text` as a JSON string literal, quotes included. Quotation
// marks, backslashes and control characters are escaped; everything else,
// solidus and non-ASCII included, is written as it is. Invalid UTF-8
// becomes U+FFFD so that the line is always valid UTF-8.
void appendJsonString(std::string& out, std::string_view text);

// Appends the event as one compact JSON object without a line break.
void appendEvent(std::string& out, const Event& event);

// The event as one compact JSON object without a line break.
std::string serializeEvent(const Event& event);

}  // namespace addressbridge
