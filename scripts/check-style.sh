#!/usr/bin/env bash
# The style checks, both failing on any finding:
# - clang-format (.clang-format) on the lines changed since BASE, so that
#   code is kept in the style as it is touched without a reformatting of
#   the whole tree; BASE defaults to the last commit that changed .clang-format
#   (compare with your branch point instead: --base origin/main);
# - clang-tidy with the checks of .clang-tidy on every C++ file that the
#   build in DIR compiles (its compile_commands.json).
#
#   scripts/check-style.sh [--build DIR] [--base COMMIT] [--format-only]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
base=
tidy=yes
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --base) base=$2; shift 2 ;;
    --format-only) tidy=no; shift ;;
    *) echo "usage: $0 [--build DIR] [--base COMMIT] [--format-only]" >&2; exit 2 ;;
  esac
done

status=0

base=${base:-$(git log -1 --format=%H -- .clang-format 2>/dev/null)}
if [ -z "$base" ]; then
  echo "check-style: no history to compare with; format check skipped" >&2
else
  # The working tree against BASE: what is committed since and what is not.
  changes=$(git diff -U0 --no-color "$base" -- '*.cpp' '*.h' '*.c' | clang-format-diff-14 -p1 -style=file)
  if [ -n "$changes" ]; then
    echo "$changes"
    echo "check-style: changed lines are not formatted (clang-format-diff-14 -p1 -i applies the above)" >&2
    status=1
  else
    echo "check-style: changed lines since ${base:0:12} are formatted"
  fi
fi

if [ "$tidy" = yes ]; then
  [ -f "$build/compile_commands.json" ] || { echo "check-style: no $build/compile_commands.json" >&2; exit 2; }
  log=$(mktemp)
  if run-clang-tidy-14 -p "$build" -quiet -j "$(nproc)" "^$PWD/(app|protocol|accessibility|tests|bench)/" >"$log" 2>&1 &&
     ! grep -q 'error:' "$log"; then
    echo "check-style: clang-tidy found nothing"
  else
    grep -E 'error:|warning:' "$log" | sort -u >&2 || cat "$log" >&2
    echo "check-style: clang-tidy failed" >&2
    status=1
  fi
  rm -f "$log"
fi
exit $status
