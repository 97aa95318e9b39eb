"""What the QML checks of this folder share: blanking comments (and string
literals) out of a QML source, and running a check — first on its own
samples, then on every file it looks at."""

import pathlib
import re
import sys


def blank(source, strings):
    """The source with comments blanked out (their line breaks kept), and
    string literals too when `strings` is set, so that braces and words inside
    them count for nothing."""
    out = []
    i = 0
    n = len(source)
    while i < n:
        c = source[i]
        if source.startswith("//", i):
            end = source.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif source.startswith("/*", i):
            end = source.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", source[i:end]))
            i = end
        elif c in "\"'`":
            j = i + 1
            while j < n and source[j] != c and (strings or source[j] != "\n"):
                j += 2 if source[j] == "\\" else 1
            end = min(j + 1, n)
            if strings:
                out.append(c + re.sub(r"[^\n]", " ", source[i + 1:end - 1]) + (c if end - 1 > i else ""))
            else:
                out.append(source[i:end])
            i = end
        else:
            out.append(c)
            i += 1
    return "".join(out)


def run(doc, samples, violations, select, what):
    """The check's command: `samples` are (source, number of violations) it
    must judge right first; `select(root)` gives the files it looks at;
    `what(files, found)` says what it found. Exit 0 when nothing was found."""
    if len(sys.argv) != 2:
        sys.exit(doc)
    broken = []
    for source, expected in samples:
        got = violations(source)
        if len(got) != expected:
            broken.append(f"sample {source!r}: {len(got)} violations, expected {expected}: {got}")
    if broken:
        print("the check itself is wrong:\n" + "\n".join(broken))
        return 2
    root = pathlib.Path(sys.argv[1])
    files = select(root)
    if not files:
        print(f"no QML files under {root}")
        return 2
    found = []
    for path in files:
        found += violations(path.read_text(encoding="utf-8"), str(path.relative_to(root)))
    for line in found:
        print(line)
    print(what(len(files), len(found)))
    return 1 if found else 0
