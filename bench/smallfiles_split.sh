#!/usr/bin/env bash
# Where the wall time of one small file goes, side by side: runs
# capi_smallfiles_bench over plain HTTP, captures the TCP headers on the
# loopback of its network namespace for the first 15,000 packets of the run,
# and splits each file's round trip by the packets' times into
#   - connect and send: the sender's SYN to its request's first data;
#   - the receiver: the request's first data to the answer's first data;
#   - answer to close: the answer to the sender's FIN;
#   - between files: the sender's FIN to the next SYN.
# Prints the median of each over the files seen. The capture costs a little
# CPU, so the files/s of the run are a few per cent lower than without it.
# Prints figures; asserts nothing and is not part of the tests.
#
#   bench/smallfiles_split.sh [bench-binary] [files] [runs]
#
# bench-binary defaults to build-bench/bench/capi_smallfiles_bench, files to
# 4000 (enough for the capture), runs to 2. Needs tcpdump, python3, and root
# for the namespace.
set -euo pipefail
. "$(dirname "$0")/smallfiles_child.sh"

bench=${1:-build-bench/bench/capi_smallfiles_bench}
files=${2:-4000}
runs=${3:-2}
[[ -x $bench ]] || { echo "no bench binary at $bench" >&2; exit 1; }
for tool in tcpdump python3 nsenter; do
  command -v "$tool" > /dev/null || { echo "needs $tool" >&2; exit 1; }
done

work=$(mktemp -d /tmp/smallfiles-split.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "time per small file, split by packet times: $files files of 4 KiB over HTTP, one session; load: $(uptime)"
for run in $(seq "$runs"); do
  if ! start_smallfiles_run "$bench" "$files" "$work/bench.out"; then
    echo "run $run: the receiving child did not start" >&2
    continue
  fi
  # The first 15,000 packets: the offer and then about 1,400 files (the
  # offer's exchange counts as one more file and leaves the medians alone).
  timeout 60 nsenter -t "$child" -n tcpdump -i lo -s 96 -U -c 15000 -w "$work/capture.pcap" tcp \
    2> /dev/null || true
  wait "$bench_pid" || true
  rate=$(sed -n 's/^round 1: .*| HTTP \([0-9]*\) files\/s.*/\1/p' "$work/bench.out")
  tcpdump -r "$work/capture.pcap" -tt -nn 2> /dev/null | python3 -c '
import re, statistics, sys
conns, order, server = {}, [], None
pattern = re.compile(r"(\d+\.\d+) IP [\d.]+\.(\d+) > [\d.]+\.(\d+): Flags \[([^\]]+)\].*length (\d+)")
for line in sys.stdin:
    m = pattern.match(line)
    if not m:
        continue
    t, sport, dport, flags, length = float(m[1]), int(m[2]), int(m[3]), m[4], int(m[5])
    if flags == "S":
        server = dport
        conns[sport] = {"syn": t}
        order.append(sport)
        continue
    if server is None:
        continue
    to_server = dport == server
    c = conns.get(sport if to_server else dport)
    if c is None:
        continue
    if length > 0:
        c.setdefault("request" if to_server else "answer", t)
    if "F" in flags and to_server:
        c.setdefault("close", t)
parts = {"connect and send": [], "receiver": [], "answer to close": [], "between files": []}
for this, following in zip(order, order[1:]):
    c, n = conns[this], conns[following]
    if all(k in c for k in ("syn", "request", "answer", "close")):
        parts["connect and send"].append(c["request"] - c["syn"])
        parts["receiver"].append(c["answer"] - c["request"])
        parts["answer to close"].append(c["close"] - c["answer"])
        parts["between files"].append(n["syn"] - c["close"])
seen = len(parts["receiver"])
if seen == 0:
    print("no whole file in the capture")
    sys.exit()
medians = {k: statistics.median(v) * 1e6 for k, v in parts.items()}
print(f"{seen} files seen; medians: " +
      ", ".join(f"{k} {v:.0f} us" for k, v in medians.items()) +
      f"; sum {sum(medians.values()):.0f} us")
' | sed "s/^/run $run ($rate files\/s): /"
done
