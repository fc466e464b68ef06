#!/usr/bin/env python3
"""Draws the program's 32 x 32 icon (orvane-32.png): a red field with a light ring.

The mark is an anti-aliased ring; each pixel's coverage comes from 16 x 16 samples and blends
the field colour into the mark colour. Run from this folder: ./draw_icon.py
"""
import struct
import zlib

SIZE = 32
FIELD = (224, 27, 50)   # #E01B32
MARK = (246, 242, 236)  # #F6F2EC
CENTER = 16.0
OUTER = 11.5
INNER = 6.5
SAMPLES = 16


def coverage(px, py):
    inside = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = px + (sx + 0.5) / SAMPLES - CENTER
            y = py + (sy + 0.5) / SAMPLES - CENTER
            d2 = x * x + y * y
            if INNER * INNER <= d2 <= OUTER * OUTER:
                inside += 1
    return inside / (SAMPLES * SAMPLES)


def pixels():
    rows = []
    for y in range(SIZE):
        row = bytearray()
        for x in range(SIZE):
            a = coverage(x, y)
            row += bytes(round(f + (m - f) * a) for f, m in zip(FIELD, MARK)) + b"\xff"
        rows.append(bytes(row))
    return rows


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + r for r in rows)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    with open("orvane-32.png", "wb") as f:
        f.write(png(pixels()))
