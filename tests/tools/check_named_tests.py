#!/usr/bin/env python3
"""Checks that every test a document names (`Suite.Name` in backticks)
exists as a gtest in the source tree, so a document never cites a test that
was renamed or removed.

Usage: check_named_tests.py DOCUMENT SOURCE_ROOT
Prints each missing name and exits 1 when one is missing, 0 otherwise."""
import pathlib
import re
import sys

NAMED = re.compile(r"`([A-Z][A-Za-z0-9]*)\.([A-Z][A-Za-z0-9]*)`")
DEFINED = re.compile(r"\bTEST(?:_F|_P)?\(\s*([A-Za-z0-9]+)\s*,\s*([A-Za-z0-9]+)\s*\)")


def main(document, root):
    named = set(NAMED.findall(pathlib.Path(document).read_text(encoding="utf-8")))
    defined = set()
    for path in pathlib.Path(root).rglob("*.cpp"):
        if "build" in path.parts:
            continue
        defined.update(DEFINED.findall(path.read_text(encoding="utf-8", errors="replace")))
    # A parameterised suite is named without its instantiation prefix.
    missing = sorted(f"{s}.{n}" for s, n in named if (s, n) not in defined)
    for name in missing:
        print(f"{document}: names {name}, which no test defines")
    if not named:
        print(f"{document}: names no test")
        return 1
    return 1 if missing else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
