#!/usr/bin/env python3
"""Draws the program's icon: a red field with a light ring.

orvane-32.png is the icon the program shows itself (the tray and its windows); the hicolor/
folder holds the sizes a desktop's menus and launchers ask for, and orvane.svg the scalable
form, all of one drawing. Run from this folder: ./draw_icon.py

The mark is an anti-aliased ring; each pixel's coverage comes from a grid of samples (16 x 16
up to 64 px, fewer above, where a pixel is a smaller part of the ring's edge) and blends the
field colour into the mark colour.
"""
import os
import struct
import zlib

FIELD = (224, 27, 50)   # #E01B32
MARK = (246, 242, 236)  # #F6F2EC
# On the 32 px grid: the ring's centre and radii.
CENTER = 16.0
OUTER = 11.5
INNER = 6.5
HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)


def coverage(px, py, size, samples):
    scale = size / 32.0
    inside = 0
    for sy in range(samples):
        for sx in range(samples):
            x = (px + (sx + 0.5) / samples) / scale - CENTER
            y = (py + (sy + 0.5) / samples) / scale - CENTER
            d2 = x * x + y * y
            if INNER * INNER <= d2 <= OUTER * OUTER:
                inside += 1
    return inside / (samples * samples)


def pixels(size):
    samples = 16 if size <= 64 else 4
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            a = coverage(x, y, size, samples)
            row += bytes(round(f + (m - f) * a) for f, m in zip(FIELD, MARK)) + b"\xff"
        rows.append(bytes(row))
    return rows


def png(rows):
    size = len(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + r for r in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def svg():
    field = "#%02X%02X%02X" % FIELD
    mark = "#%02X%02X%02X" % MARK
    middle = (OUTER + INNER) / 2
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">\n'
            f'  <rect width="32" height="32" fill="{field}"/>\n'
            f'  <circle cx="{CENTER:g}" cy="{CENTER:g}" r="{middle:g}" fill="none" '
            f'stroke="{mark}" stroke-width="{OUTER - INNER:g}"/>\n'
            '</svg>\n')


if __name__ == "__main__":
    with open("orvane-32.png", "wb") as f:
        f.write(png(pixels(32)))
    for size in HICOLOR_SIZES:
        folder = os.path.join("hicolor", f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "orvane.png"), "wb") as f:
            f.write(png(pixels(size)))
    os.makedirs(os.path.join("hicolor", "scalable", "apps"), exist_ok=True)
    with open(os.path.join("hicolor", "scalable", "apps", "orvane.svg"), "w") as f:
        f.write(svg())
