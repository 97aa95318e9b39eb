#!/usr/bin/env bash
# Load on the info route: wrk with many connections against the server
# harness (Release, plain HTTP), to show that the server keeps answering,
# that its connection limits hold (64 connections in all, 8 per peer address,
# loopback peers counted only in the total), and that a run leaves no file
# descriptors or memory behind. Prints figures; asserts nothing and is not
# part of the tests.
#
#   bench/load_info.sh [build-dir] [seconds] [connections]
#
# build-dir defaults to build-faults-rel; when it has no server harness yet, a
# Release build without sanitizers is configured there and the harness built.
# Each run lasts `seconds` (default 30) with `connections` (default 200).
#
# Needs root: everything runs in network namespaces made for the purpose, so
# the harness (which listens on every address of its namespace) is never
# reachable from a real interface. The server's namespace is joined to
# client namespaces by veth pairs, so those clients are not loopback peers.
#
# Runs:
#   loopback 1, 2   wrk inside the server's namespace against 127.0.0.1 (the
#                   loopback exemption: only the total of 64 applies)
#   one address     wrk from one client namespace (one peer address: 8)
#   nine addresses  nine client namespaces at once, 16 connections each
#                   (9 x 8 = 72 admissible per address, capped at 64 in all)
# During each run the connections the server holds are sampled twice a
# second; the peak is printed, in all and per peer address. A refused
# connection is accepted and closed at once, so a sample may catch one such
# connection on top of the admitted ones (65 where the limit is 64).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build-faults-rel}"
SECONDS_PER_RUN="${2:-30}"
CONNECTIONS="${3:-200}"
HARNESS="$BUILD/tools/server_harness"
CLIENTS=9

if [[ $EUID -ne 0 ]]; then
  echo "load_info.sh needs root for its network namespaces" >&2
  exit 1
fi
if ! command -v wrk > /dev/null; then
  echo "Installing wrk..."
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends wrk > /dev/null
fi
if [[ ! -x "$HARNESS" ]]; then
  echo "Building the server harness (Release) in $BUILD..."
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DZELVO_SANITIZE=OFF -DZELVO_BUILD_TESTS=OFF > /dev/null
  ninja -C "$BUILD" -j3 server_harness > /dev/null
fi

TAG="zl$$"
SRV="$TAG-srv"
WORK="$(mktemp -d "${TMPDIR:-/var/tmp}/zelvo-load.XXXXXX")"
HARNESS_PID=""
cleanup() {
  if [[ -n "$HARNESS_PID" ]]; then kill "$HARNESS_PID" 2> /dev/null || true; fi
  for i in $(seq 1 "$CLIENTS"); do ip netns del "$TAG-c$i" 2> /dev/null || true; done
  ip netns del "$SRV" 2> /dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# ---------------------------------------------------------------- network

ip netns add "$SRV"
ip -n "$SRV" link set lo up
for i in $(seq 1 "$CLIENTS"); do
  ns="$TAG-c$i"
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  ip link add "${TAG}s$i" netns "$SRV" type veth peer name "${TAG}c$i" netns "$ns"
  ip -n "$SRV" addr add "10.201.$i.1/24" dev "${TAG}s$i"
  ip -n "$ns" addr add "10.201.$i.2/24" dev "${TAG}c$i"
  ip -n "$SRV" link set "${TAG}s$i" up
  ip -n "$ns" link set "${TAG}c$i" up
done

# ---------------------------------------------------------------- server

mkfifo "$WORK/in"
ip netns exec "$SRV" "$HARNESS" --config \
  '{"port":0,"alias":"Load","deviceModel":null,"deviceType":"DESKTOP","fingerprint":"LOAD","verifyChecksums":true,"webMode":"disabled"}' \
  < "$WORK/in" > "$WORK/out" &
HARNESS_PID=$!
exec 7> "$WORK/in"
until grep -q '"started"' "$WORK/out" 2> /dev/null; do sleep 0.05; done
PORT=$(sed -n '1s/.*"port":\([0-9]*\).*/\1/p' "$WORK/out")

fds() { find "/proc/$HARNESS_PID/fd" -mindepth 1 -maxdepth 1 | wc -l; }
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$HARNESS_PID/status"; }
threads() { awk '/^Threads/ {print $2}' "/proc/$HARNESS_PID/status"; }

# Connections the server holds (accepted and not yet closed by it), by peer
# address. Connections the kernel has completed but the server has not
# accepted yet belong to no process and are left out.
established() {
  ip netns exec "$SRV" ss -Htnp state established "( sport = :$PORT )" |
    awk -v pid="pid=$HARNESS_PID," 'index($0, pid) {split($4, a, ":"); n[a[1]]++}
      END {for (k in n) print k, n[k]}'
}

# Samples the established connections until the file $WORK/stop appears;
# leaves the peak in all and per address in $WORK/peak.
sample() {
  local peak_total=0
  declare -A peak_by
  while [[ ! -e "$WORK/stop" ]]; do
    local total=0
    while read -r addr count; do
      total=$((total + count))
      if ((count > ${peak_by[$addr]:-0})); then peak_by[$addr]=$count; fi
    done < <(established)
    ((total > peak_total)) && peak_total=$total
    sleep 0.5
  done
  {
    echo "$peak_total"
    for addr in "${!peak_by[@]}"; do echo "$addr ${peak_by[$addr]}"; done | sort -V
  } > "$WORK/peak"
}

# Prints what the wrk runs of one step measured, added up over clients
# (latencies: the mean of the averages, the worst 99th percentile and maximum).
summarise() {
  awk '
    function ms(t) {
      if (t ~ /us$/) return t / 1000
      if (t ~ /ms$/) return t + 0
      if (t ~ /s$/) return t * 1000
      return t + 0
    }
    /Requests\/sec/ {rps += $2}
    /^    Latency/ {avg += ms($2); runs++; if (ms($4) > max) max = ms($4)}
    /^ +99%/ {if (ms($2) > p99) p99 = ms($2)}
    /requests in/ {reqs += $1}
    /Socket errors/ {connect += $4; read += $6; write += $8; timeout += $10}
    /Non-2xx/ {non2xx += $NF}
    END {
      printf "  %d requests, %.0f req/s; latency avg %.2f ms, p99 %.2f ms, max %.2f ms\n",
        reqs, rps, avg / (runs ? runs : 1), p99, max
      printf "  socket errors: connect %d, read %d, write %d, timeout %d; non-2xx answers: %d\n",
        connect, read, write, timeout, non2xx
    }' "$@"
}

# run <label> <command...>: one run with sampling and the figures after it.
run() {
  local label="$1"
  shift
  rm -f "$WORK/stop"
  sample &
  local sampler=$!
  "$@"
  touch "$WORK/stop"
  wait "$sampler"
  echo "$label"
  summarise "$WORK"/wrk-*.txt
  local peak_total
  peak_total=$(head -1 "$WORK/peak")
  echo "  peak connections held by the server: $peak_total in all"
  tail -n +2 "$WORK/peak" | awk '{printf "    from %-12s %s\n", $1, $2}'
  rm -f "$WORK"/wrk-*.txt
  # The clients have closed; give the server a moment to see it.
  sleep 2
  echo "  after: fds $(fds), RSS $(rss_kb) KiB, threads $(threads), established $(established | awk '{s += $2} END {print s + 0}')"
  # Still answering after the run.
  local code
  code=$(ip netns exec "$SRV" curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$PORT/api/trevalin/v2/info")
  echo "  info right after: HTTP $code"
}

loopback_run() {
  ip netns exec "$SRV" wrk -t4 -c"$CONNECTIONS" -d"${SECONDS_PER_RUN}s" --latency \
    "http://127.0.0.1:$PORT/api/trevalin/v2/info" > "$WORK/wrk-loopback.txt"
}

one_address_run() {
  ip netns exec "$TAG-c1" wrk -t4 -c"$CONNECTIONS" -d"${SECONDS_PER_RUN}s" --latency \
    "http://10.201.1.1:$PORT/api/trevalin/v2/info" > "$WORK/wrk-one.txt"
}

nine_addresses_run() {
  local pids=()
  for i in $(seq 1 "$CLIENTS"); do
    ip netns exec "$TAG-c$i" wrk -t1 -c16 -d"${SECONDS_PER_RUN}s" --latency \
      "http://10.201.$i.1:$PORT/api/trevalin/v2/info" > "$WORK/wrk-c$i.txt" &
    pids+=($!)
  done
  wait "${pids[@]}"
}

echo "Server harness (Release) on port $PORT in namespace $SRV; $CONNECTIONS connections, ${SECONDS_PER_RUN} s per run"
echo "before: fds $(fds), RSS $(rss_kb) KiB, threads $(threads)"
run "loopback run 1 (127.0.0.1 -> 127.0.0.1, $CONNECTIONS connections)" loopback_run
run "loopback run 2 (same again)" loopback_run
run "one peer address (10.201.1.2, $CONNECTIONS connections)" one_address_run
run "nine peer addresses (10.201.1-9.2, 16 connections each)" nine_addresses_run

exec 7>&-
wait "$HARNESS_PID" || true
HARNESS_PID=""
