#include "accessibility/atspi/x11/selections.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "protocol/unicode_text.h"

namespace addressbridge::atspi {

namespace {

// The properties on our own window that conversions are delivered to (this
// name, then this name with _1, _2 and so on), and the one whose change
// gives us a server timestamp.
constexpr const char* transferProperty = "ADDRESS_BRIDGE_SELECTION";
constexpr const char* clockProperty = "ADDRESS_BRIDGE_TIME";
// How many targets of one selection are asked for at once. The owner
// answers each request on its own, each into its own property, so the trips
// to it overlap: one after another, each of the five targets of a text
// took 0.18 to 0.26 ms here (1.0 to 1.4 ms for the clipboard of a program
// serving it as this one does, most of a short write's wait for its save).
constexpr std::size_t conversionsAtOnce = 8;

// Bytes per item in the memory Xlib hands over / takes, and on the wire.
std::size_t memoryItemSize(int format) { return format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1; }
std::size_t wireItemSize(int format) { return static_cast<std::size_t>(format / 8); }

struct XFreeDeleter {
  void operator()(unsigned char* p) const noexcept {
    if (p) XFree(p);
  }
};

std::string latin1Of(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Step step = decodeUtf8(utf8, i);
    out += step.valid && step.codePoint <= 0xFF ? static_cast<char>(step.codePoint) : '?';
    i = step.next;
  }
  return out;
}

int ignoreXError(Display*, XErrorEvent*) { return 0; }
int ignoreXIOError(Display*) { return 0; }
void markBroken(Display*, void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }

}  // namespace

X11Selections::X11Selections(Waiter waiter) : thread_(std::move(waiter)) {
  // The selection thread has an X connection of its own, but Xlib keeps
  // some state for the whole process: it must know threads use it before
  // any connection is opened.
  XInitThreads();
}

X11Selections::~X11Selections() {
  thread_.stop();
  // A connection Xlib found lost is left as it is: closing it would talk to
  // the server again.
  if (x_ && !broken_) XCloseDisplay(x_);
}

bool X11Selections::ready() {
  if (thread_.running()) return true;
  if (x_) {
    // The connection was lost and the thread has ended: what it served is
    // gone with it. Connect again.
    thread_.stop();
    if (!broken_) XCloseDisplay(x_);
    x_ = nullptr;
    owned_.clear();
    transfers_.clear();
    transferCount_ = 0;
    pending_.clear();
    broken_ = false;
  }
  if (!connect()) return false;
  // From here on only the thread uses the connection.
  if (thread_.start([this](int wakeFd) { return serveStep(wakeFd); })) return true;
  XCloseDisplay(x_);
  x_ = nullptr;
  return false;
}

bool X11Selections::connect() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  XSetErrorHandler(ignoreXError);
  XSetIOErrorHandler(ignoreXIOError);
  // A connection refused now and then (seen with a busy X server) is tried
  // again a few times, and again on the next call.
  for (int attempt = 0; attempt < 5 && !x_; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    x_ = XOpenDisplay(name);
  }
  if (!x_) return false;
  XSetIOErrorExitHandler(x_, markBroken, &broken_);
  window_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(x_, window_, PropertyChangeMask);
  const auto intern = [&](const char* atomName) { return XInternAtom(x_, atomName, False); };
  atoms_.clipboard = intern("CLIPBOARD");
  atoms_.targets = intern("TARGETS");
  atoms_.timestamp = intern("TIMESTAMP");
  atoms_.incr = intern("INCR");
  atoms_.multiple = intern("MULTIPLE");
  atoms_.utf8String = intern("UTF8_STRING");
  atoms_.textPlainUtf8 = intern("text/plain;charset=utf-8");
  atoms_.textPlain = intern("text/plain");
  atoms_.text = intern("TEXT");
  conversionProperties_.clear();
  for (std::size_t i = 0; i < conversionsAtOnce; ++i) {
    conversionProperties_.push_back(
        intern(i == 0 ? transferProperty : (std::string(transferProperty) + "_" + std::to_string(i)).c_str()));
  }
  atoms_.clock = intern(clockProperty);
  long units = XExtendedMaxRequestSize(x_);
  if (units <= 0) units = XMaxRequestSize(x_);
  largestChunk_ = static_cast<std::size_t>(std::max<long>(4096, std::min<long>(262144, units * 4 - 100)));
  XSync(x_, False);
  return true;
}

bool X11Selections::serveStep(int wakeFd) {
  while (!broken_ && XPending(x_) > 0) {
    XEvent event;
    XNextEvent(x_, &event);
    handle(event);
  }
  if (broken_) return false;
  dropIdleTransfers();
  XFlush(x_);
  pollfd fds[2] = {{ConnectionNumber(x_), POLLIN, 0}, {wakeFd, POLLIN, 0}};
  // An INCR transfer under way is checked for a requestor gone quiet.
  ::poll(fds, 2, transfers_.empty() ? -1 : 500);
  return !broken_;
}

bool X11Selections::serveUntil(const std::function<bool()>& done, Clock::time_point deadline) {
  for (;;) {
    while (!broken_ && XPending(x_) > 0) {
      XEvent event;
      XNextEvent(x_, &event);
      handle(event);
    }
    if (broken_) return false;
    if (done()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd = {ConnectionNumber(x_), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 50)));
  }
}

void X11Selections::noteRequest() { lastRequest_.store(Clock::now().time_since_epoch().count()); }

Time X11Selections::serverTime() {
  // A zero-length append changes nothing but is answered with a
  // PropertyNotify that carries the server's time (the ICCCM's way).
  XChangeProperty(x_, window_, atoms_.clock, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  struct Match {
    Window window;
    Atom property;
  } match{window_, atoms_.clock};
  XIfEvent(
      x_, &event,
      [](Display*, XEvent* e, XPointer arg) -> Bool {
        const auto* m = reinterpret_cast<const Match*>(arg);
        return e->type == PropertyNotify && e->xproperty.window == m->window && e->xproperty.atom == m->property;
      },
      reinterpret_cast<XPointer>(&match));
  return event.xproperty.time;
}

SelectionContent X11Selections::textContent(const std::string& utf8) const {
  auto data = std::make_shared<const std::string>(utf8);
  SelectionContent content;
  for (Atom a : {atoms_.utf8String, atoms_.textPlainUtf8, atoms_.textPlain}) content.push_back({a, a, 8, data});
  content.push_back({atoms_.text, atoms_.utf8String, 8, data});
  content.push_back({XA_STRING, XA_STRING, 8, std::make_shared<const std::string>(latin1Of(utf8))});
  return content;
}

void X11Selections::handle(XEvent& event) {
  switch (event.type) {
    case SelectionRequest:
      answer(event.xselectionrequest);
      break;
    case SelectionClear:
      // Another client owns it now: nothing more to serve.
      if (event.xselectionclear.window == window_) owned_.erase(event.xselectionclear.selection);
      break;
    case SelectionNotify:
      if (Pending* pending = pendingFor(event.xselection)) {
        pending->notified = true;
        pending->lastProgress = Clock::now();
        if (event.xselection.property == None) {
          pending->refused = true;
        } else {
          readProperty(*pending);
        }
      }
      break;
    case PropertyNotify: {
      const XPropertyEvent& p = event.xproperty;
      if (p.window == window_) {
        if (p.state != PropertyNewValue) break;
        for (Pending* pending : pending_) {
          if (pending->incremental && !pending->complete && p.atom == pending->property) {
            pending->lastProgress = Clock::now();
            readProperty(*pending);
            break;
          }
        }
        break;
      }
      if (p.state != PropertyDelete) break;
      for (Transfer& t : transfers_) {
        if (t.requestor == p.window && t.property == p.atom) {
          sendChunk(t);
          break;
        }
      }
      break;
    }
    default:
      break;
  }
}

X11Selections::Pending* X11Selections::pendingFor(const XSelectionEvent& event) {
  if (event.requestor != window_) return nullptr;
  const auto waiting = [&](const Pending* p) { return !p->notified && p->selection == event.selection; };
  // The answer names the target asked for; an owner that names another
  // one still answers into the property asked for, and one alone under way
  // is the one answered.
  for (Pending* p : pending_) {
    if (waiting(p) && p->target == event.target) return p;
  }
  for (Pending* p : pending_) {
    if (waiting(p) && event.property != None && p->property == event.property) return p;
  }
  const auto left = std::count_if(pending_.begin(), pending_.end(), waiting);
  if (left == 1) return *std::find_if(pending_.begin(), pending_.end(), waiting);
  return nullptr;
}

void X11Selections::readProperty(Pending& pending) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(x_, window_, pending.property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &count,
                         &after, &raw) != Success) {
    pending.refused = true;
    return;
  }
  std::unique_ptr<unsigned char, XFreeDeleter> owned(raw);
  if (type == atoms_.incr) {
    // The owner sends the data in pieces, each after we delete the last
    // (the read above deleted the announcement).
    pending.incremental = true;
    return;
  }
  if (pending.incremental) {
    if (count == 0) {
      pending.complete = true;
      return;
    }
  } else if (type == None) {
    pending.refused = true;
    return;
  }
  pending.type = type;
  pending.format = format ? format : 8;
  if (raw && count > 0) pending.data.append(reinterpret_cast<const char*>(raw), count * memoryItemSize(format));
  if (!pending.incremental) pending.complete = true;
}

bool X11Selections::convertAll(Atom selection, const std::vector<Atom>& targets, std::vector<Pending>& out,
                               Clock::time_point deadline, const SelectionLimits& limits) {
  out.assign(targets.size(), Pending{});
  std::vector<Atom> free(conversionProperties_.rbegin(), conversionProperties_.rend());
  std::size_t next = 0;
  const auto finished = [](const Pending* p) { return p->complete || p->refused; };
  const auto bytes = [&] {
    std::size_t sum = 0;
    for (std::size_t i = 0; i < next; ++i) sum += out[i].data.size();
    return sum;
  };
  // The owner answers at its own pace, maybe one request after another: it
  // is given up on only when none of the requests under way moved for
  // `limits.idle`.
  Clock::time_point answered{};  // the last answer of a finished one
  const auto lastProgress = [&] {
    Clock::time_point latest = answered;
    for (const Pending* p : pending_) latest = std::max(latest, p->lastProgress);
    return latest;
  };
  bool ok = true;
  for (;;) {
    while (next < targets.size() && !free.empty()) {
      Pending& p = out[next++];
      p.selection = selection;
      p.target = targets[next - 1];
      p.property = free.back();
      free.pop_back();
      p.lastProgress = Clock::now();
      XDeleteProperty(x_, window_, p.property);
      XConvertSelection(x_, selection, p.target, p.property, window_, CurrentTime);
      pending_.push_back(&p);
    }
    XFlush(x_);
    if (pending_.empty()) break;
    bool overgrown = false, idle = false;
    const bool moved = serveUntil(
        [&] {
          overgrown = bytes() > limits.maxBytes;
          idle = Clock::now() - lastProgress() > limits.idle;
          return overgrown || idle || std::any_of(pending_.begin(), pending_.end(), finished);
        },
        deadline);
    if (!moved || overgrown || idle) {
      ok = false;
      break;
    }
    std::erase_if(pending_, [&](Pending* p) {
      if (!finished(p)) return false;
      answered = std::max(answered, p->lastProgress);
      free.push_back(p->property);
      return true;
    });
  }
  pending_.clear();
  return ok && next == targets.size();
}

std::optional<SelectionContent> X11Selections::readOnThread(Atom selection, const SelectionLimits& limits,
                                                            bool& whole) {
  whole = true;
  const Window owner = XGetSelectionOwner(x_, selection);
  if (owner == None) return std::nullopt;
  if (owner == window_) {
    auto it = owned_.find(selection);
    return it != owned_.end() ? it->second.content : SelectionContent{};
  }
  const auto deadline = Clock::now() + limits.total;

  std::vector<Atom> targets;
  std::vector<Pending> list;
  if (convertAll(selection, {atoms_.targets}, list, deadline, limits) && list.front().complete &&
      !list.front().refused && list.front().format == 32 && !list.front().data.empty()) {
    const auto* atoms = reinterpret_cast<const long*>(list.front().data.data());
    const std::size_t n = list.front().data.size() / sizeof(long);
    for (std::size_t i = 0; i < n; ++i) targets.push_back(static_cast<Atom>(atoms[i]));
  } else {
    // An owner that cannot list its targets may still give text.
    targets = {atoms_.utf8String, XA_STRING};
  }

  std::vector<Atom> wanted;
  std::set<Atom> seen;
  for (Atom target : targets) {
    if (target == None || !seen.insert(target).second) continue;
    char* name = XGetAtomName(x_, target);
    const bool meta = !name || isMetaTarget(name);
    if (name) XFree(name);
    if (meta) continue;
    if (wanted.size() >= limits.maxTargets) {
      whole = false;  // a target left unread
      break;
    }
    wanted.push_back(target);
  }
  std::vector<Pending> items;
  // An owner that ran out of time or size holds what it did not give, and
  // the content is not whole; one that refuses a target it lists does not
  // hold it.
  if (!convertAll(selection, wanted, items, deadline, limits)) whole = false;
  SelectionContent content;
  for (Pending& item : items) {
    if (!item.complete || item.refused) continue;
    content.push_back({item.target, item.type, item.format, std::make_shared<const std::string>(std::move(item.data))});
  }
  return content;
}

std::optional<SelectionContent> X11Selections::read(Atom selection, const SelectionLimits& limits, bool* whole) {
  if (whole) *whole = false;
  if (!ready()) return std::nullopt;
  using Read = std::pair<std::optional<SelectionContent>, bool>;
  auto result = thread_.run<Read>(
      [this, selection, limits] {
        bool complete = false;
        auto content = readOnThread(selection, limits, complete);
        return Read(std::move(content), complete);
      },
      limits.total + selectionJobMargin);
  if (!result) return std::nullopt;
  if (whole) *whole = result->second;
  return std::move(result->first);
}

Atom X11Selections::intern(const std::string& name) {
  if (!ready()) return None;
  return thread_.run<Atom>([this, name] { return XInternAtom(x_, name.c_str(), False); }, selectionJobMargin)
      .value_or(None);
}

bool X11Selections::owns(Atom selection) {
  if (!ready()) return false;
  return thread_
      .run<bool>([this, selection] { return XGetSelectionOwner(x_, selection) == window_; }, selectionJobMargin)
      .value_or(false);
}

bool X11Selections::own(Atom selection, SelectionContent content) {
  if (!ready()) return false;
  auto shared = std::make_shared<SelectionContent>(std::move(content));
  const auto owned = thread_.run<bool>(
      [this, shared, selection] {
        const Time now = serverTime();
        XSetSelectionOwner(x_, selection, window_, now);
        if (XGetSelectionOwner(x_, selection) != window_) {
          owned_.erase(selection);
          return false;
        }
        owned_[selection] = Owned{std::move(*shared), now};
        return true;
      },
      selectionJobMargin);
  return owned.value_or(false);
}

void X11Selections::clear(Atom selection) {
  if (!ready()) return;
  thread_.run<bool>(
      [this, selection] {
        owned_.erase(selection);
        XSetSelectionOwner(x_, selection, None, serverTime());
        XFlush(x_);
        return true;
      },
      selectionJobMargin);
}

void X11Selections::answer(const XSelectionRequestEvent& request) {
  XSelectionEvent notify{};
  notify.type = SelectionNotify;
  notify.display = request.display;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.time = request.time;
  notify.property = None;
  // Clients from before the ICCCM name no property: the target is used.
  const Atom property = request.property == None ? request.target : request.property;

  auto it = owned_.find(request.selection);
  if (it != owned_.end() && request.owner == window_) {
    noteRequest();
    const Owned& owned = it->second;
    if (request.target == atoms_.targets) {
      std::vector<long> list = {static_cast<long>(atoms_.targets), static_cast<long>(atoms_.timestamp)};
      for (const SelectionTarget& item : owned.content) list.push_back(static_cast<long>(item.target));
      XChangeProperty(x_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
      notify.property = property;
    } else if (request.target == atoms_.timestamp) {
      const long since = static_cast<long>(owned.since);
      XChangeProperty(x_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&since), 1);
      notify.property = property;
    } else {
      auto item = std::find_if(owned.content.begin(), owned.content.end(),
                               [&](const SelectionTarget& t) { return t.target == request.target; });
      if (item != owned.content.end() && item->data) {
        dataRequests_.fetch_add(1);
        const std::size_t items = item->data->size() / memoryItemSize(item->format);
        if (items * wireItemSize(item->format) <= largestChunk_) {
          XChangeProperty(x_, request.requestor, property, item->type, item->format, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(item->data->data()), static_cast<int>(items));
        } else {
          // Too big for one property: announced with INCR and sent in
          // pieces as the requestor deletes each one.
          const long size = static_cast<long>(items * wireItemSize(item->format));
          XSelectInput(x_, request.requestor, PropertyChangeMask);
          XChangeProperty(x_, request.requestor, property, atoms_.incr, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          transfers_.push_back(Transfer{request.requestor, property, *item, 0, false, Clock::now()});
          transferCount_.store(transfers_.size());
        }
        notify.property = property;
      }
    }
  }
  XSendEvent(x_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
  XFlush(x_);
}

void X11Selections::sendChunk(Transfer& transfer) {
  const std::size_t memoryItem = memoryItemSize(transfer.item.format);
  const std::size_t total = transfer.item.data->size() / memoryItem;
  const std::size_t perChunk = std::max<std::size_t>(1, largestChunk_ / wireItemSize(transfer.item.format));
  const std::size_t count = std::min(perChunk, total - transfer.offset);
  transfer.lastActivity = Clock::now();
  noteRequest();
  if (count == 0) {
    // The closing empty piece: the requestor has everything.
    XChangeProperty(x_, transfer.requestor, transfer.property, transfer.item.type, transfer.item.format,
                    PropModeReplace, nullptr, 0);
    transfer.finished = true;
  } else {
    XChangeProperty(x_, transfer.requestor, transfer.property, transfer.item.type, transfer.item.format,
                    PropModeReplace,
                    reinterpret_cast<const unsigned char*>(transfer.item.data->data() + transfer.offset * memoryItem),
                    static_cast<int>(count));
    transfer.offset += count;
  }
  XFlush(x_);
  if (transfer.finished) {
    const Window requestor = transfer.requestor;
    std::erase_if(transfers_, [](const Transfer& t) { return t.finished; });
    transferCount_.store(transfers_.size());
    const bool more =
        std::any_of(transfers_.begin(), transfers_.end(), [&](const Transfer& t) { return t.requestor == requestor; });
    if (!more) XSelectInput(x_, requestor, NoEventMask);
  }
}

void X11Selections::dropIdleTransfers() {
  const auto now = Clock::now();
  std::vector<Window> dropped;
  std::erase_if(transfers_, [&](const Transfer& t) {
    if (now - t.lastActivity < transferIdleLimit) return false;
    dropped.push_back(t.requestor);
    return true;
  });
  transferCount_.store(transfers_.size());
  for (Window w : dropped) {
    const bool more =
        std::any_of(transfers_.begin(), transfers_.end(), [&](const Transfer& t) { return t.requestor == w; });
    if (!more) XSelectInput(x_, w, NoEventMask);
  }
}

}  // namespace addressbridge::atspi
