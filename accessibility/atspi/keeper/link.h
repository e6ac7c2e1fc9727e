// The bridge's side of its keeper (keeper.h): the keeper is started the
// first time a write asks for it, then asked, one request at a time, to
// save the selections before a write takes them, to own them again
// afterwards, and to keep the X input focus and the spare key codes in mind
// for the time of a write. While the bridge waits for an answer, its main
// context runs (the waiter), so the browser's requests are still served.
// A keeper that cannot be started, or stops answering, makes the write
// fall back to keeping the selections itself (they are then lost with the
// bridge, as before the keeper existed).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "accessibility/atspi/keeper/messages.h"
#include "accessibility/atspi/unique_fd.h"
#include "accessibility/atspi/write/selection_thread.h"
#include "accessibility/atspi/write/write_desktop.h"

namespace addressbridge::atspi::keeper {

class Link {
 public:
  using Waiter = SelectionThread::Waiter;

  explicit Link(Waiter waiter) : waiter_(std::move(waiter)) {}
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  // Closing the socket tells the keeper the bridge has gone; it then gives
  // back what a write under way borrowed and ends once it owns nothing.
  ~Link();

  // Asks the keeper, starting it first if it does not run; nothing when it
  // cannot be started or does not answer within `limit`.
  std::optional<Reply> ask(const Request& request, std::chrono::milliseconds limit);

 private:
  bool start();
  void stop();

  Waiter waiter_;
  UniqueFd socket_;
  pid_t pid_ = 0;
  bool failed_ = false;  // could not be started: not tried again
  std::string received_;
};

// A selection the keeper saved for a write: given back (the keeper owns it
// again) when the write is over, or forgotten when the write did not take
// it after all.
class KeptSelection final : public BorrowedSelection {
 public:
  // Asks the keeper to save the selection; nothing when it could not.
  static std::unique_ptr<KeptSelection> save(Link& link, System system, SelectionKind kind);
  KeptSelection(const KeptSelection&) = delete;
  KeptSelection& operator=(const KeptSelection&) = delete;
  ~KeptSelection() override { giveBack(); }

  bool whole() const override { return whole_; }
  void giveBack() override { end(Op::giveBack); }
  void forget() override { end(Op::forget); }

 private:
  // Once: the keeper gives the selection back (giveBack) or drops what it
  // saved (forget).
  void end(Op op);

  KeptSelection(Link& link, System system, SelectionKind kind, bool whole)
      : link_(link), system_(system), kind_(kind), whole_(whole) {}

  Link& link_;
  System system_;
  SelectionKind kind_;
  bool whole_;
  bool done_ = false;
};

}  // namespace addressbridge::atspi::keeper
