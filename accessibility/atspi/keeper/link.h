// The bridge's side of its keeper (keeper.h): the keeper is started the
// first time a write asks for it, then sent requests, which it carries out
// one after another in the order they come: to save the selections before
// a write takes them, to own them again afterwards, and to keep the X input
// focus and the spare key codes in mind for the time of a write. The bridge
// waits only for the answers it needs; while it waits, its main context
// runs (the waiter), so the browser's requests are still served.
// A keeper that cannot be started, or stops answering, makes the write
// fall back to keeping the selections itself (they are then lost with the
// bridge, as before the keeper existed).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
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

  // A request sent, and the answer it is owed.
  using Ticket = std::uint64_t;

  // Asks the keeper, starting it first if it does not run, and waits for
  // the answer (`limit`: how long the keeper may work on the request, see
  // collect()); nothing when it cannot be started or does not answer in
  // time.
  std::optional<Reply> ask(const Request& request, std::chrono::milliseconds limit);
  // Sends a request without waiting for its answer (starting the keeper
  // first if it does not run): the keeper works on it, for at most `work`,
  // while the bridge goes on. Nothing when it could not be sent.
  std::optional<Ticket> send(const Request& request, std::chrono::milliseconds work);
  // The answer to a request sent, waited for as long as the keeper may work
  // on it and on the requests still unanswered before it; nothing when the
  // keeper did not answer in time (it is then let go) or was let go since
  // the request was sent.
  std::optional<Reply> collect(Ticket ticket);
  // The answer to `ticket` is not wanted: read and dropped when it comes.
  void drop(Ticket ticket);
  // Sends a request whose answer changes nothing for the bridge. The keeper
  // reads the socket to its end before it notices the bridge has gone, so a
  // request sent is carried out even then.
  void tell(const Request& request);

 private:
  bool start();
  void stop();
  // Reads what the keeper has answered so far; `gone` when it has closed
  // its end or sent what is not an answer.
  void readAnswers(bool& gone);

  Waiter waiter_;
  UniqueFd socket_;
  pid_t pid_ = 0;
  bool failed_ = false;  // could not be started: not tried again
  std::string received_;
  // Requests are counted as they are sent, answers as they arrive: the
  // keeper answers in order. Tickets up to `firstOfKeeper_` were sent to
  // a keeper let go since.
  Ticket sent_ = 0;
  Ticket answered_ = 0;
  Ticket firstOfKeeper_ = 0;
  std::map<Ticket, Reply> arrived_;                   // answered, not collected yet
  std::set<Ticket> dropped_;                          // not answered yet, not wanted
  std::map<Ticket, std::chrono::milliseconds> owed_;  // not answered yet: how long each may take
};

// A selection the keeper saved for a write: given back (the keeper owns it
// again) when the write is over, or forgotten when the write did not take
// it after all.
class KeptSelection final : public BorrowedSelection {
 public:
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

  friend class KeptSelectionSave;
  KeptSelection(Link& link, System system, SelectionKind kind, bool whole)
      : link_(link), system_(system), kind_(kind), whole_(whole) {}

  Link& link_;
  System system_;
  SelectionKind kind_;
  bool whole_;
  bool done_ = false;
};

// A save the keeper was asked for, answered when taken. A selection the
// keeper could not save is saved by `fallback`, in this process.
class KeptSelectionSave final : public SelectionSave {
 public:
  using Fallback = std::function<std::unique_ptr<BorrowedSelection>()>;
  KeptSelectionSave(Link& link, System system, SelectionKind kind, Fallback fallback);
  KeptSelectionSave(const KeptSelectionSave&) = delete;
  KeptSelectionSave& operator=(const KeptSelectionSave&) = delete;
  // Not taken: the keeper drops what it saved (it would otherwise own the
  // selection with it should the bridge end).
  ~KeptSelectionSave() override;

  std::unique_ptr<BorrowedSelection> take() override;

 private:
  Link& link_;
  System system_;
  SelectionKind kind_;
  Fallback fallback_;
  std::optional<Link::Ticket> ticket_;
  bool taken_ = false;
};

}  // namespace addressbridge::atspi::keeper
