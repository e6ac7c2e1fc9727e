#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run on a
# fresh Debian 12 machine. Safe to run again: apt-get skips what is present.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # core libraries
  libsimdjson-dev libutf8proc-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # fuzzers: clang with its libFuzzer and sanitizer runtimes
  clang-14 libclang-rt-14-dev
  # Linux adapter: AT-SPI over D-Bus, GLib, X key events
  libatspi2.0-dev libglib2.0-dev libx11-dev libxi-dev libxtst-dev
  # end-to-end environment: X server, buses, browsers, tools
  xvfb dbus dbus-x11 at-spi2-core chromium firefox-esr xdotool x11-utils
  imagemagick python3 procps python3-gi gir1.2-atspi-2.0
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
