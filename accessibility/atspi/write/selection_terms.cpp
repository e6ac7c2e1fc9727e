#include "accessibility/atspi/write/selection_terms.h"

#include <algorithm>
#include <array>

namespace addressbridge::atspi {

bool isMetaTarget(std::string_view name) {
  static constexpr std::array<std::string_view, 9> meta = {"TARGETS",      "MULTIPLE",         "TIMESTAMP",
                                                           "DELETE",       "INSERT_SELECTION", "INSERT_PROPERTY",
                                                           "SAVE_TARGETS", "ATOM_PAIR",        "INCR"};
  return std::find(meta.begin(), meta.end(), name) != meta.end();
}

}  // namespace addressbridge::atspi
