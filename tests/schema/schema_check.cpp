#include "tests/schema/schema_check.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

extern char** environ;

namespace addressbridge::schema_check {
namespace {

// The helper process, talked to over one socket that is its standard input
// and output. A socket rather than pipes: writes use MSG_NOSIGNAL, so a
// helper that died fails a check instead of killing the test with SIGPIPE.
class Validator {
 public:
  Validator() { start(); }

  ~Validator() {
    if (socket_ >= 0) ::close(socket_);  // the helper reads end of input and ends
    if (pid_ > 0) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  Validator(const Validator&) = delete;
  Validator& operator=(const Validator&) = delete;

  Result ask(Schema schema, std::string_view line) {
    std::lock_guard<std::mutex> guard(lock_);
    if (socket_ < 0) return {Verdict::unavailable, startError_};
    std::string request = schema == Schema::command ? "command " : "event ";
    static constexpr char digits[] = "0123456789abcdef";
    request.reserve(request.size() + 2 * line.size() + 1);
    for (unsigned char c : line) {
      request += digits[c >> 4];
      request += digits[c & 0xf];
    }
    request += '\n';
    if (!sendAll(request)) return lost("the validator stopped reading");
    auto answer = receiveLine();
    if (!answer) return lost("the validator ended without an answer");
    std::string_view text = *answer;
    auto space = text.find(' ');
    std::string_view word = text.substr(0, space);
    std::string detail(space == std::string_view::npos ? std::string_view{} : text.substr(space + 1));
    if (word == "valid") return {Verdict::valid, ""};
    if (word == "invalid") return {Verdict::invalid, detail};
    if (word == "unreadable") return {Verdict::unreadable, detail};
    return lost("the validator answered `" + std::string(text) + "`");
  }

 private:
  void start() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      startError_ = std::string("socketpair: ") + std::strerror(errno);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    // -I: Debian's own modules only, whatever PYTHONPATH or a user's site
    // directory hold.
    std::vector<std::string> args{ADDRESS_BRIDGE_SCHEMA_PYTHON, "-I", ADDRESS_BRIDGE_SCHEMA_VALIDATOR,
                                  ADDRESS_BRIDGE_SCHEMA_DIR};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (spawned != 0) {
      pid_ = -1;
      ::close(ends[0]);
      startError_ = std::string("cannot start ") + ADDRESS_BRIDGE_SCHEMA_PYTHON + ": " + std::strerror(spawned);
      return;
    }
    socket_ = ends[0];
  }

  Result lost(std::string why) {
    ::close(socket_);
    socket_ = -1;
    startError_ = why + " (is python3-jsonschema installed? scripts/install-deps.sh installs it)";
    return {Verdict::unavailable, startError_};
  }

  bool sendAll(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  std::optional<std::string> receiveLine() {
    for (;;) {
      auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      char chunk[4096];
      ssize_t got = ::recv(socket_, chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  std::mutex lock_;
  pid_t pid_ = -1;
  int socket_ = -1;
  std::string buffer_;
  std::string startError_;
};

Validator& validator() {
  static Validator instance;
  return instance;
}

}  // namespace

Result check(Schema schema, std::string_view line) { return validator().ask(schema, line); }

const char* name(Verdict verdict) {
  switch (verdict) {
    case Verdict::valid:
      return "valid";
    case Verdict::invalid:
      return "invalid";
    case Verdict::unreadable:
      return "unreadable";
    case Verdict::unavailable:
      return "unavailable";
  }
  return "?";
}

::testing::AssertionResult isValidEvent(std::string_view line) {
  Result result = check(Schema::event, line);
  if (result.verdict == Verdict::valid) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "event line " << name(result.verdict) << " against event.schema.json ("
                                       << result.detail << "): " << line.substr(0, 300);
}

::testing::AssertionResult agreesWithCommandSchema(std::string_view line, bool decodes, bool notJson) {
  Verdict expected = decodes ? Verdict::valid : notJson ? Verdict::unreadable : Verdict::invalid;
  Result result = check(Schema::command, line);
  if (result.verdict == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the line " << (decodes ? "decodes" : "is refused") << ", so it should be "
                                       << name(expected) << " against command.schema.json, but it is "
                                       << name(result.verdict) << " (" << result.detail << "): " << line.substr(0, 300);
}

}  // namespace addressbridge::schema_check
