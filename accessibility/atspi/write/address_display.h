// How a browser shows an address in its field once the field has lost
// focus: Firefox leaves out the scheme "https://" or "http://", and the
// slash after a bare host ("https://example.org/" shows as "example.org").
// The field's text is then that shorter form of the same address.
#pragma once

#include <string_view>

namespace addressbridge::atspi {

// Whether the field text `shown` is `value` itself (canonically equivalent)
// or the shorter form a browser shows of it.
bool showsAddress(std::string_view shown, std::string_view value);

}  // namespace addressbridge::atspi
