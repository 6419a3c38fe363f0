#!/usr/bin/env python3
"""Checks that no source file of the program (app/, ui/, data/, platform/)
grows past 800 lines: past that a file holds more than one job and is
split by theme, as the others were. Function sizes are scripts/lint's.

    filesizes_test.py SOURCE-ROOT
"""
import pathlib
import sys

LIMIT = 800


def main() -> int:
    root = pathlib.Path(sys.argv[1])
    too_long = []
    for folder in ("app", "ui", "data", "platform"):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix in (".cpp", ".h") and path.is_file():
                lines = path.read_text(encoding="utf-8").count("\n")
                if lines > LIMIT:
                    too_long.append(f"{path.relative_to(root)}: {lines} lines (at most {LIMIT})")
    for line in too_long:
        print(line)
    return 1 if too_long else 0


if __name__ == "__main__":
    sys.exit(main())
