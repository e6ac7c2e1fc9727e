#!/usr/bin/env bash
# The test command on macOS (scripts/test.sh runs it there): installs the
# Homebrew formulae that are missing, builds, and runs the unit tests and the
# process tests of address-bridge-simulated; then builds again with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs them under those.
# The end-to-end tests drive browsers through AT-SPI and run on Linux only;
# scripts/macos-check.sh is the check against a real browser on a Mac.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(sysctl -n hw.ncpu)
prefix=$(brew --prefix)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_PREFIX_PATH="$prefix" \
  -DADDRESS_BRIDGE_END_TO_END=OFF
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# Apple's AddressSanitizer has no leak detection: asking for it
# (detect_leaks=1) makes every process abort at start.
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_PREFIX_PATH="$prefix" \
  -DADDRESS_BRIDGE_SANITIZE=address,undefined -DADDRESS_BRIDGE_END_TO_END=OFF -DADDRESS_BRIDGE_BENCHMARKS=OFF
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
