#!/usr/bin/env python3
"""Draws the tray icon (tray_icon.png): 128 x 128 RGBA, a red disc with a light ring on a
transparent ground, the program's mark at tray size.

Edges are anti-aliased: each pixel's coverage comes from 8 x 8 samples. Run from this folder:
./draw_tray_icon.py
"""
import struct
import zlib

SIZE = 128
FIELD = (224, 27, 50)   # #E01B32
MARK = (246, 242, 236)  # #F6F2EC
CENTER = 64.0
DISC = 60.0
OUTER = 44.0
INNER = 25.0
SAMPLES = 8


def sample(x, y):
    d2 = (x - CENTER) ** 2 + (y - CENTER) ** 2
    if d2 > DISC * DISC:
        return None
    return MARK if INNER * INNER <= d2 <= OUTER * OUTER else FIELD


def pixel(px, py):
    r = g = b = n = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            c = sample(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
            if c is None:
                continue
            r, g, b, n = r + c[0], g + c[1], b + c[2], n + 1
    if n == 0:
        return (0, 0, 0, 0)
    return (round(r / n), round(g / n), round(b / n), round(255 * n / (SAMPLES * SAMPLES)))


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + r for r in rows)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    rows = [b"".join(bytes(pixel(x, y)) for x in range(SIZE)) for y in range(SIZE)]
    with open("tray_icon.png", "wb") as f:
        f.write(png(rows))
