#!/usr/bin/python3
"""The application as a person runs it: the real `zelvo` executable of a
release build, its window shown under Xvfb (software rendering), a private
home, session bus and accessibility bus, in network namespaces of its own,
driven through its accessibility tree like a person who uses no mouse, beside
the bare engine in the same run.

    bench/app_window_bench.py [--build DIR] [--rounds N] [--cap-s S] BENCH...

BENCH is one or more of (all when none is named):
  receive   2,000 files of 4 KiB in one session, quick save on: the
            application vs tools/server_harness --policy accept-all, the
            sender the C interface (bench/capi_lan_peer send) in another
            namespace. Per round: rate, files stored with the right content,
            the receiver's CPU per file, the GUI thread's longest event-loop gap.
  send      2,000 files of 4 KiB to a peer: the application (the files named
            on its command line, the send started by pressing the peer's card
            through the accessibility tree) vs the C interface's own send
            (capi_lan_peer send), the receiver capi_lan_peer receive. Same
            figures, CPU of the sender.
  offer     an offer of 20,000 files: the time to the answer with quick save
            on (beside the bare engine's answer, server_harness); with quick
            save off the time until its sheet shows, the time to tick a row and
            the memory growth; a selection of 10,000 entries: the time until
            the Manage sheet opens.
  devices   5,000 devices announced within 10 s from one crowd namespace that
            holds one address per device and answers every register call as
            that device (one process: bench/app_crowd.py): the application on
            its Send page vs a bare discovery instance (capi_lan_peer receive);
            memory per listed device, peak memory, the longest GUI stall, and
            whether a transfer to the application still works right after.
  scanfind  a device announcing itself (multicast, from the crowd
            namespace) while the application's scan runs on its Send page
            (the scan of its own /24, where no host answers, lasts seconds):
            the time from the announcement to the device's card on the grid
            (its button in the accessibility tree); the target is 1 s.
  identity  the first launch with no stored identity (a fresh home: the
            device key is made at launch): the time to the window's first
            frame and to the server's answer, and the GUI thread's longest
            gap from the first frame until the server answers.
  dropshare a browser download share runs (Send via Web over one selected
            file) and 50 files arrive at once (handed to the running
            application by a second launch, as "Open with" does): the GUI
            thread's longest gap until the share serves all 51, and the
            number of server restarts the drop cost (from the log).
  bigtext   a peer sends one text message of 60 MiB (more than an offer's body
            may carry: refused), one of 15 MiB and one of 1 MiB (the longest
            kept as a message; a longer one is stored as a file), each
            a session of its own, quick save on, the sender capi_lan_peer send
            --as-text: per round and size the time until the transfer's sheet
            shows it ended, where the text went (message or file), and the GUI
            thread's longest event-loop gap while it is received and shown.
  idle      CPU of the application with nothing moving, per page (Receive,
            Send, Settings), with the window unmapped, and Receive with
            Animations off (the floor), each over --idle-s seconds after
            --settle-s seconds, read from /proc; no event-loop probe runs.
  settingsstall
            a settings change while the disk stalls: every fsync/fdatasync of
            the application sleeps --stall-ms (an LD_PRELOAD shim the bench
            compiles with cc), Animations toggled --toggles times on the
            Settings page; the GUI thread's longest event-loop gap, the syncs
            stalled, and whether the file holds the last value after quitting.

Build: cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release
         -DZELVO_BUILD_TESTS=OFF -DZELVO_BUILD_BENCH=ON
       cmake --build build-release --target zelvo_app capi_lan_peer server_harness
Needs root, Xvfb, dbus-daemon, xdotool, python3-pyatspi (scripts/install-deps.sh bench).

Every round prints one line per kind with the machine's load average; the
ratio lines compare the application with the engine of the same round. A
round that does not finish within --cap-s seconds is stopped and reported
with what it reached.
"""

import argparse
import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_bench_lab as lab_mod  # noqa: E402
from app_bench_lab import (APP_IP, APP_PORT, PEER_IP, App, Lab, count_files, empty_folder,  # noqa: E402
                           epoch_ms, json_lines, loadavg, make_files, memory_kib, stored_matching)

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def say(text=""):
    print(text, flush=True)


def cpu_text(cpu, stored):
    if stored:
        return f"CPU {cpu / stored * 1000:6.2f} ms/file"
    return f"CPU {cpu:6.1f} s, no file"


def gap_text(stall):
    if stall is None:
        return ""
    if stall != stall:  # the loop did not turn within the probe's time-out
        return "  longest GUI gap > 60 s (no answer)"
    return f"  longest GUI gap {stall:7.1f} ms"


def ratio(a, b):
    return a / b if a and b else float("nan")


# ---- receive -----------------------------------------------------------------------------


def drain(lines):
    """Reads a child's lines to their end, so that it never blocks on a full pipe."""
    threading.Thread(target=lambda: [None for _ in lines], daemon=True).start()


def start_harness(lab, save_dir, port=53318):
    """tools/server_harness --policy accept-all in the app's namespace, started."""
    config = json.dumps({"port": port, "alias": "Harness", "fingerprint": "harness", "verifyChecksums": True,
                         "webMode": "off"})
    harness = lab.spawn("app", [lab.harness, "--config", config, "--policy", "accept-all", "--save-dir", save_dir],
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    lines = json_lines(harness)
    next(lines)  # {"type":"started",...}
    drain(lines)
    return harness


def peer_send(lab, source, port, cap_s):
    """capi_lan_peer send from the peer's namespace to the app's address: the
    'sent' line, or None when it did not end within the cap."""
    process = lab.spawn("peer", [lab.peer_tool, "send", "--to", APP_IP, "--port", str(port), "--dir", source],
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        out, _ = process.communicate(timeout=cap_s)
    except subprocess.TimeoutExpired:
        lab.stop(process)
        return None
    lab.processes.remove(process)
    for line in out.splitlines():
        if line.startswith("{"):
            record = json.loads(line)
            if record.get("type") == "sent":
                return record
    return None


def bench_receive(lab, args):
    files, size = args.files, 4096
    source = os.path.join(lab.work, "receive-source")
    sums = make_files(source, files, size)
    app_dir = os.path.join(lab.work, "receive-app")
    harness_dir = os.path.join(lab.work, "receive-harness")
    empty_folder(app_dir)
    app = App(lab, "receive", {"quick_save": "on", "save_dir_path": app_dir}).wait_ready()
    say(f"receive: {files} files of {size // 1024} KiB in one session, quick save on; "
        f"the sender is capi_lan_peer send in another namespace")
    results = {"app": [], "engine": []}
    for round_no in range(1, args.rounds + 1):
        kinds = ["app", "engine"] if round_no % 2 else ["engine", "app"]
        for kind in kinds:
            if kind == "app":
                empty_folder(app_dir)
                app.probe()
                cpu0 = app.cpu()
                sent = peer_send(lab, source, APP_PORT, args.cap_s)
                # The last file's answer comes after it is written; allow the
                # store a moment to finish its own bookkeeping.
                stall = app.probe()
                cpu = app.cpu() - cpu0
                folder = app_dir
            else:
                empty_folder(harness_dir)
                harness = start_harness(lab, harness_dir)
                cpu0 = lab_mod.cpu_seconds(harness.pid)
                sent = peer_send(lab, source, 53318, args.cap_s)
                cpu = lab_mod.cpu_seconds(harness.pid) - cpu0
                stall = None
                lab.stop(harness)
                folder = harness_dir
            stored = stored_matching(folder, sums)
            if kind == "app" and not (sent and "endMs" in sent):
                # Stopped at the cap: a fresh application for the next round,
                # so that what this one still works on does not weigh on it.
                app.quit()
                app = App(lab, f"receive-{round_no}", {"quick_save": "on", "save_dir_path": app_dir}).wait_ready()
            if sent and "endMs" in sent:
                seconds = (sent["endMs"] - sent["startMs"]) / 1000
                rate = sent["ok"] / seconds if seconds > 0 else float("nan")
                done = ""
            else:
                seconds, rate, done = args.cap_s, count_files(folder) / args.cap_s, " (stopped at the cap)"
            results[kind].append({"rate": rate, "cpu_per_file_ms": cpu / max(stored, 1) * 1000,
                                  "stored": stored, "stall": stall})
            stall_text = gap_text(stall)
            say(f"  round {round_no} {kind:6} {seconds:8.2f} s {rate:8.1f} files/s  stored {stored}/{files}  "
                f"{cpu_text(cpu, stored)}{stall_text}  load {loadavg()}{done}")
        a, e = results["app"][-1], results["engine"][-1]
        say(f"  round {round_no} ratio  app/engine rate {ratio(a['rate'], e['rate']):.3f}  "
            f"CPU per file {ratio(a['cpu_per_file_ms'], e['cpu_per_file_ms']):.2f}x")
    app.quit()
    summarize("receive", results)


# ---- send --------------------------------------------------------------------------------


class PeerReceiver:
    """capi_lan_peer receive in the peer's namespace, read in a thread."""

    def __init__(self, lab, save_dir, alias="Bench Peer"):
        self.lab = lab
        self.process = lab.spawn("peer", [lab.peer_tool, "receive", "--save-dir", save_dir, "--alias", alias],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 text=True)
        self.lines = json_lines(self.process)
        started = next(self.lines)
        self.port = started["port"]
        self.events = []
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for record in self.lines:
            with self.changed:
                self.events.append(record)
                self.changed.notify_all()

    def wait_session_end(self, after_index, timeout):
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for record in self.events[after_index:]:
                    if record.get("type") == "sessionEnd":
                        return record
                rest = deadline - time.monotonic()
                if rest <= 0:
                    return None
                self.changed.wait(rest)

    def mark(self):
        with self.changed:
            return len(self.events)


def press_done(app):
    try:
        app.ui.press(app.ui.find(role="push button", name="Done", states=("showing",), timeout=5))
    except Exception:
        pass


def bench_send(lab, args):
    files, size = args.files, 4096
    source = os.path.join(lab.work, "send-source")
    sums = make_files(source, files, size)
    peer_dir = os.path.join(lab.work, "send-peer")
    empty_folder(peer_dir)
    peer = PeerReceiver(lab, peer_dir)
    paths = [os.path.join(source, name) for name in sorted(sums)]

    def open_app(name):
        """The application with the files selected, on its Send page, the
        peer's card listed and the selection whole."""
        from atspi_window import wait_until

        app = App(lab, name, {"quick_save": "on"}, files=paths).wait_ready()
        ui = app.ui
        ui.press(ui.find(role="push button", states=("showing",), name="Send"))
        # The card appears once the peer registered with the application.
        card = ui.find(role="push button", name="Bench Peer", states=("showing",), timeout=60)
        # The selection is read in the background: the send starts once it is whole.
        t0 = time.monotonic()
        whole = wait_until(lambda: ui.exists(name=f"{files} items", max_depth=30), timeout=args.cap_s,
                           interval=0.5)
        say(f"  (the selection of {files} files named on the command line was whole after "
            f"{time.monotonic() - t0:.1f} s{'' if whole else ', or not within the cap'})")
        return app, card

    say(f"send: {files} files of {size // 1024} KiB to a peer (capi_lan_peer receive in another namespace), "
        "the application's send started by pressing the peer's card through the accessibility tree")
    app, card = open_app("send")
    results = {"app": [], "engine": []}
    for round_no in range(1, args.rounds + 1):
        kinds = ["app", "engine"] if round_no % 2 else ["engine", "app"]
        for kind in kinds:
            empty_folder(peer_dir)
            mark = peer.mark()
            if kind == "app":
                app.probe()
                cpu0 = app.cpu()
                # The card is found anew: the list may have rebuilt it since.
                card = app.ui.find(role="push button", name="Bench Peer", states=("showing",), timeout=30)
                start = epoch_ms()
                app.ui.press(card)
                end = peer.wait_session_end(mark, args.cap_s)
                stall = app.probe()
                cpu = app.cpu() - cpu0
                if end:
                    press_done(app)
                else:
                    # Stopped at the cap: a fresh application for the next round.
                    app.quit()
                    app, card = open_app(f"send-{round_no}")
            else:
                process = lab.spawn("app", [lab.peer_tool, "send", "--to", PEER_IP, "--port", str(peer.port),
                                            "--dir", source], stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, text=True)
                try:
                    out, _ = process.communicate(timeout=args.cap_s)
                    lab.processes.remove(process)
                    sent = next((json.loads(l) for l in out.splitlines() if '"sent"' in l), {})
                except subprocess.TimeoutExpired:
                    lab.stop(process)
                    sent = {}
                start = sent.get("startMs", epoch_ms())
                cpu = sent.get("cpuS", float("nan"))
                end = peer.wait_session_end(mark, 10)
                stall = None
            stored = stored_matching(peer_dir, sums)
            if end:
                seconds = (end["ms"] - start) / 1000
                done = ""
            else:
                seconds, done = args.cap_s, " (stopped at the cap)"
            rate = stored / seconds if seconds > 0 else float("nan")
            results[kind].append({"rate": rate, "cpu_per_file_ms": cpu / max(stored, 1) * 1000,
                                  "stored": stored, "stall": stall})
            stall_text = gap_text(stall)
            say(f"  round {round_no} {kind:6} {seconds:8.2f} s {rate:8.1f} files/s  stored {stored}/{files}  "
                f"{cpu_text(cpu, stored)}{stall_text}  load {loadavg()}{done}")
        a, e = results["app"][-1], results["engine"][-1]
        say(f"  round {round_no} ratio  app/engine rate {ratio(a['rate'], e['rate']):.3f}  "
            f"CPU per file {ratio(a['cpu_per_file_ms'], e['cpu_per_file_ms']):.2f}x")
    app.quit()
    lab.stop(peer.process)
    summarize("send", results)


def summarize(name, results):
    parts = []
    for kind, rows in results.items():
        if rows:
            parts.append(f"{kind} median {statistics.median(r['rate'] for r in rows):.1f} files/s, "
                         f"{statistics.median(r['cpu_per_file_ms'] for r in rows):.2f} ms CPU/file")
    stalls = [r["stall"] for r in results.get("app", []) if r.get("stall") is not None]
    if stalls:
        parts.append(f"app longest GUI gap {max(stalls):.1f} ms")
    say(f"SUMMARY {name}: " + "; ".join(parts))


# ---- offer and selection -----------------------------------------------------------------


def offer(lab, port, count, timeout_ms):
    process = lab.spawn("peer", [lab.peer_tool, "offer", "--to", APP_IP, "--port", str(port), "--count",
                                 str(count), "--timeout-ms", str(timeout_ms)],
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return process, json_lines(process)


def find_sheet_checkbox(ui, timeout):
    """The first per-file switch of an open sheet, found without walking into
    long lists (a list's rows are read one by one over the bus)."""
    return ui.find(role="check box", states=("showing",), timeout=timeout, interval=0.05, max_depth=30)


def bench_offer(lab, args):
    count = args.offer_files
    if count:
        say(f"offer: {count} files offered in one prepare-upload from another namespace")
    for round_no in range(1, args.rounds + 1 if count else 1):
        # Quick save on: the application answers by itself.
        app = App(lab, f"offer-on-{round_no}", {"quick_save": "on",
                                                "save_dir_path": os.path.join(lab.work, "offer-save")}).wait_ready()
        rss0, _ = app.memory()
        app.probe()
        process, lines = offer(lab, APP_PORT, count, 60000)
        answered = next((r for r in lines if r.get("type") == "answered"), None)
        process.wait(30)
        lab.processes.remove(process)
        stall = app.probe()
        rss1, hwm = app.memory()
        app.quit()
        harness = start_harness(lab, os.path.join(lab.work, "offer-harness"))
        process, lines = offer(lab, 53318, count, 60000)
        engine = next((r for r in lines if r.get("type") == "answered"), None)
        process.wait(30)
        lab.processes.remove(process)
        lab.stop(harness)
        app_ms = answered["ms"] if answered else float("nan")
        engine_ms = engine["ms"] if engine else float("nan")
        say(f"  round {round_no} quick save on   app answered in {app_ms:8.0f} ms (accepted "
            f"{answered and answered['accepted']}), engine (server_harness) {engine_ms:6.0f} ms, "
            f"ratio {ratio(app_ms, engine_ms):.1f}x; longest GUI gap {stall:.1f} ms; memory "
            f"+{(rss1 - rss0) / 1024:.0f} MiB (peak {hwm / 1024:.0f} MiB)  load {loadavg()}{app.ceiling_text()}")

        # Quick save off: the sheet, a tick, the memory.
        app = App(lab, f"offer-off-{round_no}", {"quick_save": "off"}).wait_ready()
        rss0, _ = app.memory()
        app.probe()
        process, lines = offer(lab, APP_PORT, count, 120000)
        offering = next(lines)
        try:
            box = find_sheet_checkbox(app.ui, args.cap_s)
            shown_ms = epoch_ms() - offering["ms"]
        except Exception:
            box, shown_ms = None, float("nan")
        stall_show = app.probe()
        rss1, hwm = app.memory()
        tick_ms = stall_tick = float("nan")
        if box is not None:
            from atspi_window import states_of, wait_until

            before = "checked" in states_of(box)
            t0 = time.monotonic()
            app.ui.press(box)
            wait_until(lambda: ("checked" in states_of(box)) != before, timeout=30, interval=0.001)
            tick_ms = (time.monotonic() - t0) * 1000
            stall_tick = app.probe()
        lab.stop(process)
        say(f"  round {round_no} quick save off  sheet shown after {shown_ms:8.0f} ms (longest GUI gap "
            f"{stall_show:.1f} ms); tick a row {tick_ms:6.1f} ms through the bus (longest GUI gap "
            f"{stall_tick:.1f} ms); memory +{(max(rss1, hwm) - rss0) / 1024:.0f} MiB (peak {hwm / 1024:.0f} MiB)  "
            f"load {loadavg()}{app.ceiling_text()}")
        app.quit()

    # A selection of 10,000 entries.
    entries = args.selection_files
    if not entries:
        return
    say(f"selection: {entries} files named on the command line, the Manage sheet opened through the "
        "accessibility tree")
    folder = os.path.join(lab.work, "selection")
    make_files(folder, entries, 16, prefix="entry")
    paths = [os.path.join(folder, name) for name in sorted(os.listdir(folder))]
    for round_no in range(1, args.rounds + 1):
        app = App(lab, f"selection-{round_no}", {}, files=paths).wait_ready()
        ui = app.ui
        ui.press(ui.find(role="push button", states=("showing",), name="Send"))
        manage = ui.find(role="push button", name="Manage", states=("showing",), timeout=args.cap_s)
        # Wait until the whole selection is in (its count shows).
        from atspi_window import wait_until

        wait_until(lambda: ui.exists(name=f"{entries} items", max_depth=30), timeout=args.cap_s)
        app.probe()
        t0 = time.monotonic()
        ui.press(manage)
        try:
            ui.find(role="push button", name="Close", states=("showing",), timeout=args.cap_s, interval=0.02,
                    max_depth=30)
            opened_ms = (time.monotonic() - t0) * 1000
        except Exception:
            opened_ms = float("nan")
        stall = app.probe()
        rss, hwm = app.memory()
        say(f"  round {round_no} selection of {entries}: Manage sheet open after {opened_ms:7.0f} ms "
            f"(longest GUI gap {stall:.1f} ms, memory {rss / 1024:.0f} MiB, peak {hwm / 1024:.0f} MiB)  "
            f"load {loadavg()}{app.ceiling_text()}")
        app.quit()


# ---- devices -----------------------------------------------------------------------------


def bench_devices(lab, args):
    count = args.devices
    crowd_tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), "app_crowd.py")
    say(f"devices: {count} devices announced within {args.announce_s} s from one namespace holding one "
        "address per device, each answering register calls as itself")
    for round_no in range(1, args.rounds + 1):
        for kind in (["app", "engine"] if round_no % 2 else ["engine", "app"]):
            if kind == "app":
                app = App(lab, f"devices-{round_no}", {"quick_save": "on",
                                                       "save_dir_path": os.path.join(lab.work, "devices-save")})
                app.wait_ready()
                app.ui.press(app.ui.find(role="push button", states=("showing",), name="Send"))
                pid = app.pid
            else:
                app = None
                engine = lab.spawn("app", [lab.peer_tool, "receive", "--port", str(APP_PORT), "--save-dir",
                                           os.path.join(lab.work, "devices-engine")],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   text=True)
                engine_lines = json_lines(engine)
                next(engine_lines)  # started
                drain(engine_lines)
                pid = engine.pid
            time.sleep(3)
            rss0, _ = memory_kib(pid)
            if app:
                app.probe()
            crowd = lab.spawn("crowd", [sys.executable, crowd_tool, "--count", str(count), "--seconds",
                                        str(args.announce_s)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True)
            crowd_lines = json_lines(crowd)
            # Watch the memory until the registers stop coming, with a ceiling
            # that keeps a shared machine alive.
            peak = rss0
            capped = False
            answered = 0
            deadline = time.monotonic() + args.announce_s + args.cap_s
            last_change = time.monotonic()
            reader_state = {"answered": 0}

            def read_crowd():
                for record in crowd_lines:
                    if record.get("type") == "registers":
                        reader_state["answered"] = record["count"]

            threading.Thread(target=read_crowd, daemon=True).start()
            while time.monotonic() < deadline:
                rss, _ = memory_kib(pid)
                peak = max(peak, rss)
                if rss > args.memory_cap_mib * 1024:
                    capped = True
                    break
                if reader_state["answered"] != answered:
                    answered = reader_state["answered"]
                    last_change = time.monotonic()
                elif answered >= count and time.monotonic() - last_change > 5:
                    break
                time.sleep(0.2)
            rss1, hwm = memory_kib(pid)
            stall = app.probe() if app and not capped else None
            # Receiving right after the crowd: 20 files to whoever is listening.
            received = "-"
            if not capped:
                source = os.path.join(lab.work, "devices-source")
                if not os.path.exists(source):
                    make_files(source, 20, 4096)
                sent = peer_send(lab, source, APP_PORT, 60)
                received = f"{sent.get('ok', 0) if sent else 0}/20"
            lab.stop(crowd)
            per_device = (rss1 - rss0) / max(answered, 1)
            cap_text = f" (stopped at the {args.memory_cap_mib} MiB ceiling)" if capped else ""
            stall_text = f"  longest GUI gap {stall:.1f} ms" if stall is not None else ""
            say(f"  round {round_no} {kind:6} registered {answered}/{count}  memory +{(rss1 - rss0) / 1024:.0f} MiB "
                f"= {per_device:.1f} KiB per device, peak {max(peak, hwm) / 1024:.0f} MiB{stall_text}  "
                f"receiving after it {received}  load {loadavg()}{cap_text}")
            if app:
                app.quit()
            else:
                lab.stop(engine)


# ---- scanfind ----------------------------------------------------------------------------


def bench_scanfind(lab, args):
    crowd_tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), "app_crowd.py")
    say("scanfind: one device announces itself while a scan runs; time from the announcement to its card "
        "on the grid (target 1 s)")
    for round_no in range(1, args.rounds + 1):
        app = App(lab, f"scanfind-{round_no}", {}).wait_ready()
        ui = app.ui
        # The Send page starts a scan (unless the start-up one still runs);
        # its subnet holds no host that answers, so it lasts seconds.
        ui.press(ui.find(role="push button", states=("showing",), name="Send"))
        time.sleep(1)
        app.probe()
        crowd = lab.spawn("crowd", [sys.executable, crowd_tool, "--count", "1", "--seconds", "0"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        lines = json_lines(crowd)
        announced = None
        for record in lines:
            if record.get("type") == "announced":
                announced = time.monotonic()
                break
        drain(lines)
        found = None
        if announced is not None:
            try:
                ui.find(role="push button", name="Crowd 00000", states=("showing",), timeout=args.cap_s,
                        interval=0.02)
                found = time.monotonic() - announced
            except Exception:  # noqa: BLE001 - not found within the cap
                found = None
        stall = app.probe()
        found_text = f"{found * 1000:7.0f} ms" if found is not None else "not found"
        say(f"  round {round_no} announcement to card {found_text}{gap_text(stall)}  load {loadavg()}")
        lab.stop(crowd)
        app.quit()


# ---- idle --------------------------------------------------------------------------------


# ---- big texts ---------------------------------------------------------------------------


def bench_bigtext(lab, args):
    # 60 MiB is more than an offer's body may carry (16 MiB): the sender is
    # refused, and the window must not notice; 15 MiB is the largest text an
    # offer carries, 1 MiB the largest kept as a message.
    sizes = [60 << 20, 15 << 20, 1 << 20]
    app_dir = os.path.join(lab.work, "bigtext-app")
    empty_folder(app_dir)
    app = App(lab, "bigtext", {"quick_save": "on", "save_dir_path": app_dir}).wait_ready()
    say("bigtext: one text message per session (60, 15, then 1 MiB), quick save on; "
        "the sender is capi_lan_peer send --as-text in another namespace")
    gaps = {size: [] for size in sizes}
    for round_no in range(1, args.rounds + 1):
        for size in sizes:
            source = os.path.join(lab.work, f"bigtext-source-{size}")
            empty_folder(source)
            with open(os.path.join(source, "note.txt"), "wb") as f:
                line = b"The quick brown fox jumps over the lazy dog. \n"
                f.write((line * (size // len(line) + 1))[:size])
            empty_folder(app_dir)
            app.probe()
            start = time.monotonic()
            sent = lab.spawn("peer", [lab.peer_tool, "send", "--to", APP_IP, "--port", str(APP_PORT),
                                      "--dir", source, "--as-text", "--no-hash"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            try:
                out, _ = sent.communicate(timeout=args.cap_s)
                lab.processes.remove(sent)
                ok = any(json.loads(line).get("ok") == 1 for line in out.splitlines() if line.startswith("{"))
            except subprocess.TimeoutExpired:
                lab.stop(sent)
                ok = False
            try:
                app.ui.find(role="push button", name="Done", states=("showing",), timeout=args.cap_s)
                shown = f"{time.monotonic() - start:7.2f} s"
            except Exception:
                shown = "   never"
            stall = app.probe()
            gaps[size].append(stall)
            kept = "file" if count_files(app_dir) else "message"
            say(f"  round {round_no} {size / (1 << 20):5.0f} MiB  sent {'ok' if ok else 'FAILED'}  "
                f"ended and shown {shown}  kept as {kept}{gap_text(stall)}  load {loadavg()}")
            press_done(app)
    app.quit()
    say("SUMMARY bigtext: " + "; ".join(
        f"{size / (1 << 20):.0f} MiB longest GUI gap {max(g for g in gaps[size] if g is not None):.1f} ms"
        for size in sizes if any(g is not None for g in gaps[size])))


def idle_cpu(pid, settle_s, idle_s):
    time.sleep(settle_s)
    c0, t0 = lab_mod.cpu_seconds(pid), time.monotonic()
    time.sleep(idle_s)
    return (lab_mod.cpu_seconds(pid) - c0) / (time.monotonic() - t0) * 100


def bench_idle(lab, args):
    peer_dir = os.path.join(lab.work, "idle-peer")
    peer = PeerReceiver(lab, peer_dir)
    source = os.path.join(lab.work, "idle-selection")
    make_files(source, 5, 4096, prefix="photo")
    paths = [os.path.join(source, name) for name in sorted(os.listdir(source))]
    app = App(lab, "idle", {}, files=paths, probe=False).wait_ready()
    ui = app.ui
    say(f"idle: CPU of the application in % of one core over {args.idle_s} s after {args.settle_s} s, "
        "window 940x640 under Xvfb with software rendering; one device listed, five items selected")
    ui.press(ui.find(role="push button", states=("showing",), name="Send"))
    ui.find(role="push button", name="Bench Peer", states=("showing",), timeout=60)
    window = app.window_id()
    for round_no in range(1, args.rounds + 1):
        figures = []
        for page in ("Receive", "Send", "Settings"):
            ui.press(ui.find(role="push button", states=("showing",), name=page))
            figures.append((page, idle_cpu(app.pid, args.settle_s, args.idle_s)))
        ui.press(ui.find(role="push button", states=("showing",), name="Receive"))
        lab_mod.run("xdotool", "windowunmap", "--sync", window, check=False)
        figures.append(("hidden (unmapped, Receive)", idle_cpu(app.pid, args.settle_s, args.idle_s)))
        lab_mod.run("xdotool", "windowmap", "--sync", window, check=False)
        # The floor: the same Receive page with Animations off.
        ui.press(ui.find(role="push button", states=("showing",), name="Settings"))
        switch = ui.find(name="Animations", role="check box", states=("showing",), timeout=10)
        ui.press(switch)
        ui.press(ui.find(role="push button", states=("showing",), name="Receive"))
        figures.append(("Receive, Animations off", idle_cpu(app.pid, args.settle_s, args.idle_s)))
        ui.press(ui.find(role="push button", states=("showing",), name="Settings"))
        ui.press(ui.find(name="Animations", role="check box", states=("showing",), timeout=10))
        say(f"  round {round_no} " + "  ".join(f"{name} {value:5.1f} %" for name, value in figures)
            + f"  load {loadavg()}")
    app.quit()
    lab.stop(peer.process)


# ---- settingsstall ----------------------------------------------------------------------

SYNC_STALL_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

/* Every sync of a file takes ZELVO_BENCH_SYNC_STALL_MS milliseconds longer,
   as on a disk busy with other writes; each is noted in ZELVO_BENCH_SYNC_LOG. */
static void stall(void) {
  const char* text = getenv("ZELVO_BENCH_SYNC_STALL_MS");
  long ms = text ? atol(text) : 500;
  struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0) {
  }
  const char* log = getenv("ZELVO_BENCH_SYNC_LOG");
  if (log) {
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!write(fd, "s", 1);
      close(fd);
    }
  }
}

int fsync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  stall();
  return real(fd);
}

int fdatasync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  stall();
  return real(fd);
}
"""


def sync_stall_shim(lab):
    source = os.path.join(lab.work, "sync_stall.c")
    shim = os.path.join(lab.work, "sync_stall.so")
    if not os.path.exists(shim):
        with open(source, "w") as f:
            f.write(SYNC_STALL_SHIM)
        lab_mod.run("cc", "-O2", "-shared", "-fPIC", "-o", shim, source, "-ldl")
    return shim


def bench_settingsstall(lab, args):
    shim = sync_stall_shim(lab)
    say(f"settingsstall: Animations toggled {args.toggles} times on the Settings page while every sync of "
        f"the application's files takes {args.stall_ms} ms longer (LD_PRELOAD shim on fsync/fdatasync)")
    for round_no in range(1, args.rounds + 1):
        sync_log = os.path.join(lab.work, f"settingsstall-{round_no}.syncs")
        stalled = {"LD_PRELOAD": shim, "ZELVO_BENCH_SYNC_STALL_MS": str(args.stall_ms),
                   "ZELVO_BENCH_SYNC_LOG": sync_log}
        # The application takes its environment from ours when it starts.
        saved = {key: os.environ.get(key) for key in stalled}
        os.environ.update(stalled)
        try:
            app = App(lab, f"settingsstall-{round_no}", {"animations": True})
        finally:
            for key, value in saved.items():
                if value is None:
                    os.environ.pop(key, None)
                else:
                    os.environ[key] = value
        app.wait_ready()
        ui = app.ui
        ui.press(ui.find(role="push button", states=("showing",), name="Settings"))
        switch = ui.find(name="Animations", role="check box", states=("showing",), timeout=10)
        time.sleep(2)
        if os.path.exists(sync_log):
            os.remove(sync_log)
        app.probe()
        started = time.monotonic()
        for _ in range(args.toggles):
            ui.press(switch)
        pressed_ms = (time.monotonic() - started) * 1000
        # Long enough for every write the toggles asked for to reach the disk.
        time.sleep(args.stall_ms / 1000 * 3 + 1)
        stall = app.probe()
        syncs = os.path.getsize(sync_log) if os.path.exists(sync_log) else 0
        app.quit()
        with open(os.path.join(app.home, ".config", "zelvo", "settings.cbor"), "rb") as f:
            stored = lab_mod.read_cbor(f.read()).get("animations")
        expected = args.toggles % 2 == 0
        say(f"  round {round_no}{gap_text(stall)}  {args.toggles} toggles pressed in "
            f"{pressed_ms:6.0f} ms  syncs stalled {syncs}  stored animations={stored} "
            f"({'right' if stored == expected else 'WRONG'})  load {loadavg()}")



# ---- identity and drop during a share ------------------------------------------------------


def wait_window(app, timeout):
    """Until the application's window is shown; None when it never is."""
    try:
        out = lab_mod.run("xdotool", "search", "--sync", "--onlyvisible", "--pid", str(app.pid), check=False,
                          timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    ids = out.stdout.split()
    return ids[-1] if ids else None


def wait_server(app, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and app.process.poll() is None:
        try:
            with socket.create_connection(("127.0.0.1", APP_PORT), timeout=1):
                return True
        except OSError:
            time.sleep(0.01)
    return False


def bench_identity(lab, args):
    say("identity: first launch with no stored identity (a fresh home; the device key is made at launch); "
        "times from the start, and the GUI thread's longest gap from the window's first frame until the "
        "server answers")
    rows = []
    for round_no in range(1, args.rounds + 1):
        start = time.monotonic()
        app = App(lab, f"identity-{round_no}", {})
        window = wait_window(app, args.cap_s)
        shown = time.monotonic()
        app.probe()  # the measuring window starts at the first frame
        served = wait_server(app, args.cap_s)
        answered = time.monotonic()
        stall = app.probe()
        settings = os.path.join(app.home, ".config", "zelvo", "settings.cbor")
        try:
            with open(settings, "rb") as f:
                kept = bool(lab_mod.read_cbor(f.read()).get("sec_fingerprint"))
        except (OSError, ValueError, AttributeError):
            kept = False
        app.quit()
        if window is None or not served:
            say(f"  round {round_no} the window or the server never came (see {app.log.name})")
            continue
        rows.append({"window": (shown - start) * 1000, "server": (answered - start) * 1000, "stall": stall})
        say(f"  round {round_no} first frame {rows[-1]['window']:8.1f} ms  server answers {rows[-1]['server']:8.1f} ms"
            f"{gap_text(stall)}  identity kept {'yes' if kept else 'NO'}  load {loadavg()}")
    if rows:
        say(f"SUMMARY identity: median first frame {statistics.median(r['window'] for r in rows):.1f} ms, "
            f"server {statistics.median(r['server'] for r in rows):.1f} ms; longest GUI gap after the first frame "
            f"{max(r['stall'] for r in rows):.1f} ms")


RESTART_LINE = "the network services start"


def restarts_in(log_path):
    with open(log_path, errors="replace") as f:
        return sum(1 for line in f if RESTART_LINE in line)


def bench_dropshare(lab, args):
    count = 50
    source = os.path.join(lab.work, "dropshare")
    make_files(source, count + 1, 4096, prefix="drop")
    paths = [os.path.join(source, name) for name in sorted(os.listdir(source))]
    say(f"dropshare: a browser download share of one file runs; {count} more files arrive at once (handed "
        "over by a second launch); the GUI thread's longest gap and the server restarts the drop cost")
    rows = []
    for round_no in range(1, args.rounds + 1):
        app = App(lab, f"dropshare-{round_no}", {}, files=paths[:1]).wait_ready()
        ui = app.ui
        ui.press(ui.find(role="push button", states=("showing",), name="Send"))
        ui.press(ui.find(role="push button", states=("showing",), name="Send via Web", timeout=30))
        # The sheet starts the share over the selection; let its restart end.
        time.sleep(2)
        before = restarts_in(app.log.name)
        app.probe()
        hand_off = lab.spawn("app", [lab.zelvo] + paths[1:], env=app.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, cwd=app.home)
        hand_off.wait(timeout=60)
        deadline = time.monotonic() + args.cap_s
        # Until every file is shared and no restart has come for a while.
        last, quiet_since = before, time.monotonic()
        while time.monotonic() < deadline:
            now = restarts_in(app.log.name)
            if now != last:
                last, quiet_since = now, time.monotonic()
            if now > before and time.monotonic() - quiet_since > 2:
                break
            time.sleep(0.1)
        stall = app.probe()
        restarts = restarts_in(app.log.name) - before
        app.quit()
        rows.append({"restarts": restarts, "stall": stall})
        say(f"  round {round_no} server restarts {restarts}{gap_text(stall)}  load {loadavg()}")
    if rows:
        say(f"SUMMARY dropshare: restarts per drop max {max(r['restarts'] for r in rows)}; longest GUI gap "
            f"{max(r['stall'] for r in rows):.1f} ms")


BENCHES = {"receive": bench_receive, "send": bench_send, "offer": bench_offer, "devices": bench_devices,
           "scanfind": bench_scanfind, "idle": bench_idle, "settingsstall": bench_settingsstall,
           "identity": bench_identity, "dropshare": bench_dropshare, "bigtext": bench_bigtext}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("benches", nargs="*", default=[], help=" ".join(BENCHES))
    parser.add_argument("--build", default=os.path.join(ROOT, "build-release"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cap-s", type=float, default=180, help="longest a round may take (s)")
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--offer-files", type=int, default=20000, help="0 leaves the offer out")
    parser.add_argument("--selection-files", type=int, default=10000, help="0 leaves the selection out")
    parser.add_argument("--devices", type=int, default=5000)
    parser.add_argument("--announce-s", type=float, default=10)
    parser.add_argument("--memory-cap-mib", type=int, default=6144,
                        help="the application is killed above this resident size (MiB)")
    parser.add_argument("--settle-s", type=float, default=5)
    parser.add_argument("--idle-s", type=float, default=20)
    parser.add_argument("--stall-ms", type=int, default=500, help="settingsstall: added to every sync (ms)")
    parser.add_argument("--toggles", type=int, default=5, help="settingsstall: settings changes per round")
    args = parser.parse_args()
    chosen = args.benches or list(BENCHES)
    unknown = [name for name in chosen if name not in BENCHES]
    if unknown:
        parser.error(f"unknown benchmark {unknown}; choose from {list(BENCHES)}")
    crowd_addresses = args.devices if "devices" in chosen else 1 if "scanfind" in chosen else 0
    lab = Lab(args.build, crowd_addresses=crowd_addresses, memory_ceiling_mib=args.memory_cap_mib)
    say(f"zelvo {lab.zelvo}; {os.cpu_count()} cores; load {loadavg()}")
    try:
        for name in chosen:
            BENCHES[name](lab, args)
    finally:
        lab.close()


if __name__ == "__main__":
    main()
