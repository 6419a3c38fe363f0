"""The one PNG writer the picture scripts share: palette pictures at 1, 2, 4
or 8 bits per pixel, written with the same chunks and compression every time,
so regenerating a picture that did not change gives the same bytes."""
import struct
import zlib

# The classic 16-colour palette the navigator pictures and the icon use.
PALETTE16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunk(kind, data):
    crc = zlib.crc32(kind + data) & 0xFFFFFFFF
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)


def pack_row(indices, depth, pad):
    """One scan line: the filter byte (none), then the palette indices packed
    most significant bits first. A row that does not fill its last byte is
    padded with `pad`, so the unused bits are the same on every run."""
    per_byte = 8 // depth
    values = list(indices) + [pad] * (-len(indices) % per_byte)
    out = bytearray(b"\x00")
    for i in range(0, len(values), per_byte):
        byte = 0
        for v in values[i:i + per_byte]:
            assert 0 <= v < (1 << depth), v
            byte = (byte << depth) | v
        out.append(byte)
    return bytes(out)


def palette_png(px, palette, depth, transparent=None, pad=0):
    """A palette PNG of the rows `px` (lists of palette indices). With
    `transparent` set, that palette entry is fully transparent and every other
    one opaque; without it the picture carries no transparency at all."""
    height, width = len(px), len(px[0])
    assert all(len(row) == width for row in px)
    assert len(palette) <= (1 << depth)
    raw = b"".join(pack_row(row, depth, pad) for row in px)
    png = SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, 3, 0, 0, 0))
    png += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if transparent is not None:
        png += chunk(b"tRNS", bytes(0 if i == transparent else 255 for i in range(len(palette))))
    return png + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
