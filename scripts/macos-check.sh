#!/usr/bin/env bash
# Checks the built bridge end to end on a Mac, against a running Google
# Chrome or Safari. It starts the bridge on that browser, then, through
# System Events, focuses the browser's address bar, types a text and presses
# Return; then it sends the bridge a set command for the same browser. It
# prints what the bridge answered beside what was expected and ends with
# PASS (status 0) or FAIL (status 1).
#
#   scripts/macos-check.sh [chrome|safari] [path of address-bridge]
#
# Before running it: build the bridge; start the browser with one window;
# allow the application this runs in (Terminal, iTerm, ...) Accessibility and
# Input Monitoring in System Settings, Privacy & Security (the bridge and
# osascript both act under its name), and let it control System Events when
# asked. Keep hands off the keyboard while it runs: it types into the
# frontmost window. Return loads a search for the typed text.
set -euo pipefail
cd "$(dirname "$0")/.."

browser=${1:-chrome}
bridge=${2:-build/address-bridge}
case "$browser" in
  chrome) app="Google Chrome" ;;
  safari) app="Safari" ;;
  *) echo "usage: $0 [chrome|safari] [path of address-bridge]" >&2; exit 2 ;;
esac
[ "$(uname -s)" = Darwin ] || { echo "this check runs on macOS only" >&2; exit 2; }
[ -x "$bridge" ] || { echo "no bridge at $bridge: build it first (docs/macos.md)" >&2; exit 2; }
pid=$(pgrep -x "$app" | head -n 1 || true)
[ -n "$pid" ] || { echo "$app is not running: start it with one window open" >&2; exit 2; }

work=$(mktemp -d)
mkfifo "$work/in"
"$bridge" --source-pid="$pid" <"$work/in" >"$work/out" 2>"$work/err" &
bridge_pid=$!
exec 3>"$work/in"  # the bridge's standard input, open until the end
finish() {
  exec 3>&- 2>/dev/null || true
  kill "$bridge_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

failures=0
# report PASSED NAME EXPECTED GOT: one row of the result; PASSED is yes or no.
report() {
  local verdict=ok
  [ "$1" = yes ] || { verdict=FAILED; failures=$((failures + 1)); }
  printf '%-7s %-13s expected: %s\n%-21s got:      %s\n' "$verdict" "$2" "$3" "" "${4:-nothing}"
}
# holds COMMAND...: yes when the command succeeds.
holds() { if "$@"; then echo yes; else echo no; fi; }
# lineWith TYPE [KEY VALUE]...: the last output line of that type holding
# each "KEY":VALUE member (VALUE in JSON, e.g. "\"text\"" or true).
lineWith() {
  local type=$1 lines
  shift
  lines=$(grep -F "\"type\":\"$type\"" "$work/out" || true)
  while [ $# -ge 2 ]; do
    lines=$(printf '%s\n' "$lines" | grep -F "\"$1\":$2" || true)
    shift 2
  done
  printf '%s\n' "$lines" | grep . | tail -n 1 || true
}
# waitFor SECONDS TYPE [KEY VALUE]...: waits until such a line arrives.
waitFor() {
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 5; i++)); do
    [ -n "$(lineWith "$@")" ] && return 0
    kill -0 "$bridge_pid" 2>/dev/null || break
    sleep 0.2
  done
  [ -n "$(lineWith "$@")" ]
}
keys() { osascript -e 'on run argv' -e "$1" -e 'end run' "${@:2}" >/dev/null; }
focusAddressBar() {
  keys "tell application \"$app\" to activate"
  sleep 0.5
  keys 'tell application "System Events" to keystroke "l" using command down'
  sleep 0.5
}

# 1. Start-up.
if waitFor 10 ready; then
  report yes "start-up" '{"type":"ready"}' "$(lineWith ready)"
else
  wait "$bridge_pid" 2>/dev/null && status=0 || status=$?
  report no "start-up" '{"type":"ready"}' "exit status $status after: $(tr '\n' ' ' <"$work/out")"
  case "$status" in
    3) echo "Not trusted for accessibility: allow this terminal under Privacy & Security, Accessibility." ;;
    4) echo "The keyboard could not be observed: allow this terminal under Privacy & Security, Input Monitoring." ;;
  esac
  echo "Restart the terminal after changing a permission, then run the check again."
  echo FAIL
  exit 1
fi

# 2. Typing into the address bar: each text is reported; the last is the whole.
text="address bridge check $RANDOM$RANDOM"
focusAddressBar
keys 'tell application "System Events" to keystroke (item 1 of argv)' "$text"
report "$(holds waitFor 5 addressInput value "\"$text\"")" "typing" \
  "{\"type\":\"addressInput\",\"value\":\"$text\"}" "$(lineWith addressInput)"

# 3. Return commits the text.
keys 'tell application "System Events" to key code 36'
waitFor 5 addressCommit || true
report "$(holds waitFor 1 addressCommit value "\"$text\"")" "Return" \
  "{\"type\":\"addressCommit\",\"value\":\"$text\"}" "$(lineWith addressCommit)"
sleep 2  # the browser loads the search

# 4. A set command for the same browser, with its address bar focused again.
focusAddressBar
target="https://example.com/address-bridge-check-$RANDOM"
printf '{"id":"check","type":"set","pid":%s,"value":"%s"}\n' "$pid" "$target" >&3
waitFor 10 commandResult id '"check"' || true
report "$(holds waitFor 1 commandResult id '"check"' ok true)" "set command" \
  '{"type":"commandResult","id":"check","ok":true,"message":""}' "$(lineWith commandResult id '"check"')"
if waitFor 3 addressInput value "\"$target\""; then
  echo "         the field reported the written text: $(lineWith addressInput value "\"$target\"")"
else
  echo "         (the field did not report the written text; some browsers do not notify a write)"
fi
keys 'tell application "System Events" to key code 53'  # Escape: the address bar shows the page again

# 5. End of input ends the bridge with status 0.
exec 3>&-
status=none
for ((i = 0; i < 50; i++)); do
  if ! kill -0 "$bridge_pid" 2>/dev/null; then
    wait "$bridge_pid" && status=0 || status=$?
    break
  fi
  sleep 0.2
done
report "$(holds [ "$status" = 0 ])" "end of input" "exit status 0" "exit status $status"

# Lines compared above match on the members named; the whole transcript:
echo "--- the bridge's output"
cat "$work/out"
if [ -s "$work/err" ]; then
  echo "--- its standard error"
  cat "$work/err"
fi
if [ "$failures" -eq 0 ]; then
  echo PASS
else
  echo "FAIL ($failures of 5 checks)"
  exit 1
fi
