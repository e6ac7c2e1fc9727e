// What the bridge and its keeper (keeper.h) say to each other over their
// socket: one request at a time, each answered by one reply.
//
// A request is a fixed header (what to do, on which windowing system and
// selection) and, for a keyboard map or a focus to keep, a few numbers; a
// reply says whether it was done and, for a saved selection, whether it
// was saved whole and whether it had an owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "accessibility/atspi/write/selection_terms.h"

namespace addressbridge::atspi::keeper {

enum class Op : std::uint8_t {
  save = 1,        // read the selection now and keep its content
  giveBack = 2,    // own the selection with what was kept (or clear it)
  holdKeyMap = 3,  // these X key codes get their empty map back should the bridge end
  keyMapBack = 4,  // the bridge gave them back itself
  holdFocus = 5,   // this X input focus is given back should the bridge end
  focusBack = 6,   // the bridge gave it back itself
  forget = 7,      // drop what was saved: the write did not take the selection
};

// kwin: only the window that had the keyboard (holdFocus, focusBack), its
// KWin id (a UUID) in `focus` and `active`, the first and last 8 bytes.
// gnome: the clipboard, through GNOME's remote desktop service, and the
// window that had the keyboard, GNOME Shell's id of it in `focus`.
enum class System : std::uint8_t { x11 = 1, wayland = 2, kwin = 3, gnome = 4 };

struct Request {
  Op op = Op::save;
  System system = System::x11;
  SelectionKind kind = SelectionKind::clipboard;
  std::vector<std::uint8_t> keyCodes;  // holdKeyMap
  std::uint64_t focus = 0;             // holdFocus: the window with the input focus
  std::int32_t revertTo = 0;
  std::uint64_t active = 0;  // the window manager's active window, 0 without one
};

// A request of `op` alone.
inline Request requestOf(Op op) {
  Request request;
  request.op = op;
  return request;
}

struct Reply {
  bool done = false;
  bool whole = false;     // save: every type the owner offered was kept
  bool hadOwner = false;  // save: the selection had an owner
};

std::string encode(const Request& request);
std::string encode(const Reply& reply);

// The first message in `bytes`, and how many bytes it took; nothing when
// `bytes` does not hold a whole one yet, or holds a malformed one
// (`malformed` then says so).
std::optional<Request> decodeRequest(const std::string& bytes, std::size_t& used, bool& malformed);
std::optional<Reply> decodeReply(const std::string& bytes, std::size_t& used, bool& malformed);

}  // namespace addressbridge::atspi::keeper
