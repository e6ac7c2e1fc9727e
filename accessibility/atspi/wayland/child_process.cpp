#include "accessibility/atspi/wayland/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "accessibility/atspi/unique_fd.h"

extern char** environ;

namespace addressbridge::atspi {

namespace {

using Clock = std::chrono::steady_clock;

using Fd = UniqueFd;

bool makePipe(Fd& read, Fd& write) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read = Fd(fds[0]);
  write = Fd(fds[1]);
  return true;
}

class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// What a child starts with besides its file actions: every signal at its
// default disposition (this process ignores SIGPIPE, and an ignored signal
// would stay ignored across exec) and nothing blocked.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ok_ = posix_spawnattr_init(&attributes_) == 0;
    if (!ok_) return;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    ok_ = posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
          posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
          posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  bool ok_ = false;
};

// The child, killed and reaped unless it has been reaped already.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Whether it has exited (then reaped, with its status).
  bool poll(int& status) {
    if (pid_ <= 0) return true;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return true;
    }
    return false;
  }

 private:
  pid_t pid_;
};

}  // namespace

ChildResult runChild(const std::vector<std::string>& argv, const ChildOptions& options) {
  ChildResult result;
  if (argv.empty()) return result;
  Fd inRead, inWrite, outRead, outWrite;
  if (!makePipe(inRead, inWrite)) return result;
  if (options.captureOutput && !makePipe(outRead, outWrite)) return result;

  FileActions actions;
  if (!actions.ok()) return result;
  posix_spawn_file_actions_adddup2(actions.get(), inRead.get(), STDIN_FILENO);
  if (options.captureOutput) {
    posix_spawn_file_actions_adddup2(actions.get(), outWrite.get(), STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  SpawnAttributes attributes;
  if (!attributes.ok()) return result;
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], actions.get(), attributes.get(), args.data(), environ) != 0) return result;
  result.started = true;
  Child child(pid);
  inRead.reset();
  outWrite.reset();

  // Our ends never block: the input is written and the output read as the
  // pipes allow, until the child has exited and its output has ended.
  ::fcntl(inWrite.get(), F_SETFL, O_NONBLOCK);
  if (options.captureOutput) ::fcntl(outRead.get(), F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  if (options.input.empty()) inWrite.reset();

  const auto deadline = Clock::now() + options.limit;
  int status = 0;
  bool exited = false;
  char buffer[65536];
  while (true) {
    if (!exited) exited = child.poll(status);
    if (exited && outRead.get() < 0) break;
    const auto now = Clock::now();
    if (now >= deadline) return result;  // the child is killed on the way out
    pollfd fds[2];
    nfds_t n = 0;
    if (inWrite.get() >= 0) fds[n++] = {inWrite.get(), POLLOUT, 0};
    if (outRead.get() >= 0) fds[n++] = {outRead.get(), POLLIN, 0};
    // Exit is not a pipe event: look again at least every 10 ms.
    const int wait = static_cast<int>(
        std::min<long long>(10, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1));
    if (n == 0) {
      ::poll(nullptr, 0, wait);
      continue;
    }
    if (::poll(fds, n, wait) < 0 && errno != EINTR) return result;
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].fd == inWrite.get() && (fds[i].revents & (POLLOUT | POLLERR | POLLHUP))) {
        const ssize_t w = ::write(inWrite.get(), options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size()) inWrite.reset();
      } else if (fds[i].fd == outRead.get() && (fds[i].revents & (POLLIN | POLLERR | POLLHUP))) {
        const ssize_t r = ::read(outRead.get(), buffer, sizeof buffer);
        if (r > 0) {
          if (result.output.size() + static_cast<std::size_t>(r) > options.maxOutput) {
            result.truncated = true;
            return result;
          }
          result.output.append(buffer, static_cast<std::size_t>(r));
        } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
          outRead.reset();
        }
      }
    }
  }
  result.exited = true;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace addressbridge::atspi
