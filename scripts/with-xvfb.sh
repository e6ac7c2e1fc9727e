#!/usr/bin/env bash
# Runs a command with DISPLAY set to an X server of its own: Xvfb on the first
# free display number, no TCP, no authorization (local clients only), stopped
# when the command ends.
#
# -noreset: by default Xvfb resets itself whenever its last client leaves, and
# a client that connects during the reset is refused. A test that closes its
# connections and opens new ones (each test of a program does) then fails
# now and then: three clients that each opened and closed a connection 3,000
# times saw 108 to 115 refusals each, and none with -noreset. A desktop's
# server never sees its last client leave (the window manager and the
# session stay), so this is the server as a desktop has it.
set -euo pipefail
dir="$(mktemp -d)"
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
Xvfb -screen 0 1280x800x24 -nolisten tcp -noreset -displayfd 3 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 1 200); do
  [ -s "$dir/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || { cat "$dir/xvfb.log" >&2; exit 1; }
  sleep 0.05
done
[ -s "$dir/display" ] || { echo "with-xvfb: the X server did not start" >&2; exit 1; }
DISPLAY=":$(tr -d '[:space:]' <"$dir/display")" "$@"
