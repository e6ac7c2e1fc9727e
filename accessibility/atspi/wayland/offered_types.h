// Reading what a selection's owner offers, type by type, within the limits
// of one read: the owner is asked for each type and writes it into a pipe,
// read here until the owner closes its end. WaylandSelections (through the
// data-control protocol) and GnomeRemoteDesktop (through mutter's remote
// desktop session) read with it; how a type is asked for and how the pipe
// is waited on is theirs.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "accessibility/atspi/unique_fd.h"
#include "accessibility/atspi/wayland/selections.h"
#include "accessibility/atspi/write/selection_terms.h"

namespace addressbridge::atspi {

struct OfferedTypesReader {
  using Clock = std::chrono::steady_clock;

  // Asks the owner for `type`: the read end of the pipe it writes into,
  // non-blocking; none when it could not be asked. `deadline` is the end of
  // the whole read.
  std::function<UniqueFd(const std::string& type, Clock::time_point deadline)> open;
  // Waits up to `timeoutMs` (at least 1) for `fd`: its poll flags, 0 when
  // nothing came.
  std::function<short(int fd, int timeoutMs)> wait;
  // The longest one wait may take: the limits (and `lost`) are looked at
  // again after each.
  std::chrono::milliseconds waitSlice{50};
  // Whether the connection the owner is asked through was lost: nothing
  // more is read. None: it is not asked.
  std::function<bool()> lost;
};

// Reads each of `types` in turn, in that order, through `reader`: empty
// names and meta targets are skipped; at most `limits.maxTargets` types are
// read, `limits.maxBytes` in all, by `limits.total` from now. A type the
// owner could not be asked for, that would go over the bytes left, or whose
// owner sends nothing for `limits.idle`, is left out and the next one read;
// once the targets or the time are used up (or the connection is lost) the
// rest is left unread. `whole` says whether every type was read.
WaylandSelectionContent readOfferedTypes(const std::vector<std::string>& types, const SelectionLimits& limits,
                                         const OfferedTypesReader& reader, bool& whole);

// One type's bytes from the non-blocking `fd`, until its writer closes it.
// None when more than `budget` bytes came, nothing came for `idle`,
// `deadline` passed, the read failed or the connection was lost.
std::optional<std::string> readOfferedType(int fd, std::size_t budget, OfferedTypesReader::Clock::time_point deadline,
                                           std::chrono::milliseconds idle, const OfferedTypesReader& reader);

}  // namespace addressbridge::atspi
