#include "accessibility/trace.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace addressbridge {

namespace {

// The host's id is its own text: control characters and quotes are escaped,
// and a long one is cut, so that each step stays one short line.
constexpr std::size_t idShown = 64;

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size() && i < idShown; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > idShown) out += "...";
  out += '"';
}

}  // namespace

bool Trace::wanted(const char* value) noexcept { return value && std::strcmp(value, "1") == 0; }

std::string Trace::line(Clock::duration elapsed, Clock::duration took, std::string_view id, std::string_view step,
                        std::string_view outcome) {
  using Milliseconds = std::chrono::duration<double, std::milli>;
  char time[64];
  std::snprintf(time, sizeof time, "+%.1f ms (step %.1f ms)", Milliseconds(elapsed).count(),
                Milliseconds(took).count());
  std::string out = "address-bridge trace: ";
  out += time;
  out += " id ";
  appendQuoted(out, id);
  out += ' ';
  out += step;
  out += ": ";
  out += outcome;
  out += '\n';
  return out;
}

void Trace::commandStarted(std::string_view id, Clock::time_point arrived) {
  id_ = std::string(id);
  arrived_ = arrived;
  last_ = arrived;
  step("started", "waited in the queue");
}

void Trace::step(std::string_view step, std::string_view outcome) {
  if (!enabled()) return;
  const Clock::time_point now = Clock::now();
  const std::string text = line(now - arrived_, now - last_, id_, step, outcome);
  last_ = now;
  // One write per line; a failed write of the trace is no concern of the
  // command.
  [[maybe_unused]] const auto written = ::write(fd_, text.data(), text.size());
}

}  // namespace addressbridge
