#include "accessibility/atspi/wayland/gnome/remote_desktop.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "accessibility/atspi/wayland/offered_types.h"
#include "accessibility/atspi/wayland/serve_transfer.h"

namespace addressbridge::atspi {

using namespace std::chrono_literals;

namespace {

constexpr const char* service = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* servicePath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* sessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";

// How long one call to mutter may take. Making and starting a session took
// about 4 ms here, a key a fraction of a millisecond; mutter's own limit
// for an unanswered transfer is 15 s.
constexpr int callLimitMs = 1000;
// How long the main thread waits for the session to be made and started,
// beyond the calls' own limits.
constexpr auto connectLimit = 3000ms;
// How long a job of the main thread (a key, an owner check) may wait for
// the thread: each is one call.
constexpr auto jobLimit = std::chrono::milliseconds(callLimitMs) + selectionJobMargin;
// How long a read refused while mutter still tidies up the one before it
// waits before it asks again.
constexpr auto readRetryPause = 5ms;

}  // namespace

GnomeRemoteDesktop::GnomeRemoteDesktop(Waiter waiter) : thread_(std::move(waiter)) {}

GnomeRemoteDesktop::~GnomeRemoteDesktop() {
  thread_.stop();
  reset();
}

bool GnomeRemoteDesktop::offered() {
  GErrorSlot error;
  GObjectRef<GDBusConnection> bus =
      GObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return false;
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", service), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, callLimitMs, nullptr, error.out()));
  gboolean has = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &has);
  return has != FALSE;
}

bool GnomeRemoteDesktop::ready() {
  if (thread_.running()) {
    const auto alive = thread_.run<bool>([this] { return !lost(); }, jobLimit);
    if (alive && *alive) return true;
  }
  thread_.stop();
  reset();
  if (!thread_.start([this](int wakeFd) { return serveStep(wakeFd); })) return false;
  const auto connected = thread_.run<bool>([this] { return connectOnThread(); }, connectLimit);
  if (connected && *connected) {
    ++sessionsStarted_;
    return true;
  }
  thread_.stop();
  reset();
  return false;
}

void GnomeRemoteDesktop::reset() {
  // The thread has ended: what it used is released here.
  transfers_.clear();
  wakeSource_.reset();
  tick_.reset();
  if (bus_ && subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
  subscription_ = 0;
  // Closing the connection ends the session with it.
  if (bus_) g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
  bus_.reset();
  context_.reset();
  mutter_.clear();
  session_.clear();
  woken_ = closed_ = gaveUp_ = sessionOwns_ = false;
  ownerTypes_.reset();
  content_.clear();
}

bool GnomeRemoteDesktop::connectOnThread() {
  gaveUp_ = true;  // until it has worked
  GErrorSlot error;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!address) return false;
  context_.reset(g_main_context_new());
  // The signals are taken on the thread's own context: it is the default
  // of this thread while the connection is made and subscribed to.
  g_main_context_push_thread_default(context_.get());
  bus_ = GObjectRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  bool ok = false;
  if (bus_) {
    g_dbus_connection_set_exit_on_close(bus_.get(), FALSE);
    GVariantPtr owner(g_dbus_connection_call_sync(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", service),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, callLimitMs, nullptr,
                                                  error.out()));
    GVariantPtr created;
    if (owner) {
      const char* unique = nullptr;
      g_variant_get(owner.get(), "(&s)", &unique);
      mutter_ = unique;
      created.reset(g_dbus_connection_call_sync(bus_.get(), mutter_.c_str(), servicePath, service, "CreateSession",
                                                nullptr, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, callLimitMs,
                                                nullptr, error.out()));
    }
    if (created) {
      const char* path = nullptr;
      g_variant_get(created.get(), "(&o)", &path);
      session_ = path;
      subscription_ = g_dbus_connection_signal_subscribe(bus_.get(), mutter_.c_str(), sessionInterface, nullptr,
                                                         session_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                         &GnomeRemoteDesktop::onSignal, this, nullptr);
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
      ok = call("Start", nullptr, "()") != nullptr &&
           call("EnableClipboard", g_variant_new("(a{sv})", &options), "()") != nullptr;
    }
  }
  g_main_context_pop_thread_default(context_.get());
  if (!ok) return false;
  wakeSource_.reset(g_unix_fd_source_new(thread_.wakeFd(), G_IO_IN));
  // A descriptor's source calls a GUnixFDSourceFunc, passed as the
  // GSourceFunc GLib takes.
  GUnixFDSourceFunc woken = [](int, GIOCondition, void* data) -> gboolean {
    static_cast<GnomeRemoteDesktop*>(data)->woken_ = true;
    return G_SOURCE_CONTINUE;
  };
  g_source_set_callback(wakeSource_.get(), G_SOURCE_FUNC(woken), this, nullptr);
  g_source_attach(wakeSource_.get(), context_.get());
  // Readers that stopped reading are dropped on this beat.
  tick_.reset(g_timeout_source_new(500));
  g_source_set_callback(
      tick_.get(),
      [](void* data) -> gboolean {
        static_cast<GnomeRemoteDesktop*>(data)->expireTransfers();
        return G_SOURCE_CONTINUE;
      },
      this, nullptr);
  g_source_attach(tick_.get(), context_.get());
  gaveUp_ = false;
  // The owner mutter reported as the clipboard was enabled is taken now.
  settle();
  return true;
}

bool GnomeRemoteDesktop::lost() const { return gaveUp_ || closed_ || !bus_ || g_dbus_connection_is_closed(bus_.get()); }

bool GnomeRemoteDesktop::serveStep(int wakeFd) {
  if (!context_) {
    // Not connected yet: the first job (connecting) is on its way.
    if (gaveUp_) return false;
    pollfd fd{wakeFd, POLLIN, 0};
    ::poll(&fd, 1, 1000);
    return true;
  }
  woken_ = false;
  while (!woken_ && !lost()) g_main_context_iteration(context_.get(), TRUE);
  return !lost();
}

GVariantPtr GnomeRemoteDesktop::call(const char* method, GVariant* parameters, const char* replyType) {
  GErrorSlot error;
  return GVariantPtr(g_dbus_connection_call_sync(bus_.get(), mutter_.c_str(), session_.c_str(), sessionInterface,
                                                 method, parameters, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE,
                                                 callLimitMs, nullptr, error.out()));
}

bool GnomeRemoteDesktop::settle() {
  // The shell's main thread answers a read of the session's id after
  // every signal it sent before it (one sender's messages stay in order):
  // once the answer is here, so are the owner changes up to now, a copy
  // the shell is taking when the question comes among them, and they are
  // taken before going on. A ping is no such question: the shell's bus
  // thread answers it at once, in 0.4-0.5 ms while the main thread was
  // held for 400 ms, where this read waited out the hold. Answered in
  // 0.3 ms here.
  GErrorSlot error;
  GVariantPtr answer(
      g_dbus_connection_call_sync(bus_.get(), mutter_.c_str(), session_.c_str(), "org.freedesktop.DBus.Properties",
                                  "Get", g_variant_new("(ss)", sessionInterface, "SessionId"), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NONE, callLimitMs, nullptr, error.out()));
  // A few hundred owner changes at most can be waiting (one per copy).
  for (int i = 0; i < 256 && g_main_context_pending(context_.get()); ++i) {
    g_main_context_iteration(context_.get(), FALSE);
  }
  return answer != nullptr;
}

void GnomeRemoteDesktop::onSignal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                                  GVariant* parameters, void* data) {
  auto& self = *static_cast<GnomeRemoteDesktop*>(data);
  if (g_strcmp0(signal, "SelectionOwnerChanged") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(a{sv})"))) {
    GVariantPtr options(g_variant_get_child_value(parameters, 0));
    self.onOwnerChanged(options.get());
  } else if (g_strcmp0(signal, "SelectionTransfer") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(su)"))) {
    const char* mimeType = nullptr;
    guint32 serial = 0;
    g_variant_get(parameters, "(&su)", &mimeType, &serial);
    self.onTransfer(mimeType, serial);
  } else if (g_strcmp0(signal, "Closed") == 0) {
    self.closed_ = true;
  }
}

std::optional<GnomeClipboardOwner> clipboardOwnerOf(GVariant* options) {
  if (!options || !g_variant_is_of_type(options, G_VARIANT_TYPE("a{sv}"))) return std::nullopt;
  // No "mime-types": the clipboard has no owner. Mutter 43 sends the types
  // as a tuple holding the list, later versions may send the list alone.
  GVariantPtr types(g_variant_lookup_value(options, "mime-types", nullptr));
  if (types && g_variant_is_of_type(types.get(), G_VARIANT_TYPE("(as)"))) {
    types.reset(g_variant_get_child_value(types.get(), 0));
  }
  if (!types || !g_variant_is_of_type(types.get(), G_VARIANT_TYPE("as"))) return std::nullopt;
  GnomeClipboardOwner owner;
  GVariantIter iter;
  g_variant_iter_init(&iter, types.get());
  const char* type = nullptr;
  while (g_variant_iter_next(&iter, "&s", &type)) {
    // The same type may be listed twice (once as the Wayland owner gave it,
    // once as mutter offers it to X clients).
    if (std::find(owner.types.begin(), owner.types.end(), type) == owner.types.end()) owner.types.emplace_back(type);
  }
  gboolean ours = FALSE;
  g_variant_lookup(options, "session-is-owner", "b", &ours);
  owner.ours = ours != FALSE;
  return owner;
}

void GnomeRemoteDesktop::onOwnerChanged(GVariant* options) {
  auto owner = clipboardOwnerOf(options);
  sessionOwns_ = owner && owner->ours;
  if (owner) {
    ownerTypes_ = std::move(owner->types);
  } else {
    ownerTypes_.reset();
  }
}

void GnomeRemoteDesktop::onTransfer(const char* mimeType, std::uint32_t serial) {
  dataRequests_.fetch_add(1);
  lastRequest_.store(Clock::now().time_since_epoch().count());
  std::shared_ptr<const std::string> data;
  for (const auto& item : content_) {
    if (item.mimeType == mimeType) data = item.data;
  }
  // Refused: the reader sees an empty selection.
  if (mayServe_ && !mayServe_()) data.reset();
  GErrorSlot error;
  GUnixFDList* fds = nullptr;
  GVariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
      bus_.get(), mutter_.c_str(), session_.c_str(), sessionInterface, "SelectionWrite", g_variant_new("(u)", serial),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, callLimitMs, nullptr, &fds, nullptr, error.out()));
  GObjectRef<GUnixFDList> fdList = GObjectRef<GUnixFDList>::adopt(fds);
  UniqueFd fd;
  if (reply && fdList) {
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    fd = UniqueFd(g_unix_fd_list_get(fdList.get(), index, nullptr));
  }
  Transfer transfer;
  transfer.serial = serial;
  transfer.owner = this;
  // Nothing to send: the pipe closes at once and the reader sees its end.
  if (!fd || !data || data->empty() || !g_unix_set_fd_nonblocking(fd.get(), TRUE, nullptr)) {
    finish(transfer, fd && data);
    return;
  }
  transfer.fd = std::move(fd);
  transfer.data = std::move(data);
  transfer.lastActivity = Clock::now();
  transfers_.push_back(std::move(transfer));
  Transfer& t = transfers_.back();
  writeSome(t);
  if (!t.fd) {
    transfers_.pop_back();
    return;
  }
  t.watch.reset(g_unix_fd_source_new(t.fd.get(), G_IO_OUT));
  GUnixFDSourceFunc writable = [](int, GIOCondition, void* slot) -> gboolean {
    auto& going = *static_cast<Transfer*>(slot);
    GnomeRemoteDesktop& self = *going.owner;
    self.writeSome(going);
    if (going.fd) return G_SOURCE_CONTINUE;
    // Done: the transfer goes, its source with it (a source may be
    // destroyed from its own callback).
    self.transfers_.remove_if([&](const Transfer& x) { return &x == &going; });
    return G_SOURCE_REMOVE;
  };
  g_source_set_callback(t.watch.get(), G_SOURCE_FUNC(writable), &t, nullptr);
  g_source_attach(t.watch.get(), context_.get());
}

void GnomeRemoteDesktop::writeSome(Transfer& transfer) {
  const std::size_t before = transfer.offset;
  const ServeProgress progress = atspi::writeSome(transfer.fd.get(), *transfer.data, transfer.offset);
  if (transfer.offset != before) transfer.lastActivity = Clock::now();
  if (progress != ServeProgress::pending) finish(transfer, progress == ServeProgress::finished);
}

void GnomeRemoteDesktop::finish(Transfer& transfer, bool success) {
  transfer.fd.reset();
  // Mutter needs no answer to this; it is not waited for.
  g_dbus_connection_call(bus_.get(), mutter_.c_str(), session_.c_str(), sessionInterface, "SelectionWriteDone",
                         g_variant_new("(ub)", transfer.serial, success ? TRUE : FALSE), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, callLimitMs, nullptr, nullptr, nullptr);
}

void GnomeRemoteDesktop::expireTransfers() {
  const auto now = Clock::now();
  transfers_.remove_if([&](Transfer& t) {
    if (!t.fd || now - t.lastActivity <= transferIdleLimit) return false;
    finish(t, false);
    return true;
  });
}

UniqueFd GnomeRemoteDesktop::request(const std::string& type, Clock::time_point deadline) {
  GVariantPtr reply;
  GObjectRef<GUnixFDList> fdList;
  for (;;) {
    GErrorSlot error;
    GUnixFDList* fds = nullptr;
    reply.reset(g_dbus_connection_call_with_unix_fd_list_sync(
        bus_.get(), mutter_.c_str(), session_.c_str(), sessionInterface, "SelectionRead",
        g_variant_new("(s)", type.c_str()), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, callLimitMs, nullptr, &fds,
        nullptr, error.out()));
    fdList = GObjectRef<GUnixFDList>::adopt(fds);
    if (reply) break;
    // Mutter reads one type at a time, and takes the last read for still
    // running until its own end of it has been tidied up, a moment after
    // the data ended here ("Tried to read in parallel", seen between two
    // types of one copy): asked again shortly, within the read's time.
    if (!error || !g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_LIMITS_EXCEEDED) ||
        Clock::now() + readRetryPause >= deadline) {
      return {};
    }
    std::this_thread::sleep_for(readRetryPause);
  }
  if (!fdList) return {};
  gint32 index = -1;
  g_variant_get(reply.get(), "(h)", &index);
  UniqueFd fd(g_unix_fd_list_get(fdList.get(), index, nullptr));
  if (!fd || !g_unix_set_fd_nonblocking(fd.get(), TRUE, nullptr)) return {};
  return fd;
}

std::optional<WaylandSelectionContent> GnomeRemoteDesktop::readOnThread(const SelectionLimits& limits, bool& whole) {
  whole = false;
  if (lost() || !settle()) return std::nullopt;
  if (!ownerTypes_) {
    whole = true;  // no owner: nothing to keep
    return std::nullopt;
  }
  if (sessionOwns_) {
    whole = true;  // our own content, at hand
    return content_;
  }
  const std::vector<std::string> types = *ownerTypes_;
  OfferedTypesReader reader;
  reader.open = [this](const std::string& type, Clock::time_point deadline) { return request(type, deadline); };
  reader.wait = [](int fd, int timeoutMs) -> short {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0 ? p.revents : 0;
  };
  reader.waitSlice = std::chrono::milliseconds(1000);
  return readOfferedTypes(types, limits, reader, whole);
}

bool GnomeRemoteDesktop::ownOnThread(WaylandSelectionContent content, std::function<bool()> mayServe) {
  if (lost()) return false;
  GVariantBuilder types;
  g_variant_builder_init(&types, G_VARIANT_TYPE("as"));
  for (const auto& item : content) g_variant_builder_add(&types, "s", item.mimeType.c_str());
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  // Without types the call would leave the clipboard with no owner.
  if (!content.empty())
    g_variant_builder_add(&options, "{sv}", "mime-types", g_variant_builder_end(&types));
  else
    g_variant_builder_clear(&types);
  if (!call("SetSelection", g_variant_new("(a{sv})", &options), "()")) return false;
  content_ = std::move(content);
  mayServe_ = std::move(mayServe);
  settle();
  return sessionOwns_ == !content_.empty();
}

std::optional<WaylandSelectionContent> GnomeRemoteDesktop::read(SelectionKind kind, const SelectionLimits& limits,
                                                                bool* whole) {
  if (whole) *whole = false;
  if (kind != SelectionKind::clipboard || !ready()) return std::nullopt;
  struct Read {
    std::optional<WaylandSelectionContent> content;
    bool whole = false;
  };
  auto result = thread_.run<Read>(
      [this, limits] {
        Read r;
        r.content = readOnThread(limits, r.whole);
        return r;
      },
      limits.total + selectionJobMargin);
  if (!result) return std::nullopt;
  if (whole) *whole = result->whole;
  return std::move(result->content);
}

bool GnomeRemoteDesktop::owns(SelectionKind kind) {
  if (kind != SelectionKind::clipboard || !thread_.running()) return false;
  const auto owned = thread_.run<bool>([this] { return !lost() && settle() && sessionOwns_; }, jobLimit);
  return owned && *owned;
}

bool GnomeRemoteDesktop::own(SelectionKind kind, WaylandSelectionContent content, std::function<bool()> mayServe) {
  if (kind != SelectionKind::clipboard || content.empty() || !ready()) return false;
  const auto owned = thread_.run<bool>(
      [this, content = std::move(content), mayServe = std::move(mayServe)]() mutable {
        return ownOnThread(std::move(content), std::move(mayServe));
      },
      jobLimit + jobLimit);
  return owned && *owned;
}

void GnomeRemoteDesktop::clear(SelectionKind kind) {
  if (kind != SelectionKind::clipboard || !thread_.running()) return;
  thread_.run<bool>([this] { return ownOnThread({}, {}); }, jobLimit + jobLimit);
}

bool GnomeRemoteDesktop::key(std::uint32_t code, bool pressed) {
  const auto sent = thread_.run<bool>(
      [this, code, pressed] {
        return !lost() &&
               call("NotifyKeyboardKeycode", g_variant_new("(ub)", code, pressed ? TRUE : FALSE), "()") != nullptr;
      },
      jobLimit);
  return sent && *sent;
}

bool GnomeRemoteDesktop::keysym(std::uint32_t keysym, bool pressed) {
  const auto sent = thread_.run<bool>(
      [this, keysym, pressed] {
        return !lost() &&
               call("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, pressed ? TRUE : FALSE), "()") != nullptr;
      },
      jobLimit);
  return sent && *sent;
}

}  // namespace addressbridge::atspi
