// Runs address-bridge-simulated as a child process, the way a host does:
// commands go to its standard input, event lines come from its standard
// output, and the test waits for its exit status. Every wait is bounded; a
// child that outlives its bound is killed and the test fails.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/event_line.h"

namespace addressbridge::process_test {

using namespace std::chrono_literals;

// Generous bounds for a shared, busy machine. They are only there so that a
// hung child fails the test instead of hanging it; nothing asserts on time.
inline constexpr std::chrono::milliseconds lineTimeout = 20s;
inline constexpr std::chrono::milliseconds exitTimeout = 30s;

// Event lines are read and described as in the unit tests.
using test_support::EventLine;
using test_support::addressCommit;
using test_support::addressInput;
using test_support::commandResult;
using test_support::describe;
using test_support::describeLines;
using test_support::diagnosticError;
using test_support::invalidCommand;
using test_support::jsonString;
using test_support::parseEventLine;
using test_support::permissionRequired;
using test_support::ready;

// A set command line, built as a host would.
std::string setCommand(std::string_view id, long long pid, std::string_view value);
// How a child ended. `status` is meaningful when `exited`; `signal` when not.
struct ExitStatus {
  bool exited = false;
  int status = -1;
  int signal = 0;
  bool operator==(const ExitStatus&) const = default;
};
ExitStatus exitedWith(int status);
std::string describe(const ExitStatus& exit);
// How assertions print an ExitStatus.
void PrintTo(const ExitStatus& exit, std::ostream* out);

struct LaunchOptions {
  // The scenario's JSON text, written to a temporary file named in
  // ADDRESS_BRIDGE_SCENARIO; empty: the variable is not set.
  std::string scenario;
  // The arguments after the program path.
  std::vector<std::string> arguments;
  // The program path the child sees as its first argument; empty: the
  // executable's path.
  std::string programName;
};

class BridgeProcess {
 public:
  explicit BridgeProcess(const LaunchOptions& options);
  ~BridgeProcess();  // kills a child that is still running
  BridgeProcess(const BridgeProcess&) = delete;
  BridgeProcess& operator=(const BridgeProcess&) = delete;

  // Writes bytes to the child's standard input, reading its output meanwhile
  // so that neither side can block the other. False when the child's input
  // is gone (it has exited).
  bool write(std::string_view bytes);
  bool writeLine(std::string_view line) { return write(std::string(line) + "\n"); }
  // The host's end of input: the child reads end of file.
  void closeInput();
  // The host stops reading: the child's standard output has no reader.
  void closeOutput();

  // The next whole line of standard output, without its line feed; nothing
  // when the output ended or `timeout` passed first (the test fails then).
  std::optional<std::string> nextLine(std::chrono::milliseconds timeout = lineTimeout);
  // The next `count` lines; fails the test and returns what came if fewer
  // arrive.
  std::vector<std::string> nextLines(std::size_t count, std::chrono::milliseconds timeout = lineTimeout);
  // Reads until the next line whose event is described as `expected`, and
  // returns every line up to and including it (empty on failure).
  std::vector<std::string> linesThrough(const std::string& expected, std::chrono::milliseconds timeout = lineTimeout);
  // Every remaining line up to the end of standard output. Fails the test if
  // the output does not end in time or ends inside a line.
  std::vector<std::string> remainingLines(std::chrono::milliseconds timeout = exitTimeout);

  // Waits for the child to end (reading its output meanwhile). A child still
  // running after `timeout` is killed, and the test fails.
  ExitStatus waitForExit(std::chrono::milliseconds timeout = exitTimeout);

  // Reads on until the child's standard error holds `text`; false (without
  // failing the test) when both its output streams end or `timeout` passes
  // first. Output lines read meanwhile stay for nextLine and remainingLines.
  bool waitForErrorText(std::string_view text, std::chrono::milliseconds timeout = lineTimeout);

  // Everything the child wrote to standard error so far.
  const std::string& errorOutput() const { return errors_; }
  // Every byte of standard output so far, including lines already returned.
  const std::string& rawOutput() const { return output_; }

 private:
  // Waits up to `until` for output and reads what is there. False when
  // there was nothing more to wait for (both output streams ended).
  bool pump(std::chrono::steady_clock::time_point until);
  bool readInto(int& fd, std::string& buffer);
  std::optional<std::string> takeLine();

  pid_t pid_ = -1;
  int input_ = -1;
  int output_fd_ = -1;
  int error_fd_ = -1;
  std::string scenarioPath_;
  std::string output_;
  std::size_t consumed_ = 0;  // bytes of output_ already returned as lines
  std::string errors_;
  std::optional<ExitStatus> exit_;
};

// Everything one short run gave: its lines and how it ended. The child gets
// `input` and then end of input at once.
struct RunResult {
  std::vector<std::string> lines;
  ExitStatus exit;
  std::string errors;
};
RunResult runToEnd(const LaunchOptions& options, std::string_view input = {});

}  // namespace addressbridge::process_test
