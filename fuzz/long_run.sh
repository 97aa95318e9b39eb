#!/usr/bin/env bash
# Long fuzzing of the targets in a build with ZELVO_BUILD_FUZZ=ON: each target
# runs until it has executed RUNS inputs or for SECONDS, whichever comes first,
# restarting after a crash (the crashing input is kept as an artifact) so one
# fault does not end the run. At most JOBS targets run at once.
#
#   fuzz/long_run.sh BUILD_DIR [target...]      (default: every target)
#   RUNS=10000000 SECONDS_PER_TARGET=1800 JOBS=3 OUT=BUILD_DIR/fuzz-long
#
# Per target, OUT/<target>/ holds the grown corpus, the crash artifacts and
# log-<n>.txt of each start; summary.txt sums them up.
set -uo pipefail
build=${1:?build directory}
shift
here=$(cd "$(dirname "$0")" && pwd)
runs=${RUNS:-10000000}
seconds=${SECONDS_PER_TARGET:-1800}
jobs=${JOBS:-3}
out=${OUT:-$build/fuzz-long}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(http_request json_records multicast_datagram cert query base64_nonce)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_target() {
  local name=$1 dir=$out/$1 start executed=0 attempt=0 left_runs left_time n
  mkdir -p "$dir/corpus"
  start=$(date +%s)
  while :; do
    left_time=$((seconds - ($(date +%s) - start)))
    left_runs=$((runs - executed))
    [ "$left_time" -gt 0 ] && [ "$left_runs" -gt 0 ] && [ "$attempt" -lt 20 ] || break
    attempt=$((attempt + 1))
    "$build/fuzz/fuzz_$name" -runs="$left_runs" -max_total_time="$left_time" -timeout=30 \
      -rss_limit_mb=3072 -max_len=16384 -entropic=0 -print_final_stats=1 -artifact_prefix="$dir/" \
      "$dir/corpus" "$here/corpus/$name" >"$dir/log-$attempt.txt" 2>&1
    n=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$dir/log-$attempt.txt" | tail -1 | grep -o '[0-9]*$')
    executed=$((executed + ${n:-0}))
  done
  local elapsed=$(($(date +%s) - start))
  {
    echo "target: $name"
    echo "executions: $executed"
    echo "seconds: $elapsed"
    echo "exec/s: $((executed / (elapsed > 0 ? elapsed : 1)))"
    echo "starts: $attempt"
    echo "corpus files: $(ls "$dir/corpus" | wc -l) ($(du -sk "$dir/corpus" | cut -f1) KiB)"
    echo "artifacts: $(ls "$dir" | grep -c '^\(crash\|leak\|timeout\|oom\|slow-unit\)-')"
    ls "$dir" | grep '^\(crash\|leak\|timeout\|oom\)-' || true
  } >"$dir/summary.txt"
}

mkdir -p "$out"
running=0
for name in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  run_target "$name" &
  running=$((running + 1))
done
wait
cat "$out"/*/summary.txt
