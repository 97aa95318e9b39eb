#!/usr/bin/env bash
# Crowded LAN: many devices on one simulated LAN find each other. Every device
# is a process of its own (bench/capi_crowd_member, through the C interface
# alone, as the application starts its services: server over plain HTTP,
# discovery with a 600 ms request time-out, answering on, one announcement and
# a staged scan) in a network namespace of its own, joined by a veth pair to
# one bridge that lives in a further namespace. Nothing touches a real
# interface: the script makes every namespace, link and bridge it uses and
# removes them at the end.
#
#   bench/crowded_lan.sh [build-dir] [case...]
#
# A case is a device count, with ":dual" for dual-stack devices (IPv4 and
# IPv6; the others run IPv4 only, IPv6 switched off in their namespaces).
# Default cases: 10 50 100:dual. build-dir defaults to build-bench (a
# Release build with ZELVO_BUILD_BENCH=ON; capi_crowd_member must be built).
# Settings through the environment:
#   SPREAD_MS   starts spread evenly at random over this many ms (1000)
#   DEADLINE_S  how long each device watches its list (20)
#   RUNS        runs per case (1)
#   TAP         1: every device also logs the announcements that reach its
#               namespace through a socket of its own, and the run matches
#               every datagram sent against its receivers (diagnostics; it
#               costs some processor time)
#
# Per run it prints the time until each device listed all the others
# (p50, p95, max over the devices, and how many did so within the deadline),
# the time `zelvo_start_discovery` took (p50, p95, max), the datagrams the
# namespaces' UDP layer dropped at full receive buffers (Udp RcvbufErrors of
# /proc/net/snmp, summed), the devices' CPU time and the machine's load.
# The baseline is the protocol's own floor: the first datagram of an
# announcement burst leaves 100 ms after a device's start. Each run ends with
# one line starting "SUMMARY" (devices, how many listed all the others, p50
# and p95 of the time to do so, the start time of discovery, announcements
# sent of those expected, register calls received and failed, processor time
# per device from its start to the end, without making its identity, and the
# load). Needs root.
#
# Where datagrams go: the UDP counters of /proc/net/snmp count a datagram
# when a program reads it, not when it arrives, so datagrams waiting in a
# socket's receive buffer at the end are in none of them. The script prints
# the bytes still unread in the devices' multicast sockets at the end, the
# loss counters of every namespace and the drops of every link.
#
# A bridge floods every multicast frame to all its ports at once, and each
# copy enters the receiving namespace through the sending processor's input
# backlog (net.core.netdev_max_backlog, 1000 by default), which a hundred
# devices announcing together overflow: a loss real LANs, where every device
# has a network card of its own, do not have. For the run the backlog is
# raised to BACKLOG (default 100000) and set back afterwards; the frames
# dropped there all the same are counted (/proc/net/softnet_stat) and printed.
#
# The kernel's neighbour tables (ARP, and NDP for IPv6) are shared by every
# namespace, with one limit for all (gc_thresh3, 1024 entries by default).
# Each device holds an entry for every other device it talks to, and a subnet
# scan adds one for each address it tries, so a simulated LAN of 50 devices
# fills the shared table; a full table drops outgoing packets (announcements
# and connection attempts alike) for lack of an entry, which no real LAN,
# where every device has a table of its own, does. For the run the limits are
# raised to NEIGH_MAX (default 131072) and set back afterwards; the entries
# refused all the same are counted (table_fulls of /proc/net/stat/arp_cache
# and ndisc_cache) and printed.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build-bench}"
shift || true
CASES=("$@")
((${#CASES[@]})) || CASES=(10 50 100:dual)
SPREAD_MS="${SPREAD_MS:-1000}"
DEADLINE_S="${DEADLINE_S:-20}"
RUNS="${RUNS:-1}"
TAP="${TAP:-0}"
MEMBER="$BUILD/bench/capi_crowd_member"

[[ $(id -u) == 0 ]] || { echo "needs root (network namespaces)" >&2; exit 1; }
[[ -x "$MEMBER" ]] || { echo "build $MEMBER first (ZELVO_BUILD_BENCH=ON)" >&2; exit 1; }

PREFIX="zcrowd$$"
WORK="$(mktemp -d "${TMPDIR:-/var/tmp}/zelvo-crowd.XXXXXX")"
NAMESPACES=()
PIDS=()

teardown() {
  local pid ns
  for pid in "${PIDS[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2> /dev/null || true; done
  PIDS=()
  for ns in "${NAMESPACES[@]}"; do ip netns del "$ns" 2> /dev/null || true; done
  NAMESPACES=()
}
OLD_BACKLOG=$(sysctl -n net.core.netdev_max_backlog)
NEIGH_KEYS=(net.ipv4.neigh.default.gc_thresh1 net.ipv4.neigh.default.gc_thresh2
  net.ipv4.neigh.default.gc_thresh3 net.ipv6.neigh.default.gc_thresh1
  net.ipv6.neigh.default.gc_thresh2 net.ipv6.neigh.default.gc_thresh3)
OLD_NEIGH=()
for key in "${NEIGH_KEYS[@]}"; do OLD_NEIGH+=("$(sysctl -n "$key")"); done
cleanup() {
  teardown
  sysctl -qw net.core.netdev_max_backlog="$OLD_BACKLOG" || true
  local i
  for i in "${!NEIGH_KEYS[@]}"; do sysctl -qw "${NEIGH_KEYS[$i]}=${OLD_NEIGH[$i]}" || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

# The bridge namespace and one namespace per device, device i at 10.77.0.i/24.
make_lan() {
  local count="$1" dual="$2" bridge="${PREFIX}br" i ns
  ip netns add "$bridge"
  NAMESPACES+=("$bridge")
  ip -n "$bridge" link set lo up
  ip -n "$bridge" link add br0 type bridge mcast_snooping 0
  ip -n "$bridge" link set br0 up
  for ((i = 1; i <= count; i++)); do
    ns="${PREFIX}m$i"
    ip netns add "$ns"
    NAMESPACES+=("$ns")
    if [[ "$dual" == 1 ]]; then
      # Link-local addresses usable at once, without duplicate detection.
      ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0
    else
      ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
    fi
    ip -n "$bridge" link add "v$i" type veth peer name eth0 netns "$ns"
    ip -n "$bridge" link set "v$i" master br0 up
    ip -n "$ns" link set lo up
    ip -n "$ns" addr add "10.77.0.$i/24" dev eth0
    ip -n "$ns" link set eth0 up
  done
}

epoch_ms() { date +%s%3N; }

# Neighbour entries refused because the shared table was full, both families.
neigh_table_fulls() {
  local sum=0 file line
  for file in /proc/net/stat/arp_cache /proc/net/stat/ndisc_cache; do
    [[ -r "$file" ]] || continue
    # One line per processor after the header; table_fulls is the last column.
    while read -r line; do sum=$((sum + 16#${line##* })); done < <(tail -n +2 "$file")
  done
  echo "$sum"
}

# Frames dropped at full input backlogs, all processors.
backlog_drops() {
  local sum=0 processed dropped rest
  while read -r processed dropped rest; do sum=$((sum + 16#$dropped)); done < /proc/net/softnet_stat
  echo "$sum"
}

run_case() {
  local count="$1" dual="$2" run="$3" i base end offset out="$WORK/run"
  rm -rf "$out" && mkdir -p "$out"
  make_lan "$count" "$dual"
  local drops_before fulls_before
  drops_before=$(backlog_drops)
  fulls_before=$(neigh_table_fulls)
  for ((i = 1; i <= count; i++)); do
    offset=$(((RANDOM * 32768 + RANDOM) % (SPREAD_MS > 0 ? SPREAD_MS : 1)))
    local tap=()
    [[ "$TAP" == 1 ]] && tap=(--tap "$out/$i.tap")
    ip netns exec "${PREFIX}m$i" "$MEMBER" --alias "m$i" --ipv4 "10.77.0.$i" \
      --expect $((count - 1)) --ready "$out/$i.ready" --go "$out/go" --offset-ms "$offset" \
      --timeout-ms 600 "${tap[@]}" > "$out/$i.json" 2> "$out/$i.err" &
    PIDS+=($!)
  done
  # Every device makes its identity first (RSA key generation, seconds on a
  # busy machine); the starts are spread only once all are ready.
  local ready_limit=$((SECONDS + 120))
  while (($(find "$out" -name '*.ready' | wc -l) < count)) && ((SECONDS < ready_limit)); do sleep 0.1; done
  base=$(($(epoch_ms) + 500))
  end=$((base + SPREAD_MS + DEADLINE_S * 1000 + 1000))
  echo "$base $end" > "$out/go.tmp" && mv "$out/go.tmp" "$out/go"
  # Every device ends by itself at `end`; a device still running well after
  # that is stopped and counted as silent. The script sleeps through the run
  # instead of polling, so that it takes no processor time from the devices.
  local limit=$((end + 30000)) pid rest
  rest=$((end - $(epoch_ms)))
  ((rest > 0)) && sleep "$((rest / 1000)).$(printf '%03d' $((rest % 1000)))"
  for pid in "${PIDS[@]}"; do
    while kill -0 "$pid" 2> /dev/null && (($(epoch_ms) < limit)); do sleep 0.2; done
    kill "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
  done
  PIDS=()
  local load
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  # Where datagrams can be lost on the way, per namespace: the IP, UDP and
  # IGMP/MLD counters and the drops of every link (the devices' eth0 and
  # the bridge's ports and the bridge itself).
  for ((i = 1; i <= count; i++)); do
    ip netns exec "${PREFIX}m$i" cat /proc/net/snmp /proc/net/snmp6 > "$out/$i.snmp" 2> /dev/null || true
    ip -n "${PREFIX}m$i" -s -j link show dev eth0 > "$out/$i.link" 2> /dev/null || true
  done
  ip -n "${PREFIX}br" -s -j link show > "$out/bridge.link" 2> /dev/null || true
  echo "  (frames dropped at full input backlogs during the run: $(($(backlog_drops) - drops_before));" \
    "neighbour entries refused at a full table: $(($(neigh_table_fulls) - fulls_before)))"
  python3 - "$out" "$count" "$dual" "$run" "$DEADLINE_S" "$load" "$SPREAD_MS" << 'EOF'
import json, os, sys
out, count, dual, run, deadline, load = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1", sys.argv[4], float(sys.argv[5]), sys.argv[6]
spread = int(sys.argv[7])
rows = []
for i in range(1, count + 1):
    try:
        with open(os.path.join(out, f"{i}.json")) as f:
            rows.append(json.loads(f.read().strip().splitlines()[-1]))
    except Exception:
        pass
def pct(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, max(0, int(round(p / 100 * len(values) + 0.5)) - 1))]
listed = [r["allListedMs"] for r in rows if r["allListedMs"] is not None]
within = sum(1 for v in listed if v <= deadline * 1000)
never = [r for r in rows if r["allListedMs"] is None]
# A device that never listed everyone counts as the deadline for the
# percentiles: its time is at least that.
times = listed + [deadline * 1000] * (count - len(listed))
starts = [r["discoveryStartMs"] for r in rows]
drops = sum(max(0, r["udpRcvbufErrors"]) for r in rows)
inerr = sum(max(0, r["udpInErrors"]) for r in rows)
dgrams = sum(max(0, r["udpInDatagrams"]) for r in rows)
cpu = [r["cpuMs"] for r in rows]
late = [r.get("lateMs", 0) for r in rows]
failed = sum(1 for r in rows if r.get("multicastFailed", 0))
unreachable = sum(r.get("unreachableEvents", 0) for r in rows)
sent = sum(max(0, r.get("udpOutDatagrams", 0)) for r in rows)
kind = "dual-stack" if dual else "IPv4 only"
print(f"== {count} devices, {kind}, run {run}: {len(rows)} reported, load after {load}")
print(f"  all others listed  p50 {pct(times, 50):7.0f} ms  p95 {pct(times, 95):7.0f} ms  max {max(times) if times else float('nan'):7.0f} ms"
      f"   {within}/{count} within {deadline:.0f} s")
if never:
    worst = sorted(never, key=lambda r: r["listed"])[:3]
    print("  never listed all: " + ", ".join(f'{r["alias"]} ({r["listed"]}/{r["expected"]})' for r in worst)
          + (" ..." if len(never) > 3 else ""))
print(f"  zelvo_start_discovery  p50 {pct(starts, 50):6.1f} ms  p95 {pct(starts, 95):6.1f} ms  max {max(starts) if starts else float('nan'):6.1f} ms")
print(f"  UDP datagrams received {dgrams}, dropped at full receive buffers (RcvbufErrors) {drops}, InErrors {inerr}")
print(f"  UDP datagrams sent {sent}; starts later than appointed (key generation on a busy machine): max {max(late) if late else 0} ms")
print(f"  devices whose multicast failed: {failed}; unreachable events: {unreachable}")
def per_device(key):
    values = [max(0, r.get(key, 0)) for r in rows]
    if not values:
        return "n/a"
    return f"sum {sum(values)}, min {min(values)}, max {max(values)}"
sent6 = [r.get("udp6OutDatagrams", -1) for r in rows]
print(f"  announcement datagrams sent per device (IPv4 UDP out): {per_device('udpOutDatagrams')}"
      f"; expected {6 * count} (two bursts of three)")
if dual:
    print(f"  IPv6 datagrams sent: {per_device('udp6OutDatagrams')}; received {per_device('udp6InDatagrams')};"
          f" dropped at full buffers {per_device('udp6RcvbufErrors')}")
print(f"  announcement datagrams the kernel dropped on the way out (Udp SndbufErrors): {per_device('udpSndbufErrors')}")
print(f"  register calls received (server register events): {per_device('registersReceived')}")
print(f"  TCP connections opened (register calls, dial-backs, probes): {per_device('tcpActiveOpens')};"
      f" failed attempts {per_device('tcpAttemptFails')}; accepted {per_device('tcpPassiveOpens')};"
      f" resets {per_device('tcpEstabResets')}")
reasons = {}
for r in rows:
    for k, v in r.get("failureReasons", {}).items():
        reasons[k] = reasons.get(k, 0) + v
for k, v in sorted(reasons.items(), key=lambda kv: -kv[1])[:5]:
    print(f"    unreachable: {v} x {k[:120]}")
curve = [r.get("listedAtMs", []) for r in rows]
if curve and all(curve):
    secs = min(len(c) for c in curve)
    marks = [s for s in (1, 2, 3, 5, 10, 20) if s <= secs]
    print("  devices listed, mean over members, after " +
          ", ".join(f"{s} s: {sum(c[s - 1] for c in curve) / len(curve):.1f}" for s in marks))
print(f"  device CPU  mean {sum(cpu) / max(1, len(cpu)):7.0f} ms  max {max(cpu) if cpu else 0:7.0f} ms  (whole run)")
print(f"  floor: first announcement datagram 100 ms after a device's start")
run_cpu = [r["cpuMs"] for r in rows]
ident_cpu = [r.get("identityCpuMs", 0) for r in rows]
listed_cpu = [r.get("cpuToListedMs", -1) for r in rows if r.get("cpuToListedMs", -1) >= 0]
print(f"  device CPU until it listed all: mean {sum(listed_cpu) / max(1, len(listed_cpu)):6.0f} ms;"
      f" making the identity before the run: mean {sum(ident_cpu) / max(1, len(ident_cpu)):6.0f} ms")

# Counters of every namespace, summed: where datagrams can be lost.
totals = {}
for i in range(1, count + 1):
    try:
        lines = open(os.path.join(out, f"{i}.snmp")).read().splitlines()
    except OSError:
        continue
    k = 0
    while k < len(lines):
        parts = lines[k].split()
        if parts and parts[0].endswith(":") and k + 1 < len(lines):
            values = lines[k + 1].split()
            for name, value in zip(parts[1:], values[1:]):
                try:
                    totals[parts[0][:-1] + name] = totals.get(parts[0][:-1] + name, 0) + int(value)
                except ValueError:
                    pass
            k += 2
            continue
        if len(parts) == 2:
            try:
                totals[parts[0]] = totals.get(parts[0], 0) + int(parts[1])
            except ValueError:
                pass
        k += 1
import re
losses = {k: v for k, v in totals.items()
          if v and re.search(r"Discard|Error|NoRoute|Drop|NoPort|Truncated|Csum|Fail|Overflow|Unreach|InType3", k)}
print("  counters of all namespaces, summed (losses): " +
      (", ".join(f"{k} {v}" for k, v in sorted(losses.items())) or "none"))
def link_drops(path, pick):
    sums = {}
    try:
        links = json.load(open(path))
    except Exception:
        return sums
    for link in links:
        if not pick(link):
            continue
        stats = link.get("stats64", link.get("stats", {}))
        for way in ("rx", "tx"):
            for key in ("dropped", "errors", "missed", "over_errors", "fifo_errors", "carrier_errors"):
                v = stats.get(way, {}).get(key, 0)
                if v:
                    sums[f"{way}_{key}"] = sums.get(f"{way}_{key}", 0) + v
    return sums
eth = {}
for i in range(1, count + 1):
    for k, v in link_drops(os.path.join(out, f"{i}.link"), lambda l: True).items():
        eth[k] = eth.get(k, 0) + v
ports = link_drops(os.path.join(out, "bridge.link"), lambda l: l.get("ifname") != "br0")
bridge = link_drops(os.path.join(out, "bridge.link"), lambda l: l.get("ifname") == "br0")
fmt = lambda d: ", ".join(f"{k} {v}" for k, v in sorted(d.items())) or "none"
print(f"  link drops: devices' eth0 {fmt(eth)}; bridge ports {fmt(ports)}; bridge {fmt(bridge)}")

# With TAP=1: every member logged the datagrams of its own tap socket.
taps = {}
for i, r in enumerate(rows):
    path = os.path.join(out, f"{r['alias'][1:]}.tap")
    if not os.path.exists(path):
        continue
    log = []
    for line in open(path):
        t, fam, alias = line.split(" ", 2)
        log.append((int(t), fam, alias.strip()))
    taps[r["alias"]] = (r.get("tapOpenEpochMs", 0) * 1000, log)
if taps:
    sent = {}  # (alias, fam) -> own datagrams seen through loopback, in order
    got = {}   # (receiver, sender, fam) -> arrival times
    for alias, (opened, log) in taps.items():
        for t, fam, who in log:
            if who == alias:
                sent.setdefault((alias, fam), []).append(t)
            else:
                got.setdefault((alias, who, fam), []).append(t)
    stats = {}
    delays = []
    for (sender, fam), sends in sent.items():
        for receiver, (opened, _) in taps.items():
            if receiver == sender:
                continue
            listening = [t for t in sends if t > opened]
            arrived = got.get((receiver, sender, fam), [])
            st = stats.setdefault(fam, [0, 0, 0, 0])
            st[0] += len(sends) - len(listening)
            st[1] += len(listening)
            st[2] += min(len(arrived), len(listening))
            st[3] += max(0, len(arrived) - len(listening))
            for a, b in zip(reversed(arrived), reversed(listening)):
                delays.append((a - b) / 1000)
    own = {fam: sum(len(v) for (a, f), v in sent.items() if f == fam) for fam in ("4", "6")}
    for fam, (before, due, arrived, extra) in sorted(stats.items()):
        print(f"  tap IPv{fam}: own datagrams looped back {own[fam]}; to others: sent before the receiver listened {before},"
              f" after {due}, of which arrived {arrived} ({100 * arrived / max(1, due):.1f} %), extra {extra}")
    if delays:
        delays.sort()
        print(f"  tap: datagram travel time p50 {pct(delays, 50):.1f} ms, p95 {pct(delays, 95):.1f} ms, max {delays[-1]:.1f} ms")

print(f"  multicast sockets of the engines at the end: unread {per_device('multicastQueuedBytes')} bytes;"
      f" dropped {per_device('multicastSocketDrops')}")
if taps:
    print(f"  tap sockets at the end: unread {per_device('tapQueuedBytes')} bytes; dropped {per_device('tapDrops')}")

# One line per run for the record.
expected_ann = 6 * count * (2 if dual else 1)
sent_ann = sum(max(0, r.get("udpOutDatagrams", 0)) for r in rows) + (
    sum(max(0, r.get("udp6OutDatagrams", 0)) for r in rows) if dual else 0)
regs = sum(max(0, r.get("registersReceived", 0)) for r in rows)
start_lat = [max(0, r.get("lateMs", 0)) + r["discoveryStartMs"] for r in rows]
print(f"SUMMARY devices {count} {'dual' if dual else 'v4'} run {run}: listed all {within}/{count};"
      f" to list all p50 {pct(times, 50):.0f} ms p95 {pct(times, 95):.0f} ms;"
      f" discovery start p95 {pct(starts, 95):.1f} ms max {max(starts) if starts else 0:.1f} ms;"
      f" announcements sent {sent_ann}/{expected_ann}; register calls received {regs}, failed {unreachable};"
      f" CPU per device {sum(run_cpu) / max(1, len(run_cpu)):.0f} ms (max {max(run_cpu) if run_cpu else 0:.0f});"
      f" load {load}")
EOF
  for f in "$out"/*.err; do
    [[ -s "$f" ]] && { echo "  stderr of $(basename "$f" .err):"; head -3 "$f" | sed 's/^/    /'; }
  done
  teardown
}

BACKLOG="${BACKLOG:-100000}"
if ((OLD_BACKLOG < BACKLOG)); then sysctl -qw net.core.netdev_max_backlog="$BACKLOG"; fi
NEIGH_MAX="${NEIGH_MAX:-131072}"
for i in "${!NEIGH_KEYS[@]}"; do
  # gc_thresh1 stays: below it entries are never collected at all.
  [[ "${NEIGH_KEYS[$i]}" == *gc_thresh1 ]] && continue
  if ((OLD_NEIGH[i] < NEIGH_MAX)); then sysctl -qw "${NEIGH_KEYS[$i]}=$NEIGH_MAX"; fi
done
echo "Crowded LAN: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), spread ${SPREAD_MS} ms," \
  "deadline ${DEADLINE_S} s, HTTP, request time-out 600 ms"
echo "member: $MEMBER; input backlog $(sysctl -n net.core.netdev_max_backlog) (was $OLD_BACKLOG);" \
  "neighbour table limit $(sysctl -n net.ipv4.neigh.default.gc_thresh3) (was ${OLD_NEIGH[2]})"
for entry in "${CASES[@]}"; do
  count="${entry%%:*}"
  dual=0
  [[ "$entry" == *:dual ]] && dual=1
  for ((run = 1; run <= RUNS; run++)); do
    run_case "$count" "$dual" "$run"
  done
done
