#!/usr/bin/python3
"""The end-to-end tests' keyboard, pointer and clipboard owners on GNOME Shell,
through mutter's RemoteDesktop service on the session bus
(org.gnome.Mutter.RemoteDesktop; GNOME Shell offers ordinary clients no
virtual keyboard). A RemoteDesktop session belongs to the bus connection that
made it, adds its keyboard to the seat at its first key, and ends with that
connection.

  gnome_input.py hold SOCKET      one session for the whole test desktop: prints
                                  "ready" once its keyboard is on the seat, then takes
                                  commands on the Unix socket SOCKET (below)
                                  until it is ended
  gnome_input.py send SOCKET COMMAND...
                                  KEY... | --type TEXT | --click X Y, through
                                  the held session
  gnome_input.py own [--primary] [--until-taken] TYPE FILE [TYPE FILE ...]
                                  another program that owns the clipboard (or
                                  the primary selection) with the files' bytes
                                  under their types, as selection_owner does
                                  on other desktops: prints "ready" once it
                                  owns it, serves it until its standard input
                                  ends or, with --until-taken, until another
                                  program takes it (it prints "taken")

A KEY is an xdotool-style name with optional "ctrl+", "shift+" or "alt+" in
front: ctrl+l, Return, KP_Enter, Escape. Text is typed character by
character, each on the key mutter finds for it in the keyboard map.

With no session held, the first chord of each fresh session was lost in part
(Control+L did not reach Chromium in 16 of 20 runs, its letters did), and
Firefox's window did not become active while the seat had no keyboard; with
one session held for the desktop, no key was lost in 20 runs in either
browser, through the held session or through fresh ones beside it. So the
test desktop holds one session for all its keys.

The socket protocol is one JSON object a line, answered with one line:
{"keys": [KEY, ...]}, {"type": TEXT}, {"click": [X, Y]} -> "ok" or "error: ...".
"""

import json
import os
import socket
import socketserver
import sys
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

BUS_NAME = "org.gnome.Mutter.RemoteDesktop"
MANAGER_PATH = "/org/gnome/Mutter/RemoteDesktop"
MANAGER = "org.gnome.Mutter.RemoteDesktop"
SESSION = "org.gnome.Mutter.RemoteDesktop.Session"
# A D-Bus call to mutter is answered in milliseconds; 20 s is far beyond any
# answer seen, for a loaded machine.
CALL_TIMEOUT_MS = 20000

# The keysyms of the named keys the tests press (X11/keysymdef.h).
KEYSYMS = {
    "Return": 0xFF0D, "KP_Enter": 0xFF8D, "Escape": 0xFF1B, "Tab": 0xFF09, "BackSpace": 0xFF08,
    "Delete": 0xFFFF, "Home": 0xFF50, "End": 0xFF57, "Left": 0xFF51, "Right": 0xFF53, "F6": 0xFFC3,
    "space": 0x20,
}
# The modifiers go out as the kernel's key codes (linux/input-event-codes.h):
# mutter applies a modifier sent as a key symbol only when the keyboard map
# gives it on a key of its own level, which the bridge's developer saw fail.
MODIFIERS = {"ctrl": 29, "control": 29, "shift": 42, "alt": 56, "super": 125}
KEY_LEFTSHIFT = 42
BTN_LEFT = 0x110
# The shell's pointer followed a move within milliseconds here; 2 s is far
# beyond that, for a loaded machine.
POINTER_SETTLE_S = 2.0


def keysym_of_character(c):
    code = ord(c)
    if c == "\n":
        return KEYSYMS["Return"]
    if 0x20 <= code <= 0x7E or 0xA0 <= code <= 0xFF:
        return code  # Latin-1: the keysym is the code point
    return 0x01000000 | code


def keysym_of_name(name):
    if name in KEYSYMS:
        return KEYSYMS[name]
    if len(name) == 1:
        return keysym_of_character(name)
    raise ValueError("unknown key %s" % name)


class RemoteDesktop:
    """One RemoteDesktop session on a connection of its own to the session bus at `address`."""

    def __init__(self, address=None, start=True):
        address = address or os.environ["DBUS_SESSION_BUS_ADDRESS"]
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        (self.path,) = self._call(MANAGER_PATH, MANAGER, "CreateSession", None, "(o)")
        if start:
            self._call(self.path, SESSION, "Start")

    def _call(self, path, interface, method, args=None, reply=None, fds=None):
        if fds is not None:
            return self.bus.call_with_unix_fd_list_sync(
                BUS_NAME, path, interface, method, args, GLib.VariantType(reply) if reply else None,
                Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, fds, None)
        result = self.bus.call_sync(BUS_NAME, path, interface, method, args,
                                    GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE,
                                    CALL_TIMEOUT_MS, None)
        return result.unpack() if result is not None else None

    def session_call(self, method, *args, signature=None, reply=None):
        return self._call(self.path, SESSION, method, GLib.Variant(signature, args) if signature else None, reply)

    def keysym(self, keysym, pressed):
        self.session_call("NotifyKeyboardKeysym", keysym, pressed, signature="(ub)")

    def keycode(self, code, pressed):
        self.session_call("NotifyKeyboardKeycode", code, pressed, signature="(ub)")

    def tap(self, keysym, modifiers=()):
        for m in modifiers:
            self.keycode(m, True)
        self.keysym(keysym, True)
        self.keysym(keysym, False)
        for m in reversed(modifiers):
            self.keycode(m, False)

    def press(self, combo):
        """xdotool-style: ctrl+l, Return, KP_Enter."""
        *mods, name = combo.split("+") if combo != "+" else ["+"]
        self.tap(keysym_of_name(name), [MODIFIERS[m.lower()] for m in mods])

    def type(self, text):
        for c in text:
            self.tap(keysym_of_character(c))

    def pointer(self):
        """Where the pointer is on the screen, as the tests' extension reads it from the shell."""
        result = self.bus.call_sync("org.gnome.Shell", "/org/addressbridge/Tests", "org.addressbridge.Tests",
                                    "Pointer", None, GLib.VariantType("(ii)"), Gio.DBusCallFlags.NONE,
                                    CALL_TIMEOUT_MS, None)
        return result.unpack()

    def click(self, x, y):
        """A left click at (x, y) of the screen. RemoteDesktop moves the pointer to a point only within
        a screen cast's stream (which needs PipeWire), so the pointer is moved by its distance from
        where the shell has it: mutter moves a virtual pointer exactly as far as asked. The move
        reaches the shell's pointer through mutter's input thread, after the call has been answered:
        the pointer is read again until it has moved (a move computed from a place read too early
        overshot), and the move made again from where it stopped, at most three times."""
        x, y = round(x), round(y)
        for _ in range(3):
            px, py = self.pointer()
            if (px, py) == (x, y):
                break
            self.session_call("NotifyPointerMotionRelative", float(x - px), float(y - py), signature="(dd)")
            deadline = time.monotonic() + POINTER_SETTLE_S
            while self.pointer() == (px, py) and time.monotonic() < deadline:
                time.sleep(0.01)
        if self.pointer() != (x, y):
            raise RuntimeError("the pointer did not reach %d,%d" % (x, y))
        self.session_call("NotifyPointerButton", BTN_LEFT, True, signature="(ib)")
        self.session_call("NotifyPointerButton", BTN_LEFT, False, signature="(ib)")

    def sync(self):
        """Returns once mutter has handled every call made before (they are handled in order)."""
        self._call("/org/gnome/Mutter/RemoteDesktop", "org.freedesktop.DBus.Peer", "Ping")

    def close(self):
        try:
            self.session_call("Stop")
        except GLib.Error:
            pass
        self.bus.close_sync(None)


# --- the held session: a server on a Unix socket --------------------------------


def run_command(desktop, command):
    if "keys" in command:
        for combo in command["keys"]:
            desktop.press(combo)
    elif "type" in command:
        desktop.type(command["type"])
    elif "click" in command:
        desktop.click(*command["click"])
    else:
        raise ValueError("unknown command %r" % command)
    desktop.sync()


def hold(path):
    desktop = RemoteDesktop()
    # Mutter adds the session's keyboard to the seat at its first key: a
    # Shift, which changes nothing in any window.
    desktop.keycode(KEY_LEFTSHIFT, True)
    desktop.keycode(KEY_LEFTSHIFT, False)
    desktop.sync()
    lock = threading.Lock()

    class Handler(socketserver.StreamRequestHandler):
        def handle(self):
            for line in self.rfile:
                try:
                    with lock:  # one command's keys at a time, never interleaved
                        run_command(desktop, json.loads(line))
                    answer = "ok"
                except Exception as error:  # the caller reads it
                    answer = "error: %s" % str(error).replace("\n", " ")
                self.wfile.write((answer + "\n").encode())

    if os.path.exists(path):
        os.unlink(path)
    server = socketserver.ThreadingUnixStreamServer(path, Handler)
    server.daemon_threads = True
    print("ready", flush=True)
    server.serve_forever()


def send(path, command, timeout=60):
    """One command to the held session at `path`; raises when it failed. (A command is a few dozen
    D-Bus calls a key; 60 s is far beyond the longest text the tests type.)"""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        s.connect(path)
        s.sendall((json.dumps(command) + "\n").encode())
        answer = s.makefile("r").readline().strip()
    if answer != "ok":
        raise RuntimeError("gnome_input: %s" % (answer or "no answer"))


# --- another program that owns a selection --------------------------------------


class ClipboardOwner:
    """Owns the clipboard with `items` ({type: bytes}) through a RemoteDesktop session of its own
    (started: mutter takes the clipboard only from a started session)."""

    def __init__(self, items, until_taken, loop):
        self.items = items
        self.until_taken = until_taken
        self.loop = loop
        self.owner = False
        self.desktop = RemoteDesktop()
        self.desktop.bus.signal_subscribe(BUS_NAME, SESSION, None, self.desktop.path, None,
                                          Gio.DBusSignalFlags.NONE, self.on_signal)
        self.desktop.session_call("EnableClipboard", {}, signature="(a{sv})")
        self.desktop.session_call("SetSelection", {"mime-types": GLib.Variant("as", list(items))},
                                  signature="(a{sv})")

    def on_signal(self, _bus, _sender, _path, _interface, name, args):
        if name == "SelectionOwnerChanged":
            options = args.unpack()[0]
            owner = bool(options.get("session-is-owner", False))
            if owner and not self.owner:
                print("ready", flush=True)
            elif self.owner and not owner and self.until_taken:
                print("taken", flush=True)
                self.loop.quit()
            self.owner = owner
        elif name == "SelectionTransfer":
            mime, serial = args.unpack()
            threading.Thread(target=self.transfer, args=(mime, serial), daemon=True).start()

    def transfer(self, mime, serial):
        ok = False
        try:
            result, fds = self.desktop._call(self.desktop.path, SESSION, "SelectionWrite",
                                             GLib.Variant("(u)", (serial,)), "(h)", fds=Gio.UnixFDList())
            fd = fds.get(result.unpack()[0])
            with os.fdopen(fd, "wb") as out:
                out.write(self.items.get(mime, b""))
            ok = mime in self.items
        except (GLib.Error, OSError):
            pass
        try:
            self.desktop.session_call("SelectionWriteDone", serial, ok, signature="(ub)")
        except GLib.Error:
            pass


class PrimaryOwner:
    """Owns the primary selection (one type) through the tests' extension: mutter's RemoteDesktop
    reaches the clipboard only. The extension ends it with this connection."""

    def __init__(self, items, until_taken, loop):
        if len(items) != 1:
            raise ValueError("the primary selection is owned with one type here")
        (mime, data), = items.items()
        self.bus = Gio.DBusConnection.new_for_address_sync(
            os.environ["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        with open(os.path.join(os.environ.get("TMPDIR", "/tmp"), "primary-%d" % os.getpid()), "wb") as f:
            f.write(data)
            path = f.name
        try:
            if not self._call("OwnPrimary", GLib.Variant("(ss)", (mime, path)))[0]:
                raise RuntimeError("the primary selection was not taken")
        finally:
            os.unlink(path)
        print("ready", flush=True)
        if until_taken:
            # The shell says nothing when another program takes it: asked every 100 ms.
            def check():
                if self._call("OwnsPrimary")[0]:
                    return True
                print("taken", flush=True)
                loop.quit()
                return False

            GLib.timeout_add(100, check)

    def _call(self, method, args=None):
        return self.bus.call_sync("org.gnome.Shell", "/org/addressbridge/Tests", "org.addressbridge.Tests", method,
                                  args, None, Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None).unpack()


def own(args):
    primary = "--primary" in args
    until_taken = "--until-taken" in args
    rest = [a for a in args if a not in ("--primary", "--until-taken")]
    if not rest or len(rest) % 2:
        usage()
    items = {}
    for mime, path in zip(rest[::2], rest[1::2]):
        with open(path, "rb") as f:
            items[mime] = f.read()
    loop = GLib.MainLoop()
    owner = (PrimaryOwner if primary else ClipboardOwner)(items, until_taken, loop)
    if not until_taken:
        # Until standard input ends.
        channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
        GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                          lambda *_: (os.read(sys.stdin.fileno(), 4096) != b"") or loop.quit())
    loop.run()
    del owner


def usage():
    sys.stderr.write(__doc__)
    sys.exit(2)


def main(argv):
    if len(argv) < 2:
        usage()
    if argv[1] == "hold" and len(argv) == 3:
        hold(argv[2])
    elif argv[1] == "send" and len(argv) >= 4:
        rest = argv[3:]
        if rest[0] == "--type" and len(rest) == 2:
            send(argv[2], {"type": rest[1]})
        elif rest[0] == "--click" and len(rest) == 3:
            send(argv[2], {"click": [float(rest[1]), float(rest[2])]})
        else:
            send(argv[2], {"keys": rest})
    elif argv[1] == "own":
        own(argv[2:])
    else:
        usage()


if __name__ == "__main__":
    main(sys.argv)
