#!/usr/bin/env python3
"""Draws the grid's indicator glyphs: 6x11 monochrome pictures whose white
pixels are transparent. Writes resources/dbgarrow.png (the current row),
dbedit.png (the row is being edited) and dbinsert.png (a new row)."""
import sys
from pathlib import Path

from pngwriter import palette_png

W, H = 6, 11

# '#' is black, '.' is white (transparent).
GLYPHS = {
    "dbgarrow": [      # a solid triangle pointing right
        "......",
        "......",
        ".#....",
        ".##...",
        ".###..",
        ".####.",
        ".###..",
        ".##...",
        ".#....",
        "......",
        "......",
    ],
    "dbedit": [        # an I-beam
        "......",
        ".##.##",
        "...#..",
        "...#..",
        "...#..",
        "...#..",
        "...#..",
        "...#..",
        "...#..",
        ".##.##",
        "......",
    ],
    "dbinsert": [      # an asterisk
        "......",
        "......",
        "......",
        ".#.#.#",
        "..###.",
        ".#####",
        "..###.",
        ".#.#.#",
        "......",
        "......",
        "......",
    ],
}


def png(rows):
    assert len(rows) == H and all(len(r) == W for r in rows)
    # Palette index 0 black, 1 white; white is the transparent one, and it
    # also fills the unused bits at the end of each row.
    px = [[0 if c == "#" else 1 for c in row] for row in rows]
    return palette_png(px, [(0, 0, 0), (255, 255, 255)], 1, transparent=1, pad=1)


if __name__ == "__main__":
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "resources"
    for name, rows in GLYPHS.items():
        (out / f"{name}.png").write_bytes(png(rows))
