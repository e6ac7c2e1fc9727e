#include "accessibility/atspi/x11/display.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace addressbridge::atspi {

namespace {

// Protocol errors (a window that vanished between two requests) are
// expected and carry no meaning here.
int ignoreXError(Display*, XErrorEvent*) { return 0; }
int ignoreXIOError(Display*) { return 0; }
void markBroken(Display*, void* data) { *static_cast<bool*>(data) = true; }

struct XFreeDeleter {
  void operator()(void* p) const noexcept {
    if (p) XFree(p);
  }
};

std::optional<long> cardinalProperty(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
      Success) {
    return std::nullopt;
  }
  std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
  if (type != XA_CARDINAL || format != 32 || count < 1 || !data) return std::nullopt;
  return *reinterpret_cast<long*>(data);
}

std::vector<Window> childrenOf(Display* display, Window window) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> result;
  if (XQueryTree(display, window, &root, &parent, &children, &count) && children) {
    result.assign(children, children + count);
  }
  if (children) XFree(children);
  return result;
}

// An XCB reply, freed with free().
template <class Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply>
XcbReply<Reply> ownedReply(Reply* reply) {
  return XcbReply<Reply>(reply, &std::free);
}

// The first 32-bit item of a property's reply, if it has the type `type`.
std::optional<std::uint32_t> firstItem(const xcb_get_property_reply_t* reply, xcb_atom_t type) {
  if (!reply || reply->type != type || reply->format != 32 || xcb_get_property_value_length(reply) < 4) {
    return std::nullopt;
  }
  return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
}

}  // namespace

// The requests askAhead() sent, each until its answer is taken.
struct XDisplay::Ahead {
  Window window = None;
  std::optional<xcb_get_property_cookie_t> windowPid;
  std::optional<xcb_get_window_attributes_cookie_t> windowAttributes;
  std::optional<xcb_get_keyboard_mapping_cookie_t> map;
  std::optional<xcb_get_input_focus_cookie_t> focus;
  std::optional<xcb_get_property_cookie_t> wmCheck;
  std::optional<xcb_get_property_cookie_t> active;
};

namespace {

// The answer to a request sent ahead, taken once; its error, if any, is
// dropped like Xlib's (ignoreXError).
template <class Cookie, class Reply>
XcbReply<Reply> take(xcb_connection_t* connection, std::optional<Cookie>& cookie,
                     Reply* (*reply)(xcb_connection_t*, Cookie, xcb_generic_error_t**)) {
  if (!cookie) return ownedReply<Reply>(nullptr);
  xcb_generic_error_t* error = nullptr;
  Reply* answer = reply(connection, *cookie, &error);
  std::free(error);
  cookie.reset();
  return ownedReply(answer);
}

}  // namespace

XDisplay::XDisplay() = default;

XDisplay::~XDisplay() {
  dropAhead();
  if (watch_) g_source_remove(watch_);
  if (display_ && !broken_) XCloseDisplay(display_);
}

void XDisplay::askAhead(Window window) {
  dropAhead();
  Display* display = get();
  if (!display) return;
  xcb_connection_t* connection = XGetXCBConnection(display);
  const xcb_window_t root = DefaultRootWindow(display);
  auto ahead = std::make_unique<Ahead>();
  if (window != None) {
    ahead->window = window;
    ahead->windowPid =
        xcb_get_property(connection, 0, window, XInternAtom(display, "_NET_WM_PID", False), XCB_ATOM_CARDINAL, 0, 1);
    ahead->windowAttributes = xcb_get_window_attributes(connection, window);
  }
  const xcb_setup_t* setup = xcb_get_setup(connection);
  ahead->map = xcb_get_keyboard_mapping(connection, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1);
  ahead->focus = xcb_get_input_focus(connection);
  ahead->wmCheck = xcb_get_property(connection, 0, root, XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False),
                                    XCB_ATOM_WINDOW, 0, 1);
  ahead->active =
      xcb_get_property(connection, 0, root, XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XCB_ATOM_WINDOW, 0, 1);
  xcb_flush(connection);
  ahead_ = std::move(ahead);
}

void XDisplay::dropAhead() {
  std::unique_ptr<Ahead> ahead = std::move(ahead_);
  if (!ahead || !display_ || broken_) return;
  xcb_connection_t* connection = XGetXCBConnection(display_);
  const auto discard = [&](const auto& cookie) {
    if (cookie) xcb_discard_reply(connection, cookie->sequence);
  };
  discard(ahead->windowPid);
  discard(ahead->windowAttributes);
  discard(ahead->map);
  discard(ahead->focus);
  discard(ahead->wmCheck);
  discard(ahead->active);
}

Display* XDisplay::get() {
  if (broken_) return nullptr;
  if (!display_) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return nullptr;
    XSetErrorHandler(ignoreXError);
    XSetIOErrorHandler(ignoreXIOError);
    display_ = XOpenDisplay(name);
    if (!display_) return nullptr;
    XSetIOErrorExitHandler(display_, markBroken, &broken_);
  }
  return broken_ ? nullptr : display_;
}

std::optional<Window> XDisplay::windowOfProcess(std::int32_t pid, const ScreenRect& near) {
  Display* display = get();
  if (!display) return std::nullopt;
  const Atom wmPid = XInternAtom(display, "_NET_WM_PID", False);
  const Window root = DefaultRootWindow(display);
  std::optional<Window> best;
  long bestScore = -1;
  // Top-level windows, and their children where a window manager reparents.
  std::vector<Window> candidates;
  for (Window top : childrenOf(display, root)) {
    candidates.push_back(top);
    for (Window child : childrenOf(display, top)) candidates.push_back(child);
  }
  for (Window window : candidates) {
    const auto owner = cardinalProperty(display, window, wmPid);
    if (!owner || *owner != pid) continue;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) continue;
    int x = 0, y = 0;
    Window ignored = 0;
    XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &ignored);
    // Overlap with the frame's extents; a window without overlap still
    // beats none.
    const long overlapW = std::max(0, std::min(x + attributes.width, near.x + near.width) - std::max(x, near.x));
    const long overlapH = std::max(0, std::min(y + attributes.height, near.y + near.height) - std::max(y, near.y));
    const long score = overlapW * overlapH;
    if (score > bestScore) {
      bestScore = score;
      best = window;
    }
  }
  return best;
}

bool XDisplay::isViewableWindowOf(Window window, std::int32_t pid) {
  Display* display = get();
  if (!display || window == None) return false;
  if (ahead_ && ahead_->window == window && ahead_->windowPid && ahead_->windowAttributes) {
    xcb_connection_t* connection = XGetXCBConnection(display);
    const auto owner = take(connection, ahead_->windowPid, xcb_get_property_reply);
    const auto attributes = take(connection, ahead_->windowAttributes, xcb_get_window_attributes_reply);
    const auto named = firstItem(owner.get(), XCB_ATOM_CARDINAL);
    return named && static_cast<std::int32_t>(*named) == pid && attributes &&
           attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  }
  const auto owner = cardinalProperty(display, window, XInternAtom(display, "_NET_WM_PID", False));
  if (!owner || *owner != pid) return false;
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

namespace {

// The window's parent, or None at the root or on an error.
Window parentOf(Display* display, Window window) {
  Window parent = None, top = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &top, &parent, &children, &count)) return None;
  if (children) XFree(children);
  return parent;
}

// The windows under the pointer on the root's screen, from the root down
// to the deepest viewable one.
std::vector<Window> windowsUnderPointer(Display* display, Window root) {
  std::vector<Window> chain{root};
  for (int depth = 0; depth < 64; ++depth) {
    Window rootOut = None, child = None;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, chain.back(), &rootOut, &child, &rootX, &rootY, &x, &y, &mask) || child == None) {
      break;
    }
    chain.push_back(child);
  }
  return chain;
}

}  // namespace

bool XDisplay::focusWithProcess(std::int32_t pid) {
  Display* display = get();
  if (!display) return false;
  const Atom wmPid = XInternAtom(display, "_NET_WM_PID", False);
  Window focus = None;
  if (lastFocus_ != None) {
    // The focus, and the process of the window that had it last time, asked
    // at once: while the focus stays there (as it does through a write),
    // one round trip rather than two.
    xcb_connection_t* connection = XGetXCBConnection(display);
    std::optional<xcb_get_input_focus_cookie_t> focusAsked = xcb_get_input_focus(connection);
    std::optional<xcb_get_property_cookie_t> ownerAsked =
        xcb_get_property(connection, 0, lastFocus_, wmPid, XCB_ATOM_CARDINAL, 0, 1);
    const auto focused = take(connection, focusAsked, xcb_get_input_focus_reply);
    const auto owner = take(connection, ownerAsked, xcb_get_property_reply);
    if (!focused) return false;
    focus = focused->focus;
    if (focus == lastFocus_) {
      if (const auto named = firstItem(owner.get(), XCB_ATOM_CARDINAL)) return static_cast<std::int32_t>(*named) == pid;
    }
  } else {
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
  }
  lastFocus_ = None;
  if (focus == None) return false;  // keys are discarded
  const Window root = DefaultRootWindow(display);
  // Up to the top-level window that names its process: a bounded walk.
  const auto ownerUpFrom = [&](Window window) -> std::optional<std::int32_t> {
    for (int step = 0; step < 64 && window != None && window != root; ++step) {
      if (const auto owner = cardinalProperty(display, window, wmPid)) return static_cast<std::int32_t>(*owner);
      window = parentOf(display, window);
    }
    return std::nullopt;
  };
  // A focus window inside a process's top-level window: keys go to it, or
  // to a window inside it under the pointer, which is that process's too
  // (a browser's windows hold no other process's). Two round trips where
  // the pointer's windows would ask one more per level.
  if (focus != PointerRoot && focus != root) {
    if (const auto owner = cardinalProperty(display, focus, wmPid)) {
      lastFocus_ = focus;
      return static_cast<std::int32_t>(*owner) == pid;
    }
    if (const auto owner = ownerUpFrom(parentOf(display, focus))) return *owner == pid;
  }
  // Where a key goes otherwise: to the window under the pointer when the
  // focus is PointerRoot or an ancestor of that window (a focus left on the
  // root after a window closed, or on a frame around the top-level window),
  // else to the focus window, which names no process.
  const std::vector<Window> underPointer = windowsUnderPointer(display, root);
  const bool toPointer =
      focus == PointerRoot || std::find(underPointer.begin(), underPointer.end(), focus) != underPointer.end();
  if (!toPointer) return false;
  const auto owner = ownerUpFrom(underPointer.back());
  return owner && *owner == pid;
}

bool XDisplay::managed(Display* display) {
  const Window root = DefaultRootWindow(display);
  const Atom wmCheck = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(display, root, wmCheck, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                                        &data) == Success &&
                     type == XA_WINDOW && count == 1;
  if (data) XFree(data);
  return found;
}

void XDisplay::focusWindow(Window window) {
  Display* display = get();
  if (!display) return;
  const Window root = DefaultRootWindow(display);
  if (managed(display)) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // a request from a pager-like tool
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  }
  XRaiseWindow(display, window);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
}

XFocusState XDisplay::focusState() {
  XFocusState state;
  Display* display = get();
  if (!display) return state;
  if (ahead_ && ahead_->focus && ahead_->wmCheck && ahead_->active) {
    xcb_connection_t* connection = XGetXCBConnection(display);
    const auto focus = take(connection, ahead_->focus, xcb_get_input_focus_reply);
    const auto wmCheck = take(connection, ahead_->wmCheck, xcb_get_property_reply);
    const auto active = take(connection, ahead_->active, xcb_get_property_reply);
    if (focus) {
      state.known = true;
      state.focus = focus->focus;
      state.revertTo = focus->revert_to;
      // The active window only where a window manager runs, as below.
      if (firstItem(wmCheck.get(), XCB_ATOM_WINDOW)) {
        state.active = firstItem(active.get(), XCB_ATOM_WINDOW).value_or(None);
      }
      return state;
    }
  }
  XGetInputFocus(display, &state.focus, &state.revertTo);
  state.known = true;
  if (managed(display)) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1,
                           False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        type == XA_WINDOW && count == 1 && data) {
      state.active = static_cast<Window>(*reinterpret_cast<long*>(data));
    }
    if (data) XFree(data);
  }
  return state;
}

std::optional<XKeyboardMap> XDisplay::keyboardMap() {
  Display* display = get();
  if (!display) return std::nullopt;
  XKeyboardMap map;
  XDisplayKeycodes(display, &map.minCode, &map.maxCode);
  const int count = map.maxCode - map.minCode + 1;
  if (ahead_ && ahead_->map) {
    const auto answer = take(XGetXCBConnection(display), ahead_->map, xcb_get_keyboard_mapping_reply);
    if (answer && answer->keysyms_per_keycode > 0 &&
        xcb_get_keyboard_mapping_keysyms_length(answer.get()) == count * answer->keysyms_per_keycode) {
      const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(answer.get());
      map.perCode = answer->keysyms_per_keycode;
      map.symbols.assign(symbols, symbols + static_cast<std::size_t>(count) * map.perCode);
      return map;
    }
  }
  KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(map.minCode), count, &map.perCode);
  if (!symbols) return std::nullopt;
  std::unique_ptr<KeySym, XFreeDeleter> freed(symbols);
  if (map.perCode < 1) return std::nullopt;
  map.symbols.assign(symbols, symbols + static_cast<std::size_t>(count) * map.perCode);
  return map;
}

bool XDisplay::hasXTest() {
  Display* display = get();
  if (!display) return false;
  if (!xtest_) {
    int event = 0, error = 0, major = 0, minor = 0;
    xtest_ = XTestQueryExtension(display, &event, &error, &major, &minor) == True;
  }
  return *xtest_;
}

std::vector<KeyCode> XDisplay::heldModifiers() {
  std::vector<KeyCode> held;
  Display* display = get();
  if (!display) return held;
  xcb_connection_t* connection = XGetXCBConnection(display);
  std::optional<xcb_query_keymap_cookie_t> keysAsked = xcb_query_keymap(connection);
  std::optional<xcb_get_modifier_mapping_cookie_t> modifiersAsked = xcb_get_modifier_mapping(connection);
  const auto keys = take(connection, keysAsked, xcb_query_keymap_reply);
  const auto modifiers = take(connection, modifiersAsked, xcb_get_modifier_mapping_reply);
  if (!keys || !modifiers) return held;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modifiers.get());
  const int count = xcb_get_modifier_mapping_keycodes_length(modifiers.get());
  for (int i = 0; i < count; ++i) {
    const xcb_keycode_t code = codes[i];
    if (code != 0 && (keys->keys[code / 8] & (1 << (code % 8)))) held.push_back(code);
  }
  return held;
}

void XDisplay::emptyKeys(const std::vector<unsigned char>& codes) {
  Display* display = get();
  if (!display || codes.empty()) return;
  int perCode = 0;
  int min = 0, max = 0;
  XDisplayKeycodes(display, &min, &max);
  KeySym* current = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &perCode);
  if (current) XFree(current);
  if (perCode <= 0) return;
  const std::vector<KeySym> none(static_cast<std::size_t>(perCode), NoSymbol);
  for (unsigned char code : codes) {
    if (code < min || code > max) continue;
    XChangeKeyboardMapping(display, code, perCode, const_cast<KeySym*>(none.data()), 1);
  }
  XSync(display, False);
}

void XDisplay::restoreFocus(const XFocusState& state) {
  Display* display = get();
  if (!display || !state.known) return;
  Window now = None;
  int revert = 0;
  XGetInputFocus(display, &now, &revert);
  if (now == state.focus) return;
  if (state.active != None) {
    focusWindow(state.active);
    return;
  }
  // PointerRoot and None are no windows; anything else must still be
  // there and viewable, or the request would fail.
  if (state.focus != None && state.focus != PointerRoot) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, state.focus, &attributes) || attributes.map_state != IsViewable) return;
  }
  XSetInputFocus(display, state.focus, state.revertTo, CurrentTime);
  XSync(display, False);
}

std::uint32_t XDisplay::autoRepeatDelayMs() {
  Display* display = get();
  unsigned int delay = 0, interval = 0;
  if (display && XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &delay, &interval) && delay > 0) return delay;
  return 660;
}

bool XDisplay::watchForLoss(std::function<void()> onLost) {
  Display* display = get();
  if (!display || watch_) return false;
  onLost_ = std::move(onLost);
  // Ahead of everything else on the main loop: once the server is gone,
  // other sources may keep the loop busy without end.
  watch_ = g_unix_fd_add_full(G_PRIORITY_HIGH, ConnectionNumber(display),
                              static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &XDisplay::onReadable, this,
                              nullptr);
  return watch_ != 0;
}

gboolean XDisplay::onReadable(gint fd, GIOCondition condition, gpointer data) {
  auto* self = static_cast<XDisplay*>(data);
  if (self->stillConnected(fd, condition)) return G_SOURCE_CONTINUE;
  self->watch_ = 0;
  if (auto onLost = std::exchange(self->onLost_, nullptr)) onLost();
  return G_SOURCE_REMOVE;
}

bool XDisplay::stillConnected(int fd, GIOCondition condition) {
  if (broken_) return false;
  if (condition & (G_IO_HUP | G_IO_ERR | G_IO_NVAL)) {
    broken_ = true;
    return false;
  }
  // A closed connection reads as the end of the stream; anything else is
  // something the server sent, which Xlib takes in (and drops: no events
  // are asked for on this connection, but some always come).
  char byte = 0;
  const ssize_t peeked = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    broken_ = true;
    return false;
  }
  while (!broken_ && XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
  }
  return !broken_;
}

}  // namespace addressbridge::atspi
