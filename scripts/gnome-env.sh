#!/usr/bin/env bash
# The end-to-end desktop on a headless GNOME Shell: scripts/e2e-env.sh with
# --session gnome, its state directory defaulting to
# /tmp/address-bridge-e2e-gnome. `start` first installs the build in BUILD
# (default build/) into DIR/prefix, stripped as the package has it: the
# shell finds the bridge's extension there only at its start. The bridge to
# run is then DIR/prefix/bin/address-bridge.
#
#   scripts/gnome-env.sh start|env|stop|browser NAME|kill NAME [--dir DIR] [--browsers LIST]
#                                                 [--build BUILD] [--gnome-extension on|off]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export E2E_DIR="${E2E_DIR:-/tmp/address-bridge-e2e-gnome}"
cmd="${1:-}"
[ -n "$cmd" ] || { sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
build="$here/../build"
dir="$E2E_DIR"
args=()
shift
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --dir) dir="$2"; args+=("$1" "$2"); shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
if [ "$cmd" = start ]; then
  [ -x "$build/address-bridge" ] || { echo "gnome-env: no build in $build (--build BUILD)" >&2; exit 1; }
  bash "$here/e2e-env.sh" stop --dir "$dir"
  cmake --install "$build" --prefix "$dir/prefix" --strip >/dev/null
  exec bash "$here/e2e-env.sh" start "${args[@]}" --dir "$dir" --session gnome
fi
exec bash "$here/e2e-env.sh" "$cmd" "${args[@]}"
