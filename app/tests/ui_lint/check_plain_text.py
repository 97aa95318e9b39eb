#!/usr/bin/python3
"""Every text item of the QML module is plain text.

    check_plain_text.py UI_DIR

A Qt Quick `Text` (or Controls `Label`) left at its default format reads a
text that looks like markup as markup: a peer named `<img src="http://...">`
makes the window fetch that address, and `<b>`/`<font>` dress a name up as
something else. Names, aliases, models, errors and file names reach many text
items through properties, so the rule is kept for all of them: every `Text`
and `Label` declared in UI_DIR (inline components and `contentItem: Text {}`
included) states `textFormat: Text.PlainText`, and no item anywhere asks for
another format. Components built on `Text` (PeerText, PageText) carry the rule
to their uses.

Exits 1 and names each item that breaks the rule; checks itself on samples
first.
"""

import re
import sys

import qml_check

PLAIN = re.compile(r"^\s*textFormat\s*:\s*Text\.PlainText\s*;?\s*$")
ANY_FORMAT = re.compile(r"\btextFormat\s*:\s*([\w.]+)")
# An object declaration of a text type: at the start of a statement, as the
# value of a property (`contentItem: Text {`) or as an inline component.
DECLARATION = re.compile(r"(?:^|[{;:])\s*(?:component\s+\w+\s*:\s*)?(Text|Label)\s*\{", re.M)


def own_lines(text, open_at):
    """The lines of the object whose "{" is at `open_at` that belong to it
    directly (not to objects or blocks nested in it)."""
    depth = 0
    line = []
    lines = []
    for c in text[open_at:]:
        if c == "{":
            depth += 1
            if depth == 1:
                continue
        elif c == "}":
            depth -= 1
            if depth == 0:
                break
        if depth == 1:
            if c == "\n":
                lines.append("".join(line))
                line = []
            else:
                line.append(c)
    lines.append("".join(line))
    return lines


def violations(source, name="<source>"):
    text = qml_check.blank(source, strings=True)
    found = []
    for match in DECLARATION.finditer(text):
        open_at = match.end() - 1
        line_no = text.count("\n", 0, match.start(1)) + 1
        if not any(PLAIN.match(line) for line in own_lines(text, open_at)):
            found.append(f"{name}:{line_no}: {match.group(1)} without textFormat: Text.PlainText")
    for match in ANY_FORMAT.finditer(text):
        if match.group(1) != "Text.PlainText":
            line_no = text.count("\n", 0, match.start()) + 1
            found.append(f"{name}:{line_no}: textFormat {match.group(1)}; only Text.PlainText is allowed")
    return found


SAMPLES = [
    # (source, number of violations)
    ('Text { text: peer.alias }', 1),
    ('Text {\n    text: peer.alias\n    textFormat: Text.PlainText\n}', 0),
    ('Item {\n    Label {\n        text: "a { b"\n    }\n}', 1),
    ('Button {\n    contentItem: Text {\n        text: control.text\n    }\n}', 1),
    ('Item {\n    component Name: Text {\n        textFormat: Text.PlainText\n    }\n}', 0),
    # The format of a nested item does not count for the outer one.
    ('Text {\n    Text {\n        textFormat: Text.PlainText\n    }\n}', 1),
    ('PeerText {\n    text: row.fileName\n    textFormat: Text.StyledText\n}', 1),
    ('// Text { }\nItem { property string t: "Text {" }', 0),
    ('Item { font: Text.Normal; TextMetrics { text: "x" } }', 0),
]


if __name__ == "__main__":
    sys.exit(qml_check.run(
        __doc__, SAMPLES, violations, lambda root: sorted(root.rglob("*.qml")),
        lambda files, found: f"{files} files, {found} text items that are not plain text"))
