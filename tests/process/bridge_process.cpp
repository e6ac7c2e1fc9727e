#include "tests/process/bridge_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "tests/schema/schema_check.h"

extern char** environ;

namespace addressbridge::process_test {
namespace {

using clock = std::chrono::steady_clock;

constexpr std::string_view scenarioVariable = "ADDRESS_BRIDGE_SCENARIO";

[[noreturn]] void fatal(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// A pipe whose two ends lie above the standard descriptors and close on
// exec, so that the child keeps only the ends it is given as 0, 1 and 2.
void makePipe(int ends[2]) {
#if defined(__linux__)
  if (::pipe2(ends, O_CLOEXEC) != 0) fatal("pipe2");
#else
  // macOS has no pipe2. The tests start children from one thread only, so
  // no child can be spawned between the pipe and the flag.
  if (::pipe(ends) != 0) fatal("pipe");
  for (int i = 0; i < 2; ++i) {
    if (::fcntl(ends[i], F_SETFD, FD_CLOEXEC) != 0) fatal("fcntl");
  }
#endif
  for (int i = 0; i < 2; ++i) {
    if (ends[i] > 2) continue;
    int moved = ::fcntl(ends[i], F_DUPFD_CLOEXEC, 3);
    if (moved < 0) fatal("fcntl");
    ::close(ends[i]);
    ends[i] = moved;
  }
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int millisecondsUntil(clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

std::string writeScenarioFile(const std::string& json) {
  const char* directory = std::getenv("TMPDIR");
  std::string path = std::string(directory && *directory ? directory : "/tmp") + "/address-bridge-scenario-XXXXXX";
  int fd = ::mkstemp(path.data());
  if (fd < 0) fatal("mkstemp");
  std::string_view rest = json;
  while (!rest.empty()) {
    ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) fatal("write scenario");
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  ::close(fd);
  return path;
}

}  // namespace

std::string setCommand(std::string_view id, long long pid, std::string_view value) {
  return R"({"id":)" + jsonString(id) + R"(,"type":"set","pid":)" + std::to_string(pid) + R"(,"value":)" +
         jsonString(value) + "}";
}

ExitStatus exitedWith(int status) { return ExitStatus{true, status, 0}; }

std::string describe(const ExitStatus& exit) {
  if (exit.exited) return "exit status " + std::to_string(exit.status);
  if (exit.signal != 0) return std::string("killed by signal ") + ::strsignal(exit.signal);
  return "did not end";
}

void PrintTo(const ExitStatus& exit, std::ostream* out) { *out << describe(exit); }

// --- the child ---

BridgeProcess::BridgeProcess(const LaunchOptions& options) {
  // Writing to a child that has exited must give EPIPE here, not kill the
  // test. The child gets the default disposition back below.
  ::signal(SIGPIPE, SIG_IGN);

  const std::string executable = ADDRESS_BRIDGE_SIMULATED_EXECUTABLE;
  std::vector<std::string> argv{options.programName.empty() ? executable : options.programName};
  argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());

  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    if (text.starts_with(std::string(scenarioVariable) + "=")) continue;
    environment.emplace_back(text);
  }
  if (!options.scenario.empty()) {
    scenarioPath_ = writeScenarioFile(options.scenario);
    environment.push_back(std::string(scenarioVariable) + "=" + scenarioPath_);
  }

  int in[2], out[2], err[2];
  makePipe(in);
  makePipe(out);
  makePipe(err);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

  // An ignored signal stays ignored across exec: give the child the
  // dispositions and signal mask a host would.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argPointers, envPointers;
  for (auto& a : argv) argPointers.push_back(a.data());
  argPointers.push_back(nullptr);
  for (auto& e : environment) envPointers.push_back(e.data());
  envPointers.push_back(nullptr);

  int spawned = ::posix_spawn(&pid_, executable.c_str(), &actions, &attributes, argPointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  input_ = in[1];
  output_fd_ = out[0];
  error_fd_ = err[0];
  if (spawned != 0) {
    pid_ = -1;
    errno = spawned;
    closeFd(input_);
    closeFd(output_fd_);
    closeFd(error_fd_);
    fatal("posix_spawn " + executable);
  }
  ::fcntl(input_, F_SETFL, ::fcntl(input_, F_GETFL) | O_NONBLOCK);
}

BridgeProcess::~BridgeProcess() {
  if (pid_ > 0 && !exit_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  closeFd(input_);
  closeFd(output_fd_);
  closeFd(error_fd_);
  if (!scenarioPath_.empty()) ::unlink(scenarioPath_.c_str());
}

bool BridgeProcess::readInto(int& fd, std::string& buffer) {
  char chunk[65536];
  ssize_t got = ::read(fd, chunk, sizeof chunk);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (got <= 0) {
    closeFd(fd);
    return false;
  }
  buffer.append(chunk, static_cast<std::size_t>(got));
  return true;
}

bool BridgeProcess::pump(clock::time_point until) {
  pollfd fds[2];
  int* owners[2];
  std::string* buffers[2];
  nfds_t count = 0;
  if (output_fd_ >= 0) {
    fds[count] = {output_fd_, POLLIN, 0};
    owners[count] = &output_fd_;
    buffers[count++] = &output_;
  }
  if (error_fd_ >= 0) {
    fds[count] = {error_fd_, POLLIN, 0};
    owners[count] = &error_fd_;
    buffers[count++] = &errors_;
  }
  if (count == 0) return false;
  int ready = ::poll(fds, count, millisecondsUntil(until));
  if (ready <= 0) return true;
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents != 0) readInto(*owners[i], *buffers[i]);
  }
  return true;
}

bool BridgeProcess::write(std::string_view bytes) {
  auto deadline = clock::now() + lineTimeout;
  while (!bytes.empty()) {
    if (input_ < 0) return false;
    ssize_t written = ::write(input_, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EPIPE) return false;
    if (written < 0 && errno != EAGAIN && errno != EINTR) fatal("write to the child");
    if (clock::now() >= deadline) {
      ADD_FAILURE() << "the child stopped reading its input";
      return false;
    }
    // The pipe is full: read the child's output while it drains its input.
    pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = {input_, POLLOUT, 0};
    if (output_fd_ >= 0) fds[count++] = {output_fd_, POLLIN, 0};
    if (error_fd_ >= 0) fds[count++] = {error_fd_, POLLIN, 0};
    if (::poll(fds, count, millisecondsUntil(deadline)) <= 0) continue;
    for (nfds_t i = 1; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == output_fd_) {
        readInto(output_fd_, output_);
      } else {
        readInto(error_fd_, errors_);
      }
    }
  }
  return true;
}

void BridgeProcess::closeInput() { closeFd(input_); }

void BridgeProcess::closeOutput() { closeFd(output_fd_); }

std::optional<std::string> BridgeProcess::takeLine() {
  std::size_t end = output_.find('\n', consumed_);
  if (end == std::string::npos) return std::nullopt;
  std::string line = output_.substr(consumed_, end - consumed_);
  consumed_ = end + 1;
  // Every line a test reads is held to docs/schema/event.schema.json.
  EXPECT_TRUE(schema_check::isValidEvent(line));
  return line;
}

std::optional<std::string> BridgeProcess::nextLine(std::chrono::milliseconds timeout) {
  auto deadline = clock::now() + timeout;
  for (;;) {
    if (auto line = takeLine()) return line;
    if (output_fd_ < 0) return std::nullopt;  // the output ended
    if (clock::now() >= deadline) {
      ADD_FAILURE() << "no output line within " << timeout.count() << " ms";
      return std::nullopt;
    }
    pump(deadline);
  }
}

bool BridgeProcess::waitForErrorText(std::string_view text, std::chrono::milliseconds timeout) {
  auto deadline = clock::now() + timeout;
  while (errors_.find(text) == std::string::npos) {
    if (clock::now() >= deadline || !pump(deadline)) return errors_.find(text) != std::string::npos;
  }
  return true;
}

std::vector<std::string> BridgeProcess::nextLines(std::size_t count, std::chrono::milliseconds timeout) {
  auto deadline = clock::now() + timeout;
  std::vector<std::string> lines;
  while (lines.size() < count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    auto line = nextLine(std::max(left, std::chrono::milliseconds(0)));
    if (!line) {
      ADD_FAILURE() << "expected " << count << " lines, got " << lines.size();
      break;
    }
    lines.push_back(std::move(*line));
  }
  return lines;
}

std::vector<std::string> BridgeProcess::linesThrough(const std::string& expected, std::chrono::milliseconds timeout) {
  auto deadline = clock::now() + timeout;
  std::vector<std::string> lines;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    auto line = nextLine(std::max(left, std::chrono::milliseconds(0)));
    if (!line) {
      ADD_FAILURE() << "no line `" << expected << "` among " << ::testing::PrintToString(describeLines(lines));
      return {};
    }
    lines.push_back(*line);
    auto event = parseEventLine(*line);
    if (event && describe(*event) == expected) return lines;
  }
}

std::vector<std::string> BridgeProcess::remainingLines(std::chrono::milliseconds timeout) {
  auto deadline = clock::now() + timeout;
  while (output_fd_ >= 0 && clock::now() < deadline) pump(deadline);
  if (output_fd_ >= 0) ADD_FAILURE() << "standard output did not end within " << timeout.count() << " ms";
  std::vector<std::string> lines;
  while (auto line = takeLine()) lines.push_back(std::move(*line));
  if (output_fd_ < 0 && consumed_ != output_.size()) {
    ADD_FAILURE() << "standard output ends inside a line: " << output_.substr(consumed_, 200);
  }
  return lines;
}

ExitStatus BridgeProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (exit_) return *exit_;
  auto deadline = clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) fatal("waitpid");
    if (done == pid_) {
      exit_ = WIFEXITED(status) ? ExitStatus{true, WEXITSTATUS(status), 0}
                                : ExitStatus{false, -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
      // The child is gone: what it wrote is all in the pipes by now.
      auto drainUntil = clock::now() + lineTimeout;
      while ((output_fd_ >= 0 || error_fd_ >= 0) && clock::now() < drainUntil) pump(drainUntil);
      return *exit_;
    }
    if (clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      exit_ = ExitStatus{};
      ADD_FAILURE() << "the child was still running after " << timeout.count() << " ms and was killed";
      return *exit_;
    }
    auto step = std::min(deadline, clock::now() + 20ms);
    if (!pump(step)) std::this_thread::sleep_until(step);
  }
}

RunResult runToEnd(const LaunchOptions& options, std::string_view input) {
  BridgeProcess child(options);
  child.write(input);  // false when the child has already ended: fine here
  child.closeInput();
  RunResult result;
  result.lines = child.remainingLines();
  result.exit = child.waitForExit();
  result.errors = child.errorOutput();
  return result;
}

}  // namespace addressbridge::process_test
