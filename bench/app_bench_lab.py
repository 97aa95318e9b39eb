"""The laboratory of the application benchmarks (app_window_bench.py).

A private LAN of network namespaces on one bridge, a private X server
(software rendering), a private session bus with the accessibility bus behind
it, a private home with the application's settings written beforehand, and
the real `zelvo` executable started in it with its window shown. Everything
is made here and removed again on every way out (normal end, error, Ctrl+C,
SIGTERM). Needs root (network namespaces).

Addresses: the LAN is 10.79.0.0/16. The application's namespace ("app") has
10.79.0.1, the peer's ("peer") 10.79.0.2, and a crowd namespace ("crowd")
as many addresses from 10.79.1.1 on as it is given. Nothing leaves the
namespaces.
"""

import atexit
import ctypes
import hashlib
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "tests", "support")
sys.path.insert(0, os.path.abspath(SUPPORT))

CLONE_NEWNET = 0x40000000
APP_IP = "10.79.0.1"
PEER_IP = "10.79.0.2"
APP_PORT = 53317
CLK_TCK = os.sysconf("SC_CLK_TCK")


def run(*args, check=True, **kw):
    return subprocess.run(list(args), check=check, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **kw)


def epoch_ms():
    return int(time.time() * 1000)


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


# ---- a process's figures, from /proc -------------------------------------------------


def cpu_seconds(pid):
    """User and system time of the process, all threads, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def memory_kib(pid):
    """(resident now, peak resident) in KiB."""
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                out[key] = int(value.split()[0])
    return out.get("VmRSS", 0), out.get("VmHWM", 0)


# ---- the settings file the application reads -------------------------------------------


def _cbor_head(major, value):
    if value < 24:
        return bytes([major << 5 | value])
    if value < 0x100:
        return bytes([major << 5 | 24, value])
    if value < 0x10000:
        return bytes([major << 5 | 25]) + struct.pack(">H", value)
    if value < 0x100000000:
        return bytes([major << 5 | 26]) + struct.pack(">I", value)
    return bytes([major << 5 | 27]) + struct.pack(">Q", value)


def cbor(value):
    """The CBOR form of texts, integers, flags and maps of them: all the
    application's settings file holds (one map from key to value)."""
    if isinstance(value, bool):
        return bytes([0xF5 if value else 0xF4])
    if isinstance(value, int):
        return _cbor_head(0, value) if value >= 0 else _cbor_head(1, -1 - value)
    if isinstance(value, str):
        data = value.encode()
        return _cbor_head(3, len(data)) + data
    if isinstance(value, dict):
        return _cbor_head(5, len(value)) + b"".join(cbor(k) + cbor(v) for k, v in value.items())
    raise TypeError(type(value))


def read_cbor(data):
    """The value of a CBOR document of texts, byte strings, integers, flags,
    arrays and maps (what the settings file holds)."""

    def item(at):
        head = data[at]
        major, info = head >> 5, head & 0x1F
        at += 1
        if major == 7:
            if info in (20, 21):
                return info == 21, at
            if info in (22, 23):
                return None, at
            raise ValueError(f"unsupported CBOR simple value {info}")
        if info < 24:
            value = info
        elif info <= 27:
            width = 1 << (info - 24)
            value = int.from_bytes(data[at:at + width], "big")
            at += width
        else:
            raise ValueError(f"unsupported CBOR length {info}")
        if major == 0:
            return value, at
        if major == 1:
            return -1 - value, at
        if major in (2, 3):
            chunk = data[at:at + value]
            return (chunk.decode() if major == 3 else bytes(chunk)), at + value
        if major == 4:
            out = []
            for _ in range(value):
                element, at = item(at)
                out.append(element)
            return out, at
        if major == 5:
            out = {}
            for _ in range(value):
                key, at = item(at)
                out[key], at = item(at)
            return out, at
        raise ValueError(f"unsupported CBOR major type {major}")

    value, _ = item(0)
    return value


# ---- files -----------------------------------------------------------------------------


def make_files(folder, count, size, prefix="file"):
    """`count` files of `size` random bytes; their names and SHA-256 sums."""
    os.makedirs(folder, exist_ok=True)
    sums = {}
    for i in range(count):
        name = f"{prefix}-{i:05d}.bin"
        data = os.urandom(size)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        sums[name] = hashlib.sha256(data).hexdigest()
    return sums


def stored_matching(folder, sums):
    """How many of the files named in `sums` are in `folder` with that content."""
    count = 0
    for name, digest in sums.items():
        try:
            with open(os.path.join(folder, name), "rb") as f:
                if hashlib.sha256(f.read()).hexdigest() == digest:
                    count += 1
        except OSError:
            pass
    return count


def count_files(folder):
    try:
        return sum(1 for e in os.scandir(folder) if e.is_file())
    except OSError:
        return 0


def empty_folder(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder, exist_ok=True)


# ---- the laboratory ----------------------------------------------------------------------


class Lab:
    TOOLS = ("zelvo", "peer_tool", "harness")

    def __init__(self, build, crowd_addresses=0, memory_ceiling_mib=6144, tools=TOOLS):
        """`tools` names the programs of the build the caller needs."""
        self.memory_ceiling_mib = memory_ceiling_mib
        if os.geteuid() != 0:
            sys.exit("needs root (network namespaces)")
        self.build = os.path.abspath(build)
        self.zelvo = os.path.join(self.build, "app", "zelvo")
        self.peer_tool = os.path.join(self.build, "bench", "capi_lan_peer")
        self.harness = os.path.join(self.build, "tools", "server_harness")
        for path in (getattr(self, tool) for tool in tools):
            if not os.access(path, os.X_OK):
                sys.exit(f"missing {path}: build {self.build} as a release build with "
                         "-DZELVO_BUILD_BENCH=ON (see app_window_bench.py)")
        self.work = tempfile.mkdtemp(prefix="zelvo-appbench.")
        os.chmod(self.work, 0o755)
        self.prefix = f"zab{os.getpid()}"
        self.namespaces = []
        self.processes = []
        self.sysctls = {}
        self.env = {}
        self._root_netns = os.open("/proc/self/ns/net", os.O_RDONLY)
        self._closed = False
        atexit.register(self.close)
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, self._on_signal)
        self._make_lan(crowd_addresses)
        self._enter("app")
        self._start_desktop()

    def _on_signal(self, number, _frame):
        self.close()
        sys.exit(128 + number)

    def ns(self, role):
        return f"{self.prefix}{role}"

    def _sysctl(self, key, value):
        if key not in self.sysctls:
            self.sysctls[key] = run("sysctl", "-n", key).stdout.strip()
        run("sysctl", "-qw", f"{key}={value}")

    def _make_lan(self, crowd_addresses):
        bridge = self.ns("br")
        run("ip", "netns", "add", bridge)
        self.namespaces.append(bridge)
        run("ip", "-n", bridge, "link", "set", "lo", "up")
        run("ip", "-n", bridge, "link", "add", "br0", "type", "bridge", "mcast_snooping", "0")
        run("ip", "-n", bridge, "link", "set", "br0", "up")
        roles = [("app", [APP_IP]), ("peer", [PEER_IP])]
        if crowd_addresses:
            roles.append(("crowd", [f"10.79.{1 + i // 250}.{1 + i % 250}" for i in range(crowd_addresses)]))
            # The kernel's neighbour tables have one limit for every namespace;
            # thousands of devices on one simulated LAN need more room than one
            # real device would.
            for family in ("ipv4", "ipv6"):
                for n, value in ((1, 65536), (2, 131072), (3, 262144)):
                    self._sysctl(f"net.{family}.neigh.default.gc_thresh{n}", value)
        for index, (role, addresses) in enumerate(roles):
            name = self.ns(role)
            run("ip", "netns", "add", name)
            self.namespaces.append(name)
            # Each file goes over a connection of its own, and the rounds of a
            # run send tens of thousands of files to one peer within minutes:
            # the closed connections' ports wait out TIME_WAIT, and connect()
            # searches ever longer for a free one, slowing whichever sender
            # comes later in the run. Reusing those ports (safe with TCP
            # timestamps) keeps the last round as fast as the first.
            run("ip", "netns", "exec", name, "sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1",
                "net.ipv6.conf.default.disable_ipv6=1", "net.ipv4.tcp_tw_reuse=1")
            run("ip", "-n", bridge, "link", "add", f"v{index}", "type", "veth", "peer", "name", "eth0",
                "netns", name)
            run("ip", "-n", bridge, "link", "set", f"v{index}", "master", "br0", "up")
            run("ip", "-n", name, "link", "set", "lo", "up")
            if len(addresses) > 50:
                batch = "".join(f"addr add {a}/16 dev eth0\n" for a in addresses)
                subprocess.run(["ip", "-n", name, "-batch", "-"], input=batch, text=True, check=True)
            else:
                for address in addresses:
                    run("ip", "-n", name, "addr", "add", f"{address}/16", "dev", "eth0")
            run("ip", "-n", name, "link", "set", "eth0", "up")
            run("ip", "-n", name, "route", "add", "224.0.0.0/4", "dev", "eth0")

    def _enter(self, role):
        libc = ctypes.CDLL(None, use_errno=True)
        fd = os.open(f"/run/netns/{self.ns(role)}", os.O_RDONLY)
        try:
            if libc.setns(fd, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns")
        finally:
            os.close(fd)

    def _start_desktop(self):
        """Xvfb, a session bus, private folders; the environment the
        application and the accessibility client share."""
        runtime = os.path.join(self.work, "runtime")
        os.makedirs(runtime, mode=0o700)
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1200x24",
                                 "-nolisten", "tcp", "-noreset"], pass_fds=(write,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        self.processes.append(xvfb)
        display = b""
        while not display.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            display += chunk
        os.close(read)
        bus_path = os.path.join(runtime, "bus")
        # What the bus starts on demand (the accessibility bus among them)
        # keeps its sockets in this runtime folder, not in the home's, where
        # another run at the same time would take them over.
        bus_env = dict(os.environ, XDG_RUNTIME_DIR=runtime, DISPLAY=f":{display.decode().strip()}")
        bus = subprocess.Popen(["dbus-daemon", "--session", f"--address=unix:path={bus_path}", "--nofork",
                                "--nopidfile"], env=bus_env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        self.processes.append(bus)
        deadline = time.monotonic() + 10
        while not os.path.exists(bus_path) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.env = {
            "DISPLAY": f":{display.decode().strip()}",
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={bus_path}",
            "XDG_RUNTIME_DIR": runtime,
            "QT_QPA_PLATFORM": "xcb",
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "NO_AT_BRIDGE": "0",
        }
        os.environ.update(self.env)

    # ---- processes in the namespaces ----

    def spawn(self, role, args, **kw):
        """A process in the namespace of `role`, kept for the clean-up."""
        command = list(args) if role == "app" else ["ip", "netns", "exec", self.ns(role)] + list(args)
        process = subprocess.Popen(command, **kw)
        self.processes.append(process)
        return process

    def stop(self, process, timeout=10):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if process in self.processes:
            self.processes.remove(process)

    def close(self):
        if self._closed:
            return
        self._closed = True
        for process in reversed(self.processes):
            try:
                if process.poll() is None:
                    process.terminate()
            except Exception:
                pass
        for process in reversed(self.processes):
            try:
                process.wait(10)
            except Exception:
                process.kill()
        self.processes = []
        try:
            libc = ctypes.CDLL(None, use_errno=True)
            libc.setns(self._root_netns, CLONE_NEWNET)
        except Exception:
            pass
        for name in reversed(self.namespaces):
            subprocess.run(["ip", "netns", "del", name], stderr=subprocess.DEVNULL)
        for key, value in self.sysctls.items():
            subprocess.run(["sysctl", "-qw", f"{key}={value}"], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.work, ignore_errors=True)


class App:
    """The real executable with its window shown, in the app namespace."""

    def __init__(self, lab, name, settings, files=(), probe=True):
        self.lab = lab
        self.home = os.path.join(lab.work, f"home-{name}")
        config = os.path.join(self.home, ".config")
        os.makedirs(os.path.join(config, "zelvo"), mode=0o700, exist_ok=True)
        values = {"alias": "Bench App", "port": APP_PORT, "port_migrated_3333": True, "use_https": False,
                  "quick_save": "on", "theme": "light", "language": "en", "send_mode": "multiple"}
        values.update(settings)
        with open(os.path.join(config, "zelvo", "settings.cbor"), "wb") as f:
            f.write(cbor(values))
        os.chmod(os.path.join(config, "zelvo", "settings.cbor"), 0o600)
        self.probe_path = os.path.join(self.home, "probe.json") if probe else None
        env = dict(os.environ)
        env.update(lab.env)
        env.update({"HOME": self.home, "XDG_CONFIG_HOME": config,
                    "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
                    "XDG_CACHE_HOME": os.path.join(self.home, ".cache")})
        env.pop("ZELVO_EVENT_LOOP_PROBE", None)
        if self.probe_path:
            env["ZELVO_EVENT_LOOP_PROBE"] = self.probe_path
        # Kept for later launches into the same home (a hand-off to this one).
        self.env = env
        self.log = open(os.path.join(lab.work, f"zelvo-{name}.log"), "w")
        self.process = lab.spawn("app", [lab.zelvo] + list(files), env=env, stdout=self.log,
                                 stderr=subprocess.STDOUT, cwd=self.home)
        self.pid = self.process.pid
        self.ui = None
        self.peak_kib = 0
        self.killed_at_ceiling = False
        # A ceiling on the application's memory keeps a shared machine alive
        # when a round makes it grow without bound.
        threading.Thread(target=self._watch_memory, daemon=True).start()

    def _watch_memory(self):
        ceiling = self.lab.memory_ceiling_mib * 1024
        while self.process.poll() is None:
            try:
                rss, _ = memory_kib(self.pid)
            except OSError:
                return
            self.peak_kib = max(self.peak_kib, rss)
            if rss > ceiling:
                self.killed_at_ceiling = True
                self.process.kill()
                return
            time.sleep(0.25)

    def wait_ready(self, timeout=90):
        """Until the server answers and the window is in the accessibility tree."""
        from atspi_window import AccessibleApp

        deadline = time.monotonic() + timeout
        while True:
            if self.process.poll() is not None:
                raise RuntimeError(f"zelvo ended with {self.process.returncode}; see {self.log.name}")
            try:
                with socket.create_connection(("127.0.0.1", APP_PORT), timeout=1):
                    break
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError("the application's server never answered")
                time.sleep(0.2)
        self.ui = AccessibleApp.wait_for(pid=self.pid, timeout=max(5, deadline - time.monotonic()))
        return self

    def cpu(self):
        try:
            return cpu_seconds(self.pid)
        except OSError:
            return float("nan")

    def memory(self):
        """(resident now, peak resident) in KiB; after a kill at the ceiling,
        the peak that was seen."""
        try:
            rss, hwm = memory_kib(self.pid)
        except OSError:
            return 0, self.peak_kib
        return rss, max(hwm, self.peak_kib)

    def ceiling_text(self):
        return f" (killed above the {self.lab.memory_ceiling_mib} MiB ceiling)" if self.killed_at_ceiling else ""

    def probe(self, timeout=60):
        """The longest event-loop gap (ms) since the last call, and starts anew."""
        if not self.probe_path:
            return None
        before = os.stat(self.probe_path).st_mtime_ns if os.path.exists(self.probe_path) else 0
        try:
            os.kill(self.pid, signal.SIGUSR2)
        except OSError:
            return float("nan")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.process.poll() is None:
            if os.path.exists(self.probe_path) and os.stat(self.probe_path).st_mtime_ns != before:
                with open(self.probe_path) as f:
                    return json.load(f)["longestGapMs"]
            time.sleep(0.02)
        return float("nan")  # the loop did not turn within the time-out

    def window_id(self):
        out = run("xdotool", "search", "--sync", "--onlyvisible", "--pid", str(self.pid), check=False)
        ids = out.stdout.split()
        return ids[-1] if ids else None

    def focus_window(self, timeout=30):
        """Gives the window the keyboard focus, as a window manager does when
        a person brings it forward (the private X server has none)."""
        deadline = time.monotonic() + timeout
        while True:
            window = self.window_id()
            if window and run("xdotool", "windowfocus", "--sync", window, check=False).returncode == 0:
                return window
            if time.monotonic() > deadline:
                raise RuntimeError("the window never took the keyboard focus")
            time.sleep(0.2)

    def quit(self):
        self.lab.stop(self.process, timeout=20)
        self.log.close()


def json_lines(process):
    """The JSON objects a child prints, one a line (a generator)."""
    for line in process.stdout:
        line = line.strip()
        if line.startswith("{"):
            try:
                yield json.loads(line)
            except json.JSONDecodeError:
                pass
