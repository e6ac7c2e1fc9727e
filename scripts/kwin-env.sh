#!/usr/bin/env bash
# The end-to-end desktop on a headless KWin: scripts/e2e-env.sh with
# --session kwin, its state directory defaulting to
# /tmp/address-bridge-e2e-kwin. `start` passes the key tool of the build in
# build/ (--kwin-keys build/tests/e2e/kwin_keys) when there is one and no
# --kwin-keys is given.
#
#   scripts/kwin-env.sh start|env|stop|browser NAME|kill NAME [--dir DIR] [--browsers LIST] [--kwin-keys PATH]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export E2E_DIR="${E2E_DIR:-/tmp/address-bridge-e2e-kwin}"
cmd="${1:-}"
[ -n "$cmd" ] || { sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
if [ "$cmd" = start ]; then
  keys=()
  case " $* " in
    *" --kwin-keys "*) ;;
    *) [ ! -x "$here/../build/tests/e2e/kwin_keys" ] || keys=(--kwin-keys "$here/../build/tests/e2e/kwin_keys") ;;
  esac
  exec bash "$here/e2e-env.sh" "$@" --session kwin "${keys[@]}"
fi
exec bash "$here/e2e-env.sh" "$@"
