"""Drives the real bridge against real browsers on a private desktop.

The desktop (Xvfb, buses, accessibility registry, Chromium, Firefox ESR)
comes from scripts/e2e-env.sh; keys are typed with xdotool (XTEST), or on
the headless sway of `e2e-env.sh --session wayland` (WaylandDesktop) with
wtype and windows focused with swaymsg, or on the headless KWin of
`--session kwin` (KWinDesktop) with tests/e2e/kwin_keys (KWin's fake input)
and windows focused through KWin's scripting, or on the headless GNOME Shell
of `--session gnome` (GnomeDesktop) with tests/e2e/gnome_input.py (mutter's
RemoteDesktop) and windows focused through the tests' shell extension; the
address bar is read back through the accessibility tree with libatspi's
Python binding (Debian's /usr/bin/python3 has it).
"""

import ctypes
import http.server
import json
import os
import random
import string
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import gi
import jsonschema

# Every read of this process asks the browser: a cached state (a window's
# ACTIVE) is only as fresh as the events someone asked the browser to send.
# Only this process's own reads: the programs it starts (the desktop, the
# browsers, the bridge) run without it, as they run for a user.
os.environ["ATSPI_NO_CACHE"] = "1"


def users_environment():
    """This process's environment without what only its own reads want: the environment of a
    program the tests start."""
    return {key: value for key, value in os.environ.items() if key != "ATSPI_NO_CACHE"}


gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ENV_SCRIPT = os.path.join(REPO, "scripts", "e2e-env.sh")
sys.path.insert(0, os.path.join(REPO, "scripts"))
import kwin_scripting  # noqa: E402
import gnome_input  # noqa: E402
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402
GNOME_INPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gnome_input.py")
EVENT_SCHEMA = os.path.join(REPO, "docs", "schema", "event.schema.json")
TRACE = "ADDRESS_BRIDGE_TRACE"
TRACE_PREFIX = "address-bridge trace: "


def bridge_executable():
    path = os.environ.get("ADDRESS_BRIDGE")
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError("set ADDRESS_BRIDGE to the built address-bridge executable")
    return path


def test_tool(name, variable):
    """A tool of the tests built beside the bridge (tests/e2e/NAME), or the one `variable` names."""
    path = os.environ.get(variable) or os.path.join(
        os.path.dirname(os.path.abspath(bridge_executable())), "tests", "e2e", name)
    if not os.access(path, os.X_OK):
        raise RuntimeError("%s not built: %s (or set %s)" % (name, path, variable))
    return path


def kwin_keys_executable():
    """The key tool for KWin's fake input."""
    return test_tool("kwin_keys", "KWIN_KEYS")


def artifacts_dir():
    path = os.environ.get("E2E_ARTIFACTS") or os.path.join(REPO, "build", "e2e-artifacts")
    os.makedirs(path, exist_ok=True)
    return path


class Desktop:
    """One environment of scripts/e2e-env.sh, with both browsers."""

    session = "x11"

    def __init__(self, name, browsers="chromium,firefox", accessibility="on"):
        self.dir = os.path.join("/tmp", "address-bridge-e2e-%s-%d" % (name, os.getpid()))
        subprocess.run([ENV_SCRIPT, "stop", "--dir", self.dir], check=False, capture_output=True)
        self.prepare()
        out = subprocess.run([ENV_SCRIPT, "start", "--dir", self.dir, "--session", self.session, "--browsers",
                              browsers, "--accessibility", accessibility] + self.start_options(),
                             capture_output=True, text=True, env=users_environment())
        if out.returncode != 0:
            # What did start is stopped again; nothing is left running.
            self.stop()
            raise RuntimeError("e2e-env.sh start failed: %s" % out.stderr.strip())
        self.env = users_environment()
        for line in out.stdout.splitlines():
            if line.startswith("export "):
                key, _, value = line[len("export "):].partition("=")
                self.env[key] = value.strip("'")
            elif line.startswith("unset "):
                self.env.pop(line[len("unset "):].strip(), None)
        # This process is an accessibility client of the same desktop.
        for key in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "SWAYSOCK"):
            if key in self.env:
                os.environ[key] = self.env[key]
            else:
                os.environ.pop(key, None)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]
        self.pids = {name: int(self.env["E2E_%s_PID" % name.upper()])
                     for name in ("chromium", "firefox") if "E2E_%s_PID" % name.upper() in self.env}

    def prepare(self):
        """What this kind of desktop needs in its directory before it starts."""

    def start_options(self):
        """Further options of `e2e-env.sh start` for this kind of desktop."""
        return []

    def bridge_executable(self):
        """The bridge the tests run on this desktop."""
        return bridge_executable()

    def stop(self):
        subprocess.run([ENV_SCRIPT, "stop", "--dir", self.dir], check=False, capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)

    def start_browser(self, name, delay=0, wait=True, **env):
        """One more browser on this desktop, started as a user starts it; `env` adds settings of
        e2e-env.sh (E2E_FIREFOX_AUTOFILL). With `delay` the process runs that many seconds before it
        becomes the browser (same pid); without `wait` the pid comes back before the browser has
        started (see browser_started)."""
        args = [ENV_SCRIPT, "browser", name, "--dir", self.dir, "--delay", str(delay)]
        if not wait:
            args.append("--no-wait")
        out = subprocess.run(args, check=True, capture_output=True, text=True, env=dict(users_environment(), **env))
        return int(out.stdout.strip().splitlines()[-1])

    def window_shown(self, pid):
        return bool(subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True,
                                   env=self.env).stdout.strip())

    def keyboard_window(self):
        """The window that has the keyboard (the X input focus)."""
        return self.xdotool("getwindowfocus").strip()

    def browser_started(self, pid):
        """What e2e-env.sh waits for: the browser's window shows and it is on the accessibility bus."""
        return self.window_shown(pid) and application_of(pid) is not None

    def kill(self, pid):
        subprocess.run([ENV_SCRIPT, "kill", str(pid), "--dir", self.dir], check=True, capture_output=True)

    # --- the selections, as another program sees them -----------------------------

    owner_options = ["--x11"]

    def selection(self, kind, target):
        """The bytes the owner of `kind` ("clipboard" or "primary") gives for `target`, or None."""
        out = subprocess.run(["xclip", "-o", "-selection", kind, "-t", target], capture_output=True, timeout=30,
                             env=self.env)
        return out.stdout if out.returncode == 0 else None

    def owner_command(self):
        """The program that owns a selection for the tests (selection_owner's arguments)."""
        tool = os.environ.get("SELECTION_OWNER") or os.path.join(
            os.path.dirname(os.path.abspath(bridge_executable())), "tests", "e2e", "selection_owner")
        return [tool] + self.owner_options

    def own_selection(self, kind, items, until_taken=True):
        """Another program that owns `kind` with `items` ([(type, bytes)]) until another program takes it,
        as most programs that copy do (`until_taken`), or else until its standard input is closed.
        Returns its process once it owns the selection."""
        folder = tempfile.mkdtemp(dir=artifacts_dir(), prefix="owned-")
        args = self.owner_command() + (["--primary"] if kind == "primary" else []) + (
            ["--until-taken"] if until_taken else [])
        for i, (mime, data) in enumerate(items):
            path = os.path.join(folder, str(i))
            with open(path, "wb") as f:
                f.write(data)
            args += [mime, path]
        owner = subprocess.Popen(args, stdin=subprocess.DEVNULL if until_taken else subprocess.PIPE,
                                 stdout=subprocess.PIPE, env=self.env)
        owner.folder = folder
        if owner.stdout.readline() != b"ready\n":
            raise RuntimeError("selection_owner did not take %s" % kind)
        return owner

    # --- keyboard and windows -------------------------------------------------

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True,
                              env=self.env).stdout

    def visible_windows(self, pid):
        """The visible windows of `pid` (xdotool fails when there is none)."""
        found = subprocess.run(["xdotool", "search", "--pid", str(pid), "--onlyvisible"], capture_output=True,
                               text=True, env=self.env)
        return found.stdout.split() if found.returncode == 0 else []

    def largest_visible_window(self, pid):
        """The largest of the visible windows of `pid`, or None; a window gone between the listing and
        the reading of its size is passed over."""
        best, best_area = None, -1
        for window in self.visible_windows(pid):
            geometry = subprocess.run(["xdotool", "getwindowgeometry", window], capture_output=True, text=True,
                                      env=self.env)
            for line in geometry.stdout.splitlines() if geometry.returncode == 0 else []:
                if "Geometry:" in line:
                    w, _, h = line.split(":")[1].strip().partition("x")
                    if int(w) * int(h) > best_area:
                        best, best_area = window, int(w) * int(h)
        return best

    def window_of(self, pid):
        """The browser's main window: its largest visible one. A browser that has just started can
        be between showing its first window and its next (Chromium once had none visible right after
        it reported its window on the accessibility bus), and one listed can be gone a moment later
        (once in CI, Firefox had a visible window and, at the next listing, none): the windows are
        listed again for a few seconds until one is there."""
        found = []

        def largest():
            found[:] = [self.largest_visible_window(pid)]
            return found[0] is not None

        wait_until(largest, 10, "a visible window of %d" % pid)
        return found[0]

    def close_window(self, window):
        """What a window manager's close button does: WM_DELETE_WINDOW sent to the window (this
        desktop runs no window manager), through libX11."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

        display = x11.XOpenDisplay(self.env["DISPLAY"].encode())
        if not display:
            raise RuntimeError("cannot open display %s" % self.env["DISPLAY"])
        try:
            event = Event()
            event.xclient.type = 33  # ClientMessage
            event.xclient.window = int(window)
            event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
            event.xclient.format = 32
            event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
            x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
            x11.XSync(display, 0)
        finally:
            x11.XCloseDisplay(display)

    def focus_window(self, pid):
        # Chromium, just started, was once seen not to report its window active within 10 s of
        # the focus: it is focused again after 4 s, at most three times in all.
        retry_until(lambda: self.xdotool("windowfocus", "--sync", self.window_of(pid)), lambda: frame_active(pid),
                    "window of %d active" % pid)

    def focus_address_bar(self, pid):
        """Window focus, then Control+L: the address bar has focus, text selected."""
        self.focus_window(pid)
        press_until_focused(pid, lambda: self.xdotool("key", "ctrl+l"))

    def focus_page(self, pid):
        """Clicks into the page below the toolbar: the address bar loses focus."""
        self.focus_window(pid)
        window = self.window_of(pid)
        self.xdotool("mousemove", "--window", window, "400", "450", "click", "1")
        wait_until(lambda: not field_focused(pid), 10, "address bar of %d unfocused" % pid)

    def blank_page(self, pid):
        """Loads about:blank unless the browser shows it already. A page an earlier test left
        (a search that failed to load) can reload later on its own, and each load rewrites
        the address bar, in the middle of whatever a later test types there. The page gets
        the keyboard afterwards: Chromium leaves it in the address bar while it reports the
        page focused, and would focus the address bar later without telling."""
        if page_is_blank(pid):
            return

        # Firefox on sway once did not show it within 10 s (a CI run): typed
        # again after 4 s, at most three times in all.
        def load_blank():
            self.focus_address_bar(pid)
            self.type("about:blank")
            self.key("Return")

        retry_until(load_blank, lambda: page_is_blank(pid), "about:blank shown by %d" % pid)
        self.focus_page(pid)

    def type(self, text):
        self.xdotool("type", "--delay", "40", text)

    def key(self, *keys):
        self.xdotool("key", *keys)

    def screenshot(self, pid, name):
        path = os.path.join(artifacts_dir(), name)
        subprocess.run(["import", "-window", self.window_of(pid), path], check=True, capture_output=True,
                       env=self.env)
        return path


class WaylandDesktop(Desktop):
    """The same desktop on a headless sway: both browsers are native Wayland clients, keys
    come from wtype's virtual keyboard, windows are focused through sway's IPC."""

    session = "wayland"

    def swaymsg(self, *args):
        return subprocess.run(["swaymsg", *args], check=True, capture_output=True, text=True, env=self.env,
                              timeout=10).stdout

    def window_shown(self, pid):
        try:
            self.window_id_of(pid)
            return True
        except RuntimeError:
            return False

    def keyboard_window(self):
        return self.focused_window()

    def focused_window(self):
        """sway's id of the window that has the keyboard (None when none has)."""
        found = []

        def walk(node):
            if node.get("focused"):
                found.append(node["id"])
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(json.loads(self.swaymsg("-r", "-t", "get_tree")))
        return found[0] if found else None

    def window_id_of(self, pid):
        found = []

        def walk(node):
            if node.get("pid") == pid:
                found.append(node["id"])
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(json.loads(self.swaymsg("-r", "-t", "get_tree")))
        if not found:
            raise RuntimeError("no window for pid %d" % pid)
        return found[0]

    owner_options = []

    def selection(self, kind, target):
        out = subprocess.run(["wl-paste", *(["--primary"] if kind == "primary" else []), "--no-newline", "--type",
                              target], capture_output=True, env=self.env, timeout=30)
        return out.stdout if out.returncode == 0 else None

    def selection_types(self, kind):
        """The types the owner of `kind` offers, in its order."""
        out = subprocess.run(["wl-paste", *(["--primary"] if kind == "primary" else []), "--list-types"],
                             capture_output=True, env=self.env, timeout=30)
        return out.stdout.decode().split() if out.returncode == 0 else []

    def wtype(self, *args, text=None):
        subprocess.run(["wtype", *args], input=text, check=True, capture_output=True, env=self.env, timeout=30,
                       text=True)

    def focus_window(self, pid):
        # A browser's accessibility tree can come before its window is mapped.
        def focus():
            return subprocess.run(["swaymsg", "[pid=%d]" % pid, "focus"], capture_output=True, env=self.env,
                                  timeout=10).returncode == 0

        wait_until(focus, 10, "window of %d" % pid)
        # Firefox, just started, was once seen not to report its window active within 10 s of
        # the focus: it is focused again after 4 s, at most three times in all.
        retry_until(focus, lambda: frame_active(pid), "window of %d active" % pid, first_done=True)

    def focus_address_bar(self, pid):
        self.focus_window(pid)
        press_until_focused(pid, lambda: self.wtype("-M", "ctrl", "-k", "l", "-m", "ctrl"))

    def focus_page(self, pid):
        """The page's document takes focus (there is no pointer to click with)."""
        self.focus_window(pid)
        document = page_document(pid)
        if document is None:
            raise RuntimeError("no page document for pid %d" % pid)
        document.grab_focus()
        wait_until(lambda: not field_focused(pid), 10, "address bar of %d unfocused" % pid)

    def type(self, text):
        # Through standard input: wtype's keyboard is kept between the keys.
        self.wtype("-d", "40", "-", text=text)

    def key(self, *keys):
        for key in keys:
            mods, _, name = key.rpartition("+")
            args = []
            for mod in filter(None, mods.split("+")):
                args += ["-M", mod]
            args += ["-k", name]
            for mod in filter(None, reversed(mods.split("+"))):
                args += ["-m", mod]
            self.wtype(*args)

    def screenshot(self, pid, name):
        return None  # no screenshot tool on the headless compositor


class ScriptedWaylandDesktop(WaylandDesktop):
    """What the KWin and GNOME desktops share: there is no sway, the compositor's own scripting (KWin's,
    the tests' GNOME Shell extension) lists the windows (`windows()`: dicts with at least id, pid, normal,
    minimized) and activates the main window of a process (`activate(pid)`: true when it did), and the
    bridge is the one installed into the desktop's prefix (`install_bridge()`), run from there."""

    desktop_name = None  # as the error of swaymsg() names it

    def windows(self):
        raise NotImplementedError

    def activate(self, pid):
        raise NotImplementedError

    def install_bridge(self):
        """Installs the bridge's build (`cmake --install`) into the desktop's prefix; the installed
        executable."""
        build = os.path.dirname(os.path.abspath(bridge_executable()))
        prefix = os.path.join(self.dir, "prefix")
        # Stripped, as the package has it: KWin reads the whole executable
        # at each new connection of the bridge to compare it with the one
        # the desktop entry names (about 250 ms each for the unstripped
        # build's 15 MB). GNOME Shell finds the bridge's extension in the
        # same prefix.
        out = subprocess.run(["cmake", "--install", build, "--prefix", prefix, "--strip"], capture_output=True,
                             text=True)
        if out.returncode != 0:
            raise RuntimeError("cmake --install %s failed: %s" % (build, (out.stdout + out.stderr).strip()))
        return os.path.join(prefix, "bin", "address-bridge")

    def bridge_executable(self):
        return self.installed_bridge

    def swaymsg(self, *args):
        raise NotImplementedError("there is no sway on the %s desktop" % self.desktop_name)

    def window_shown(self, pid):
        return any(w["pid"] == pid and not w["minimized"] for w in self.windows())

    def main_window(self, pid):
        for window in self.windows():
            if window["pid"] == pid and window["normal"]:
                return window
        raise RuntimeError("no window for pid %d" % pid)

    def window_id_of(self, pid):
        return self.main_window(pid)["id"]

    def focus_window(self, pid):
        # A browser's accessibility tree can come before its window is mapped.
        def focus():
            return self.activate(pid)

        wait_until(focus, 10, "window of %d" % pid)
        # A browser, just started, was seen on sway not to report its window active within 10 s of
        # the focus: it is focused again after 4 s, at most three times in all.
        retry_until(focus, lambda: frame_active(pid), "window of %d active" % pid, first_done=True)


class KWinDesktop(ScriptedWaylandDesktop):
    """The same desktop on a headless KWin: both browsers are native Wayland clients, keys and the
    click into a page come from kwin_keys through KWin's fake input (it also holds the session's idle
    keyboard), windows are found and activated through KWin's scripting, the selections are read
    with wl-paste. The bridge
    is the one installed (`cmake --install` of its build into the desktop's prefix, which KWin reads
    for the .desktop file that lets the bridge send keys), run from there."""

    session = "kwin"
    desktop_name = "KWin"

    def __init__(self, *args, **kwargs):
        self.keys_tool = kwin_keys_executable()
        super().__init__(*args, **kwargs)
        try:
            self.kwin = kwin_scripting.KWinScripting(self.env["DBUS_SESSION_BUS_ADDRESS"])
        except Exception:
            self.stop()
            raise

    def prepare(self):
        # Installed before KWin starts, as a package is: KWin looks the
        # bridge's desktop entry up in a cache of the desktop entries that it
        # checks against the disk only now and then (a program whose entry
        # was written into the running KWin's data directories was refused
        # fake input for 1.2 s after in one of four tries), and the first
        # write of a test came within that.
        self.installed_bridge = self.install_bridge()

    def start_options(self):
        return ["--kwin-keys", self.keys_tool]

    def stop(self):
        kwin = getattr(self, "kwin", None)
        if kwin is not None:
            kwin.close()
            self.kwin = None
        super().stop()

    def windows(self):
        return self.kwin.windows()

    def focused_window(self):
        """KWin's id of the active window, which has the keyboard (None when none has)."""
        return next((w["id"] for w in self.windows() if w["active"]), None)

    def activate(self, pid):
        return self.kwin.activate(pid) is not None

    def kwin_keys(self, *args):
        subprocess.run([self.keys_tool, *args], check=True, capture_output=True, env=self.env, timeout=60)

    def focus_address_bar(self, pid):
        self.focus_window(pid)
        press_until_focused(pid, lambda: self.kwin_keys("ctrl+l"))

    def focus_page(self, pid):
        """Clicks into the page below the toolbar, as on X11: the address bar loses focus. (The
        document's grab_focus() leaves Chromium's keyboard in the address bar while it reports the
        page focused: no focus event came when Control+L then focused the field again.)"""
        self.focus_window(pid)
        x, y, _, _ = self.main_window(pid)["geometry"]
        self.kwin_keys("--click", str(x + 400), str(y + 450))
        wait_until(lambda: not field_focused(pid), 10, "address bar of %d unfocused" % pid)

    def type(self, text):
        self.kwin_keys("--type", text)

    def key(self, *keys):
        for key in keys:
            self.kwin_keys(key)


class GnomeDesktop(ScriptedWaylandDesktop):
    """The same desktop on a headless GNOME Shell: both browsers are native Wayland clients; keys and the
    click into a page go through the RemoteDesktop session that tests/e2e/gnome_input.py holds for the
    desktop; windows are found and activated, and the clipboard and primary selection read, through the
    tests' own shell extension (tests/e2e/gnome_extension); another program's clipboard is a
    RemoteDesktop session of gnome_input.py's own. The bridge is the one installed (`cmake --install`
    of its build into the desktop's prefix, before the shell starts: the shell finds the bridge's
    extension there only at its start), run from there, its extension enabled as a user enables it
    (`bridge_extension=False` leaves it disabled)."""

    session = "gnome"
    desktop_name = "GNOME"
    TESTS_PATH = "/org/addressbridge/Tests"
    TESTS_INTERFACE = "org.addressbridge.Tests"
    BRIDGE_EXTENSION = "address-bridge@addressbridge"
    # A call to the shell is answered in milliseconds, a read of the selection
    # in well under a second for the 65 MiB the tests copy; 60 s leaves room
    # for a loaded machine.
    CALL_TIMEOUT_MS = 60000

    def __init__(self, *args, bridge_extension=True, **kwargs):
        self.bridge_extension = bridge_extension
        super().__init__(*args, **kwargs)
        try:
            self.shell = Gio.DBusConnection.new_for_address_sync(
                self.env["DBUS_SESSION_BUS_ADDRESS"],
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
            self.keyboard = self.env["E2E_GNOME_KEYBOARD"]
        except Exception:
            self.stop()
            raise

    def prepare(self):
        self.installed_bridge = self.install_bridge()

    def start_options(self):
        return ["--gnome-extension", "on" if self.bridge_extension else "off"]

    def stop(self):
        shell = getattr(self, "shell", None)
        if shell is not None:
            shell.close_sync(None)
            self.shell = None
        super().stop()

    # --- the shell --------------------------------------------------------------

    def shell_call(self, path, interface, method, args=None, reply=None):
        result = self.shell.call_sync("org.gnome.Shell", path, interface, method, args,
                                      GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE,
                                      self.CALL_TIMEOUT_MS, None)
        return result.unpack() if result is not None else None

    def tests_call(self, method, args=None, reply=None):
        return self.shell_call(self.TESTS_PATH, self.TESTS_INTERFACE, method, args, reply)

    def set_bridge_extension(self, enabled):
        """Enables or disables the bridge's extension, as `gnome-extensions enable|disable` does; returns
        once the shell says it is in that state."""
        self.shell_call("/org/gnome/Shell", "org.gnome.Shell.Extensions",
                        "EnableExtension" if enabled else "DisableExtension",
                        GLib.Variant("(s)", (self.BRIDGE_EXTENSION,)), "(b)")
        wanted = 1 if enabled else 2  # the shell's ExtensionState: ENABLED, DISABLED

        def state():
            info = self.shell_call("/org/gnome/Shell", "org.gnome.Shell.Extensions", "GetExtensionInfo",
                                   GLib.Variant("(s)", (self.BRIDGE_EXTENSION,)), "(a{sv})")[0]
            return int(info.get("state", -1))

        wait_until(lambda: state() == wanted, 10, "the bridge's extension %s" % (
            "enabled" if enabled else "disabled"))

    # --- windows -----------------------------------------------------------------

    def windows(self):
        return json.loads(self.tests_call("Windows", reply="(s)")[0])

    def focused_window(self):
        """The shell's id of the window that has the keyboard (None when none has)."""
        return next((w["id"] for w in self.windows() if w["focused"]), None)

    def activate(self, pid):
        return self.tests_call("Activate", GLib.Variant("(i)", (pid,)), "(b)")[0]

    # --- keys and the pointer ------------------------------------------------------

    def send_input(self, command):
        gnome_input.send(self.keyboard, command)

    def focus_address_bar(self, pid):
        self.focus_window(pid)
        press_until_focused(pid, lambda: self.send_input({"keys": ["ctrl+l"]}))

    def focus_page(self, pid):
        """Clicks into the page below the toolbar, as on X11 and KWin: the address bar loses focus.
        Firefox's address bar kept its focus after the click once, in 1 of 5 runs of the Firefox suite
        (not seen again in 5 clicks by hand after typing, each reported by the pointer where it was
        sent): the page is clicked again after 4 s, at most three times in all."""
        self.focus_window(pid)
        x, y, _, _ = self.main_window(pid)["frame"]
        retry_until(lambda: self.send_input({"click": [x + 400, y + 450]}), lambda: not field_focused(pid),
                    "address bar of %d unfocused" % pid)

    def type(self, text):
        self.send_input({"type": text})

    def key(self, *keys):
        self.send_input({"keys": list(keys)})

    # --- the selections ------------------------------------------------------------

    def owner_command(self):
        return ["/usr/bin/python3", GNOME_INPUT, "own"]

    def selection(self, kind, target):
        # The shell writes a file of its own at the path (read by name: it replaces whatever is there).
        folder = tempfile.mkdtemp(dir=artifacts_dir(), prefix="selection-")
        path = os.path.join(folder, "bytes")
        try:
            if not self.tests_call("ReadSelection", GLib.Variant("(sss)", (kind, target, path)), "(b)")[0]:
                return None
            with open(path, "rb") as f:
                return f.read()
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def selection_types(self, kind):
        return list(self.tests_call("SelectionTypes", GLib.Variant("(s)", (kind,)), "(as)")[0])


# --- the accessibility tree, as a test reads it ---------------------------------

# Chromium started plainly exposes its windows only, until an assistive client
# asks its application object for its attributes. This process is such a
# client: it asks once for each browser whose contents it reads, except for
# the browsers a test keeps plain (keep_plain), whose contents only the bridge
# may switch on.
_plain = set()
_asked = set()


def keep_plain(pid):
    """The test reads `pid`'s contents only once the bridge has switched them on."""
    _plain.add(pid)


def _switch_on(app, pid):
    if pid in _plain or pid in _asked:
        return
    _asked.add(pid)
    try:
        app.get_attributes()
    except Exception:
        pass


def exposes_contents(pid):
    """Whether the browser shows its address field to assistive clients, without asking it to."""
    app = application_of(pid)
    return app is not None and _find_address_field(app) is not None



def page_document(pid):
    """The web document of the browser's active tab (the first one showing)."""
    app = application_of(pid)
    if app is not None:
        _switch_on(app, pid)

    def walk(node, depth):
        if node is None or depth > 24:
            return None
        try:
            role = node.get_role()
        except Exception:
            return None
        if role == Atspi.Role.DOCUMENT_WEB:
            if node.get_state_set().contains(Atspi.StateType.SHOWING):
                return node
            return None
        for i in range(node.get_child_count()):
            found = walk(node.get_child_at_index(i), depth + 1)
            if found is not None:
                return found
        return None

    return walk(app, 0) if app is not None else None


def application_of(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def address_field(pid):
    """The single-line editable text inside a tool bar (what the browser shows as its address bar)."""
    app = application_of(pid)
    if app is None:
        return None
    _switch_on(app, pid)
    return _find_address_field(app)


def _find_address_field(app):
    def walk(node, depth, in_toolbar):
        if node is None or depth > 24:
            return None
        try:
            role = node.get_role()
        except Exception:
            return None
        if role == Atspi.Role.DOCUMENT_WEB:
            return None
        in_toolbar = in_toolbar or role == Atspi.Role.TOOL_BAR
        if in_toolbar and role in (Atspi.Role.ENTRY, Atspi.Role.COMBO_BOX):
            if node.get_state_set().contains(Atspi.StateType.EDITABLE):
                return node
        for i in range(node.get_child_count()):
            found = walk(node.get_child_at_index(i), depth + 1, in_toolbar)
            if found is not None:
                return found
        return None

    return walk(app, 0, False)


def address_text(pid):
    field = address_field(pid)
    if field is None:
        return None
    text = Atspi.Text.get_text(field, 0, -1)
    # Firefox fills the second UTF-16 unit of an astral character with U+FEFF.
    out = []
    for ch in text:
        if ch == "\ufeff" and out and ord(out[-1]) > 0xFFFF:
            continue
        out.append(ch)
    return "".join(out)


def field_focused(pid):
    field = address_field(pid)
    return field is not None and field.get_state_set().contains(Atspi.StateType.FOCUSED)


def windows(pid):
    """The application's top-level children (its frames), or none when it is not there."""
    app = application_of(pid)
    if app is None:
        return []
    children = (app.get_child_at_index(i) for i in range(app.get_child_count()))
    return [child for child in children if child is not None]


def window_titles(pid):
    return [window.get_name() or "" for window in windows(pid)]


def page_is_blank(pid):
    """Whether the browser's window title is the one it gives about:blank."""
    return any(title in ("Mozilla Firefox", "about:blank - Chromium") for title in window_titles(pid))


def frame_active(pid):
    return any(window.get_state_set().contains(Atspi.StateType.ACTIVE) for window in windows(pid))


def press_until_focused(pid, press_control_l):
    """Control+L until the browser's address bar has focus. Chromium, loading a page that
    fails, was once seen not to focus it within 10 s of one Control+L (a CI run)."""
    retry_until(press_control_l, lambda: field_focused(pid), "address bar of %d focused" % pid)


def retry_until(action, predicate, what, first_done=False):
    """`action` until `predicate` holds: done again after 4 s, at most three times in all (the
    last wait 10 s). `first_done`: the first time has been done already."""
    for attempt in range(3):
        if attempt > 0 or not first_done:
            action()
        try:
            wait_until(predicate, 4 if attempt < 2 else 10, what)
            return
        except AssertionError:
            if attempt == 2:
                raise


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        if predicate():
            return
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


# --- a web site of the test's own ---------------------------------------------


class LocalSite:
    """Serves one small page (PAGE) over HTTP on 127.0.0.1 for as long as the `with` lasts."""

    TITLE = "Completion target"
    PAGE = ("<!doctype html><title>%s</title><p>address-bridge test page</p>" % TITLE).encode()

    def __enter__(self):
        page = self.PAGE

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                # /wait-N/...: the answer comes after N ms (a page that commits later).
                part = self.path.split("/")[1]
                if part.startswith("wait-"):
                    time.sleep(int(part[len("wait-"):]) / 1000.0)
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def url(self, path):
        return "http://127.0.0.1:%d/%s" % (self.server.server_address[1], path)

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


class KeyRecordingSite(LocalSite):
    """A page whose text box takes focus when it loads and whose title counts every key
    and paste that reaches the page, then gives the length of the box's text: "keys 0 text 0"
    while none has."""

    PAGE = (b"<!doctype html><title>keys 0 text 0</title><input autofocus>"
            b"<script>let n = 0; const box = document.querySelector('input');"
            b"const show = () => { document.title = 'keys ' + n + ' text ' + box.value.length; };"
            b"const bump = () => { n++; show(); };"
            b"addEventListener('keydown', bump, true); addEventListener('paste', bump, true);"
            b"addEventListener('input', show, true);</script>")

    def url(self, wait_ms=0):
        return super().url("wait-%d/%s" % (wait_ms, "".join(random.choice(string.ascii_lowercase)
                                                             for _ in range(8))))


# --- the bridge process ---------------------------------------------------------


# The catalogue of event lines: each type's other members and their kinds, and
# the fixed messages.
EVENT_MEMBERS = {
    "ready": {},
    "permissionRequired": {},
    "diagnosticError": {"message": str},
    "addressInput": {"value": str},
    "addressCommit": {"value": str},
    "commandResult": {"id": str, "ok": bool, "message": str},
}
DIAGNOSTIC_MESSAGES = {
    "A valid source browser process id is required", "Unable to create accessibility observer",
    "Unable to observe focused browser control", "Unable to observe keyboard events",
    "Unable to create keyboard event source", "Unable to observe browser address value", "Invalid bridge command",
}
FAILURE_MESSAGES = {
    "Target browser address bar is unavailable", "Target browser address bar is read-only",
    "Unable to update target browser address bar",
}


class _Members(list):
    """An object's members as the JSON parser met them, duplicates kept."""


def protocol_problem(line):
    """Why `line` (as read, line feed included) is not a catalogue event line, or None."""
    if not line.endswith("\n"):
        return "no line feed at the end"
    try:
        pairs = json.loads(line[:-1], object_pairs_hook=_Members)
    except ValueError as error:
        return "not JSON: %s" % error
    if not isinstance(pairs, _Members):
        return "not an object"
    event = dict(pairs)
    if len(event) != len(pairs):
        return "a key twice"
    members = EVENT_MEMBERS.get(event.get("type"))
    if members is None:
        return "unknown type"
    if set(event) != set(members) | {"type"}:
        return "wrong keys"
    for key, kind in members.items():
        if type(event[key]) is not kind:
            return "%s is not a %s" % (key, kind.__name__)
    if event["type"] == "diagnosticError" and event["message"] not in DIAGNOSTIC_MESSAGES:
        return "unknown diagnostic"
    if event["type"] == "commandResult" and event["message"] != "" and (
            event["ok"] or event["message"] not in FAILURE_MESSAGES):
        return "unknown command result"
    if event["type"] == "commandResult" and not event["ok"] and event["message"] == "":
        return "a failure without its message"
    return None


def test_failed(test):
    """In tearDown: whether the test's body failed (unittest has recorded it in the run's result)."""
    result = getattr(getattr(test, "_outcome", None), "result", None)
    return result is not None and any(case is test for case, _ in list(result.failures) + list(result.errors))


def benchmark_desktop(name, wayland=False, kwin=False, gnome=False):
    """The desktop a benchmark's --wayland, --kwin or --gnome names (Xvfb without any), started, and
    what it is called in the benchmark's figures."""
    if gnome:
        return GnomeDesktop(name), "GNOME Shell"
    if kwin:
        return KWinDesktop(name), "KWin"
    if wayland:
        return WaylandDesktop(name), "sway"
    return Desktop(name), "X11"


def command_line(command):
    """A command as the host writes it: one line of UTF-8 JSON."""
    return (json.dumps(command, ensure_ascii=False) + "\n").encode("utf-8")


class Bridge:
    """address-bridge --source-pid=PID, its JSON lines collected as they come.
    Every line is checked against the catalogue; close() fails on any line
    that is not a protocol line."""

    def __init__(self, desktop, source_pid, env=None):
        # Standard error goes to a file: a pipe nobody reads could fill up and
        # stall the bridge. The step trace is on in every test bridge so that a
        # failed test can show where a write went wrong (print_trace); it goes
        # to standard error only, and error_output() leaves it out.
        self.stderr = tempfile.TemporaryFile(dir=artifacts_dir(), prefix="bridge-stderr-")
        self.process = subprocess.Popen([desktop.bridge_executable(), "--source-pid=%d" % source_pid],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr,
                                        env=dict(desktop.env, **dict({TRACE: "1"}, **(env or {}))))
        self.events = []
        self.arrivals = []  # when each event's line was read, beside self.events
        self.raw = []
        with open(EVENT_SCHEMA, encoding="utf-8") as f:
            self._schema = jsonschema.Draft202012Validator(json.load(f))
        self.schema_errors = []  # every line read is held to the event schema
        self.problems = []
        self._arrived = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self._next_id = 1
        self.wait_for(lambda e: e["type"] == "ready", 20)

    def _read(self):
        # Reads to the end whatever comes: a bad line is recorded, not fatal.
        for line in self.process.stdout:
            arrived = time.monotonic()
            text = line.decode("utf-8", errors="replace")
            problem = protocol_problem(text)
            event = json.loads(text) if problem is None else None
            error = jsonschema.exceptions.best_match(self._schema.iter_errors(event)) if event is not None else None
            with self._arrived:
                self.raw.append(text)
                if problem is None:
                    self.events.append(event)
                    self.arrivals.append(arrived)
                else:
                    self.problems.append("%s: %r" % (problem, text[:200]))
                if error is not None:
                    self.schema_errors.append("%s against event.schema.json: %s" % (text.strip(), error.message))
                self._arrived.notify_all()
        with self._arrived:
            self._arrived.notify_all()

    def mark(self):
        """A position in the event list; later waits look only after it."""
        with self._arrived:
            return len(self.events)

    def since(self, mark, kind=None):
        with self._arrived:
            return [e for e in self.events[mark:] if kind is None or e["type"] == kind]

    def wait_for(self, predicate, timeout=10, since=0):
        deadline = time.monotonic() + timeout
        with self._arrived:
            while True:
                self._check_schema()
                for e in self.events[since:]:
                    if predicate(e):
                        return e
                left = deadline - time.monotonic()
                if left <= 0 or (self.process.poll() is not None and not self._reader.is_alive()):
                    raise AssertionError("no matching event; got %r%s" % (
                        self.events[since:], "; not protocol lines: %r" % self.problems if self.problems else ""))
                self._arrived.wait(left)

    def _check_schema(self):
        if self.schema_errors:
            raise AssertionError("event lines outside the protocol: %s" % "; ".join(self.schema_errors))

    def set(self, pid, value, timeout=30):
        """The commandResult of one set command, and the seconds from its line written to the answer's line
        read: stamped as the reader thread reads it, before this harness parses and checks it (about 0.4 ms
        of Python measured here) and before this thread wakes."""
        command_id = str(self._next_id)
        self._next_id += 1
        line = command_line({"id": command_id, "type": "set", "pid": pid, "value": value})
        start = time.monotonic()
        self.process.stdin.write(line)
        self.process.stdin.flush()
        result = self.wait_for(lambda e: e["type"] == "commandResult" and e["id"] == command_id, timeout)
        with self._arrived:
            arrived = next(self.arrivals[i] for i in range(len(self.events) - 1, -1, -1) if self.events[i] is result)
        return result, arrived - start

    def send(self, command):
        self.process.stdin.write(command_line(command))
        self.process.stdin.flush()

    def error_output(self, trace=False):
        """What the bridge wrote on standard error so far (before close()), without the trace's lines
        unless asked."""
        self.stderr.seek(0)
        text = self.stderr.read().decode("utf-8", errors="replace")
        if trace:
            return text
        return "".join(line for line in text.splitlines(keepends=True) if not line.startswith(TRACE_PREFIX))

    def trace_mark(self):
        """A position in the step trace; wait_for_trace() looks only after it."""
        return os.fstat(self.stderr.fileno()).st_size

    def wait_for_trace(self, text, timeout=30, since=0):
        """Waits until a whole line of the step trace written after `since` contains `text`. The file is
        read every millisecond: a test acts on a step of a write as it happens (a write's steps take a
        few milliseconds each)."""
        deadline = time.monotonic() + timeout
        while True:
            size = os.fstat(self.stderr.fileno()).st_size
            written = os.pread(self.stderr.fileno(), size - since, since).decode("utf-8", errors="replace")
            for line in written.splitlines(keepends=True):
                if line.endswith("\n") and line.startswith(TRACE_PREFIX) and text in line:
                    return line
            if time.monotonic() > deadline or not self.alive():
                raise AssertionError("no trace line with %r; the trace after the mark: %r" % (text, written[-2000:]))
            time.sleep(0.001)

    def print_trace(self, test, lines=80):
        """After a failed test: the last lines the bridge wrote on standard error, trace included."""
        if self.stderr.closed:
            return
        tail = self.error_output(trace=True).splitlines()[-lines:]
        sys.stderr.write("\n--- %s: the bridge's last %d lines on standard error ---\n%s\n---\n"
                         % (test.id(), len(tail), "\n".join(tail)))

    def alive(self):
        return self.process.poll() is None

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._reader.join(5)
        for stream in (self.process.stdin, self.process.stdout, self.stderr):
            if not stream.closed:
                stream.close()
        if self.problems:
            raise AssertionError("the bridge wrote lines that are not protocol lines: %r" % self.problems)
        self._check_schema()
        return self.process.returncode

    def resident_kib(self):
        with open("/proc/%d/status" % self.process.pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0
