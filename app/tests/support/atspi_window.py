"""Drives a running application's window through its accessibility tree.

A person who cannot use a mouse reaches every control of the window through
AT-SPI: found by its role and name, pressed by its accessibility action, read
by its name and text. Tests and benchmarks use the same road, so what they
drive is what such a person gets.

The application must run with its accessibility bridge on
(QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 for Qt) on the same session bus as the
caller (DBUS_SESSION_BUS_ADDRESS); the accessibility bus is started by the
session bus on first use. Needs python3-pyatspi (Debian).

    from atspi_window import AccessibleApp
    app = AccessibleApp.wait_for(pid=process.pid)
    app.press(app.find(role="push button", name="Send", states=("showing",)))
    card = app.find(role="push button", name="Bench Peer", states=("showing",), timeout=20)
    app.press(card)
    print(app.texts())

Roles are AT-SPI role names as `Accessible.getRoleName()` gives them
("push button", "check box", "dialog", "label", ...). Items that exist but
are not on screen (a closed dialog kept in the window) lack the "showing"
state: ask for it where a hidden twin may carry the same name.
"""

import time

_pyatspi = None


def _atspi():
    # Imported on first use: the module reads the session bus address from
    # the environment when it loads, and callers set it up first.
    global _pyatspi
    if _pyatspi is None:
        import pyatspi  # noqa: PLC0415

        _pyatspi = pyatspi
    return _pyatspi


class NotFound(Exception):
    pass


def _safe(call, default=None):
    try:
        return call()
    except Exception:  # a node that went away while it was read
        return default


def role_of(node):
    return _safe(node.getRoleName, "")


def name_of(node):
    return _safe(lambda: node.name, "") or ""


def states_of(node):
    pyatspi = _atspi()
    state_set = _safe(node.getState)
    if state_set is None:
        return set()
    return {pyatspi.stateToString(s) for s in state_set.getStates()}


def text_of(node):
    """The node's text: its text interface when it has one, else its name."""
    text = _safe(node.queryText)
    if text is not None:
        value = _safe(lambda: text.getText(0, -1))
        if value:
            return value
    return name_of(node)


def children_of(node):
    count = _safe(lambda: node.childCount, 0) or 0
    out = []
    for i in range(count):
        child = _safe(lambda i=i: node.getChildAtIndex(i))
        if child is not None:
            out.append(child)
    return out


def walk(node, max_depth=40, prune=None):
    """Every node under `node` (itself first), depth first. `prune(node)`
    returning true skips a node's children (e.g. a long list)."""
    stack = [(node, 0)]
    while stack:
        current, depth = stack.pop()
        yield current
        if depth >= max_depth or (prune is not None and prune(current)):
            continue
        kids = children_of(current)
        for child in reversed(kids):
            stack.append((child, depth + 1))


def matches(node, role=None, name=None, name_contains=None, states=()):
    if role is not None and role_of(node) != role:
        return False
    if name is not None and name_of(node) != name:
        return False
    if name_contains is not None and name_contains not in name_of(node):
        return False
    if states and not set(states) <= states_of(node):
        return False
    return True


class AccessibleApp:
    """One application's accessibility tree."""

    def __init__(self, root):
        self.root = root
        # The client library keeps what it read of the tree and refreshes it
        # only from events that nobody dispatches here: read everything live.
        from gi.repository import Atspi  # noqa: PLC0415

        _safe(lambda: root.set_cache_mask(Atspi.Cache.NONE))
        _safe(root.clear_cache)

    @classmethod
    def wait_for(cls, pid=None, name=None, timeout=30.0):
        """The application with this process id (or name) once it shows in the
        desktop's tree."""
        pyatspi = _atspi()
        deadline = time.monotonic() + timeout
        # Applications that ended stay listed for a while, and every question
        # to one waits for the bus's timeout: ask each one once, newest first
        # (a new application is added at the end).
        silent = []
        while True:
            desktop = pyatspi.Registry.getDesktop(0)
            for app in reversed(children_of(desktop)):
                if any(app is gone for gone in silent):
                    continue
                if pid is not None:
                    found = _safe(app.get_process_id)
                    if found is None:
                        silent.append(app)
                    elif found == pid:
                        return cls(app)
                if pid is None and name is not None and name_of(app) == name:
                    return cls(app)
            if time.monotonic() > deadline:
                raise NotFound(f"no application pid={pid} name={name} on the accessibility bus")
            time.sleep(0.2)

    def find_all(self, under=None, max_depth=40, prune=None, **criteria):
        return [n for n in walk(under or self.root, max_depth, prune) if matches(n, **criteria)]

    def find(self, under=None, timeout=10.0, interval=0.1, max_depth=40, prune=None, **criteria):
        """The first node that matches, waiting up to `timeout` seconds for it."""
        deadline = time.monotonic() + timeout
        while True:
            for node in walk(under or self.root, max_depth, prune):
                if matches(node, **criteria):
                    return node
            if time.monotonic() > deadline:
                raise NotFound(f"nothing matches {criteria}")
            time.sleep(interval)

    def exists(self, under=None, max_depth=40, prune=None, **criteria):
        for node in walk(under or self.root, max_depth, prune):
            if matches(node, **criteria):
                return True
        return False

    @staticmethod
    def actions(node):
        action = _safe(node.queryAction)
        if action is None:
            return []
        return [_safe(lambda i=i: action.getName(i), "") for i in range(action.nActions)]

    def press(self, node, action_names=("Press", "press", "click", "Toggle", "toggle")):
        """Runs the node's press (or toggle) action, as a click would. True
        when the application confirmed it; False when it did not answer in
        time (its GUI thread is busy: the action still runs once it gets to
        it, as a click waiting in its queue would)."""
        action = _safe(node.queryAction)
        if action is None:
            raise NotFound(f"{role_of(node)} '{name_of(node)}' has no action")
        names = [action.getName(i) for i in range(action.nActions)]
        for wanted in action_names:
            if wanted in names:
                try:
                    action.doAction(names.index(wanted))
                except Exception as error:  # GLib.Error of the bus
                    if "reply" in str(error).lower() or "timeout" in str(error).lower():
                        return False
                    raise
                return True
        raise NotFound(f"{role_of(node)} '{name_of(node)}' offers only {names}")

    def type_text(self, node, text, timeout=10.0):
        """Puts `text` into an editable field as a person typing it would:
        through the field's EditableText interface where it has one, else by
        giving it the focus (its SetFocus action) and sending the keys through
        the accessibility bus's keyboard. True once the field holds it."""
        editable = _safe(node.queryEditableText)
        if editable is not None:
            _safe(lambda: editable.setTextContents(text))
            if wait_until(lambda: text_of(node) == text, timeout=1.0):
                return True
        self.focus(node)
        if not wait_until(lambda: "focused" in states_of(node), timeout=timeout):
            raise NotFound(f"{role_of(node)} '{name_of(node)}' does not take the focus")
        pyatspi = _atspi()
        pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)
        return wait_until(lambda: text in text_of(node), timeout=timeout)

    def press_key(self, keysym):
        """Presses and releases one key (an X keysym, e.g. 0xFF1B for Escape)
        through the accessibility bus's keyboard, as a person at the keyboard
        would; it goes to the control that holds the keyboard focus."""
        pyatspi = _atspi()
        pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)

    def focus(self, node):
        """Moves the keyboard focus to the node (its SetFocus action, or its
        component's grabFocus)."""
        if "SetFocus" in self.actions(node):
            self.press(node, action_names=("SetFocus",))
            return
        component = _safe(node.queryComponent)
        if component is None or not _safe(component.grabFocus, False):
            raise NotFound(f"{role_of(node)} '{name_of(node)}' cannot take the focus")

    def texts(self, under=None, max_depth=40, prune=None):
        """Every text a person reads under `under`, in tree order."""
        out = []
        for node in walk(under or self.root, max_depth, prune):
            if role_of(node) in ("label", "static", "heading", "text", "paragraph"):
                value = text_of(node)
                if value:
                    out.append(value)
        return out

    def dump(self, under=None, max_depth=12, prune=None):
        """The tree as indented lines of role, name and states (for diagnostics)."""
        lines = []

        def visit(node, depth):
            lines.append(f"{'  ' * depth}{role_of(node)} '{name_of(node)}' {sorted(states_of(node))}")
            if depth < max_depth and not (prune and prune(node)):
                for child in children_of(node):
                    visit(child, depth + 1)

        visit(under or self.root, 0)
        return "\n".join(lines)


def wait_until(predicate, timeout=10.0, interval=0.05):
    """True once `predicate()` holds; False when `timeout` seconds pass first."""
    deadline = time.monotonic() + timeout
    while True:
        if predicate():
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(interval)
