#!/usr/bin/env bash
# Receive benchmark: files of 256 MiB and 1 GiB received by the LAN server
# (the server harness, plain HTTP on loopback) next to a raw TCP copy of the
# same file to disk, measured in the same run, with checksum checks on and
# off. Prints figures and the receiving process's peak memory; asserts
# nothing and is not part of the tests.
#
#   bench/receive_bench.sh [build-dir] [rounds]
#
# build-dir defaults to build-bench; when it has no server harness yet, a
# Release build without sanitizers is configured there and the harness built.
# Each figure is the median of `rounds` runs (default 3), taken in turns.
# Every run reads the same source file from the page cache (it was just
# written) and writes a new file on the same file system ($TMPDIR, default
# /var/tmp), after a sync so that no run pays for an earlier run's dirty
# pages; each output is removed after its run.
#
# Senders:
#   curl    curl -T <file> -X POST: the body streamed from the file. (curl
#           --data-binary @<file> reads the whole file into memory first and
#           refuses files of 1 GiB; it is measured for 256 MiB.)
#   socat   the same request written by socat, the sender of the raw copy.
# Baselines:
#   raw copy       socat -> TCP -> socat -> file, 64 KiB blocks.
#   curl -> sink   curl's own sending rate into a receiver that discards.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build-bench}"
ROUNDS="${2:-3}"
HARNESS="$BUILD/tools/server_harness"

if ! command -v socat > /dev/null; then
  echo "Installing socat for the raw copy baseline..."
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends socat > /dev/null
fi
if [[ ! -x "$HARNESS" ]]; then
  echo "Building the server harness (Release) in $BUILD..."
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DZELVO_SANITIZE=OFF -DZELVO_BUILD_TESTS=OFF > /dev/null
  ninja -C "$BUILD" server_harness > /dev/null
fi

WORK="$(mktemp -d "${TMPDIR:-/var/tmp}/zelvo-receive-bench.XXXXXX")"
HARNESS_PID=""
cleanup() {
  if [[ -n "$HARNESS_PID" ]]; then kill "$HARNESS_PID" 2> /dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

now_ns() { date +%s%N; }

# ---------------------------------------------------------------- receiver

# Starts the harness with checks on or off; sets PORT and HARNESS_PID.
start_receiver() {
  local verify="$1"
  rm -rf "$WORK/save" && mkdir "$WORK/save"
  rm -f "$WORK/in" "$WORK/out" && mkfifo "$WORK/in"
  "$HARNESS" --config "{\"port\":0,\"alias\":\"Bench\",\"deviceModel\":null,\"deviceType\":\"DESKTOP\",\"fingerprint\":\"BENCH\",\"verifyChecksums\":$verify,\"webMode\":\"disabled\"}" \
    --policy accept-all --save-dir "$WORK/save" < "$WORK/in" > "$WORK/out" &
  HARNESS_PID=$!
  exec 7> "$WORK/in"
  until grep -q '"started"' "$WORK/out" 2> /dev/null; do sleep 0.05; done
  PORT=$(sed -n '1s/.*"port":\([0-9]*\).*/\1/p' "$WORK/out")
}

# Peak resident memory of the receiver in KiB, then stops it.
stop_receiver() {
  PEAK_KB=$(awk '/VmHWM/ {print $2}' "/proc/$HARNESS_PID/status")
  exec 7>&-
  wait "$HARNESS_PID" || true
  HARNESS_PID=""
}

# Offers the file; sets UPLOAD_TARGET to the upload's request target.
offer() {
  local file="$1" size sha response session token
  size=$(stat -c %s "$file")
  sha=$(cat "$file.sha256")
  response=$(curl -s -X POST -H 'Content-Type: application/json' --data-binary \
    "{\"info\":{\"alias\":\"Sender\",\"version\":\"2.2\",\"fingerprint\":\"SENDER\",\"port\":53317,\"protocol\":\"http\"},\"files\":{\"f\":{\"id\":\"f\",\"fileName\":\"received.bin\",\"size\":$size,\"fileType\":\"application/octet-stream\",\"sha256\":\"$sha\"}}}" \
    "http://127.0.0.1:$PORT/api/trevalin/v2/prepare-upload")
  session=$(sed -n 's/.*"sessionId":"\([^"]*\)".*/\1/p' <<< "$response")
  token=$(sed -n 's/.*"files":{"f":"\([^"]*\)".*/\1/p' <<< "$response")
  UPLOAD_TARGET="/api/trevalin/v2/upload?sessionId=$session&fileId=f&token=$token"
}

# One receive; prints the milliseconds and the receiver's peak memory in KiB.
receive() {
  local sender="$1" verify="$2" file="$3" size status t0 t1
  size=$(stat -c %s "$file")
  start_receiver "$verify"
  offer "$file"
  sync
  t0=$(now_ns)
  case "$sender" in
    curl)
      status=$(curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type:' -T "$file" \
        "http://127.0.0.1:$PORT$UPLOAD_TARGET")
      ;;
    curl-data)
      status=$(curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type:' \
        --data-binary "@$file" "http://127.0.0.1:$PORT$UPLOAD_TARGET")
      ;;
    socat)
      # The sender keeps its side open until the answer: a half-closed
      # connection counts as a sender that went away.
      status=$( (printf 'POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: %s\r\n\r\n' \
        "$UPLOAD_TARGET" "$size"; cat "$file") |
        socat -t 60 -b 65536 - "TCP:127.0.0.1:$PORT,shut-none" | head -c 12 | cut -c10-12)
      ;;
  esac
  t1=$(now_ns)
  stop_receiver
  if [[ "$status" != "200" ]] || ! cmp -s "$file" "$WORK/save/received.bin"; then
    echo "receive by $sender failed (status $status)" >&2
    exit 1
  fi
  rm -f "$WORK/save/received.bin"
  echo "$(((t1 - t0) / 1000000)) $PEAK_KB"
}

# ---------------------------------------------------------------- baselines

raw_copy() {
  local file="$1" port=$((40000 + RANDOM % 20000)) t0 t1 listener
  rm -f "$WORK/raw.bin"
  socat -u -b 65536 "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr" "OPEN:$WORK/raw.bin,creat,trunc" &
  listener=$!
  until ss -ltn | grep -q "127.0.0.1:$port "; do sleep 0.02; done
  sync
  t0=$(now_ns)
  socat -u -b 65536 "OPEN:$file" "TCP:127.0.0.1:$port"
  wait "$listener"
  t1=$(now_ns)
  cmp -s "$file" "$WORK/raw.bin" || { echo "raw copy differs" >&2; exit 1; }
  rm -f "$WORK/raw.bin"
  echo $(((t1 - t0) / 1000000))
}

# curl's own sending rate: a receiver that answers once it has read the body
# and discards it.
curl_to_sink() {
  local file="$1" port=$((40000 + RANDOM % 20000)) t0 t1 sink
  python3 - "$port" << 'EOF' &
import socket, sys
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(1)
connection, _ = server.accept()
head = b""
while b"\r\n\r\n" not in head:
    head += connection.recv(65536)
header, _, rest = head.partition(b"\r\n\r\n")
length = next(int(line.split(b":")[1]) for line in header.split(b"\r\n")
              if line.lower().startswith(b"content-length:"))
if b"expect: 100-continue" in header.lower():
    connection.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
buffer = memoryview(bytearray(1 << 20))
received = len(rest)
while received < length:
    n = connection.recv_into(buffer)
    if n == 0:
        break
    received += n
connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
connection.close()
EOF
  sink=$!
  until ss -ltn | grep -q "127.0.0.1:$port "; do sleep 0.02; done
  t0=$(now_ns)
  curl -s -o /dev/null -X POST -H 'Content-Type:' -T "$file" "http://127.0.0.1:$port/"
  t1=$(now_ns)
  wait "$sink"
  echo $(((t1 - t0) / 1000000))
}

# ---------------------------------------------------------------- runs

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
rate() { awk -v bytes="$1" -v ms="$2" 'BEGIN {printf "%7.0f MiB/s", bytes / 1048576 / (ms / 1000)}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

echo "Receive benchmark: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $ROUNDS rounds, medians"
echo "harness: $HARNESS"
for size_mib in 256 1024; do
  file="$WORK/source-$size_mib.bin"
  head -c "$((size_mib * 1048576))" /dev/urandom > "$file"
  sha256sum "$file" | cut -d' ' -f1 > "$file.sha256"
  bytes=$((size_mib * 1048576))
  declare -A times=()
  peak_kb=0
  kinds=(raw sink curl-on curl-off socat-on socat-off)
  if ((size_mib < 1024)); then kinds+=(curl-data-on); fi
  for ((round = 1; round <= ROUNDS; round++)); do
    for kind in "${kinds[@]}"; do
      case "$kind" in
        raw) ms=$(raw_copy "$file") ;;
        sink) ms=$(curl_to_sink "$file") ;;
        *)
          sender="${kind%-*}"
          verify=$([[ "$kind" == *-on ]] && echo true || echo false)
          read -r ms kb <<< "$(receive "$sender" "$verify" "$file")"
          ((kb > peak_kb)) && peak_kb=$kb || true
          ;;
      esac
      times[$kind]+="$ms "
    done
  done
  declare -A med=()
  for kind in "${kinds[@]}"; do med[$kind]=$(tr ' ' '\n' <<< "${times[$kind]}" | grep . | median); done

  echo
  echo "== $size_mib MiB"
  printf '  %-34s %6s ms  %s\n' "raw TCP copy to disk (socat)" "${med[raw]}" "$(rate $bytes ${med[raw]})"
  printf '  %-34s %6s ms  %s\n' "curl -> discarding sink" "${med[sink]}" "$(rate $bytes ${med[sink]})"
  for kind in curl-on curl-off socat-on socat-off curl-data-on; do
    [[ -n "${med[$kind]:-}" ]] || continue
    case "$kind" in
      curl-on) label="receive, curl -T, checks on" ;;
      curl-off) label="receive, curl -T, checks off" ;;
      socat-on) label="receive, socat sender, checks on" ;;
      socat-off) label="receive, socat sender, checks off" ;;
      curl-data-on) label="receive, curl --data-binary, on" ;;
    esac
    printf '  %-34s %6s ms  %s  %s x raw copy\n' "$label" "${med[$kind]}" \
      "$(rate $bytes ${med[$kind]})" "$(ratio ${med[raw]} ${med[$kind]})"
  done
  printf '  %-34s %s x (curl), %s x (socat)\n' "checks on / checks off time" \
    "$(ratio ${med[curl-on]} ${med[curl-off]})" "$(ratio ${med[socat-on]} ${med[socat-off]})"
  printf '  %-34s %s MiB\n' "receiver peak RSS (VmHWM)" "$(awk -v k=$peak_kb 'BEGIN {printf "%.1f", k / 1024}')"
  rm -f "$file" "$file.sha256"
  unset times med
done
