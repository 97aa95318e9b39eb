#!/usr/bin/env bash
# How long two devices take to find each other: two discovery instances, each
# beside this project's server, in two network namespaces joined by a veth
# pair (the set-up of discovery_e2e_test, which this script runs repeatedly).
# Prints, per protocol, the time from starting the second instance until each
# lists the other, next to the floor set by the protocol itself: the first
# datagram of an announcement burst leaves 100 ms after the start.
#
#   bench/discovery_rendezvous.sh [build-dir] [runs]
#
# Needs root (it creates and removes network namespaces). Use a build without
# sanitizers for representative figures.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
runs=${2:-10}
test_binary="$build_dir/engine/core/discovery_e2e_test"
[[ -x $test_binary ]] || { echo "build $test_binary first" >&2; exit 1; }

figures=$("$test_binary" --gtest_filter='Protocols/*' --gtest_repeat="$runs" | grep '\[ figure' || true)

summarise() {
  local protocol=$1 column=$2 what=$3
  grep " $protocol: " <<<"$figures" | awk -v c="$column" '{ gsub(/\(/, "", $c); print $c }' |
    sort -n |
    awk -v p="$protocol" -v w="$what" '
      { v[NR] = $1 }
      END {
        if (NR == 0) { printf "%-6s %-36s no figures\n", p, w; exit }
        printf "%-6s %-36s min %4d ms  median %4d ms  max %4d ms  (%d runs)\n",
               p, w, v[1], v[int((NR + 1) / 2)], v[NR], NR
      }'
}

echo "baseline: first datagram of a burst            100 ms after the start"
for protocol in http https; do
  # "[ figure   ] http: each lists the other N ms after ... started (M ms after it was ready)"
  summarise "$protocol" 9 "after starting the second instance"
  summarise "$protocol" 17 "after the second instance was ready"
done
