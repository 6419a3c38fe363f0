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
import sys
from pathlib import Path

from pngwriter import PALETTE16, palette_png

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
    return palette_png(px, PALETTE16, 4, transparent=TRANSPARENT)


if __name__ == "__main__":
    if len(sys.argv) == 3:
        Path(sys.argv[2]).write_bytes(png(draw(int(sys.argv[1]))))
    else:
        resources = Path(__file__).resolve().parent.parent / "resources"
        (resources / "mainicon.png").write_bytes(png(draw(32)))
        (resources / "icons").mkdir(exist_ok=True)
        for size in LARGER_SIZES:
            (resources / "icons" / f"tablebrowser-{size}.png").write_bytes(png(draw(size)))
