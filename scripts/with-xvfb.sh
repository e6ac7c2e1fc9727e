#!/usr/bin/env bash
# Runs a command with DISPLAY set to an X server of its own: Xvfb on the first
# free display number, no TCP, no authorization (local clients only), stopped
# when the command ends.
set -euo pipefail
dir="$(mktemp -d)"
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
Xvfb -screen 0 1280x800x24 -nolisten tcp -displayfd 3 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 1 200); do
  [ -s "$dir/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || { cat "$dir/xvfb.log" >&2; exit 1; }
  sleep 0.05
done
[ -s "$dir/display" ] || { echo "with-xvfb: the X server did not start" >&2; exit 1; }
DISPLAY=":$(tr -d '[:space:]' <"$dir/display")" "$@"
