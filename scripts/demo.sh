#!/usr/bin/env bash
# Shows the bridge at work on a real Chromium, started as a user starts it
# (no accessibility flag): starts a private desktop (Xvfb,
# buses, accessibility on, Chromium), runs address-bridge on the browser,
# types into its address bar, commits with Return and sends a set command.
# Every line the host sends or receives is printed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target address-bridge >/dev/null

dir="$(mktemp -d /tmp/address-bridge-demo.XXXXXX)"
bridge_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  [ -n "$bridge_pid" ] && kill "$bridge_pid" 2>/dev/null || true
  scripts/e2e-env.sh stop --dir "$dir" >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT

echo "starting Xvfb, the accessibility bus and Chromium..."
scripts/e2e-env.sh start --dir "$dir" --browsers chromium >/dev/null
eval "$(scripts/e2e-env.sh env --dir "$dir")"
browser="$E2E_CHROMIUM_PID"

mkfifo "$dir/commands"
: >"$dir/events"
build/address-bridge --source-pid="$browser" <"$dir/commands" >"$dir/events" &
bridge_pid=$!
exec 3>"$dir/commands"

shown=0
# Prints the bridge's new lines; waits up to $2 seconds for one matching $1.
show_until() {
  local pattern="$1" deadline=$((SECONDS + $2))
  while :; do
    local total
    total=$(wc -l <"$dir/events")
    if [ "$total" -gt "$shown" ]; then
      sed -n "$((shown + 1)),${total}p" "$dir/events" | sed 's/^/bridge -> host: /'
      shown=$total
    fi
    grep -q -- "$pattern" "$dir/events" && return 0
    [ $SECONDS -lt $deadline ] || { echo "(no line matching $pattern yet)"; return 1; }
    sleep 0.1
  done
}
send() {
  echo "host -> bridge: $1"
  printf '%s\n' "$1" >&3
}

echo "address-bridge --source-pid=$browser"
show_until '"ready"' 20

window=$(xdotool search --pid "$browser" --onlyvisible 2>/dev/null | tail -n 1)
xdotool windowfocus --sync "$window"
echo "(focusing the address bar: ctrl+L)"
xdotool key --window "$window" ctrl+l
sleep 0.5
echo "(typing: example.org)"
xdotool type --delay 120 "example.org"
show_until '"value":"example.org"' 10
echo "(pressing Return)"
xdotool key Return
show_until '"addressCommit"' 10

sleep 1
send "{\"id\":\"demo-1\",\"type\":\"set\",\"pid\":$browser,\"value\":\"https://example.com/from-the-host\"}"
show_until '"commandResult"' 20
send 'not a command'
show_until '"Invalid bridge command"' 5

echo "(closing the bridge's standard input)"
exec 3>&-
status=0
wait "$bridge_pid" || status=$?
bridge_pid=""
show_until '.' 1 >/dev/null || true
echo "address-bridge exited with status $status"
