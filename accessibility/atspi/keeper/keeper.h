// The keeper of what a write borrows, a process of its own.
//
// The user's clipboard and primary selection must outlive the bridge: when
// the bridge ends, or is killed in the middle of a write, whatever it owns
// is gone. So the bridge starts its own executable once more, the first
// time a write needs it (`address-bridge --keep-selections=FD`, in a
// session of its own, standard streams on /dev/null), and this keeper
// saves the selections before a write takes them and owns them again,
// with exactly what was saved, once the write gives them back. It serves
// them until another program takes them.
//
// When the bridge ends (its socket closes) in the middle of a write, the
// keeper gives back what that write borrowed: the selections it saved,
// the X input focus, and the empty map of the spare key codes (a key held
// down through XTEST the X server releases itself when the bridge's
// connection closes, measured with Xvfb). It then ends once it owns no
// selection: when another program has taken them, or the display has gone.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace addressbridge::atspi::keeper {

// The argument that starts the keeper, followed by its socket's descriptor.
inline constexpr std::string_view argumentPrefix = "--keep-selections=";

// When `arguments` start the keeper: runs it and returns its exit status.
std::optional<int> runIfAsked(std::span<const std::string_view> arguments);

}  // namespace addressbridge::atspi::keeper
