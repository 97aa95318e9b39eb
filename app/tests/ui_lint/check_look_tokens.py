#!/usr/bin/python3
"""Type sizes, spacing, corner radii, durations and colours come from the look.

    check_look_tokens.py UI_DIR

The look (UI_DIR/look/) names every font size, spacing, corner radius,
animation duration and colour the views use (`Look.type.body`,
`Look.space.items`, `Look.radius.card`, `Look.duration.quick`,
`Look.emerald`...). A number written straight into a view
drifts from its siblings unseen: two modals that should match end up 21 and 22
points round. So outside look/:

- a `pixelSize`/`pointSize`, a `spacing`, a property named `radius` or ending
  in `Radius`, and a `duration` or property ending in `Duration` take no number
  literal
  (0, "none", is allowed; so is a factor or divisor, as in `height / 2`,
  which is a proportion and not a size);
- no colour is written as a literal: no "#rrggbb" or named-colour string, no
  `Qt.rgba()`/`Qt.rgb()`/`Qt.hsla()`/`Qt.hsva()`/`Qt.color()` and no
  `Look.rgb()`. The palette's colours take an opacity factor where they are
  used (`Look.alpha(Look.emerald, 0.2)`, `Look.white(0.1)`).

Exits 1 and names each line that breaks the rule; checks itself on samples
first.
"""

import re
import sys

import qml_check

# A property whose value is a size, radius or duration of the look.
TOKEN_PROPERTY = re.compile(
    r"(?:^|[\s{;.])((?:font\.)?(?:pixelSize|pointSize)|spacing|radius|\w+Radius|duration|\w+Duration)\s*:(?!:)\s*([^;}\n]*)")
NUMBER = re.compile(r"(?<![\w.])(\d+\.?\d*|\.\d+)(?![\w.])")
# `/ 2`, `* 0.5`: a proportion of another size.
FACTOR = re.compile(r"[/*]\s*(\d+\.?\d*|\.\d+)(?![\w.])")

COLOUR_CALL = re.compile(r"\b(Qt\.(?:rgba|rgb|hsla|hsva|hsl|hsv|color|darker|lighter|tint)|Look\.rgb)\s*\(")
HEX_STRING = re.compile(r"""["']#[0-9a-fA-F]{3,8}["']""")
# The named colours views reached for; any other SVG name is caught by the
# property rule below.
NAMED = ("white", "black", "transparent", "red", "green", "blue", "gray", "grey", "orange",
         "yellow", "pink", "lightgray", "darkgray", "silver")
NAMED_STRING = re.compile(r"""["'](%s)["']""" % "|".join(NAMED), re.I)
# A string given to a colour property (`color: "tomato"`).
COLOUR_PROPERTY_STRING = re.compile(
    r"(?:^|[\s{;.])(?:color|\w+Color|\w+\.color|tint|baseFill|palette\.\w+)\s*:\s*[^;}\n]*[\"'][^\"']*[\"']")


def violations(source, name="<source>"):
    found = []
    for line_no, line in enumerate(qml_check.blank(source, strings=False).split("\n"), 1):
        for match in TOKEN_PROPERTY.finditer(line):
            value = FACTOR.sub(" ", match.group(2))
            literals = [n for n in NUMBER.findall(value) if float(n) != 0]
            if literals:
                found.append(f"{name}:{line_no}: {match.group(1)} {literals[0]} written as a number; "
                             "use a token of the look")
        for match in COLOUR_CALL.finditer(line):
            found.append(f"{name}:{line_no}: colour made with {match.group(1)}(); use the look's palette")
        for match in HEX_STRING.finditer(line):
            found.append(f"{name}:{line_no}: colour literal {match.group(0)}; use the look's palette")
        hits = NAMED_STRING.findall(line)
        for word in hits:
            found.append(f"{name}:{line_no}: colour literal \"{word}\"; use the look's palette")
        if not hits and COLOUR_PROPERTY_STRING.search(line) and not HEX_STRING.search(line):
            found.append(f"{name}:{line_no}: colour given as a string; use the look's palette")
    return found


SAMPLES = [
    # (source, number of violations)
    ('Text { font.pixelSize: 13 }', 1),
    ('Text {\n    font.pixelSize: Look.type.body\n}', 0),
    ('Text { font { pixelSize: 12.5 } }', 1),
    ('Text { font.pixelSize: Math.round(row.subtitleSize) }', 0),
    ('Rectangle { radius: 22 }', 1),
    ('Rectangle { radius: height / 2 }', 0),
    ('Rectangle { radius: Look.radius.card; border.width: 1 }', 0),
    ('MirrorGlass { cornerRadius: 14 }', 1),
    ('MirrorGlass { cornerRadius: 0 }', 0),
    ('MirrorGlass { shapeRadius: dark ? 21.5 : 22 }', 1),
    ('NumberAnimation { duration: 280; easing.type: Easing.OutCubic }', 1),
    ('Behavior on x { NumberAnimation { duration: Look.motion.sheet } }', 0),
    ('Item { property int fadeDuration: 150 }', 1),
    ('Rectangle { color: "white" }', 1),
    ('Rectangle { color: dark ? Look.white(0.1) : Look.black(0.08) }', 0),
    ('Rectangle { color: "#ff0000"; border.color: Qt.rgba(1, 1, 1, 0.2) }', 2),
    ('Rectangle { color: Look.rgb(255, 149, 0) }', 1),
    ('Rectangle { color: "transparent" }', 1),
    ('Rectangle { color: "tomato" }', 1),
    ('Rectangle { color: Qt.darker(Look.emerald) }', 1),
    ('Text { text: "Red alert"; color: Look.red }', 0),
    ('// radius: 22, color: "white"\nItem { /* duration: 3 */ }', 0),
    ('SymbolIcon { name: "white" }', 1),
    ('Item { width: 22; height: 2 * 14 }', 0),
    ('RowLayout { spacing: 8 }', 1),
    ('RowLayout { spacing: Look.space.items }', 0),
    ('ColumnLayout { spacing: 0 }', 0),
    ('Text { font.letterSpacing: 1.5 }', 0),
]


def outside_the_look(root):
    return sorted(path for path in root.rglob("*.qml") if "look" not in path.relative_to(root).parts[:1])


if __name__ == "__main__":
    sys.exit(qml_check.run(
        __doc__, SAMPLES, violations, outside_the_look,
        lambda files, found: f"{files} files outside look/, {found} literals that belong to the look"))
