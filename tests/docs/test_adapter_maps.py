"""The maps of the adapters' files, held to the files, and the seams the
layout promises.

- Every source file of an adapter folder (tests aside: they sit beside what
  they test) is on its adapter's map: the map names it, or names its unit
  (the path without its extension, for a header and its source file).
- Every file a map names is there.
- In the Linux adapter, the write (write/) and the commit keys (keys/) and
  the port's own files include no X11 or Wayland header and nothing of x11/
  or wayland/, except desktops.cpp, which builds the desktops, and the
  keeper process (keeper/keeper.cpp), which serves both.
- Nothing outside the adapter folders includes a platform header.

  python3 test_adapter_maps.py REPOSITORY
"""

import os
import re
import sys
import unittest

ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))

# Each adapter folder and the document that holds its map.
MAPS = {
    "accessibility/atspi": "docs/linux.md",
    "accessibility/macos": "docs/macos.md",
    "accessibility/simulated": "docs/design.md",
}
SOURCE_SUFFIXES = (".h", ".cpp", ".c")
PLATFORM_HEADERS = re.compile(r'#\s*include\s*<(atspi/|X11/|wayland-|dbus/|glib|gio/|ApplicationServices/|'
                              r'CoreFoundation/|CoreGraphics/|dispatch/)')
DESKTOP_INCLUDES = re.compile(r'#\s*include\s*[<"](X11/|wayland-|accessibility/atspi/(x11|wayland)/)')


def sources(folder):
    """The adapter's source files, relative to its folder (tests left out)."""
    found = []
    for directory, _, files in os.walk(os.path.join(ROOT, folder)):
        for name in files:
            if name.endswith(SOURCE_SUFFIXES) and not name.endswith("_test.cpp"):
                found.append(os.path.relpath(os.path.join(directory, name), os.path.join(ROOT, folder)))
    return sorted(found)


def map_entries(document, folder):
    """What the map of `folder` in `document` names (the backticked names of its table's unit column)."""
    with open(os.path.join(ROOT, document), encoding="utf-8") as f:
        text = f.read()
    start = text.find("<!-- map: %s -->" % folder)
    end = text.find("<!-- end map -->", start)
    if start < 0 or end < 0:
        raise AssertionError("%s has no map of %s" % (document, folder))
    names = set()
    for line in text[start:end].splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 2 or cells[0].startswith("---"):
            continue
        unit = cells[-2]  # the column before the job
        names.update(re.findall(r"`([^`]+)`", unit))
    return names


def included(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


class AdapterMapsTest(unittest.TestCase):

    def test_every_source_file_is_on_its_map_and_every_entry_exists(self):
        for folder, document in MAPS.items():
            with self.subTest(adapter=folder):
                names = map_entries(document, folder)
                files = sources(folder)
                missing = [f for f in files if f not in names and os.path.splitext(f)[0] not in names]
                self.assertEqual(missing, [], "on no map in %s" % document)
                units = {os.path.splitext(f)[0] for f in files}
                stale = sorted(n for n in names if n not in files and n not in units)
                self.assertEqual(stale, [], "named in %s's map but not in %s" % (document, folder))

    def test_the_write_keys_and_port_see_no_windowing_system(self):
        folder = os.path.join(ROOT, "accessibility/atspi")
        offending = []
        for relative in sources("accessibility/atspi"):
            # The desktops and the keeper process are built from both.
            if relative.startswith(("x11/", "wayland/")) or relative in ("desktops.cpp", "keeper/keeper.cpp"):
                continue
            if DESKTOP_INCLUDES.search(included(os.path.join(folder, relative))):
                offending.append(relative)
        self.assertEqual(offending, [])

    def test_nothing_outside_the_adapters_includes_a_platform_header(self):
        offending = []
        for top in ("app", "protocol", "accessibility"):
            for directory, _, files in os.walk(os.path.join(ROOT, top)):
                relative_dir = os.path.relpath(directory, ROOT)
                if any(relative_dir == f or relative_dir.startswith(f + "/") for f in MAPS):
                    continue
                for name in files:
                    if name.endswith(SOURCE_SUFFIXES) and PLATFORM_HEADERS.search(
                            included(os.path.join(directory, name))):
                        offending.append(os.path.join(relative_dir, name))
        self.assertEqual(offending, [])


if __name__ == "__main__":
    unittest.main()
