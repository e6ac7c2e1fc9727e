#include "accessibility/atspi/wayland/kwin/scripting.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace addressbridge::atspi {

using namespace std::chrono_literals;

namespace {

constexpr const char* kwinService = "org.kde.KWin";
constexpr const char* scriptingPath = "/Scripting";
constexpr const char* scriptingInterface = "org.kde.kwin.Scripting";
constexpr const char* answersPath = "/org/addressbridge/KWin";
constexpr const char* answersInterface = "org.addressbridge.KWinAnswers";
constexpr const char* answersXml =
    "<node><interface name='org.addressbridge.KWinAnswers'>"
    "<method name='Answer'><arg type='s' direction='in'/><arg type='s' direction='in'/></method>"
    "<method name='Active'><arg type='s' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

// D-Bus calls to KWin: it answers loadScript, run and unloadScript in
// about a millisecond here.
constexpr int callLimitMs = 1000;
// How long a script may take to answer once run: KWin reads the script's
// file on a thread of its own before it runs it; activating a window took
// 27-167 ms on a loaded machine.
constexpr auto scriptLimit = 1500ms;

std::string jsString(std::string_view text) {
  // Only names of this process and decimal tokens are put in quotes: no
  // character that needs escaping reaches here.
  return "\"" + std::string(text) + "\"";
}

const char* const clientNames =
    "  var ws = workspace;\n"
    "  var windows = ws.windowList !== undefined ? ws.windowList() : ws.clientList();\n"
    "  function activate(w) { if (ws.activeWindow !== undefined) ws.activeWindow = w; else ws.activeClient = w; }\n";

std::string activateWhere(std::string_view condition, std::string_view callback) {
  return "(function (answer) {\n" + std::string(clientNames) +
         "  for (var i = 0; i < windows.length; ++i) {\n"
         "    var w = windows[i];\n"
         "    if (" +
         std::string(condition) +
         ") { activate(w); answer(\"done\"); return; }\n"
         "  }\n"
         "  answer(\"none\");\n"
         "})(" +
         std::string(callback) + ");\n";
}

}  // namespace

namespace kwin_scripts {

bool isWindowId(std::string_view id) {
  if (id.size() != 38 || id.front() != '{' || id.back() != '}') return false;
  for (std::size_t i = 1; i + 1 < id.size(); ++i) {
    const char c = id[i];
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? c != '-' : !g_ascii_isxdigit(c)) return false;
  }
  return true;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> idHalves(std::string_view id) {
  if (!isWindowId(id)) return std::nullopt;
  std::string hex;
  for (const char c : id.substr(1, id.size() - 2)) {
    if (c != '-') hex += c;
  }
  return std::pair{std::stoull(hex.substr(0, 16), nullptr, 16), std::stoull(hex.substr(16), nullptr, 16)};
}

std::string idOfHalves(std::uint64_t first, std::uint64_t last) {
  char text[39];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%04x-%012llx}", static_cast<unsigned>(first >> 32),
                static_cast<unsigned>((first >> 16) & 0xffff), static_cast<unsigned>(first & 0xffff),
                static_cast<unsigned>(last >> 48), static_cast<unsigned long long>(last & 0xffffffffffffULL));
  return text;
}

std::string activatePid(std::int64_t pid, std::string_view callback) {
  return activateWhere("w.pid === " + std::to_string(pid) + " && w.normalWindow", callback);
}

std::optional<std::string> activateId(std::string_view id, std::string_view callback) {
  if (!isWindowId(id)) return std::nullopt;
  return activateWhere("String(w.internalId) === " + jsString(id), callback);
}

std::string watchActive(std::string_view callback) {
  return "(function (report) {\n"
         "  var ws = workspace;\n"
         "  function send() {\n"
         "    var w = ws.activeWindow !== undefined ? ws.activeWindow : ws.activeClient;\n"
         "    report(w ? String(w.pid) : \"0\", w ? String(w.internalId) : \"\");\n"
         "  }\n"
         "  (ws.windowActivated !== undefined ? ws.windowActivated : ws.clientActivated).connect(send);\n"
         "  send();\n"
         "})(" +
         std::string(callback) + ");\n";
}

}  // namespace kwin_scripts

KWinScripting::KWinScripting(Waiter waiter) : waiter_(std::move(waiter)) {}

KWinScripting::~KWinScripting() {
  std::string plugin;
  {
    const std::lock_guard lock(watch_->mutex);
    plugin = watch_->plugin;
  }
  if (!plugin.empty()) unload(plugin);
  if (filter_ != 0) g_dbus_connection_remove_filter(bus_.get(), filter_);
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_.get(), registration_);
}

bool KWinScripting::connect() {
  if (bus_) return true;
  GErrorSlot error;
  bus_ = GObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus_) return false;
  // The filter runs on the bus's own thread and may still run once after
  // it is removed: it holds the watch state with a reference of its own.
  filter_ = g_dbus_connection_add_filter(bus_.get(), &KWinScripting::takeReport, new std::shared_ptr<Watch>(watch_),
                                         [](void* data) { delete static_cast<std::shared_ptr<Watch>*>(data); });
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(answersXml, nullptr);
  static const GDBusInterfaceVTable vtable{&KWinScripting::onCall, nullptr, nullptr, {}};
  registration_ =
      g_dbus_connection_register_object(bus_.get(), answersPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  return registration_ != 0;
}

std::string KWinScripting::kwin() const {
  const std::lock_guard lock(watch_->mutex);
  return watch_->kwin;
}

// The watch script's reports are taken here, on the bus's thread, in the
// order they arrive: a report that KWin sent before answering a question
// is taken before the answer reaches the one who asked, whichever thread
// that is. (The main context would take it only at its next turn.)
GDBusMessage* KWinScripting::takeReport(GDBusConnection*, GDBusMessage* message, int incoming, void* data) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  const char* path = g_dbus_message_get_path(message);
  const char* interface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  const char* sender = g_dbus_message_get_sender(message);
  GVariant* body = g_dbus_message_get_body(message);
  if (!path || !interface || !member || !sender || !body || std::strcmp(path, answersPath) != 0 ||
      std::strcmp(interface, answersInterface) != 0 || std::strcmp(member, "Active") != 0 ||
      !g_variant_is_of_type(body, G_VARIANT_TYPE("(ss)"))) {
    return message;
  }
  const char* pid = nullptr;
  const char* id = nullptr;
  g_variant_get(body, "(&s&s)", &pid, &id);
  KWinWindow window;
  window.pid = g_ascii_strtoll(pid, nullptr, 10);
  if (kwin_scripts::isWindowId(id)) window.id = id;
  Watch& watch = **static_cast<std::shared_ptr<Watch>*>(data);
  const std::lock_guard lock(watch.mutex);
  // Anyone on the session bus can call the object: only KWin is listened to.
  if (!watch.kwin.empty() && watch.kwin == sender) watch.active = window;
  return message;
}

void KWinScripting::onCall(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, void* data) {
  auto& self = *static_cast<KWinScripting*>(data);
  const std::string kwin = self.kwin();
  if (!sender || kwin.empty() || kwin != sender) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                               "only KWin's scripts answer here");
    return;
  }
  // An "Active" report was taken as it arrived (takeReport).
  if (std::string_view(method) == "Answer") {
    const char* first = nullptr;
    const char* second = nullptr;
    g_variant_get(parameters, "(&s&s)", &first, &second);
    self.answer_.emplace(first, second);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

std::optional<std::string> KWinScripting::kwinOwner() {
  if (!connect()) return std::nullopt;
  GErrorSlot error;
  GVariant* reply =
      g_dbus_connection_call_sync(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetNameOwner", g_variant_new("(s)", kwinService), G_VARIANT_TYPE("(s)"),
                                  G_DBUS_CALL_FLAGS_NONE, callLimitMs, nullptr, error.out());
  if (!reply) return std::nullopt;
  const char* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string out(owner);
  g_variant_unref(reply);
  return out;
}

bool KWinScripting::present() {
  const auto owner = kwinOwner();
  if (!owner) return false;
  const std::lock_guard lock(watch_->mutex);
  if (*owner != watch_->kwin) {
    // KWin started again: the watch script went with the old one.
    watch_->kwin = *owner;
    watch_->plugin.clear();
    watch_->active.reset();
  }
  return true;
}

std::string KWinScripting::callback(const std::string& method, const std::string& first) const {
  const char* unique = g_dbus_connection_get_unique_name(bus_.get());
  const std::string target = jsString(unique ? unique : "") + ", " + jsString(answersPath) + ", " +
                             jsString(answersInterface) + ", " + jsString(method);
  if (first.empty()) return "function (a, b) { callDBus(" + target + ", a, b); }";
  return "function (a) { callDBus(" + target + ", " + jsString(first) + ", a); }";
}

bool KWinScripting::load(const std::string& source, const std::string& plugin, std::string& file) {
  // The script's file, readable by this user only, in the user's runtime
  // directory; KWin reads it after run() has returned.
  file = std::string(g_get_user_runtime_dir()) + "/address-bridge-kwin-XXXXXX.js";
  const int fd = g_mkstemp_full(file.data(), O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    file.clear();
    return false;
  }
  const bool written = ::write(fd, source.data(), source.size()) == static_cast<ssize_t>(source.size());
  ::close(fd);
  if (!written) return false;
  GErrorSlot error;
  GVariant* reply =
      g_dbus_connection_call_sync(bus_.get(), kwinService, scriptingPath, scriptingInterface, "loadScript",
                                  g_variant_new("(ss)", file.c_str(), plugin.c_str()), G_VARIANT_TYPE("(i)"),
                                  G_DBUS_CALL_FLAGS_NONE, callLimitMs, nullptr, error.out());
  std::int32_t id = -1;
  if (reply) {
    g_variant_get(reply, "(i)", &id);
    g_variant_unref(reply);
  }
  if (id < 0) return false;
  // KWin 5 serves a loaded script at /<id>, KWin 6 at /Scripting/Script<id>.
  GVariant* ran = nullptr;
  for (const std::string& scriptPath :
       {"/" + std::to_string(id), std::string(scriptingPath) + "/Script" + std::to_string(id)}) {
    ran = g_dbus_connection_call_sync(bus_.get(), kwinService, scriptPath.c_str(), "org.kde.kwin.Script", "run",
                                      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, callLimitMs, nullptr, error.out());
    if (ran) break;
  }
  if (!ran) {
    unload(plugin);
    return false;
  }
  g_variant_unref(ran);
  return true;
}

void KWinScripting::unload(const std::string& plugin) {
  GErrorSlot error;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_.get(), kwinService, scriptingPath, scriptingInterface, "unloadScript", g_variant_new("(s)", plugin.c_str()),
      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, callLimitMs, nullptr, error.out());
  if (reply) g_variant_unref(reply);
}

std::optional<std::string> KWinScripting::ask(const std::function<std::string(const std::string&)>& script) {
  if (!present()) return std::nullopt;
  const std::string token = std::to_string(++serial_);
  const std::string plugin = "address-bridge-" + std::to_string(::getpid()) + "-" + token;
  std::string file;
  std::optional<std::string> out;
  if (load(script(callback("Answer", token)), plugin, file)) {
    waiter_([&] { return answer_ && answer_->first == token; }, scriptLimit);
    if (answer_ && answer_->first == token) out = answer_->second;
    unload(plugin);
  }
  if (!file.empty()) g_unlink(file.c_str());
  return out;
}

bool KWinScripting::activate(std::int64_t pid) {
  return ask([&](const std::string& cb) { return kwin_scripts::activatePid(pid, cb); }) == "done";
}

bool KWinScripting::activateWindow(const std::string& id) {
  if (!kwin_scripts::isWindowId(id)) return false;
  // KWin's window runner (the one KRunner asks) activates a window by its
  // id in one call, "0_" being its activate action: about a millisecond,
  // where a script takes tens. A script where it is missing.
  if (present()) {
    GErrorSlot error;
    const std::string match = "0_" + id;
    GVariant* ran = g_dbus_connection_call_sync(bus_.get(), kwinService, "/WindowsRunner", "org.kde.krunner1", "Run",
                                                g_variant_new("(ss)", match.c_str(), ""), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, callLimitMs, nullptr, error.out());
    if (ran) {
      g_variant_unref(ran);
      return true;
    }
  }
  return ask([&](const std::string& cb) { return *kwin_scripts::activateId(id, cb); }) == "done";
}

KWinScripting::Answer KWinScripting::askWatch(GDBusConnection* bus, Watch& watch, std::optional<KWinWindow>& window) {
  std::string kwin;
  std::string plugin;
  {
    const std::lock_guard lock(watch.mutex);
    kwin = watch.kwin;
    plugin = watch.plugin;
  }
  if (!bus || kwin.empty() || plugin.empty()) return Answer::notLoaded;
  // KWin's main thread answers isScriptLoaded after every report it made
  // before it (its bus connection sends one thread's messages in order,
  // and the bus keeps one sender's messages in order), and takeReport has
  // taken those before the answer is here: a window switch KWin is
  // carrying out when the question comes is in the answer. A ping is no
  // such question: KWin's bus thread answers it at once, in 0.2 ms while a
  // script held KWin's main thread for 400 ms, where isScriptLoaded took
  // the 400 ms; keys checked with pings reached a window a script was
  // switching to. Answered in 0.3-0.5 ms here.
  GErrorSlot error;
  GVariant* reply = g_dbus_connection_call_sync(bus, kwin.c_str(), scriptingPath, scriptingInterface, "isScriptLoaded",
                                                g_variant_new("(s)", plugin.c_str()), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, callLimitMs, nullptr, error.out());
  if (!reply) return Answer::none;
  gboolean loaded = FALSE;
  g_variant_get(reply, "(b)", &loaded);
  g_variant_unref(reply);
  const std::lock_guard lock(watch.mutex);
  if (!loaded) {
    // Someone unloaded the watch script: what it last said is no longer
    // news.
    if (watch.plugin == plugin) {
      watch.plugin.clear();
      watch.active.reset();
    }
    return Answer::notLoaded;
  }
  window = watch.active;
  return Answer::given;
}

std::function<std::optional<KWinWindow>()> KWinScripting::activeFromAnyThread() const {
  return [bus = bus_, watch = watch_]() -> std::optional<KWinWindow> {
    std::optional<KWinWindow> window;
    if (askWatch(bus.get(), *watch, window) != Answer::given) return std::nullopt;
    return window;
  };
}

std::optional<KWinWindow> KWinScripting::active() {
  std::optional<KWinWindow> window;
  switch (askWatch(bus_.get(), *watch_, window)) {
    case Answer::given:
      return window;
    case Answer::none:
      return std::nullopt;
    case Answer::notLoaded:
      break;
  }
  if (!present()) return std::nullopt;
  // The watch script, loaded once: it answers at once, then at each change.
  const std::string plugin = "address-bridge-" + std::to_string(::getpid()) + "-watch";
  const auto reported = [&] {
    const std::lock_guard lock(watch_->mutex);
    return watch_->active;
  };
  std::string file;
  if (load(kwin_scripts::watchActive(callback("Active", "")), plugin, file)) {
    if (waiter_([&] { return reported().has_value(); }, scriptLimit)) {
      const std::lock_guard lock(watch_->mutex);
      watch_->plugin = plugin;
    } else {
      unload(plugin);  // tried again at the next question
    }
  }
  if (!file.empty()) g_unlink(file.c_str());
  return reported();
}

}  // namespace addressbridge::atspi
