// Events: what the process tells the host, one per line on standard output.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace addressbridge {

// A small mapping from keys to text or boolean values. Every event has the
// key "type"; the other keys depend on it.
class Event {
 public:
  using Member = std::pair<std::string, std::variant<std::string, bool>>;

  explicit Event(std::string type);

  Event& set(std::string key, std::string text);
  Event& set(std::string key, bool value);
  // Keeps the literal from turning into a bool.
  Event& set(std::string key, const char* text) { return set(std::move(key), std::string(text)); }

  std::span<const Member> members() const noexcept { return {members_.data(), count_}; }
  // The value of a text member, or nullptr.
  const std::string* text(std::string_view key) const;

 private:
  Event& put(std::string key, std::variant<std::string, bool> value);
  // Held in place, so that building an event allocates nothing for its
  // members: no event of the catalogue has more than four.
  static constexpr std::size_t capacity = 4;
  std::array<Member, capacity> members_;
  std::size_t count_ = 0;
};

// The catalogue: the only events the process sends.
Event readyEvent();
Event permissionRequiredEvent();
Event diagnosticErrorEvent(std::string message);
Event addressInputEvent(std::string value);
Event addressCommitEvent(std::string value);
Event commandResultEvent(std::string id, bool ok, std::string message);

// The fixed texts of "diagnosticError" and "commandResult".
namespace messages {
inline constexpr const char* sourcePidRequired = "A valid source browser process id is required";
inline constexpr const char* observerUnavailable = "Unable to create accessibility observer";
inline constexpr const char* focusUnobservable = "Unable to observe focused browser control";
inline constexpr const char* keyboardUnobservable = "Unable to observe keyboard events";
inline constexpr const char* keyboardSourceUnavailable = "Unable to create keyboard event source";
inline constexpr const char* addressValueUnobservable = "Unable to observe browser address value";
inline constexpr const char* invalidBridgeCommand = "Invalid bridge command";
inline constexpr const char* targetUnavailable = "Target browser address bar is unavailable";
inline constexpr const char* targetReadOnly = "Target browser address bar is read-only";
inline constexpr const char* targetUpdateFailed = "Unable to update target browser address bar";
}  // namespace messages

}  // namespace addressbridge
