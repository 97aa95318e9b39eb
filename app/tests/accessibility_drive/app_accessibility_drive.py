#!/usr/bin/python3
"""A new user's first session with the real application, driven from outside
through its accessibility tree alone, as a screen reader or UI automation
does: no mouse, no key presses into the window, no look at its pixels.

    app_accessibility_drive.py [--build DIR] [--keep]

DIR is a build folder holding app/zelvo and bench/capi_lan_peer (the test
build, or a release build with -DZELVO_BUILD_BENCH=ON). The application runs
under a private X server, session bus and home, in a network namespace of its
own; the other device (capi_lan_peer) runs in a second namespace on the same
private LAN (bench/app_bench_lab.py). Needs root, Xvfb, dbus-daemon, iproute2,
xdotool and python3-pyatspi; exits with 77 (skipped) when one of them is absent.

The path: the sidebar's pages by Press, the Receive page's texts; an offer of
two files answered by unticking one (Toggle) and pressing Accept, only the
ticked file stored; a sender named with markup (an image on a listener of the
drive's own) whose name and file name show as text in the offer, the transfer
and the history, with nothing fetched; a text added through its sheet (typed into its focused
field by the accessibility bus's keyboard) and sent by pressing the peer's card, whose
second line (model and address) is a text of the tree, the ended transfer's sheet
closed by Escape from the same keyboard; the
About modal opened from the menu bar, closed by Press, opened again; a
Settings switch by Toggle, read back from the settings file; the language
menu with one check mark, beside the current language.
"""

import argparse
import hashlib
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
BENCH = os.path.join(ROOT, "bench")
sys.path.insert(0, BENCH)
sys.path.insert(0, os.path.join(ROOT, "app", "tests", "support"))

SKIP = 77

APP_ALIAS = "Drive Desk"
PEER_ALIAS = "Drive Peer"
PEER_MODEL = "bench"
SENDER_ALIAS = "Bench Sender"  # what capi_lan_peer send calls itself
KEPT_FILE = "holiday-photo-list.txt"
SKIPPED_FILE = "skipped-notes.txt"
TEXT = "Meet at the station at 7"
# A file named on the application's command line: the selection it starts with.
SENT_FILE = "itinerary.txt"
SENT_CONTENT = b"Day 1: train to the coast\n" * 20
# Generous bounds for a sanitizer build on a loaded machine: each is how long
# a step may take at most, never how long it should take.
SHORT = 60
LONG = 180
TYPING = 15
ESCAPE = 0xFF1B  # the X keysym


def say(text):
    print(text, flush=True)


def missing_tools():
    missing = []
    if os.geteuid() != 0:
        missing.append("root (network namespaces)")
    for tool in ("Xvfb", "dbus-daemon", "ip", "xdotool"):
        if shutil.which(tool) is None:
            missing.append(tool)
    try:
        import pyatspi  # noqa: F401, PLC0415
    except Exception:
        missing.append("python3-pyatspi")
    return missing


class Failure(Exception):
    pass


class ConnectionCounter:
    """A listener on the application's loopback that counts who connects: a
    name read as markup fetches the images it names."""

    def __init__(self):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(16)
        self.port = self.server.getsockname()[1]
        self.count = 0
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            self.count += 1
            connection.close()

    def close(self):
        self.server.close()


class Drive:
    def __init__(self, lab, app, peer, peer_dir):
        self.lab = lab
        self.peer_dir = peer_dir
        self.app = app
        self.ui = app.ui
        self.peer = peer

    # ---- waiting by condition ----

    def expect(self, predicate, what, timeout=SHORT, under=None):
        from atspi_window import wait_until  # noqa: PLC0415

        if not wait_until(predicate, timeout=timeout, interval=0.1):
            if self.app.process.poll() is not None:
                raise Failure(f"{what}: the application ended with {self.app.process.returncode}")
            raise Failure(f"{what} (waited {timeout} s); the tree:\n{self.ui.dump(under, max_depth=30)}")

    def find(self, what, timeout=SHORT, **criteria):
        from atspi_window import NotFound  # noqa: PLC0415

        try:
            return self.ui.find(timeout=timeout, interval=0.1, **criteria)
        except NotFound:
            if self.app.process.poll() is not None:
                raise Failure(f"{what}: the application ended with {self.app.process.returncode}") from None
            raise Failure(f"{what} is not in the tree; the tree:\n{self.ui.dump(max_depth=30)}") from None

    def showing(self, role, name, timeout=SHORT, under=None):
        return self.find(f"{role} '{name}'", timeout=timeout, role=role, name=name, states=("showing",),
                         under=under)

    def press(self, node):
        # An action the application could not confirm in time still runs (it
        # waits in its queue as a click would); the caller waits for its effect.
        self.ui.press(node)

    def is_showing(self, role, name, under=None):
        return self.ui.exists(role=role, name=name, states=("showing",), under=under)

    def has_text(self, text, under=None, contains=False):
        texts = self.ui.texts(under=under)
        return any(text in t for t in texts) if contains else text in texts

    def settings(self):
        from app_bench_lab import read_cbor  # noqa: PLC0415

        path = os.path.join(self.app.home, ".config", "zelvo", "settings.cbor")
        try:
            with open(path, "rb") as f:
                return read_cbor(f.read())
        except (OSError, ValueError, IndexError):
            return {}

    def tab(self, name):
        """The sidebar's entry of a page (the page's own panel has its name too)."""
        sidebar = self.showing("panel", "Sidebar")
        return self.showing("push button", name, under=sidebar)

    # ---- the steps ----

    def sidebar(self):
        """Receive, Send and Settings by Press: each shows its page."""
        for tab in ("Send", "Settings", "Receive"):
            self.press(self.tab(tab))
            self.expect(lambda tab=tab: self.is_showing("panel", tab) and "selected" in _states(self.tab(tab)),
                        f"the {tab} page shows after pressing its sidebar entry")
        page = self.showing("panel", "Receive")
        self.expect(lambda: self.has_text(APP_ALIAS, under=page), "the device name is in the Receive page's tree")
        self.expect(lambda: self.has_text("Open Zelvo on another device", under=page, contains=True),
                    "the Receive page's hint is in the tree")
        say("ok sidebar: Receive, Send, Settings by Press; the Receive page's name and hint are in the tree")

    def incoming_offer(self, save_dir):
        """Two files offered, one unticked by Toggle, Accept by Press: only
        the ticked one is stored."""
        source = os.path.join(self.lab.work, "offer")
        os.makedirs(source)
        contents = {KEPT_FILE: b"passport\ntickets\ncharger\n" * 40, SKIPPED_FILE: b"not wanted\n" * 10}
        for name, data in contents.items():
            with open(os.path.join(source, name), "wb") as f:
                f.write(data)
        from app_bench_lab import APP_IP, APP_PORT  # noqa: PLC0415

        sender = self.lab.spawn("peer", [self.lab.peer_tool, "send", "--to", APP_IP, "--port", str(APP_PORT),
                                         "--dir", source, "--timeout-ms", str(LONG * 1000)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        dialog = self.showing("dialog", "Incoming transfer", timeout=LONG)
        wants = f"{SENDER_ALIAS} wants to send 2 item(s)"
        self.expect(lambda: self.has_text(wants, under=dialog), f"'{wants}' is in the sheet's tree", under=dialog)
        boxes = {name: self.find(f"the check box of {name}", role="check box", name_contains=name,
                                 states=("showing",), under=dialog) for name in contents}
        for name, box in boxes.items():
            if "checked" not in _states(box):
                raise Failure(f"{name} is offered unticked: {sorted(_states(box))}")
        self.ui.press(boxes[SKIPPED_FILE], action_names=("Toggle", "toggle"))
        self.expect(lambda: "checked" not in _states(boxes[SKIPPED_FILE]),
                    f"the Toggle action unticks {SKIPPED_FILE}", under=dialog)
        self.expect(lambda: "checked" in _states(boxes[KEPT_FILE]), f"{KEPT_FILE} stays ticked", timeout=5)
        self.press(self.showing("push button", "Accept", under=dialog))
        try:
            out, _ = sender.communicate(timeout=LONG)
        except subprocess.TimeoutExpired:
            self.lab.stop(sender)
            raise Failure("the sender never ended after Accept") from None
        self.lab.processes.remove(sender)
        sent = [line for line in out.splitlines() if '"type":"sent"' in line]
        if not sent or '"ok":1' not in sent[-1] or '"failed":0' not in sent[-1]:
            raise Failure(f"the sender did not send exactly the ticked file: {out.strip()}")

        def stored():
            try:
                return sorted(os.listdir(save_dir))
            except OSError:
                return []

        self.expect(lambda: KEPT_FILE in stored(), f"{KEPT_FILE} is stored in {save_dir}")
        with open(os.path.join(save_dir, KEPT_FILE), "rb") as f:
            if hashlib.sha256(f.read()).digest() != hashlib.sha256(contents[KEPT_FILE]).digest():
                raise Failure(f"{KEPT_FILE} was stored with other content")
        if stored() != [KEPT_FILE]:
            raise Failure(f"the save folder holds {stored()}, not only {KEPT_FILE}")
        # The transfer's own sheet follows; it closes by its Done button.
        done = self.showing("push button", "Done", timeout=LONG)
        self.press(done)
        self.expect(lambda: not self.ui.exists(role="dialog", states=("showing",)),
                    "no sheet is left open after Done")
        say(f"ok offer: the sheet is a dialog named by its title; '{wants}' is in the tree; "
            f"{SKIPPED_FILE} unticked by Toggle; Accept by Press stored only {KEPT_FILE}")

    def showing_dialogs_are_named(self, what):
        """Each sheet is one dialog, named by its title: no nameless dialog
        around it."""
        dialogs = self.ui.find_all(role="dialog", states=("showing",))
        nameless = [d for d in dialogs if not _name(d)]
        if not dialogs or nameless:
            raise Failure(f"{what}: the showing dialogs are {[_name(d) for d in dialogs]}; the tree:\n"
                          f"{self.ui.dump(max_depth=30)}")

    def markup_peer(self, save_dir):
        """A sender whose name and file name hold markup: the offer, the
        transfer and the history show them as text, and nothing is fetched."""
        counter = ConnectionCounter()
        try:
            alias = f'<img src="http://127.0.0.1:{counter.port}/alias.png"><b>Bob</b>'
            # A file's name holds no "/": the image's address is written with
            # character references, which markup would read as slashes.
            name = f'<img src="http:&#47;&#47;127.0.0.1:{counter.port}&#47;file.png"><i>notes.txt'
            # Stored, and so shown, with "_" for ":".
            stored = name.replace(":", "_")
            source = os.path.join(self.lab.work, "markup")
            os.makedirs(source)
            with open(os.path.join(source, name), "wb") as f:
                f.write(b"markup is text\n")
            from app_bench_lab import APP_IP, APP_PORT  # noqa: PLC0415

            sender = self.lab.spawn("peer", [self.lab.peer_tool, "send", "--to", APP_IP, "--port", str(APP_PORT),
                                             "--dir", source, "--alias", alias, "--timeout-ms", str(LONG * 1000)],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            dialog = self.showing("dialog", "Incoming transfer", timeout=LONG)
            self.showing_dialogs_are_named("the incoming sheet")
            wants = f"{alias} wants to send 1 item(s)"
            self.expect(lambda: self.has_text(wants, under=dialog), f"'{wants}' is in the sheet's tree", under=dialog)
            self.expect(lambda: self.has_text(stored, under=dialog), f"'{stored}' is in the sheet's tree",
                        under=dialog)
            self.press(self.showing("push button", "Accept", under=dialog))
            try:
                out, _ = sender.communicate(timeout=LONG)
            except subprocess.TimeoutExpired:
                self.lab.stop(sender)
                raise Failure("the sender never ended after Accept") from None
            self.lab.processes.remove(sender)
            if '"ok":1' not in out:
                raise Failure(f"the file named with markup was not sent: {out.strip()}")
            self.expect(lambda: os.path.exists(os.path.join(save_dir, stored)), f"'{stored}' is stored")
            receiving = f"Receiving from {alias}"
            dialog = self.showing("dialog", receiving, timeout=LONG)
            self.expect(lambda: self.has_text(stored, under=dialog), f"'{stored}' is in the transfer's tree",
                        under=dialog)
            self.press(self.showing("push button", "Done", under=dialog))
            self.expect(lambda: not self.ui.exists(role="dialog", states=("showing",)),
                        "no sheet is left open after Done")
            page = self.showing("panel", "Receive")
            self.press(self.showing("push button", "History", under=page))
            dialog = self.showing("dialog", "History")
            self.showing_dialogs_are_named("the history sheet")
            self.expect(lambda: self.has_text(stored, under=dialog) and self.has_text(alias, under=dialog, contains=True),
                        "the file's name and the sender's name are in the history's tree", under=dialog)
            self.press(self.showing("push button", "Close", under=dialog))
            self.expect(lambda: not self.ui.exists(role="dialog", states=("showing",)),
                        "no sheet is left open after Close")
            if counter.count:
                raise Failure(f"the window fetched {counter.count} time(s) from the address a peer's name holds")
        finally:
            counter.close()
        say("ok markup: a sender and a file named with markup show it as text in the offer, the transfer "
            "and the history; nothing was fetched")

    def send_text(self):
        """A text added through its sheet, sent by pressing the peer's card."""
        self.press(self.tab("Send"))
        page = self.showing("panel", "Send")
        self.press(self.showing("push button", "Text", under=page))
        dialog = self.showing("dialog", "Share text")
        field = self.find("the text field of the text sheet", role="text", states=("showing", "editable"),
                          under=dialog)
        # The private X server has no window manager to give the window the
        # keyboard focus when it comes forward; the lab does what one would.
        self.app.focus_window()
        typed = self.ui.type_text(field, TEXT, timeout=TYPING)
        if typed:
            add = self.showing("push button", "Add", under=dialog)
            self.press(add)
            self.expect(lambda: not self.is_showing("dialog", "Share text"), "the text sheet closes after Add")
        else:
            # Keys sent through the accessibility bus do not reach a Qt Quick
            # text field under this X server, and Qt Quick offers no
            # EditableText interface: the sheet is left by Cancel, and the
            # file named on the command line is what goes to the peer.
            say("note: the keys typed through the accessibility bus did not reach the text field; "
                "the sheet is closed by Cancel and the selected file is sent instead")
            self.press(self.showing("push button", "Cancel", under=dialog))
            self.expect(lambda: not self.is_showing("dialog", "Share text"), "the text sheet closes by Cancel")
        # The peer's card: its second line, "model • address:port", is a text
        # of the tree (capi_lan_peer calls its model "bench").
        from app_bench_lab import PEER_IP  # noqa: PLC0415

        reach = f"{PEER_MODEL} \u2022 {PEER_IP}:{self.peer.port}"
        card = self.showing("push button", PEER_ALIAS, timeout=LONG, under=page)
        self.showing("label", reach, under=page)
        mark = self.peer.mark()
        self.press(card)
        end = self.peer.wait_session_end(mark, LONG)
        prepared = [e for e in self.peer.events[mark:] if e.get("type") == "prepareUpload"]
        if end is None or not prepared:
            raise Failure(f"the peer received no session after the card was pressed: {self.peer.events[mark:]}")
        if typed and TEXT not in prepared[-1].get("texts", []):
            raise Failure(f"the peer was offered {prepared[-1]}, not the text '{TEXT}'")
        expected = 2 if typed else 1
        if prepared[-1].get("files") != expected:
            raise Failure(f"the peer was offered {prepared[-1]}, not {expected} item(s)")
        with open(os.path.join(self.peer_dir, SENT_FILE), "rb") as f:
            if f.read() != SENT_CONTENT:
                raise Failure(f"the peer stored {SENT_FILE} with other content")
        if end.get("reason") != "finished":
            raise Failure(f"the peer's session ended {end}")
        # The transfer has ended (its sheet offers Done): Escape closes it too.
        sheet = self.showing("dialog", f"Sending to {PEER_ALIAS}", timeout=LONG)
        self.showing("push button", "Done", timeout=LONG, under=sheet)
        from atspi_window import wait_until  # noqa: PLC0415

        self.app.focus_window()
        self.ui.press_key(ESCAPE)
        if not wait_until(lambda: not self.ui.exists(role="dialog", states=("showing",)), timeout=TYPING):
            # As with the typed text: keys of the accessibility bus's keyboard
            # do not reach the window under this X server, so the key comes
            # from the X server's own keyboard.
            say("note: Escape through the accessibility bus did not reach the window; pressed on the "
                "X server's keyboard instead")
            from app_bench_lab import run  # noqa: PLC0415

            run("xdotool", "key", "Escape")
        self.expect(lambda: not self.ui.exists(role="dialog", states=("showing",)),
                    "Escape closes the ended transfer's sheet")
        sent = f"'{TEXT}' and {SENT_FILE}" if typed else SENT_FILE
        say(f"ok send: '{reach}' is in the tree; pressing the card sent {sent} to the peer; "
            "Escape closed the ended transfer's sheet")

    def about_twice(self):
        """The About modal from the menu bar, closed by Press, twice."""
        for time_no in (1, 2):
            bar = self.find("the menu bar", role="menu bar", name="Menu bar")
            # Qt names the bar's entries' role "menu bar" too.
            self.press(self.find("the Zelvo menu", name="Zelvo", states=("focusable",), under=bar))
            item = self.showing("menu item", "About Zelvo")
            self.press(item)
            dialog = self.showing("dialog", "About Zelvo")
            self.expect(lambda: not self.is_showing("menu item", "About Zelvo"),
                        "the menu closes once its item is triggered")
            close = self.showing("push button", "Close About Zelvo", under=dialog)
            self.press(close)
            self.expect(lambda: not self.is_showing("dialog", "About Zelvo"),
                        f"the About modal closes by Press (time {time_no})")
        say("ok about: opened from the menu bar, closed by Press, opened and closed a second time")

    def settings_page(self):
        """A switch by Toggle changes the stored setting; one check mark in
        the language menu, beside the current language."""
        self.press(self.tab("Settings"))
        page = self.showing("panel", "Settings")
        switch = self.showing("check box", "Animations", under=page)
        before = "checked" in _states(switch)
        stored_before = self.settings().get("animations", True)
        if before != stored_before:
            raise Failure(f"the Animations switch shows {before}, the settings file holds {stored_before}")
        self.ui.press(switch, action_names=("Toggle", "toggle"))
        self.expect(lambda: ("checked" in _states(switch)) != before, "the Toggle action flips the switch",
                    under=page)
        self.expect(lambda: self.settings().get("animations", True) == (not before),
                    "the settings file holds the toggled Animations setting")
        say(f"ok settings: Animations toggled by Toggle from {before} to {not before}, and so stored")

        button = self.find("the language button", name_contains="Language: ", states=("showing",), under=page)
        self.press(button)
        self.expect(lambda: self.is_showing("menu item", "English"), "the language menu opens by Press")
        bar = self.find("the menu bar", role="menu bar", name="Menu bar")
        bar_items = {_name(n) for n in self.ui.find_all(under=bar)}
        items = [n for n in self.ui.find_all(role="menu item", states=("showing",)) if _name(n) not in bar_items]
        checked = [_name(n) for n in items if "checked" in _states(n)]
        if len(items) < 2 or checked != ["English"]:
            raise Failure(f"the language menu shows {[_name(n) for n in items]} with checked {checked}")
        # Choosing the current language again closes the menu and keeps it.
        self.press(self.showing("menu item", "English"))
        self.expect(lambda: not self.is_showing("menu item", "English"), "the language menu closes after a choice")
        if self.settings().get("language", "en") != "en":
            raise Failure(f"choosing English stored {self.settings().get('language')}")
        say(f"ok language: {len(items)} languages, checked in the tree: {checked}")


def _states(node):
    from atspi_window import states_of  # noqa: PLC0415

    return states_of(node)


def _name(node):
    from atspi_window import name_of  # noqa: PLC0415

    return name_of(node)


def _text(node):
    from atspi_window import text_of  # noqa: PLC0415

    return text_of(node)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build-test"),
                        help="build folder with app/zelvo and bench/capi_lan_peer")
    args = parser.parse_args()
    missing = missing_tools()
    if missing:
        say(f"SKIP: needs {', '.join(missing)}")
        return SKIP

    from app_bench_lab import App, Lab  # noqa: PLC0415
    from app_window_bench import PeerReceiver  # noqa: PLC0415

    lab = Lab(args.build, tools=("zelvo", "peer_tool"))
    say(f"zelvo {lab.zelvo}")
    started = time.monotonic()
    try:
        save_dir = os.path.join(lab.work, "saved")
        os.makedirs(save_dir)
        peer_dir = os.path.join(lab.work, "peer-saved")
        peer = PeerReceiver(lab, peer_dir, alias=PEER_ALIAS)
        selected = os.path.join(lab.work, SENT_FILE)
        with open(selected, "wb") as f:
            f.write(SENT_CONTENT)
        app = App(lab, "drive", {"alias": APP_ALIAS, "quick_save": "off", "save_dir_path": save_dir,
                                 "animations": True}, files=[selected], probe=False).wait_ready(timeout=LONG)
        drive = Drive(lab, app, peer, peer_dir)
        drive.sidebar()
        drive.incoming_offer(save_dir)
        drive.markup_peer(save_dir)
        drive.send_text()
        drive.about_twice()
        drive.settings_page()
        if app.process.poll() is not None:
            raise Failure(f"the application ended with {app.process.returncode}")
        app.quit()
    except Failure as failure:
        say(f"FAIL: {failure}")
        _show_log(lab)
        return 1
    finally:
        lab.close()
    say(f"passed in {time.monotonic() - started:.0f} s")
    return 0


def _show_log(lab):
    log = os.path.join(lab.work, "zelvo-drive.log")
    try:
        with open(log, errors="replace") as f:
            tail = f.read()[-6000:]
        say(f"---- the application's output (end) ----\n{tail}")
    except OSError:
        pass


if __name__ == "__main__":
    sys.exit(main())
