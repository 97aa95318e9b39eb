# Sourced by the scripts that watch the receiving engine of
# capi_smallfiles_bench. start_smallfiles_run BENCH FILES OUT starts one
# HTTP-only round of FILES files in the background, its output in OUT, and
# sets bench_pid and child (the receiving child process, found right after
# the fork). Returns 1, with the bench already waited for, when no child
# appeared within 5 s.
start_smallfiles_run() {
  local bench=$1 files=$2 out=$3
  "$bench" --only http --rounds 1 --skip-many --skip-register --files "$files" > "$out" 2>&1 &
  bench_pid=$!
  child=
  for _ in $(seq 500); do
    child=$(pgrep -P "$bench_pid" | head -n 1 || true)
    [[ -n $child ]] && return 0
    sleep 0.01
  done
  wait "$bench_pid" || true
  return 1
}
