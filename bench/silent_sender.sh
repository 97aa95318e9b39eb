#!/usr/bin/env bash
# How long a sender that goes silent after its offer was accepted keeps every
# other sender out: the time from the silent sender's accepted prepare-upload
# until a second sender's prepare-upload is accepted, with curl as both
# senders against the server harness (Release, plain HTTP). The baseline,
# measured in the same run and interleaved round by round, is a sender that
# calls its transfer off with a cancel right after the acceptance. Prints
# figures; asserts nothing and is not part of the tests.
#
#   bench/silent_sender.sh [build-dir] [rounds] [patience]
#
# build-dir defaults to build-faults-rel; when it has no server harness yet, a
# Release build without sanitizers is configured there and the harness built.
# `rounds` defaults to 3; a silent round lasts about a minute (the quiet time
# after which the server gives a silent session up). A second sender still
# refused after `patience` seconds (default 300) gives up: the round prints
# how long it waited, marked ">" (a harness built from before the quiet time
# existed never serves it).
#
# Needs root: the harness and both senders run in a network namespace made
# for the purpose, with loopback only, so the harness (which listens on every
# address of its namespace) is never reachable from a real interface.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build-faults-rel}"
ROUNDS="${2:-3}"
PATIENCE="${3:-300}"
HARNESS="$BUILD/tools/server_harness"
# How often the second sender offers again while it is refused.
POLL=0.05

if [[ $EUID -ne 0 ]]; then
  echo "silent_sender.sh needs root for its network namespace" >&2
  exit 1
fi
if [[ ! -x "$HARNESS" ]]; then
  echo "Building the server harness (Release) in $BUILD..."
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DZELVO_SANITIZE=OFF -DZELVO_BUILD_TESTS=OFF > /dev/null
  ninja -C "$BUILD" -j3 server_harness > /dev/null
fi

NS="zs$$"
WORK="$(mktemp -d "${TMPDIR:-/var/tmp}/zelvo-silent.XXXXXX")"
HARNESS_PID=""
cleanup() {
  if [[ -n "$HARNESS_PID" ]]; then kill "$HARNESS_PID" 2> /dev/null || true; fi
  ip netns del "$NS" 2> /dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

ip netns add "$NS"
ip -n "$NS" link set lo up

mkdir -p "$WORK/received"
CONFIG='{"port":0,"alias":"Receiver","deviceModel":null,"deviceType":"DESKTOP",'\
'"fingerprint":"RECEIVER-FP","verifyChecksums":false,"webMode":"disabled"}'
# Standard input stays open until the end: its end stops the harness.
mkfifo "$WORK/in"
ip netns exec "$NS" "$HARNESS" --config "$CONFIG" --policy accept-all \
  --save-dir "$WORK/received" < "$WORK/in" > "$WORK/out" 2> "$WORK/err" &
HARNESS_PID=$!
exec 7> "$WORK/in"
until grep -q '"started"' "$WORK/out" 2> /dev/null; do sleep 0.05; done
PORT=$(grep '"started"' "$WORK/out" | head -1 | sed 's/.*"port":\([0-9]*\).*/\1/')
BASE="http://127.0.0.1:$PORT/api/trevalin/v2"

offer_body() {
  printf '{"info":{"alias":"%s","version":"2.1","fingerprint":"%s","port":53317,' "$1" "$1"
  printf '"protocol":"http"},"files":{"f":{"id":"f","fileName":"f.bin","size":1,'
  printf '"fileType":"other"}}}'
}

# Offers once; prints the HTTP status and the session id (or "-").
offer() {
  local answer
  answer=$(ip netns exec "$NS" curl -s --max-time 20 -w ' %{http_code}' -X POST \
    -H 'Content-Type: application/json' --data "$(offer_body "$1")" "$BASE/prepare-upload")
  local status="${answer##* }"
  local session="-"
  if [[ "$status" == 200 ]]; then
    session=$(sed 's/.*"sessionId":"\([^"]*\)".*/\1/' <<< "${answer% *}")
  fi
  echo "$status $session"
}

cancel() {
  ip netns exec "$NS" curl -s --max-time 20 -o /dev/null -X POST \
    "$BASE/cancel?sessionId=$1"
}

now() { date +%s.%N; }

# One round: the first sender's offer is accepted; it then cancels, or goes
# silent; the second sender offers until it is accepted. Prints the seconds
# from the first acceptance to the second.
round() {
  local first second start served
  read -r status first <<< "$(offer "First")"
  [[ "$status" == 200 ]] || { echo "the first offer answered $status" >&2; exit 1; }
  start=$(now)
  if [[ "$1" == cancelling ]]; then cancel "$first"; fi
  while :; do
    read -r status second <<< "$(offer "Second")"
    if [[ "$status" == 200 ]]; then break; fi
    if (($(echo "$(now) - $start > $PATIENCE" | bc -l))); then
      # Frees the slot for the next round.
      cancel "$first"
      echo ">$(echo "$(now) - $start" | bc -l)"
      return
    fi
    sleep "$POLL"
  done
  served=$(now)
  # The second session goes, so that the next round starts with a free slot.
  cancel "$second"
  echo "$served - $start" | bc -l
}

printf '%-6s %18s %18s %10s\n' round 'cancelling (s)' 'silent (s)' ratio
for r in $(seq 1 "$ROUNDS"); do
  baseline=$(round cancelling)
  silent=$(round silent)
  ratio=$(echo "${silent#>} / ${baseline#>}" | bc -l)
  mark=""
  [[ "$silent" == ">"* ]] && mark=">"
  printf '%-6s %18s %18s %10s\n' "$r" "$(printf '%.3f' "${baseline#>}")" \
    "$mark$(printf '%.3f' "${silent#>}")" "$mark$(printf '%.0f' "$ratio")"
done
