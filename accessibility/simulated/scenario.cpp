#include "accessibility/simulated/scenario.h"

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <thread>

#include "accessibility/ax_names.h"

namespace addressbridge::simulated {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// The longest text a "value" event may build with "repeat"; also the most
// repetitions, for an empty text.
constexpr std::uint64_t maxRepeatedBytes = 64u << 20;

struct ScenarioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string text(element value, std::string_view what) {
  std::string_view view;
  if (value.get_string().get(view)) throw ScenarioError(std::string(what) + " must be a string");
  return std::string(view);
}

std::int64_t integer(element value, std::string_view what) {
  std::int64_t number = 0;
  if (value.get_int64().get(number)) throw ScenarioError(std::string(what) + " must be an integer");
  return number;
}

bool boolean(element value, std::string_view what) {
  bool flag = false;
  if (value.get_bool().get(flag)) throw ScenarioError(std::string(what) + " must be a boolean");
  return flag;
}

object objectOf(element value, std::string_view what) {
  object result;
  if (value.get_object().get(result)) throw ScenarioError(std::string(what) + " must be an object");
  return result;
}

array arrayOf(element value, std::string_view what) {
  array result;
  if (value.get_array().get(result)) throw ScenarioError(std::string(what) + " must be an array");
  return result;
}

// An attribute value: a string, a boolean, a number (a value of another
// kind), {"element": id}, {"elements": [ids]} or {"mixed": [ {"element": id} | text ]}.
ValueSpec valueSpec(element value) {
  switch (value.type()) {
    case element_type::STRING:
      return text(value, "value");
    case element_type::BOOL:
      return boolean(value, "value");
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE:
      return OtherSpec{};
    case element_type::OBJECT: {
      object spec = objectOf(value, "value");
      element inner;
      if (!spec["element"].get(inner)) return ElementRefSpec{text(inner, "element")};
      if (!spec["elements"].get(inner)) {
        std::vector<ElementRefSpec> refs;
        for (element id : arrayOf(inner, "elements")) refs.push_back({text(id, "element id")});
        return refs;
      }
      if (!spec["mixed"].get(inner)) {
        std::vector<std::variant<ElementRefSpec, std::string>> entries;
        for (element entry : arrayOf(inner, "mixed")) {
          if (entry.type() == element_type::STRING) {
            entries.emplace_back(text(entry, "entry"));
          } else {
            entries.emplace_back(ElementRefSpec{text(objectOf(entry, "entry")["element"], "element")});
          }
        }
        return entries;
      }
      throw ScenarioError("an attribute object needs \"element\", \"elements\" or \"mixed\"");
    }
    default:
      throw ScenarioError("unsupported attribute value");
  }
}

class Loader {
 public:
  explicit Loader(SimulatedPlatform& platform) : platform_(platform) {}

  void load(object root) {
    for (auto [key, value] : root) {
      if (key == "trusted") {
        platform_.setTrusted(boolean(value, "trusted"));
      } else if (key == "observer") {
        object spec = objectOf(value, "observer");
        element field;
        AXError result = spec["result"].get(field) ? axErrorSuccess : static_cast<AXError>(integer(field, "result"));
        bool delivers = spec["delivers"].get(field) ? true : boolean(field, "delivers");
        platform_.setObserverCreation(result, delivers);
      } else if (key == "eventTap") {
        std::string mode = text(value, "eventTap");
        if (mode == "refused") {
          platform_.refuseEventTap(true);
        } else if (mode == "sourceRefused") {
          platform_.refuseEventTapSource(true);
        } else if (mode != "ok") {
          throw ScenarioError("eventTap must be \"ok\", \"refused\" or \"sourceRefused\"");
        }
      } else if (key == "confirmWrites") {
        platform_.confirmWrites(boolean(value, "confirmWrites"));
      } else if (key == "faults") {
        for (element fault : arrayOf(value, "faults")) loadFault(objectOf(fault, "fault"));
      } else if (key == "applications") {
        for (element application : arrayOf(value, "applications"))
          loadApplication(objectOf(application, "application"));
      } else if (key == "events") {
        for (element event : arrayOf(value, "events")) loadEvent(objectOf(event, "event"));
      } else {
        throw ScenarioError("unknown key \"" + std::string(key) + "\"");
      }
    }
  }

 private:
  std::string freshId(std::string_view prefix) { return std::string(prefix) + "#" + std::to_string(++counter_); }

  void loadFault(object spec) {
    InjectedFault fault;
    element field;
    std::string operation = text(spec["operation"], "operation");
    auto named = operationNamed(operation);
    if (!named) throw ScenarioError("unknown fault operation \"" + operation + "\"");
    fault.operation = *named;
    if (!spec["call"].get(field)) {
      std::int64_t call = integer(field, "call");
      if (call < 1 || call > std::numeric_limits<int>::max()) throw ScenarioError("call must be 1 or more");
      fault.call = static_cast<int>(call);
    }
    if (!spec["code"].get(field)) fault.code = static_cast<AXError>(integer(field, "code"));
    if (!spec["kind"].get(field)) {
      std::string kind = text(field, "kind");
      if (kind == "error") {
        fault.kind = InjectedFault::Kind::error;
      } else if (kind == "leavesValue") {
        fault.kind = InjectedFault::Kind::leavesValue;
      } else if (kind == "wrongKind") {
        fault.kind = InjectedFault::Kind::wrongKind;
      } else if (kind == "absent") {
        fault.kind = InjectedFault::Kind::absent;
      } else {
        throw ScenarioError("kind must be \"error\", \"leavesValue\", \"wrongKind\" or \"absent\"");
      }
    }
    std::string error;
    if (!platform_.injectFault(fault, error)) throw ScenarioError(error);
  }

  void loadApplication(object application) {
    element field;
    if (application["pid"].get(field)) throw ScenarioError("an application needs a pid");
    auto pid = static_cast<std::int32_t>(integer(field, "pid"));
    std::string id = application["id"].get(field) ? "app:" + std::to_string(pid) : text(field, "id");
    platform_.addApplication(pid, id);
    platform_.setAttribute(id, std::string(ax::role), std::string(ax::applicationRole));
    if (!application["frontmost"].get(field))
      platform_.setAttribute(id, std::string(ax::frontmost), boolean(field, "frontmost"));
    if (!application["windows"].get(field)) {
      std::vector<ElementRefSpec> windows;
      for (element window : arrayOf(field, "windows")) {
        std::string windowId = loadNode(objectOf(window, "window"));
        windows.push_back({windowId});
        auto& attributes = platform_.element(windowId).attributes;
        if (!attributes.contains(ax::parent)) attributes[std::string(ax::parent)] = ElementRefSpec{id};
      }
      platform_.setAttribute(id, std::string(ax::windows), windows);
    }
    if (!application["focused"].get(field))
      platform_.setAttribute(id, std::string(ax::focusedUIElement), ElementRefSpec{text(field, "focused")});
    loadElementOptions(id, application);
  }

  // Returns the node's id.
  std::string loadNode(object node) {
    element field;
    std::string id = node["id"].get(field) ? freshId("element") : text(field, "id");
    platform_.element(id);
    if (!node["role"].get(field)) platform_.setAttribute(id, std::string(ax::role), text(field, "role"));
    if (!node["value"].get(field)) platform_.setAttribute(id, std::string(ax::value), text(field, "value"));
    loadElementOptions(id, node);
    if (!node["children"].get(field)) {
      std::vector<std::string> childIds;
      for (element child : arrayOf(field, "children")) childIds.push_back(loadNode(objectOf(child, "child")));
      platform_.setChildren(id, childIds);
    }
    return id;
  }

  void loadElementOptions(const std::string& id, object node) {
    ElementData& data = platform_.element(id);
    element field;
    if (!node["settable"].get(field)) data.settable = boolean(field, "settable");
    if (!node["settableResult"].get(field))
      data.settableResult = static_cast<AXError>(integer(field, "settableResult"));
    if (!node["setResult"].get(field)) data.setResult = static_cast<AXError>(integer(field, "setResult"));
    if (!node["setDelayMs"].get(field)) data.setDelayMilliseconds = static_cast<int>(integer(field, "setDelayMs"));
    if (!node["holdsAfterSet"].get(field)) data.holdsAfterSet = text(field, "holdsAfterSet");
    if (!node["readDelayMs"].get(field)) data.readDelayMilliseconds = static_cast<int>(integer(field, "readDelayMs"));
    if (!node["attributes"].get(field)) {
      for (auto [name, value] : objectOf(field, "attributes")) {
        if (value.is_null()) {
          data.attributes.erase(std::string(name));
        } else {
          data.attributes[std::string(name)] = valueSpec(value);
        }
      }
    }
    if (!node["failures"].get(field)) {
      for (auto [name, value] : objectOf(field, "failures")) {
        object failure = objectOf(value, "failure");
        element part;
        ReadFailure read;
        if (!failure["code"].get(part)) read.code = static_cast<AXError>(integer(part, "code"));
        if (!failure["leavesValue"].get(part)) read.leavesValue = boolean(part, "leavesValue");
        data.readFailures[std::string(name)] = read;
      }
    }
    if (!node["notificationResults"].get(field)) {
      for (auto [name, value] : objectOf(field, "notificationResults")) {
        data.notificationResults[std::string(name)] = static_cast<AXError>(integer(value, "notification result"));
      }
    }
  }

  void loadEvent(object event) {
    element field;
    if (event["type"].get(field)) throw ScenarioError("an event needs a type");
    std::string type = text(field, "type");
    auto& platform = platform_;
    if (type == "focus") {
      auto pid = static_cast<std::int32_t>(integer(event["pid"], "pid"));
      std::string id;
      if (!event["element"].get(field) && !field.is_null()) id = text(field, "element");
      platform.queueOnStart([&platform, pid, id] { platform.focus(pid, id); });
    } else if (type == "value") {
      std::string id = text(event["element"], "element");
      std::string value = text(event["value"], "value");
      std::int64_t repeat = event["repeat"].get(field) ? 1 : integer(field, "repeat");
      // A count out of range would make the text's size wrap or exhaust memory.
      if (repeat < 0 ||
          static_cast<std::uint64_t>(repeat) > maxRepeatedBytes / std::max<std::size_t>(value.size(), 1)) {
        throw ScenarioError("repeat must be 0 or more, for a text of at most " + std::to_string(maxRepeatedBytes) +
                            " bytes");
      }
      std::string whole;
      whole.reserve(value.size() * static_cast<std::size_t>(repeat));
      for (std::int64_t i = 0; i < repeat; ++i) whole += value;
      platform.queueOnStart([&platform, id, whole] { platform.changeValue(id, whole); });
    } else if (type == "key") {
      std::int64_t code = integer(event["code"], "code");
      bool repeat = event["repeat"].get(field) ? false : boolean(field, "repeat");
      platform.queueOnStart([&platform, code, repeat] { platform.pressKey(code, repeat); });
    } else if (type == "tapDisabled") {
      std::string reason = text(event["reason"], "reason");
      EventType notice = reason == "timeout" ? eventTypeTapDisabledByTimeout : eventTypeTapDisabledByUserInput;
      platform.queueOnStart([&platform, notice] { platform.disableEventTap(notice); });
    } else if (type == "frontmost") {
      auto pid = static_cast<std::int32_t>(integer(event["pid"], "pid"));
      bool value = boolean(event["value"], "value");
      platform.queueOnStart([&platform, pid, value] { platform.setFrontmost(pid, value); });
    } else if (type == "sleep") {
      std::int64_t milliseconds = integer(event["ms"], "ms");
      platform.queueOnStart([milliseconds] { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); });
    } else {
      throw ScenarioError("unknown event type \"" + type + "\"");
    }
  }

  SimulatedPlatform& platform_;
  int counter_ = 0;
};

}  // namespace

bool loadScenario(SimulatedPlatform& platform, std::string_view json, std::string& error) {
  simdjson::dom::parser parser;
  element root;
  if (auto code = parser.parse(json.data(), json.size(), true).get(root)) {
    error = std::string("not JSON: ") + simdjson::error_message(code);
    return false;
  }
  try {
    Loader(platform).load(objectOf(root, "the scenario"));
  } catch (const ScenarioError& failure) {
    error = failure.what();
    return false;
  } catch (const simdjson::simdjson_error& failure) {
    error = failure.what();
    return false;
  }
  return true;
}

}  // namespace addressbridge::simulated
