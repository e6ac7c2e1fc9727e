#!/usr/bin/python3
"""Asks a running KWin about its windows and activates one, through KWin's
scripting on the session bus (DBUS_SESSION_BUS_ADDRESS): a small script is
loaded (org.kde.kwin.Scripting.loadScript), run, and unloaded again. A KWin
script runs after run() has returned, so it hands its answer back with
callDBus() to an object this process serves on the same bus, as one JSON
string.

Works with KWin 5.27 (workspace.clientList(), workspace.activeClient) and
Plasma 6 (workspace.windowList(), workspace.activeWindow).

  kwin_scripting.py windows        # prints the windows, one JSON object a line
  kwin_scripting.py shown PID      # exit status 0 when PID has a window
  kwin_scripting.py activate PID   # activates PID's window; 1 when it has none
"""

import itertools
import json
import os
import sys
import tempfile
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

ANSWER_INTERFACE = "org.addressbridge.test.KWinAnswer"
ANSWER_XML = """<node><interface name="%s">
  <method name="Answer"><arg name="json" type="s" direction="in"/></method>
</interface></node>""" % ANSWER_INTERFACE

# Every window KWin manages, its active one marked; both API generations.
WINDOWS_JS = """
var list = workspace.windowList ? workspace.windowList() : workspace.clientList();
var active = typeof workspace.activeWindow !== "undefined" ? workspace.activeWindow : workspace.activeClient;
function describe(w) {
    var g = w.frameGeometry;
    return {id: String(w.internalId), pid: w.pid, caption: String(w.caption),
            resourceClass: String(w.resourceClass), normal: !!w.normalWindow, minimized: !!w.minimized,
            active: w === active, geometry: [g.x, g.y, g.width, g.height]};
}
"""


def _script(body):
    return WINDOWS_JS + body


LIST_JS = _script("""
var out = [];
for (var i = 0; i < list.length; i++) out.push(describe(list[i]));
answer(out);
""")

# Activates the first normal window of the process PID (a browser's main
# window; a dialog or menu is not normal) and answers with it, or null.
# KWin's main thread is held HOLD_MS first, as a compositor busy with
# something else holds it.
ACTIVATE_JS = _script("""
var held = Date.now();
while (Date.now() - held < HOLD_MS) {}
var found = null;
for (var i = 0; i < list.length && found === null; i++) {
    if (list[i].pid === PID && list[i].normalWindow) found = list[i];
}
if (found !== null) {
    if (found.minimized) found.minimized = false;
    if (typeof workspace.activeWindow !== "undefined") workspace.activeWindow = found;
    else workspace.activeClient = found;
}
answer(found === null ? null : describe(found));
""")


class KWinScripting:
    """One connection to the session bus at `address`, serving the answers of the scripts it loads."""

    _serial = itertools.count(1)

    def __init__(self, address=None, timeout=10):
        address = address or os.environ["DBUS_SESSION_BUS_ADDRESS"]
        self.timeout = timeout
        self.context = GLib.MainContext.new()
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        self._interface = Gio.DBusNodeInfo.new_for_xml(ANSWER_XML).interfaces[0]

    def close(self):
        self.bus.close_sync(None)

    def _call(self, path, interface, method, args, reply):
        return self.bus.call_sync("org.kde.KWin", path, interface, method, args, GLib.VariantType(reply),
                                  Gio.DBusCallFlags.NONE, self.timeout * 1000, None).unpack()

    def run(self, source):
        """Runs the script `source` in KWin; it ends with answer(value). Returns that value."""
        serial = next(self._serial)
        name = "address-bridge-test-%d-%d" % (os.getpid(), serial)
        path = "/org/addressbridge/test/kwin/%d/%d" % (os.getpid(), serial)
        answers = []

        def method_call(connection, sender, object_path, interface, method, parameters, invocation):
            answers.append(parameters.unpack()[0])
            invocation.return_value(None)

        program = "function answer(value) { callDBus(%s, %s, %s, \"Answer\", JSON.stringify(value)); }\n%s" % (
            json.dumps(self.bus.get_unique_name()), json.dumps(path), json.dumps(ANSWER_INTERFACE), source)
        # The answer is dispatched in the context that is the thread's default when the object is
        # registered: this one, iterated below.
        self.context.push_thread_default()
        registration = self.bus.register_object(path, self._interface, method_call, None, None)
        try:
            with tempfile.NamedTemporaryFile("w", suffix=".js", prefix="kwin-", delete=False) as f:
                f.write(program)
            try:
                script_id = self._call("/Scripting", "org.kde.kwin.Scripting", "loadScript",
                                       GLib.Variant("(ss)", (f.name, name)), "(i)")[0]
                if script_id < 0:
                    raise RuntimeError("KWin did not load the script %s" % f.name)
                try:
                    self._run_loaded(script_id)
                    deadline = time.monotonic() + self.timeout
                    while not answers:
                        if time.monotonic() > deadline:
                            raise RuntimeError("KWin's script gave no answer within %d s" % self.timeout)
                        if not self.context.iteration(False):
                            time.sleep(0.005)
                finally:
                    self._call("/Scripting", "org.kde.kwin.Scripting", "unloadScript", GLib.Variant("(s)", (name,)),
                               "(b)")
            finally:
                os.unlink(f.name)
        finally:
            self.bus.unregister_object(registration)
            self.context.pop_thread_default()
        return json.loads(answers[0])

    def _run_loaded(self, script_id):
        # Plasma 6 serves a loaded script at /Scripting/Script<id>, KWin 5.27 at /<id>.
        error = None
        for path in ("/Scripting/Script%d" % script_id, "/%d" % script_id):
            try:
                self._call(path, "org.kde.kwin.Script", "run", None, "()")
                return
            except GLib.Error as e:
                error = e
        raise RuntimeError("KWin's loaded script %d could not be run: %s" % (script_id, error.message))

    def windows(self):
        """Every window KWin manages: id, pid, caption, resourceClass, normal, minimized, active, geometry
        (x, y, width, height of its frame on the screen)."""
        return self.run(LIST_JS)

    def activate(self, pid, hold_ms=0):
        """Activates the main window of `pid` (keyboard focus included); its description, or None. With
        `hold_ms`, KWin's main thread does nothing else for that long before the switch."""
        return self.run(ACTIVATE_JS.replace("PID", str(int(pid))).replace("HOLD_MS", str(int(hold_ms))))


def main(argv):
    if len(argv) < 2 or argv[1] not in ("windows", "shown", "activate") or (argv[1] != "windows" and len(argv) != 3):
        sys.stderr.write(__doc__)
        return 2
    kwin = KWinScripting()
    try:
        if argv[1] == "windows":
            for window in kwin.windows():
                print(json.dumps(window))
            return 0
        if argv[1] == "shown":
            return 0 if any(w["pid"] == int(argv[2]) and not w["minimized"] for w in kwin.windows()) else 1
        return 0 if kwin.activate(argv[2]) is not None else 1
    finally:
        kwin.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
