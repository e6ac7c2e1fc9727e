#!/usr/bin/env bash
# The project's test command: installs what is missing, builds, and runs every
# test (unit, process and end-to-end against real browsers), then builds again
# with AddressSanitizer and UndefinedBehaviorSanitizer and runs the unit and
# simulated process tests under them.
set -euo pipefail
cd "$(dirname "$0")/.."

# macOS has its own steps: Homebrew, no end-to-end tests, Apple's sanitizers.
if [ "$(uname -s)" = Darwin ]; then
  exec bash scripts/test-macos.sh
fi

bash scripts/install-deps.sh

jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DADDRESS_BRIDGE_SANITIZE=address,undefined -DADDRESS_BRIDGE_END_TO_END=OFF -DADDRESS_BRIDGE_BENCHMARKS=OFF
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
