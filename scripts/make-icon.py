#!/usr/bin/env python3
"""Draws the application icon: a 16-colour picture of a small table with a
title row and one highlighted row.

    make-icon.py            writes resources/mainicon.png (32x32, the one the
                            program carries) and resources/icons/tablebrowser-N.png
                            for the larger sizes the desktop's icon theme uses
    make-icon.py SIZE OUT   writes one size to OUT

The picture is designed on a 32x32 grid; larger sizes scale every shape and
thicken the lines in proportion instead of magnifying pixels, so they stay
sharp. At 32 the result is the original picture, pixel for pixel."""
import struct
import sys
import zlib
from pathlib import Path

# The classic 16-colour palette.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, NAVY, SILVER, GREY, YELLOW, WHITE, TRANSPARENT = 0, 4, 7, 8, 11, 15, 13
LARGER_SIZES = (48, 64, 128, 256)


def draw(size=32):
    s = size / 32
    px = [[TRANSPARENT] * size for _ in range(size)]

    def at(v):                            # a design coordinate in pixels
        return int(v * s + 0.5)

    line = max(1, at(1))                  # one design pixel, as thick

    def fill(x0, x1, y0, y1, colour):     # design ranges [x0, x1) x [y0, y1)
        for y in range(at(y0), at(y1)):
            for x in range(at(x0), at(x1)):
                px[y][x] = colour

    def hline(y, x0, x1, colour):
        for yy in range(at(y), at(y) + line):
            for x in range(at(x0), at(x1)):
                px[yy][x] = colour

    def vline(x, y0, y1, colour):
        for y in range(at(y0), at(y1)):
            for xx in range(at(x), at(x) + line):
                px[y][xx] = colour

    fill(2, 30, 3, 29, WHITE)
    fill(2, 30, 3, 9, NAVY)               # title row
    fill(3, 29, 15, 20, YELLOW)           # the current row
    for y in (9, 14, 19, 24):             # row lines
        hline(y, 2, 30, SILVER)
    for x in (9, 19):                     # column lines
        vline(x, 9, 29, SILVER)
    # The outline: its right and bottom lines end where the table ends.
    for y in range(at(3), at(29)):
        for x in [*range(at(2), at(2) + line), *range(at(30) - line, at(30))]:
            px[y][x] = BLACK
    for x in range(at(2), at(30)):
        for y in [*range(at(3), at(3) + line), *range(at(29) - line, at(29))]:
            px[y][x] = BLACK
    for y in range(at(16), at(19)):       # the row marker, widening downwards
        for x in range(at(4), at(4) + (y - at(16)) + line):
            px[y][x] = BLACK
    return px


def png(px):
    size = len(px)
    raw = b"".join(b"\x00" + bytes((px[y][x] << 4) | px[y][x + 1] for x in range(0, size, 2))
                   for y in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    plte = b"".join(bytes(c) for c in PALETTE)
    trns = bytes(0 if i == TRANSPARENT else 255 for i in range(16))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 4, 3, 0, 0, 0))
            + chunk(b"PLTE", plte) + chunk(b"tRNS", trns) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


if __name__ == "__main__":
    if len(sys.argv) == 3:
        Path(sys.argv[2]).write_bytes(png(draw(int(sys.argv[1]))))
    else:
        resources = Path(__file__).resolve().parent.parent / "resources"
        (resources / "mainicon.png").write_bytes(png(draw(32)))
        (resources / "icons").mkdir(exist_ok=True)
        for size in LARGER_SIZES:
            (resources / "icons" / f"tablebrowser-{size}.png").write_bytes(png(draw(size)))
