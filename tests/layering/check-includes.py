#!/usr/bin/env python3
"""Checks that the folders include one another one way only: a folder's
sources include the folders below it in LAYERS, never one above, and
calculator/, values only, not even the XML models under it.

    check-includes.py SOURCE_DIR

Prints each include that goes the wrong way, with file and line, and
exits 1 when there is one."""

import os
import re
import sys

# lowest first; a folder may include itself and any folder before it
LAYERS = ["currencies", "riskframework", "document", "calculator", "sections", "files",
          "facade", "json", "report", "cli", "component", "python"]

# folders below a folder that it must still not include
APART = {"calculator": {"document"}}

# includes that go the wrong way today, each with why it is still there
KNOWN = {}

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([A-Za-z_]+)/')
SOURCES = (".cpp", ".hpp", ".h", ".in")


def violations(root):
    rank = {folder: k for k, folder in enumerate(LAYERS)}
    for folder in LAYERS:
        base = os.path.join(root, folder)
        for directory, _, files in os.walk(base):
            for name in sorted(files):
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8", errors="replace") as source:
                    for line, text in enumerate(source, 1):
                        match = INCLUDE.match(text)
                        if not match or match.group(1) not in rank:
                            continue
                        target = match.group(1)
                        if (folder, target) in KNOWN:
                            continue
                        if rank[target] > rank[folder]:
                            yield "%s:%d: %s includes %s, which is above it" % (
                                os.path.relpath(path, root), line, folder, target)
                        elif target in APART.get(folder, ()):
                            yield "%s:%d: %s includes %s, which it must keep apart from" % (
                                os.path.relpath(path, root), line, folder, target)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    found = list(violations(sys.argv[1]))
    for message in found:
        print(message)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
