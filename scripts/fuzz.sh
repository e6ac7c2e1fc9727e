#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) in build-fuzz/ and runs each one, starting
# from the seed corpus in fuzz/corpus/NAME and keeping what it finds in
# build-fuzz/corpus/NAME. Prints each fuzzer's executions, coverage and
# corpus size; fails when a fuzzer fails (the input that broke it is in
# build-fuzz/findings/).
#
#   scripts/fuzz.sh [--seconds N] [--runs N] [NAME...]
#
# --seconds N: stop each fuzzer after N seconds (default 60);
# --runs N: stop after N executions (without --seconds, no time limit;
# with both, whichever comes first). NAME: decode_command line_reader event_writer
# unicode_text scenario (default all).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=
runs=-1
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) names+=("$1"); shift ;;
  esac
done
# Without --seconds: 60 seconds, or no time limit when --runs is given.
if [ -z "$seconds" ]; then
  if [ "$runs" -ge 0 ]; then seconds=0; else seconds=60; fi
fi
[ "${#names[@]}" -gt 0 ] || names=(decode_command line_reader event_writer unicode_text scenario)

cxx=$(command -v clang++-14 || command -v clang++)
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  -DADDRESS_BRIDGE_FUZZERS=ON -DADDRESS_BRIDGE_SANITIZE=address,undefined \
  -DADDRESS_BRIDGE_TESTS=OFF -DADDRESS_BRIDGE_BENCHMARKS=OFF -DADDRESS_BRIDGE_END_TO_END=OFF >/dev/null
cmake --build build-fuzz --target fuzzers -j "$(nproc)"

mkdir -p build-fuzz/findings build-fuzz/logs
status=0
printf '%-16s %12s %9s %8s %8s %7s %s\n' fuzzer executions seconds cov ft corpus result
for name in "${names[@]}"; do
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  log=build-fuzz/logs/$name.log
  options=(-print_final_stats=1 -rss_limit_mb=2048 -artifact_prefix="build-fuzz/findings/$name-"
           -dict=fuzz/json.dict -runs="$runs")
  [ "$seconds" -gt 0 ] && options+=(-max_total_time="$seconds")
  result=ok
  start=$(date +%s)
  ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/fuzz/${name}_fuzzer" "${options[@]}" "$corpus" "fuzz/corpus/$name" >"$log" 2>&1 || {
    result="FAILED (see $log)"
    status=1
  }
  elapsed=$(( $(date +%s) - start ))
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  coverage=$({ grep -E '^#[0-9]+[[:space:]]+(DONE|REDUCE|NEW|pulse|INITED)' "$log" || true; } | tail -1)
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$coverage")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$coverage")
  files=$(find "$corpus" -type f | wc -l)
  printf '%-16s %12s %9s %8s %8s %7s %s\n' "$name" "${executions:-?}" "$elapsed" "${cov:-?}" "${ft:-?}" "$files" "$result"
done
exit "$status"
