#include "accessibility/atspi/keeper/link.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "accessibility/atspi/keeper/keeper.h"
#include "accessibility/atspi/owned.h"

extern char** environ;

namespace addressbridge::atspi::keeper {

namespace {

// The keeper's end of the socket, in the keeper.
constexpr int keeperFd = 3;

}  // namespace

Link::~Link() { stop(); }

void Link::stop() {
  socket_.reset();
  firstOfKeeper_ = sent_;
  answered_ = sent_;
  arrived_.clear();
  dropped_.clear();
  owed_.clear();
  if (pid_ > 0) {
    // Not waited for: it runs on while it owns a selection.
    ::waitpid(pid_, nullptr, WNOHANG);
    pid_ = 0;
  }
}

bool Link::start() {
  if (socket_) return true;
  if (failed_) return false;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    failed_ = true;
    return false;
  }
  UniqueFd ours(ends[0]);
  UniqueFd theirs(ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  // Its standard streams are no business of the host's: the bridge's
  // output must end when the bridge ends.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), keeperFd);
  // A session of its own (a host that ends the bridge's process group does
  // not end the keeper of the user's clipboard), default signals, none
  // blocked.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  const std::string argument = std::string(argumentPrefix) + std::to_string(keeperFd);
  std::vector<char*> argv{const_cast<char*>("address-bridge"), const_cast<char*>(argument.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    failed_ = true;
    return false;
  }
  pid_ = pid;
  const int flags = ::fcntl(ours.get(), F_GETFL);
  ::fcntl(ours.get(), F_SETFL, flags | O_NONBLOCK);
  socket_ = std::move(ours);
  received_.clear();
  return true;
}

std::optional<Link::Ticket> Link::send(const Request& request, std::chrono::milliseconds work) {
  if (!start()) return std::nullopt;
  const std::string bytes = encode(request);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(socket_.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      waiter_([] { return false; }, std::chrono::milliseconds(1));
    } else {
      stop();  // the keeper has gone: a new one is started next time
      return std::nullopt;
    }
  }
  owed_[++sent_] = work;
  return sent_;
}

void Link::tell(const Request& request) {
  if (const auto ticket = send(request, selectionJobMargin)) drop(*ticket);
}

void Link::drop(Ticket ticket) {
  if (ticket <= firstOfKeeper_ || ticket <= answered_) {
    arrived_.erase(ticket);
    return;
  }
  dropped_.insert(ticket);
}

std::optional<Reply> Link::ask(const Request& request, std::chrono::milliseconds limit) {
  const auto ticket = send(request, limit);
  if (!ticket) return std::nullopt;
  return collect(*ticket);
}

void Link::readAnswers(bool& gone) {
  char buffer[64];
  for (;;) {
    const ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      received_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) gone = true;
    break;
  }
  for (;;) {
    std::size_t used = 0;
    bool malformed = false;
    const std::optional<Reply> reply = decodeReply(received_, used, malformed);
    if (malformed) gone = true;
    if (!reply) break;
    received_.erase(0, used);
    // The keeper answers its requests in the order they were sent.
    const Ticket ticket = ++answered_;
    owed_.erase(ticket);
    if (dropped_.erase(ticket) == 0) arrived_[ticket] = *reply;
  }
}

std::optional<Reply> Link::collect(Ticket ticket) {
  // Sent to a keeper that has been let go since, or collected already.
  if (!socket_ || ticket <= firstOfKeeper_ || ticket > sent_) return std::nullopt;
  const auto take = [&]() -> std::optional<Reply> {
    auto it = arrived_.find(ticket);
    if (it == arrived_.end()) return std::nullopt;
    Reply reply = it->second;
    arrived_.erase(it);
    return reply;
  };
  if (ticket <= answered_) return take();
  // The keeper carries its requests out one after another: a save before
  // this one may still take its own time.
  std::chrono::milliseconds limit{0};
  for (const auto& [owedTicket, work] : owed_) {
    if (owedTicket <= ticket) limit += work;
  }
  // The main context wakes as soon as the keeper answers, not only at the
  // waiter's next recheck: each ask took 10.1 ms (the recheck) where the
  // keeper answered within about 1 ms, twice in every write's saving of
  // the selections and twice in its give-back.
  AttachedSourcePtr answered(
      g_unix_fd_source_new(socket_.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR)));
  g_source_set_callback(answered.get(),
                        // What arrived is read by the check below, which runs after each dispatch.
                        G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer) -> gboolean { return G_SOURCE_CONTINUE; }),
                        nullptr, nullptr);
  g_source_attach(answered.get(), nullptr);
  bool gone = false;
  waiter_(
      [&] {
        readAnswers(gone);
        return answered_ >= ticket || gone;
      },
      limit);
  answered.reset();  // before the socket it watches can be closed
  std::optional<Reply> reply = take();
  if (!reply) {
    // No answer in time, or none at all: a keeper that does not answer is
    // let go, and every answer still owed by it with it.
    stop();
  }
  return reply;
}

KeptSelectionSave::KeptSelectionSave(Link& link, System system, SelectionKind kind, Fallback fallback)
    : link_(link), system_(system), kind_(kind), fallback_(std::move(fallback)) {
  Request request;
  request.op = Op::save;
  request.system = system;
  request.kind = kind;
  const SelectionLimits limits;
  ticket_ = link_.send(request, limits.total + selectionJobMargin);
}

KeptSelectionSave::~KeptSelectionSave() {
  if (taken_ || !ticket_) return;
  link_.drop(*ticket_);
  Request request = requestOf(Op::forget);
  request.system = system_;
  request.kind = kind_;
  link_.tell(request);
}

std::unique_ptr<BorrowedSelection> KeptSelectionSave::take() {
  taken_ = true;
  if (ticket_) {
    const auto reply = link_.collect(*ticket_);
    if (reply && reply->done) {
      return std::unique_ptr<KeptSelection>(new KeptSelection(link_, system_, kind_, reply->whole));
    }
  }
  return fallback_();
}

void KeptSelection::end(Op op) {
  if (done_) return;
  done_ = true;
  Request request = requestOf(op);
  request.system = system_;
  request.kind = kind_;
  link_.ask(request, selectionJobMargin);
}

}  // namespace addressbridge::atspi::keeper
