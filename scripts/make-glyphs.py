#!/usr/bin/env python3
"""Draws the ten navigator button pictures as 16-colour bitmaps, 13 pixels
high, each holding two pictures side by side: the shape in black for the
enabled button and the same shape engraved (white shadow one pixel down and
right, grey on top) for the disabled one. The bottom-left pixel carries the
background colour, which the program draws transparent. Writes
resources/dbn_<name>.png."""
import math
import sys
from pathlib import Path

from pngwriter import PALETTE16, palette_png

BLACK, OLIVE, GREY, WHITE = 0, 3, 8, 15
BACKGROUND = OLIVE  # used by no shape, so only the background turns transparent
HEIGHT = 13


def triangle_left(tip_x, cols):
    return {(tip_x + c, y) for c in range(cols) for y in range(6 - c, 7 + c)}


def triangle_right(base_x, cols):
    return {(base_x + c, y) for c in range(cols) for y in range(3 + c, 10 - c)}


def bar(x):
    return {(x + dx, y) for dx in (0, 1) for y in range(3, 10)}


def thick_line(x0, y0, x1, y1):
    """A line two pixels thick (the pixel below each point added)."""
    points = set()
    steps = max(abs(x1 - x0), abs(y1 - y0))
    for i in range(steps + 1):
        x = round(x0 + (x1 - x0) * i / steps)
        y = round(y0 + (y1 - y0) * i / steps)
        points |= {(x, y), (x, y + 1)}
    return points


def circular_arrow():
    """A ring running clockwise from its lower right, ending in an arrow head
    that points down at its right side."""
    cx, cy = 6.5, 6.0
    points = set()
    for y in range(HEIGHT):
        for x in range(14):
            d = math.hypot(x - cx, y - cy)
            angle = math.degrees(math.atan2(cy - y, x - cx)) % 360
            if 2.3 <= d <= 4.3 and not 300 <= angle <= 360:
                points.add((x, y))
    return points | {(x, 6) for x in range(8, 13)} | {(x, 7) for x in range(9, 12)} | {(10, 8)}


def cross():
    """Two diagonals, each two pixels wide."""
    points = set()
    for i in range(7):
        points |= {(3 + i, 3 + i), (4 + i, 3 + i), (9 - i, 3 + i), (10 - i, 3 + i)}
    return points


# name: (picture width, shape pixels)
SHAPES = {
    "first": (14, bar(3) | triangle_left(6, 4)),
    "prior": (10, triangle_left(3, 4)),
    "next": (10, triangle_right(3, 4)),
    "last": (14, triangle_right(4, 4) | bar(9)),
    "insert": (14, {(x, y) for x in range(3, 11) for y in (5, 6)} | {(x, y) for x in (6, 7) for y in range(2, 10)}),
    "delete": (14, {(x, y) for x in range(3, 11) for y in (5, 6)}),
    "edit": (14, {(x, 4 + r) for r in range(5) for x in range(6 - r, 8 + r)}),
    "post": (14, thick_line(2, 5, 5, 8) | thick_line(5, 8, 11, 2)),
    "cancel": (14, cross()),
    "refresh": (14, circular_arrow()),
}


def draw(width, shape):
    px = [[BACKGROUND] * (2 * width) for _ in range(HEIGHT)]
    for x, y in shape:
        assert 0 <= x < width - 1 and 0 <= y < HEIGHT - 1, (x, y)
        assert (x, y) != (0, HEIGHT - 1)
        px[y][x] = BLACK
    # Engraved: the white shadow first, the grey shape over it.
    for x, y in shape:
        px[y + 1][width + x + 1] = WHITE
    for x, y in shape:
        px[y][width + x] = GREY
    return px


def png(px):
    return palette_png(px, PALETTE16, 4)


if __name__ == "__main__":
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "resources")
    for name, (width, shape) in SHAPES.items():
        (out / f"dbn_{name}.png").write_bytes(png(draw(width, shape)))
