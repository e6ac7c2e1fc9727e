#!/usr/bin/env bash
# The project's test command: installs what is missing, builds, and runs every
# test (unit, process and end-to-end against real browsers), then builds again
# with AddressSanitizer and UndefinedBehaviorSanitizer (after the style
# checks, scripts/check-style.sh) and runs the unit and simulated process
# tests under them (leaks included), then under
# ThreadSanitizer, then runs each fuzzer briefly (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

# macOS has its own steps: Homebrew, no end-to-end tests, Apple's sanitizers.
if [ "$(uname -s)" = Darwin ]; then
  exec bash scripts/test-macos.sh
fi

bash scripts/install-deps.sh

jobs=$(nproc)

# Warnings are errors here (-Wall -Wextra -Wpedantic -Wshadow), not in a
# user's own build, where another compiler may warn about more.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-Werror
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# On Linux the end-to-end tests must have run: a build that could not
# register them has not tested the real bridge.
if [ "$(uname -s)" = Linux ]; then
  e2e_tests=$(ctest --test-dir build -N -R '^e2e_(Chromium|Firefox)$' | sed -n 's/^Total Tests: *//p')
  if [ "${e2e_tests:-0}" -ne 2 ]; then
    echo "test.sh: the end-to-end tests did not run (${e2e_tests:-0} of 2 registered)" >&2
    exit 1
  fi
fi

# The style: clang-format on changed lines, clang-tidy on every file.
bash scripts/check-style.sh --build build

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DADDRESS_BRIDGE_SANITIZE=address,undefined -DADDRESS_BRIDGE_END_TO_END=OFF -DADDRESS_BRIDGE_BENCHMARKS=OFF
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

# ThreadSanitizer: the reader thread hands commands to the main thread, and
# both write events; on Linux the selections are served by a thread of their
# own.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DADDRESS_BRIDGE_SANITIZE=thread -DADDRESS_BRIDGE_END_TO_END=OFF -DADDRESS_BRIDGE_BENCHMARKS=OFF
cmake --build build-tsan -j "$jobs" --target unit_tests process_tests addressbridge_macos_test \
  addressbridge_atspi_test addressbridge_x11_selection_test addressbridge_wayland_selection_test \
  addressbridge_selection_threads_test
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L simulated
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -R '^(x11|wayland)_selections$|^selection_threads$|^SelectionThread\.'

# A short run of each fuzzer; scripts/fuzz.sh --seconds N for long runs.
bash scripts/fuzz.sh --seconds 20
