#include "tests/support/event_line.h"

#include <simdjson.h>

#include <cstdio>

namespace addressbridge::test_support {
namespace {

// True when no whitespace stands between the tokens of the JSON text.
bool isCompact(std::string_view line) {
  bool inString = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      return false;
    }
  }
  return true;
}

std::string describeOf(std::string type, std::map<std::string, std::variant<std::string, bool>> members) {
  EventLine event;
  event.type = type;
  event.members = std::move(members);
  event.members["type"] = std::move(type);
  return describe(event);
}

}  // namespace

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::optional<std::string> EventLine::text(const std::string& key) const {
  auto found = members.find(key);
  if (found == members.end()) return std::nullopt;
  if (const auto* value = std::get_if<std::string>(&found->second)) return *value;
  return std::nullopt;
}

std::optional<bool> EventLine::flag(const std::string& key) const {
  auto found = members.find(key);
  if (found == members.end()) return std::nullopt;
  if (const auto* value = std::get_if<bool>(&found->second)) return *value;
  return std::nullopt;
}

std::optional<EventLine> parseEventLine(std::string_view line) {
  if (!isCompact(line)) return std::nullopt;
  simdjson::dom::parser parser;
  simdjson::padded_string padded(line);
  simdjson::dom::object object;
  if (parser.parse(padded).get_object().get(object)) return std::nullopt;
  EventLine event;
  for (auto [key, value] : object) {
    std::string name(key);
    if (event.members.contains(name)) return std::nullopt;
    if (value.is_string()) {
      event.members[name] = std::string(value.get_string().value_unsafe());
    } else if (value.is_bool()) {
      event.members[name] = value.get_bool().value_unsafe();
    } else {
      return std::nullopt;
    }
  }
  auto type = event.text("type");
  if (!type) return std::nullopt;
  event.type = *type;
  return event;
}

std::string describe(const EventLine& event) {
  std::string out = event.type;
  for (const auto& [key, value] : event.members) {
    if (key == "type") continue;
    out += ' ' + key + '=';
    if (const auto* text = std::get_if<std::string>(&value)) {
      out += jsonString(*text);
    } else {
      out += std::get<bool>(value) ? "true" : "false";
    }
  }
  return out;
}

std::vector<std::string> describeLines(const std::vector<std::string>& lines) {
  std::vector<std::string> described;
  for (const auto& line : lines) {
    auto event = parseEventLine(line);
    described.push_back(event ? describe(*event) : "NOT AN EVENT: " + line);
  }
  return described;
}

std::string ready() { return describeOf("ready", {}); }
std::string permissionRequired() { return describeOf("permissionRequired", {}); }
std::string diagnosticError(std::string_view message) {
  return describeOf("diagnosticError", {{"message", std::string(message)}});
}
std::string addressInput(std::string_view value) { return describeOf("addressInput", {{"value", std::string(value)}}); }
std::string addressCommit(std::string_view value) {
  return describeOf("addressCommit", {{"value", std::string(value)}});
}
std::string commandResult(std::string_view id, bool ok, std::string_view message) {
  return describeOf("commandResult", {{"id", std::string(id)}, {"ok", ok}, {"message", std::string(message)}});
}

}  // namespace addressbridge::test_support
