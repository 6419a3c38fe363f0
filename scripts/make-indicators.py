#!/usr/bin/env python3
"""Draws the grid's indicator glyphs: 6x11 monochrome pictures whose white
pixels are transparent. Writes resources/dbgarrow.png (the current row),
dbedit.png (the row is being edited) and dbinsert.png (a new row)."""
import struct
import sys
import zlib
from pathlib import Path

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
    # 1 bit per pixel, palette index 0 black, 1 white.
    def packed(row):
        bits = "".join("0" if c == "#" else "1" for c in row).ljust(8, "1")
        return bytes([int(bits, 2)])
    raw = b"".join(b"\x00" + packed(r) for r in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 1, 3, 0, 0, 0))
            + chunk(b"PLTE", bytes((0, 0, 0, 255, 255, 255))) + chunk(b"tRNS", bytes((255, 0)))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "resources"
    for name, rows in GLYPHS.items():
        (out / f"{name}.png").write_bytes(png(rows))
