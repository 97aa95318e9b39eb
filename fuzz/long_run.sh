#!/usr/bin/env bash
# Long fuzzing of the libFuzzer targets. Each target runs until it has
# executed RUNS inputs or for SECONDS, whichever comes first, restarting after
# a crash (the crashing input is kept as an artifact) so one fault does not end
# the run.
#
#   fuzz/long_run.sh [target...]      (default: every target)
#   BUILD=build-fuzz RUNS=10000000 SECONDS_PER_TARGET=1800 JOBS=3 OUT=BUILD/fuzz-long
#   CPUS="4 5 6"   one target at a time on each of these cores (JOBS is then
#                  their number)
#
# The targets are built first, in BUILD (configured here when it is not yet):
# optimised (-O2) with AddressSanitizer and UndefinedBehaviorSanitizer, the
# assertions kept. The test build's -O0 executes several times fewer inputs a
# second; the test command's short fuzz runs keep using it.
#
# Per target, OUT/<target>/ holds the grown corpus, the crash artifacts and
# log-<n>.txt of each start; summary.txt sums them up.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD:-$root/build-fuzz}
runs=${RUNS:-10000000}
seconds=${SECONDS_PER_TARGET:-1800}
cpus=(${CPUS:-})
jobs=${JOBS:-3}
[ ${#cpus[@]} -gt 0 ] && jobs=${#cpus[@]}
out=${OUT:-$build/fuzz-long}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(http_request json_records multicast_datagram cert query
                                     base64_nonce chunked_body tls_stream)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DZELVO_SANITIZE=ON -DZELVO_SANITIZE_OPTIMIZE=-O2 \
    -DZELVO_BUILD_FUZZ=ON -DZELVO_BUILD_TESTS=OFF -DZELVO_BUILD_APP=OFF >/dev/null || exit 1
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}" || exit 1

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
if [ ${#cpus[@]} -gt 0 ]; then
  # One lane per core, the targets dealt out in turn.
  for lane in "${!cpus[@]}"; do
    (
      # The lane's processes inherit its core.
      taskset -cp "${cpus[$lane]}" "$BASHPID" >/dev/null || exit 1
      for i in "${!targets[@]}"; do
        [ $((i % ${#cpus[@]})) -eq "$lane" ] && run_target "${targets[$i]}"
      done
    ) &
  done
else
  running=0
  for name in "${targets[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
      wait -n
      running=$((running - 1))
    fi
    run_target "$name" &
    running=$((running + 1))
  done
fi
wait
for name in "${targets[@]}"; do cat "$out/$name/summary.txt"; done
