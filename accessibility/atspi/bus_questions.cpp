#include "accessibility/atspi/bus_questions.h"

#include <utility>

#include "accessibility/atspi/text_model.h"

namespace addressbridge::atspi {

namespace {

// As long as libatspi's own calls may take.
constexpr int questionTimeoutMs = 3000;

DBusMessagePtr question(AtspiAccessible* accessible, const char* interface, const char* method) {
  if (!accessible) return nullptr;
  const AtspiObject* object = ATSPI_OBJECT(accessible);
  if (!object->app || !object->app->bus_name || !object->path) return nullptr;
  return DBusMessagePtr(dbus_message_new_method_call(object->app->bus_name, object->path, interface, method));
}

bool hasText(AtspiAccessible* accessible) {
  return accessible && GObjectRef<AtspiText>::adopt(atspi_accessible_get_text_iface(accessible));
}

bool hasComponent(AtspiAccessible* accessible) {
  return accessible && GObjectRef<AtspiComponent>::adopt(atspi_accessible_get_component_iface(accessible));
}

bool isReturn(DBusMessage* reply) { return reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN; }

}  // namespace

bool LiveStateSet::has(AtspiStateType state) const {
  const auto index = static_cast<std::size_t>(state) / 32;
  return index < words_.size() && (words_[index] & (1u << (static_cast<unsigned>(state) % 32))) != 0;
}

BusQuestions::Id BusQuestions::add(AtspiAccessible* accessible, DBusMessagePtr message) {
  DBusConnection* connection = message ? ATSPI_OBJECT(accessible)->app->bus : nullptr;
  questions_.push_back(
      {std::move(message), nullptr, DBusConnectionRef(connection ? dbus_connection_ref(connection) : nullptr)});
  return questions_.size() - 1;
}

BusQuestions::Id BusQuestions::states(AtspiAccessible* accessible) {
  return add(accessible, question(accessible, "org.a11y.atspi.Accessible", "GetState"));
}

BusQuestions::Id BusQuestions::role(AtspiAccessible* accessible) {
  return add(accessible, question(accessible, "org.a11y.atspi.Accessible", "GetRole"));
}

BusQuestions::Id BusQuestions::children(AtspiAccessible* accessible) {
  return add(accessible, question(accessible, "org.a11y.atspi.Accessible", "GetChildren"));
}

BusQuestions::Id BusQuestions::text(AtspiAccessible* accessible) {
  DBusMessagePtr message = hasText(accessible) ? question(accessible, "org.a11y.atspi.Text", "GetText") : nullptr;
  const dbus_int32_t start = 0, end = -1;
  if (message &&
      !dbus_message_append_args(message.get(), DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end, DBUS_TYPE_INVALID)) {
    message.reset();
  }
  return add(accessible, std::move(message));
}

BusQuestions::Id BusQuestions::characterCount(AtspiAccessible* accessible) {
  DBusMessagePtr message =
      hasText(accessible) ? question(accessible, "org.freedesktop.DBus.Properties", "Get") : nullptr;
  const char* interface = "org.a11y.atspi.Text";
  const char* property = "CharacterCount";
  if (message && !dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                           DBUS_TYPE_INVALID)) {
    message.reset();
  }
  return add(accessible, std::move(message));
}

BusQuestions::Id BusQuestions::selectionCount(AtspiAccessible* accessible) {
  return add(accessible, hasText(accessible) ? question(accessible, "org.a11y.atspi.Text", "GetNSelections") : nullptr);
}

// Two questions, the number of selections and the first one, under the id
// of the first.
BusQuestions::Id BusQuestions::firstSelection(AtspiAccessible* accessible) {
  const Id count = selectionCount(accessible);
  DBusMessagePtr message = hasText(accessible) ? question(accessible, "org.a11y.atspi.Text", "GetSelection") : nullptr;
  const dbus_int32_t first = 0;
  if (message && !dbus_message_append_args(message.get(), DBUS_TYPE_INT32, &first, DBUS_TYPE_INVALID)) {
    message.reset();
  }
  add(accessible, std::move(message));
  return count;
}

BusQuestions::Id BusQuestions::select(AtspiAccessible* accessible, int start, int end, bool replaceFirst) {
  DBusMessagePtr message =
      hasText(accessible) ? question(accessible, "org.a11y.atspi.Text", replaceFirst ? "SetSelection" : "AddSelection")
                          : nullptr;
  const dbus_int32_t first = 0, from = start, to = end;
  const bool added =
      message && (replaceFirst ? dbus_message_append_args(message.get(), DBUS_TYPE_INT32, &first, DBUS_TYPE_INT32,
                                                          &from, DBUS_TYPE_INT32, &to, DBUS_TYPE_INVALID)
                               : dbus_message_append_args(message.get(), DBUS_TYPE_INT32, &from, DBUS_TYPE_INT32, &to,
                                                          DBUS_TYPE_INVALID));
  if (!added) message.reset();
  return add(accessible, std::move(message));
}

BusQuestions::Id BusQuestions::extents(AtspiAccessible* accessible) {
  DBusMessagePtr message =
      hasComponent(accessible) ? question(accessible, "org.a11y.atspi.Component", "GetExtents") : nullptr;
  const dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
  if (message && !dbus_message_append_args(message.get(), DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID)) {
    message.reset();
  }
  return add(accessible, std::move(message));
}

void BusQuestions::ask() {
  send();
  wait();
}

void BusQuestions::send() {
  pending_.resize(questions_.size());
  for (std::size_t i = 0; i < questions_.size(); ++i) {
    DBusPendingCall* call = nullptr;
    Question& asked = questions_[i];
    if (asked.message && asked.connection && !asked.reply && !pending_[i] &&
        dbus_connection_send_with_reply(asked.connection.get(), asked.message.get(), &call, questionTimeoutMs) &&
        call) {
      pending_[i].reset(call);
    }
  }
}

void BusQuestions::wait() {
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    if (!pending_[i]) continue;
    dbus_pending_call_block(pending_[i].get());
    questions_[i].reply.reset(dbus_pending_call_steal_reply(pending_[i].get()));
    pending_[i].reset();
  }
}

DBusMessage* BusQuestions::answer(Id id) const {
  if (id >= questions_.size() || !isReturn(questions_[id].reply.get())) return nullptr;
  return questions_[id].reply.get();
}

std::optional<LiveStateSet> BusQuestions::statesOf(Id id) const {
  DBusMessage* reply = answer(id);
  DBusMessageIter iter, array;
  if (!reply || !dbus_message_iter_init(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) {
    return std::nullopt;
  }
  dbus_message_iter_recurse(&iter, &array);
  const dbus_uint32_t* words = nullptr;
  int count = 0;
  dbus_message_iter_get_fixed_array(&array, &words, &count);
  if (!words || count <= 0) return LiveStateSet({});
  return LiveStateSet(std::vector<dbus_uint32_t>(words, words + count));
}

std::optional<AtspiRole> BusQuestions::roleOf(Id id) const {
  DBusMessage* reply = answer(id);
  dbus_uint32_t role = 0;
  if (!reply || !dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &role, DBUS_TYPE_INVALID) ||
      role == ATSPI_ROLE_INVALID) {
    return std::nullopt;
  }
  return static_cast<AtspiRole>(role);
}

std::optional<std::vector<std::string>> BusQuestions::childKeysOf(Id id) const {
  DBusMessage* reply = answer(id);
  DBusMessageIter iter, array;
  if (!reply || !dbus_message_iter_init(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) {
    return std::nullopt;
  }
  std::vector<std::string> keys;
  for (dbus_message_iter_recurse(&iter, &array); dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT;
       dbus_message_iter_next(&array)) {
    DBusMessageIter fields;
    dbus_message_iter_recurse(&array, &fields);
    const char* bus = nullptr;
    const char* path = nullptr;
    if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_STRING) return std::nullopt;
    dbus_message_iter_get_basic(&fields, &bus);
    if (!dbus_message_iter_next(&fields) || dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_OBJECT_PATH) {
      return std::nullopt;
    }
    dbus_message_iter_get_basic(&fields, &path);
    keys.push_back(std::string(bus) + path);
  }
  return keys;
}

std::optional<std::string> BusQuestions::textOf(Id id) const {
  DBusMessage* reply = answer(id);
  const char* text = nullptr;
  if (!reply || !dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) || !text) {
    return std::nullopt;
  }
  return withoutSurrogateFillers(text);
}

std::optional<int> BusQuestions::numberOf(Id id) const {
  DBusMessage* reply = answer(id);
  DBusMessageIter iter;
  if (!reply || !dbus_message_iter_init(reply, &iter)) return std::nullopt;
  DBusMessageIter inner;
  if (dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_VARIANT) {
    // A property's value.
    dbus_message_iter_recurse(&iter, &inner);
    iter = inner;
  }
  if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_INT32) return std::nullopt;
  dbus_int32_t value = 0;
  dbus_message_iter_get_basic(&iter, &value);
  return value;
}

std::optional<TextRange> BusQuestions::firstSelectionOf(Id id) const {
  if (numberOf(id).value_or(0) <= 0) return std::nullopt;
  DBusMessage* reply = answer(id + 1);
  dbus_int32_t start = 0, end = 0;
  if (!reply ||
      !dbus_message_get_args(reply, nullptr, DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end, DBUS_TYPE_INVALID)) {
    return std::nullopt;
  }
  return TextRange{start, end};
}

std::optional<bool> BusQuestions::truthOf(Id id) const {
  DBusMessage* reply = answer(id);
  dbus_bool_t value = FALSE;
  if (!reply || !dbus_message_get_args(reply, nullptr, DBUS_TYPE_BOOLEAN, &value, DBUS_TYPE_INVALID)) {
    return std::nullopt;
  }
  return value != FALSE;
}

std::optional<ScreenRect> BusQuestions::extentsOf(Id id) const {
  DBusMessage* reply = answer(id);
  DBusMessageIter iter, fields;
  if (!reply || !dbus_message_iter_init(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRUCT) {
    return std::nullopt;
  }
  dbus_message_iter_recurse(&iter, &fields);
  int values[4] = {0, 0, 0, 0};
  for (int& value : values) {
    if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_INT32) return std::nullopt;
    dbus_int32_t v = 0;
    dbus_message_iter_get_basic(&fields, &v);
    value = v;
    dbus_message_iter_next(&fields);
  }
  return ScreenRect{values[0], values[1], values[2], values[3]};
}

}  // namespace addressbridge::atspi
