"""What a user installs: `cmake --install` and the Debian package.

Run by ctest with the build folder and tools in the environment:
ADDRESS_BRIDGE_BUILD_DIR, ADDRESS_BRIDGE_VERSION, CMAKE_COMMAND,
CPACK_COMMAND, and ADDRESS_BRIDGE_E2E_ENV (scripts/e2e-env.sh) when a
desktop can be started for a short session of the installed executable.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "schema"))
import validate_lines  # noqa: E402

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("ADDRESS_BRIDGE_BUILD_DIR", "")
VERSION = os.environ.get("ADDRESS_BRIDGE_VERSION", "")
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")
CPACK = os.environ.get("CPACK_COMMAND", "cpack")
E2E_ENV = os.environ.get("ADDRESS_BRIDGE_E2E_ENV", "")

EXECUTABLE = "usr/bin/address-bridge"
MAN_PAGE = "usr/share/man/man1/address-bridge.1"
DESKTOP_ENTRY = "usr/share/applications/address-bridge.desktop"
EXTENSION = "usr/share/gnome-shell/extensions/address-bridge@addressbridge"
EXTENSION_FILES = {EXTENSION + "/metadata.json", EXTENSION + "/extension.js"}
VALIDATORS = validate_lines.load_validators(os.path.join(REPO, "docs", "schema"))


def files_under(root):
    """Every file and link under `root`, as paths relative to it; directories left out."""
    found = set()
    for directory, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(directory, name), root))
    return found


def events(test, stdout):
    """The event lines of `stdout` (bytes), each checked against the event schema."""
    parsed = []
    for line in stdout.decode("utf-8").splitlines():
        test.assertEqual(validate_lines.verdict(VALIDATORS, "event", line.encode("utf-8")), "valid", line)
        parsed.append(json.loads(line))
    return parsed


def without_desktop(scratch):
    """An environment in which no session bus and no X server can be reached."""
    env = {key: value for key, value in os.environ.items()
           if key not in ("DISPLAY", "WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS")}
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(scratch, "no-session-bus")
    env["XDG_RUNTIME_DIR"] = scratch
    return env


class Scratch(unittest.TestCase):
    def setUp(self):
        self.assertTrue(BUILD and os.path.isdir(BUILD), "set ADDRESS_BRIDGE_BUILD_DIR to the build folder")
        self.assertTrue(VERSION, "set ADDRESS_BRIDGE_VERSION")
        self.scratch = tempfile.mkdtemp(prefix="address-bridge-package-")
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def run_tool(self, *args, **kwargs):
        out = subprocess.run(list(args), capture_output=True, timeout=300, **kwargs)
        self.assertEqual(out.returncode, 0, "%s failed:\n%s%s" % (" ".join(args), out.stdout.decode(errors="replace"),
                                                                 out.stderr.decode(errors="replace")))
        return out

    def check_start_up_checks(self, executable):
        """The installed executable runs, and refuses to start where it cannot."""
        env = without_desktop(self.scratch)
        for args in ([], ["--version"], ["--source-pid=0"]):
            out = subprocess.run([executable, *args], capture_output=True, timeout=30, env=env)
            self.assertEqual(out.returncode, 2, args)
            self.assertEqual(events(self, out.stdout),
                             [{"type": "diagnosticError", "message": "A valid source browser process id is required"}])
        # A valid process id, but no accessibility bus to be trusted by.
        out = subprocess.run([executable, "--source-pid=%d" % os.getpid()], capture_output=True, timeout=30, env=env,
                             stdin=subprocess.DEVNULL)
        self.assertEqual(out.returncode, 3, out.stderr)
        self.assertEqual(events(self, out.stdout), [{"type": "permissionRequired"}])


def desktop_entry(path):
    """The keys of a desktop entry's [Desktop Entry] group."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    test = unittest.TestCase()
    test.assertEqual(lines[0], "[Desktop Entry]")
    return dict(line.split("=", 1) for line in lines[1:] if line and not line.startswith("#"))


class InstallTest(Scratch):
    def install(self, prefix="/usr"):
        root = os.path.join(self.scratch, "root")
        self.run_tool(CMAKE, "--install", BUILD, "--prefix", prefix, env=dict(os.environ, DESTDIR=root))
        return root

    def test_installs_exactly_the_executable_the_manual_page_the_desktop_entry_and_the_extension(self):
        root = self.install()
        self.assertEqual(files_under(root), {EXECUTABLE, MAN_PAGE, DESKTOP_ENTRY} | EXTENSION_FILES)
        # GNOME Shell loads an extension only from a folder named by the
        # uuid its metadata gives.
        with open(os.path.join(root, EXTENSION, "metadata.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["uuid"], os.path.basename(EXTENSION))
        self.assertTrue(os.access(os.path.join(root, EXECUTABLE), os.X_OK))
        self.check_start_up_checks(os.path.join(root, EXECUTABLE))

    def test_the_desktop_entry_grants_fake_input_to_the_executable_where_it_is_installed(self):
        # KWin grants its fake input protocol to the executable the entry
        # names by its full path: the path of this install, whatever the
        # build was configured with.
        for prefix in ("/usr", "/opt/somewhere else"):
            with self.subTest(prefix=prefix):
                shutil.rmtree(os.path.join(self.scratch, "root"), True)
                root = self.install(prefix)
                entry = desktop_entry(os.path.join(root, prefix.lstrip("/"), "share/applications",
                                                   "address-bridge.desktop"))
                self.assertEqual(entry["Exec"], os.path.join(prefix, "bin", "address-bridge"))
                self.assertTrue(os.access(os.path.join(root, entry["Exec"].lstrip("/")), os.X_OK))
                self.assertEqual(entry["X-KDE-Wayland-Interfaces"], "org_kde_kwin_fake_input")
                self.assertEqual(entry["NoDisplay"], "true")
                self.assertEqual(entry["Type"], "Application")

    def test_manual_page_renders_without_warnings(self):
        page = os.path.join(self.install(), MAN_PAGE)
        out = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, timeout=60,
                             env=dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80"))
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stderr.decode(), "", "man or groff warned")
        text = re.sub(".\b", "", out.stdout.decode("utf-8"))  # bold and underline by overstriking, if any
        for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "PROTOCOL", "EXIT STATUS", "ENVIRONMENT",
                        "PERMISSIONS", "FILES"):
            self.assertIn("\n" + heading + "\n", text)
        self.assertIn("address-bridge --source-pid=PID", text)
        self.assertIn("address-bridge " + VERSION, text)
        for status in ("0", "2", "3", "4"):
            self.assertRegex(text, r"\n {7}%s\s" % status)


class DebianPackageTest(Scratch):
    def build_package(self):
        self.run_tool(CPACK, "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-G", "DEB", "-B", self.scratch)
        packages = [name for name in os.listdir(self.scratch) if name.endswith(".deb")]
        self.assertEqual(len(packages), 1, packages)
        return os.path.join(self.scratch, packages[0])

    def field(self, package, name):
        return self.run_tool("dpkg-deb", "--field", package, name).stdout.decode().strip()

    def test_package_installs_and_its_executable_runs(self):
        package = self.build_package()
        self.assertEqual(self.field(package, "Package"), "address-bridge")
        self.assertEqual(self.field(package, "Version"), VERSION)
        self.assertIn("link a web browser's address bar", self.field(package, "Description"))
        depends = [d.strip().split(" ")[0] for d in self.field(package, "Depends").split(",")]
        # The shared libraries the executable links, as their Debian packages.
        for library in ("libsimdjson", "libutf8proc", "libatspi2.0-0", "libglib2.0-0", "libx11-6", "libxtst6",
                        "libx11-xcb1", "libxcb1", "libdbus-1-3", "libwayland-client0", "libxkbcommon0", "libstdc++6",
                        "libc6"):
            self.assertTrue(any(d.startswith(library) for d in depends), "%s not in Depends: %s" % (library, depends))

        listing = self.run_tool("dpkg-deb", "--contents", package).stdout.decode().splitlines()
        files = {line.split()[-1].lstrip("./") for line in listing if not line.startswith("d")}
        self.assertEqual(files, {EXECUTABLE, MAN_PAGE, DESKTOP_ENTRY} | EXTENSION_FILES)

        root = os.path.join(self.scratch, "root")
        self.run_tool("dpkg-deb", "-x", package, root)
        self.assertEqual(desktop_entry(os.path.join(root, DESKTOP_ENTRY))["Exec"], "/" + EXECUTABLE)
        self.check_start_up_checks(os.path.join(root, EXECUTABLE))
        if E2E_ENV:
            self.check_session_on_a_desktop(os.path.join(root, EXECUTABLE))

    def check_session_on_a_desktop(self, executable):
        """A short session on a desktop of the end-to-end tests with Chromium: the installed
        executable writes into Chromium's address bar (it answers ok only once the field
        reads back the text), answers a command for a process that is no browser, and
        refuses a line that is no command."""
        state = os.path.join(self.scratch, "desktop")
        self.addCleanup(subprocess.run, [E2E_ENV, "stop", "--dir", state], capture_output=True, timeout=120)
        started = subprocess.run([E2E_ENV, "start", "--dir", state, "--browsers", "chromium"], capture_output=True,
                                 text=True, timeout=180)
        self.assertEqual(started.returncode, 0, started.stderr)
        env = dict(os.environ)
        for line in started.stdout.splitlines():
            if line.startswith("export "):
                key, _, value = line[len("export "):].partition("=")
                env[key] = value.strip("'")
        chromium = int(env["E2E_CHROMIUM_PID"])
        commands = ('{"id":"1","type":"set","pid":%d,"value":"example.org/installed"}\n'
                    '{"id":"2","type":"set","pid":%d,"value":"example.org"}\n'
                    '{"id":"3","type":"set","pid":"1","value":""}\n' % (chromium, os.getpid()))
        out = subprocess.run([executable, "--source-pid=%d" % chromium], input=commands.encode(),
                             capture_output=True, timeout=120, env=env)
        self.assertEqual(out.returncode, 0, out.stderr)
        lines = events(self, out.stdout)
        self.assertIn({"type": "ready"}, lines)
        answers = [e for e in lines if e["type"] in ("commandResult", "diagnosticError")]
        self.assertCountEqual(answers, [
            {"type": "commandResult", "id": "1", "ok": True, "message": ""},
            {"type": "commandResult", "id": "2", "ok": False, "message": "Target browser address bar is unavailable"},
            {"type": "diagnosticError", "message": "Invalid bridge command"}])

if __name__ == "__main__":
    unittest.main(verbosity=2)
