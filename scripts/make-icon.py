#!/usr/bin/env python3
"""Draws the application icon: a 32x32, 16-colour picture of a small table
with a title row and one highlighted row. Writes resources/mainicon.png."""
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

def draw():
    px = [[TRANSPARENT] * 32 for _ in range(32)]
    for y in range(3, 29):
        for x in range(2, 30):
            px[y][x] = WHITE
    for y in range(3, 9):                 # title row
        for x in range(2, 30):
            px[y][x] = NAVY
    for y in range(15, 20):               # the current row
        for x in range(3, 29):
            px[y][x] = YELLOW
    for x in range(2, 30):                # row lines
        for y in (9, 14, 19, 24):
            px[y][x] = SILVER
    for y in range(9, 29):                # column lines
        for x in (9, 19):
            px[y][x] = SILVER
    for y in range(3, 29):                # outline
        px[y][2] = px[y][29] = BLACK
    for x in range(2, 30):
        px[3][x] = px[28][x] = BLACK
    for y in range(16, 19):               # the row marker
        for x in range(4, 4 + (y - 15)):
            px[y][x] = BLACK
    return px

def png(px):
    raw = b"".join(b"\x00" + bytes((px[y][x] << 4) | px[y][x + 1] for x in range(0, 32, 2)) for y in range(32))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    plte = b"".join(bytes(c) for c in PALETTE)
    trns = bytes(0 if i == TRANSPARENT else 255 for i in range(16))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 32, 32, 4, 3, 0, 0, 0))
            + chunk(b"PLTE", plte) + chunk(b"tRNS", trns) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))

if __name__ == "__main__":
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "resources" / "mainicon.png")
    out.write_bytes(png(draw()))
