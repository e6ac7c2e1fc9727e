// Whether a write into a text field took. A platform whose write call can
// answer success without the field changing (an application that accepts
// the value and shows another, or ignores it) confirms each write by
// reading the field back.
#pragma once

#include <string>
#include <string_view>

#include "accessibility/platform.h"

namespace addressbridge {

// `text` as a single-line field keeps it: tabs and line breaks (line feed,
// carriage return, U+0085) become spaces; every other control character
// (C0, DEL and C1) becomes U+FFFD, so that no character removed joins the
// text around it into something the value did not hold.
std::string singleLineForm(std::string_view text);

// True when `held`, what a field reads back after `written` was written into
// it, is that text: the same characters, perhaps composed differently, or
// the same characters in their single-line form.
bool fieldHoldsWrittenText(std::string_view written, std::string_view held);

// The result of a write of `written` into `attribute` of `field` whose call
// answered `setResult`. A write answered as done, or one given up on
// because the application took too long (it may still carry it out before it
// answers the next request), counts only when the field reads back as the
// text; otherwise it answers axErrorCannotComplete. Any other failure is
// answered as it is, without a read.
AXError confirmWrite(Platform& platform, const Element& field, std::string_view attribute, std::string_view written,
                     AXError setResult);

}  // namespace addressbridge
