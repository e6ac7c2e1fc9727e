#include "accessibility/atspi/keeper/messages.h"

#include <cstring>

namespace addressbridge::atspi::keeper {

namespace {

// A request: op, system, kind, the number of key codes (at most 255), then
// the key codes, then focus (8 bytes), revertTo (4), active (8).
constexpr std::size_t requestHeader = 4;
constexpr std::size_t focusBytes = 8 + 4 + 8;
constexpr std::size_t replyBytes = 3;

template <class T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

template <class T>
T take(const std::string& in, std::size_t at) {
  T value;
  std::memcpy(&value, in.data() + at, sizeof(T));
  return value;
}

bool knownOp(std::uint8_t op) { return op >= 1 && op <= 7; }

}  // namespace

std::string encode(const Request& request) {
  std::string out;
  out += static_cast<char>(request.op);
  out += static_cast<char>(request.system);
  out += static_cast<char>(request.kind == SelectionKind::clipboard ? 0 : 1);
  const std::size_t codes = std::min<std::size_t>(request.keyCodes.size(), 255);
  out += static_cast<char>(codes);
  out.append(reinterpret_cast<const char*>(request.keyCodes.data()), codes);
  put(out, request.focus);
  put(out, request.revertTo);
  put(out, request.active);
  return out;
}

std::string encode(const Reply& reply) {
  std::string out;
  out += static_cast<char>(reply.done);
  out += static_cast<char>(reply.whole);
  out += static_cast<char>(reply.hadOwner);
  return out;
}

std::optional<Request> decodeRequest(const std::string& bytes, std::size_t& used, bool& malformed) {
  malformed = false;
  if (bytes.size() < requestHeader) return std::nullopt;
  const auto op = static_cast<std::uint8_t>(bytes[0]);
  const auto system = static_cast<std::uint8_t>(bytes[1]);
  const auto kind = static_cast<std::uint8_t>(bytes[2]);
  const auto codes = static_cast<std::uint8_t>(bytes[3]);
  if (!knownOp(op) || system < 1 || system > 4 || kind > 1) {
    malformed = true;
    return std::nullopt;
  }
  const std::size_t size = requestHeader + codes + focusBytes;
  if (bytes.size() < size) return std::nullopt;
  Request request;
  request.op = static_cast<Op>(op);
  request.system = static_cast<System>(system);
  request.kind = kind == 0 ? SelectionKind::clipboard : SelectionKind::primary;
  request.keyCodes.assign(bytes.begin() + requestHeader, bytes.begin() + requestHeader + codes);
  const std::size_t at = requestHeader + codes;
  request.focus = take<std::uint64_t>(bytes, at);
  request.revertTo = take<std::int32_t>(bytes, at + 8);
  request.active = take<std::uint64_t>(bytes, at + 12);
  used = size;
  return request;
}

std::optional<Reply> decodeReply(const std::string& bytes, std::size_t& used, bool& malformed) {
  malformed = false;
  if (bytes.size() < replyBytes) return std::nullopt;
  Reply reply;
  for (std::size_t i = 0; i < replyBytes; ++i) {
    if (static_cast<unsigned char>(bytes[i]) > 1) {
      malformed = true;
      return std::nullopt;
    }
  }
  reply.done = bytes[0] != 0;
  reply.whole = bytes[1] != 0;
  reply.hadOwner = bytes[2] != 0;
  used = replyBytes;
  return reply;
}

}  // namespace addressbridge::atspi::keeper
