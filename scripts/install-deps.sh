#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run on a
# fresh Debian 12 machine (on macOS: the Homebrew formulae). Safe to run
# again: what is present is skipped.
set -euo pipefail

# macOS: Homebrew formulae. The frameworks the bridge uses come with the
# system, the compiler with Xcode or its Command Line Tools.
if [ "$(uname -s)" = Darwin ]; then
  missing=()
  # Tools are taken from wherever they are installed already.
  command -v cmake >/dev/null || missing+=(cmake)
  command -v ninja >/dev/null || missing+=(ninja)
  command -v pkg-config >/dev/null || missing+=(pkgconf)
  for f in simdjson utf8proc googletest google-benchmark; do
    brew list --formula --versions "$f" >/dev/null 2>&1 || missing+=("$f")
  done
  [ "${#missing[@]}" -eq 0 ] || brew install "${missing[@]}"
  exit 0
fi

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # core libraries
  libsimdjson-dev libutf8proc-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # the protocol's JSON Schemas checked by the tests; install, manual page and package
  python3-jsonschema man-db dpkg-dev
  # fuzzers: clang with its libFuzzer and sanitizer runtimes
  clang-14 libclang-rt-14-dev
  # style checks: scripts/check-style.sh
  clang-format-14 clang-tidy-14
  # Linux adapter: AT-SPI over D-Bus, GLib, X key events, and XCB under
  # Xlib for requests sent at once
  libatspi2.0-dev libglib2.0-dev libx11-dev libxi-dev libxtst-dev libx11-xcb-dev libxcb1-dev
  # ... and Wayland: the client library, its scanner, and the wlroots
  # protocol descriptions (Debian ships them with its Rust bindings' sources)
  libwayland-dev librust-wayland-protocols-dev
  # ... and on KDE Plasma: KWin's fake input protocol description, the
  # keyboard map reader, GLib's D-Bus (in libglib2.0-dev) for KWin's scripting
  plasma-wayland-protocols libxkbcommon-dev
  # end-to-end environment: X server, buses, browsers, tools
  xvfb dbus dbus-x11 at-spi2-core chromium firefox-esr xdotool x11-utils xclip
  # the same on a headless Wayland compositor: sway, its typing and clipboard tools
  sway wtype wl-clipboard util-linux
  # ... and on a headless KWin: the compositor
  kwin-wayland
  # ... and on a headless GNOME Shell: the shell (with mutter and its
  # RemoteDesktop service), the settings store that keeps its enabled
  # extensions, gdbus to call it
  gnome-shell dconf-service libglib2.0-bin
  imagemagick python3 procps python3-gi gir1.2-atspi-2.0
  # a program with a window that is no browser's (GTK 4 is on the accessibility bus by itself)
  gir1.2-gtk-4.0
  # KWin's scripts run against a stand-in for KWin in the unit tests
  nodejs
  # process-level benchmark (bench/protocol_throughput.py)
  jq time
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
