#!/usr/bin/env bash
# System calls of the receiving engine per small file: runs
# capi_smallfiles_bench over plain HTTP with strace attached to its receiving
# child process only (the sender is not counted), and prints the counts of
# the calls that tell thread hand-offs (futex, epoll_wait, epoll_ctl) and the
# total, each divided by the number of files. Prints figures; asserts
# nothing and is not part of the tests. strace slows the run many times over:
# the files/s it prints mean nothing, only the counts do.
#
#   bench/receiver_syscalls.sh [bench-binary] [files] [runs]
#
# bench-binary defaults to build-bench-rel/bench/capi_smallfiles_bench; to
# compare two builds, run the script once with each binary (LD_LIBRARY_PATH
# picks the library when the binary's run path allows it). files defaults to
# 2000, runs to 2. Needs strace, and root for the bench's network namespace.
set -euo pipefail
. "$(dirname "$0")/smallfiles_child.sh"

bench=${1:-build-bench-rel/bench/capi_smallfiles_bench}
files=${2:-2000}
runs=${3:-2}
[[ -x $bench ]] || { echo "no bench binary at $bench" >&2; exit 1; }
command -v strace > /dev/null || { echo "needs strace" >&2; exit 1; }

work=$(mktemp -d /tmp/receiver-syscalls.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "receiver system calls per file: $files files of 4 KiB over HTTP, one session; load: $(uptime)"
for run in $(seq "$runs"); do
  if ! start_smallfiles_run "$bench" "$files" "$work/bench.out"; then
    echo "run $run: the receiving child did not start" >&2
    continue
  fi
  # Attached right after the fork, before the child starts its threads;
  # -f follows every thread it makes afterwards.
  timeout 600 strace -f -c -o "$work/counts" -p "$child" 2> /dev/null &
  strace_pid=$!
  wait "$bench_pid" || true
  wait "$strace_pid" || true
  awk -v run="$run" -v files="$files" '
    $NF == "futex" || $NF == "epoll_wait" || $NF == "epoll_ctl" {
      calls[$NF] = $4
    }
    $NF == "total" { total = $4 }
    END {
      printf "run %d: futex %.1f, epoll_wait %.1f, epoll_ctl %.1f, all calls %.1f per file\n",
             run, calls["futex"] / files, calls["epoll_wait"] / files,
             calls["epoll_ctl"] / files, total / files
    }' "$work/counts"
done
