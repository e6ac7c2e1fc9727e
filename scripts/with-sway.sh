#!/usr/bin/env bash
# Runs a command on a headless sway of its own without browsers (the
# end-to-end desktop's Wayland session, see e2e-env.sh), with its
# WAYLAND_DISPLAY and buses exported; the session is stopped when the command
# ends.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="$(mktemp -d /tmp/address-bridge-sway.XXXXXX)"
chmod 755 "$dir"
cleanup() {
  bash "$here/e2e-env.sh" stop --dir "$dir" >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT
if ! bash "$here/e2e-env.sh" start --dir "$dir" --session wayland --browsers none >"$dir/start.log" 2>&1; then
  cat "$dir/start.log" >&2
  exit 1
fi
eval "$(bash "$here/e2e-env.sh" env --dir "$dir")"
"$@"
