#include "accessibility/atspi/wayland/offered_types.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>

namespace addressbridge::atspi {

namespace {

using Clock = OfferedTypesReader::Clock;

constexpr std::size_t readChunk = 65536;

bool lost(const OfferedTypesReader& reader) { return reader.lost && reader.lost(); }

}  // namespace

std::optional<std::string> readOfferedType(int fd, std::size_t budget, Clock::time_point deadline,
                                           std::chrono::milliseconds idle, const OfferedTypesReader& reader) {
  std::string data;
  auto lastProgress = Clock::now();
  char buffer[readChunk];
  const long long slice = std::clamp<long long>(reader.waitSlice.count(), 1, INT_MAX);
  while (!lost(reader)) {
    const auto now = Clock::now();
    const auto until = std::min(deadline, lastProgress + idle);
    if (now >= until) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    if (reader.wait(fd, static_cast<int>(std::clamp<long long>(left, 1, slice))) == 0) continue;
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        data.append(buffer, static_cast<std::size_t>(n));
        lastProgress = Clock::now();
        if (data.size() > budget) return std::nullopt;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) return data;  // the owner closed its end: all of the data
      if (errno != EAGAIN) return std::nullopt;
      break;
    }
  }
  return std::nullopt;
}

WaylandSelectionContent readOfferedTypes(const std::vector<std::string>& types, const SelectionLimits& limits,
                                         const OfferedTypesReader& reader, bool& whole) {
  const auto deadline = Clock::now() + limits.total;
  WaylandSelectionContent content;
  std::size_t used = 0;
  whole = true;
  for (const std::string& type : types) {
    if (type.empty() || isMetaTarget(type)) continue;
    if (content.size() >= limits.maxTargets || Clock::now() >= deadline || lost(reader)) {
      whole = false;  // a type left unread
      break;
    }
    const UniqueFd fd = reader.open(type, deadline);
    auto data = fd ? readOfferedType(fd.get(), limits.maxBytes - used, deadline, limits.idle, reader) : std::nullopt;
    if (!data) {
      whole = false;  // too slow or too big: that type is left out
      continue;
    }
    used += data->size();
    content.push_back({type, std::make_shared<const std::string>(std::move(*data))});
  }
  return content;
}

}  // namespace addressbridge::atspi
