#!/usr/bin/env bash
# Receive benchmark: files of 256 MiB and 1 GiB received by the LAN server
# (the server harness, plain HTTP on loopback) next to a raw TCP copy of the
# same file to disk, measured in the same run, with checksum checks on and
# off. Prints figures and the receiving process's peak memory; asserts
# nothing and is not part of the tests.
#
#   bench/receive_bench.sh [build-dir] [rounds]
#
# BASELINE_HARNESS=<server_harness of another build> adds, in every round and
# in turn with the others, the curl receives with checks on and off by that
# harness ("before"), so that two builds are compared under the same load.
# SIZES (default "256 1024") picks the file sizes in MiB.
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
# Baselines (each prints its command):
#   raw copy       socat -> TCP -> socat -> file, 1 MiB blocks.
#   curl -> sink   curl's own sending rate into a receiver that discards.
#   hash ceiling   the file's size over the single-core SHA-256 rate of
#                  `openssl speed -evp sha256` (16 KiB blocks): what a checked
#                  receive costs at least when the link outruns one core.
# For every receive the receiver's CPU time (user + system, all threads) is
# printed beside the wall time, with the share taken by its busiest threads
# by name, to tell where the time goes.
# Every wait has a time-out (WAIT_S, default 20 s, for a port or the
# receiver to come up; TRANSFER_S, default 600 s, for one transfer): a socat
# or a receiver that cannot bind fails the run instead of hanging it.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build-bench}"
ROUNDS="${2:-3}"
WAIT_S="${WAIT_S:-20}"
TRANSFER_S="${TRANSFER_S:-600}"
HARNESS="$BUILD/tools/server_harness"
BASELINE_HARNESS="${BASELINE_HARNESS:-}"
if [[ -n "$BASELINE_HARNESS" && ! -x "$BASELINE_HARNESS" ]]; then
  echo "BASELINE_HARNESS is not an executable: $BASELINE_HARNESS" >&2
  exit 1
fi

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

fail() {
  echo "$*" >&2
  exit 1
}

# Runs the command (a function or program) until it succeeds, at most
# WAIT_S seconds; false after that.
wait_for() {
  local deadline=$((SECONDS + WAIT_S))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.02
  done
}

# Waits for a background process at most `seconds`, then stops it; the
# process's exit status, or 124 when it had to be stopped.
wait_pid() {
  local pid="$1" seconds="$2" deadline status=0
  deadline=$((SECONDS + seconds))
  while kill -0 "$pid" 2> /dev/null; do
    if ((SECONDS >= deadline)); then
      kill "$pid" 2> /dev/null || true
      wait "$pid" 2> /dev/null || true
      return 124
    fi
    sleep 0.02
  done
  wait "$pid" || status=$?
  return "$status"
}

listening() { ss -ltn | grep -q "127.0.0.1:$1 "; }
harness_started() { grep -q '"started"' "$WORK/out" 2> /dev/null; }

# CPU time of a process in ms (user + system, every thread).
cpu_ms() {
  awk -v hz="$(getconf CLK_TCK)" '{print int(($14 + $15) * 1000 / hz)}' "/proc/$1/stat"
}

# The process's threads by name with their CPU ms, busiest first (top 4).
thread_cpu() {
  local hz task
  hz=$(getconf CLK_TCK)
  for task in /proc/"$1"/task/*; do
    # The name sits in parentheses and may hold spaces: fields after it.
    sed -E 's/^[0-9]+ \((.*)\) [A-Za-z] (.*)$/\1|\2/' "$task/stat" 2> /dev/null
  done | awk -F'|' -v hz="$hz" '{split($2, f, " "); ms[$1] += (f[12] + f[13]) * 1000 / hz}
    END {for (n in ms) printf "%d %s\n", ms[n], n}' | sort -rn | head -4 |
    awk '{printf "%s%s %d", (NR > 1 ? ", " : ""), $2, $1} END {print ""}'
}

# ---------------------------------------------------------------- receiver

# Starts the harness with checks on or off; sets PORT and HARNESS_PID.
start_receiver() {
  local verify="$1" harness="${2:-$HARNESS}"
  rm -rf "$WORK/save" && mkdir "$WORK/save"
  rm -f "$WORK/in" "$WORK/out" && mkfifo "$WORK/in"
  "$harness" --config "{\"port\":0,\"alias\":\"Bench\",\"deviceModel\":null,\"deviceType\":\"DESKTOP\",\"fingerprint\":\"BENCH\",\"verifyChecksums\":$verify,\"webMode\":\"disabled\"}" \
    --policy accept-all --save-dir "$WORK/save" < "$WORK/in" > "$WORK/out" &
  HARNESS_PID=$!
  exec 7> "$WORK/in"
  if ! wait_for harness_started; then
    kill "$HARNESS_PID" 2> /dev/null || true
    fail "the receiver did not start within $WAIT_S s: $(cat "$WORK/out")"
  fi
  PORT=$(sed -n '1s/.*"port":\([0-9]*\).*/\1/p' "$WORK/out")
}

# Peak resident memory of the receiver in KiB and its CPU time, then stops it.
stop_receiver() {
  PEAK_KB=$(awk '/VmHWM/ {print $2}' "/proc/$HARNESS_PID/status")
  RECEIVER_CPU_MS=$(cpu_ms "$HARNESS_PID")
  RECEIVER_THREADS=$(thread_cpu "$HARNESS_PID")
  exec 7>&-
  wait_pid "$HARNESS_PID" "$WAIT_S" || true
  HARNESS_PID=""
}

# Offers the file; sets UPLOAD_TARGET to the upload's request target.
offer() {
  local file="$1" size sha response session token
  size=$(stat -c %s "$file")
  sha=$(cat "$file.sha256")
  response=$(curl -s --max-time "$WAIT_S" -X POST -H 'Content-Type: application/json' --data-binary \
    "{\"info\":{\"alias\":\"Sender\",\"version\":\"2.2\",\"fingerprint\":\"SENDER\",\"port\":53317,\"protocol\":\"http\"},\"files\":{\"f\":{\"id\":\"f\",\"fileName\":\"received.bin\",\"size\":$size,\"fileType\":\"application/octet-stream\",\"sha256\":\"$sha\"}}}" \
    "http://127.0.0.1:$PORT/api/trevalin/v2/prepare-upload")
  session=$(sed -n 's/.*"sessionId":"\([^"]*\)".*/\1/p' <<< "$response")
  token=$(sed -n 's/.*"files":{"f":"\([^"]*\)".*/\1/p' <<< "$response")
  UPLOAD_TARGET="/api/trevalin/v2/upload?sessionId=$session&fileId=f&token=$token"
}

# One receive; prints the milliseconds, the receiver's peak memory in KiB,
# its CPU ms and its busiest threads.
receive() {
  local sender="$1" verify="$2" file="$3" harness="${4:-$HARNESS}" size status t0 t1
  size=$(stat -c %s "$file")
  start_receiver "$verify" "$harness"
  offer "$file"
  sync
  t0=$(now_ns)
  case "$sender" in
    curl)
      status=$(curl -s --max-time "$TRANSFER_S" -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type:' -T "$file" \
        "http://127.0.0.1:$PORT$UPLOAD_TARGET")
      ;;
    curl-data)
      status=$(curl -s --max-time "$TRANSFER_S" -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type:' \
        --data-binary "@$file" "http://127.0.0.1:$PORT$UPLOAD_TARGET")
      ;;
    socat)
      # The sender keeps its side open until the answer: a half-closed
      # connection counts as a sender that went away.
      status=$( (printf 'POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: %s\r\n\r\n' \
        "$UPLOAD_TARGET" "$size"; cat "$file") |
        timeout "$TRANSFER_S" socat -t 60 -b 1048576 - "TCP:127.0.0.1:$PORT,shut-none" |
        head -c 12 | cut -c10-12)
      ;;
  esac
  t1=$(now_ns)
  stop_receiver
  if [[ "$status" != "200" ]] || ! cmp -s "$file" "$WORK/save/received.bin"; then
    echo "receive by $sender failed (status $status)" >&2
    exit 1
  fi
  rm -f "$WORK/save/received.bin"
  echo "$(((t1 - t0) / 1000000)) $PEAK_KB $RECEIVER_CPU_MS $RECEIVER_THREADS"
}

# ---------------------------------------------------------------- baselines
# Their ports lie below the kernel's range of ephemeral ports, which the
# engines' own connections take their local ports from.

raw_copy() {
  local file="$1" port=$((20000 + RANDOM % 10000)) t0 t1 listener
  rm -f "$WORK/raw.bin"
  socat -u -b 1048576 "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr" "OPEN:$WORK/raw.bin,creat,trunc" &
  listener=$!
  if ! wait_for listening "$port"; then
    kill "$listener" 2> /dev/null || true
    fail "raw copy: socat did not listen on port $port within $WAIT_S s"
  fi
  sync
  t0=$(now_ns)
  timeout "$TRANSFER_S" socat -u -b 1048576 "OPEN:$file" "TCP:127.0.0.1:$port" ||
    fail "raw copy: the sending socat failed"
  wait_pid "$listener" "$WAIT_S" || fail "raw copy: the receiving socat failed"
  t1=$(now_ns)
  cmp -s "$file" "$WORK/raw.bin" || { echo "raw copy differs" >&2; exit 1; }
  rm -f "$WORK/raw.bin"
  echo $(((t1 - t0) / 1000000))
}

# curl's own sending rate: a receiver that answers once it has read the body
# and discards it.
curl_to_sink() {
  local file="$1" port=$((20000 + RANDOM % 10000)) t0 t1 sink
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
  if ! wait_for listening "$port"; then
    kill "$sink" 2> /dev/null || true
    fail "curl -> sink: the sink did not listen on port $port within $WAIT_S s"
  fi
  t0=$(now_ns)
  curl -s --max-time "$TRANSFER_S" -o /dev/null -X POST -H 'Content-Type:' -T "$file" \
    "http://127.0.0.1:$port/" || fail "curl -> sink: curl failed"
  t1=$(now_ns)
  wait_pid "$sink" "$WAIT_S" || fail "curl -> sink: the sink failed"
  echo $(((t1 - t0) / 1000000))
}

# ---------------------------------------------------------------- runs

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
rate() { awk -v bytes="$1" -v ms="$2" 'BEGIN {printf "%7.0f MiB/s", bytes / 1048576 / (ms / 1000)}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

# Single-core SHA-256 rate in bytes per second (16 KiB blocks).
sha256_rate() {
  openssl speed -mr -seconds 3 -bytes 16384 -evp sha256 2> /dev/null |
    awk -F: '/^\+F:/ {print $NF}' | tail -1
}

label_of() {
  case "$1" in
    raw) echo "raw TCP copy to disk (socat)" ;;
    sink) echo "curl -> discarding sink" ;;
    curl-on) echo "receive, curl -T, checks on" ;;
    curl-off) echo "receive, curl -T, checks off" ;;
    socat-on) echo "receive, socat sender, checks on" ;;
    socat-off) echo "receive, socat sender, checks off" ;;
    curl-data-on) echo "receive, curl --data-binary, on" ;;
    base-on) echo "BASELINE receive, curl -T, on" ;;
    base-off) echo "BASELINE receive, curl -T, off" ;;
  esac
}

echo "Receive benchmark: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $ROUNDS rounds"
echo "harness: $HARNESS"
if [[ -n "$BASELINE_HARNESS" ]]; then echo "baseline harness (BASELINE rows): $BASELINE_HARNESS"; fi
echo "baseline commands:"
echo "  raw copy      socat -u -b 1048576 OPEN:<file> TCP:127.0.0.1:<port>"
echo "                  into socat -u -b 1048576 TCP-LISTEN:<port>,bind=127.0.0.1,reuseaddr OPEN:<out>,creat,trunc"
echo "  curl -> sink  curl -s -X POST -H 'Content-Type:' -T <file> http://127.0.0.1:<port>/"
echo "                  into a Python receiver that reads the body in 1 MiB reads and discards it"
echo "  hash ceiling  <size> / rate of: openssl speed -mr -seconds 3 -bytes 16384 -evp sha256"
echo "senders of the receives:"
echo "  curl -T       curl -s -X POST -H 'Content-Type:' -T <file> http://127.0.0.1:<port><upload target>"
echo "  socat         (request head; cat <file>) | socat -t 60 -b 1048576 - TCP:127.0.0.1:<port>,shut-none"
SHA_RATE_BEFORE=$(sha256_rate)
echo "single-core SHA-256 (openssl speed, 16 KiB blocks): $(awk -v r="$SHA_RATE_BEFORE" 'BEGIN {printf "%.0f MiB/s", r / 1048576}')"
for size_mib in ${SIZES:-256 1024}; do
  file="$WORK/source-$size_mib.bin"
  head -c "$((size_mib * 1048576))" /dev/urandom > "$file"
  sha256sum "$file" | cut -d' ' -f1 > "$file.sha256"
  bytes=$((size_mib * 1048576))
  hash_ms=$(awk -v b="$bytes" -v r="$SHA_RATE_BEFORE" 'BEGIN {printf "%d", b / r * 1000}')
  declare -A times=()
  peak_kb=0
  kinds=(raw sink curl-on curl-off socat-on socat-off)
  if ((size_mib < 1024)); then kinds+=(curl-data-on); fi
  if [[ -n "$BASELINE_HARNESS" ]]; then kinds+=(base-on base-off); fi
  echo
  echo "== $size_mib MiB (hash ceiling: $hash_ms ms at one core's SHA-256 rate)"
  for ((round = 1; round <= ROUNDS; round++)); do
    declare -A this=() this_cpu=() this_threads=()
    # A different kind goes first in every round.
    count=${#kinds[@]}
    for ((k = 0; k < count; k++)); do
      kind=${kinds[$(((k + round - 1) % count))]}
      cpu="" threads=""
      case "$kind" in
        raw) ms=$(raw_copy "$file") || exit 1 ;;
        sink) ms=$(curl_to_sink "$file") || exit 1 ;;
        *)
          sender="${kind%-*}"
          harness="$HARNESS"
          if [[ "$sender" == base ]]; then sender=curl harness="$BASELINE_HARNESS"; fi
          verify=$([[ "$kind" == *-on ]] && echo true || echo false)
          line=$(receive "$sender" "$verify" "$file" "$harness") || exit 1
          read -r ms kb cpu threads <<< "$line"
          ((kb > peak_kb)) && peak_kb=$kb || true
          ;;
      esac
      [[ -n "$ms" ]] || exit 1
      times[$kind]+="$ms "
      this[$kind]="$ms"
      this_cpu[$kind]="$cpu"
      this_threads[$kind]="${threads:-}"
    done
    for kind in "${kinds[@]}"; do
      ms=${this[$kind]}
      if [[ -n "${this_cpu[$kind]}" ]]; then
        printf '  round %d  %-34s %6s ms  %s  %s x raw  receiver CPU %s ms (%s x wall; %s)\n' "$round" \
          "$(label_of "$kind")" "$ms" "$(rate "$bytes" "$ms")" "$(ratio "${this[raw]}" "$ms")" \
          "${this_cpu[$kind]}" "$(ratio "${this_cpu[$kind]}" "$ms")" "${this_threads[$kind]}"
      else
        printf '  round %d  %-34s %6s ms  %s\n' "$round" "$(label_of "$kind")" "$ms" "$(rate "$bytes" "$ms")"
      fi
    done
    printf '  round %d  checks on vs. hash ceiling: %s x (curl), %s x (socat); vs. raw copy: %s x (curl), %s x (socat)\n' \
      "$round" "$(ratio "$hash_ms" "${this[curl-on]}")" "$(ratio "$hash_ms" "${this[socat-on]}")" \
      "$(ratio "${this[raw]}" "${this[curl-on]}")" "$(ratio "${this[raw]}" "${this[socat-on]}")"
    # The goal's figures in one line per harness: the checked receive beside
    # the unchecked one, the raw copy and the hash ceiling (>= 0.95 is the goal).
    printf '  round %d  SUMMARY curl: checked %s ms, unchecked %s ms, raw copy %s ms, ceiling %s ms; ceiling / checked %s; load %s\n' \
      "$round" "${this[curl-on]}" "${this[curl-off]}" "${this[raw]}" "$hash_ms" \
      "$(ratio "$hash_ms" "${this[curl-on]}")" "$(cut -d' ' -f1 /proc/loadavg)"
    if [[ -n "$BASELINE_HARNESS" ]]; then
      printf '  round %d  SUMMARY BASELINE curl: checked %s ms, unchecked %s ms; ceiling / checked %s; checked time after / before %s\n' \
        "$round" "${this[base-on]}" "${this[base-off]}" "$(ratio "$hash_ms" "${this[base-on]}")" \
        "$(ratio "${this[curl-on]}" "${this[base-on]}")"
    fi
    unset this this_cpu this_threads
  done
  declare -A med=()
  for kind in "${kinds[@]}"; do med[$kind]=$(tr ' ' '\n' <<< "${times[$kind]}" | grep . | median); done

  echo "  -- medians"
  printf '  %-34s %6s ms  %s\n' "raw TCP copy to disk (socat)" "${med[raw]}" "$(rate $bytes ${med[raw]})"
  printf '  %-34s %6s ms  %s\n' "curl -> discarding sink" "${med[sink]}" "$(rate $bytes ${med[sink]})"
  for kind in curl-on curl-off socat-on socat-off curl-data-on base-on base-off; do
    [[ -n "${med[$kind]:-}" ]] || continue
    printf '  %-34s %6s ms  %s  %s x raw copy\n' "$(label_of "$kind")" "${med[$kind]}" \
      "$(rate $bytes ${med[$kind]})" "$(ratio ${med[raw]} ${med[$kind]})"
  done
  printf '  %-34s %s x (curl), %s x (socat)\n' "checks on / checks off time" \
    "$(ratio ${med[curl-on]} ${med[curl-off]})" "$(ratio ${med[socat-on]} ${med[socat-off]})"
  printf '  %-34s %s x (curl), %s x (socat)\n' "hash ceiling / checks-on time" \
    "$(ratio $hash_ms ${med[curl-on]})" "$(ratio $hash_ms ${med[socat-on]})"
  printf '  %-34s %s MiB\n' "receiver peak RSS (VmHWM)" "$(awk -v k=$peak_kb 'BEGIN {printf "%.1f", k / 1024}')"
  rm -f "$file" "$file.sha256"
  unset times med
done
SHA_RATE_AFTER=$(sha256_rate)
echo
echo "single-core SHA-256 after the runs: $(awk -v r="$SHA_RATE_AFTER" 'BEGIN {printf "%.0f MiB/s", r / 1048576}');" \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"
