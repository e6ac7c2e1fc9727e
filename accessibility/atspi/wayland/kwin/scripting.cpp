#include "accessibility/atspi/wayland/kwin/scripting.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdio>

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
// At most this many sources are dispatched to take the reports that have
// arrived before a key (there is one per report; more are someone else's
// traffic, left for the main loop).
constexpr int maxPendingDispatches = 64;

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
  if (!watchPlugin_.empty()) unload(watchPlugin_);
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_.get(), registration_);
}

bool KWinScripting::connect() {
  if (bus_) return true;
  GErrorSlot error;
  bus_ = GObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus_) return false;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(answersXml, nullptr);
  static const GDBusInterfaceVTable vtable{&KWinScripting::onCall, nullptr, nullptr, {}};
  registration_ =
      g_dbus_connection_register_object(bus_.get(), answersPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  return registration_ != 0;
}

void KWinScripting::onCall(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, void* data) {
  auto& self = *static_cast<KWinScripting*>(data);
  // Anyone on the session bus can call the object: only KWin is listened to.
  if (!sender || self.kwin_.empty() || self.kwin_ != sender) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                               "only KWin's scripts answer here");
    return;
  }
  const char* first = nullptr;
  const char* second = nullptr;
  g_variant_get(parameters, "(&s&s)", &first, &second);
  const std::string_view name(method);
  if (name == "Answer") {
    self.answer_.emplace(first, second);
  } else if (name == "Active") {
    KWinWindow window;
    window.pid = g_ascii_strtoll(first, nullptr, 10);
    if (kwin_scripts::isWindowId(second)) window.id = second;
    self.active_ = window;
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
  if (*owner != kwin_) {
    // KWin started again: the watch script went with the old one.
    kwin_ = *owner;
    watchPlugin_.clear();
    active_.reset();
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

std::optional<KWinWindow> KWinScripting::active() {
  if (!watchPlugin_.empty()) {
    // KWin answers a ping after every call it made before it, the watch
    // script's reports among them (the bus keeps one sender's messages in
    // order): once the answer is here, the reports up to that moment are
    // too, and they are taken before the answer is given. The writer asks
    // before each key, and keys sent one after another leave the main
    // context no turn in between (four keys once reached a window the user
    // had switched to). The ping takes well under a millisecond.
    GErrorSlot error;
    GVariant* pong =
        g_dbus_connection_call_sync(bus_.get(), kwin_.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping", nullptr,
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, callLimitMs, nullptr, error.out());
    if (!pong) return std::nullopt;
    g_variant_unref(pong);
    for (int i = 0; i < maxPendingDispatches && g_main_context_pending(nullptr); ++i) {
      g_main_context_iteration(nullptr, FALSE);
    }
    return active_;
  }
  if (!present()) return std::nullopt;
  // The watch script, loaded once: it answers at once, then at each change.
  const std::string plugin = "address-bridge-" + std::to_string(::getpid()) + "-watch";
  std::string file;
  if (load(kwin_scripts::watchActive(callback("Active", "")), plugin, file)) {
    if (waiter_([&] { return active_.has_value(); }, scriptLimit)) {
      watchPlugin_ = plugin;
    } else {
      unload(plugin);  // tried again at the next question
    }
  }
  if (!file.empty()) g_unlink(file.c_str());
  return active_;
}

}  // namespace addressbridge::atspi
