#!/usr/bin/env bash
# The end-to-end desktop on a headless sway: scripts/e2e-env.sh with
# --session wayland, its state directory defaulting to
# /tmp/address-bridge-e2e-wayland.
#
#   scripts/wayland-env.sh start|env|stop|browser NAME|kill NAME [--dir DIR] [--browsers LIST]
set -euo pipefail
here="$(dirname "$0")"
export E2E_DIR="${E2E_DIR:-/tmp/address-bridge-e2e-wayland}"
cmd="${1:-}"
[ -n "$cmd" ] || { sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
if [ "$cmd" = start ]; then
  exec bash "$here/e2e-env.sh" "$@" --session wayland
fi
exec bash "$here/e2e-env.sh" "$@"
