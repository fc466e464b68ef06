#!/usr/bin/env python3
"""A free box of the screen as it is now: the largest rectangle, at least the size asked for,
that no shown window covers (the mapped children of the root: window managers' frames,
override-redirect windows such as HUDs and menus) and none of the boxes given (what a journey
itself put on the screen), kept `margin` pixels clear of each and of the screen's edges.
Windows that cover the whole screen (a desktop window, a drawing surface, a compositing
manager's output) are the screen itself and leave it free. Prints "x y width height"; exits 1,
saying what covers the screen, when no such box is free.

  free_place.py [--size WxH] [--margin M] [--avoid X,Y,W,H]...
"""
import argparse
import ctypes
import sys

from stack import IS_VIEWABLE, Attributes, children, x

# The grid the screen is read in, in pixels: fine enough for any box a journey asks for.
CELL = 8


def shown_windows(d):
    """The shown children of the root, as (x, y, width, height) with their borders."""
    out = []
    for w in children(d, x.XDefaultRootWindow(d)):
        a = Attributes()
        if x.XGetWindowAttributes(d, w, ctypes.byref(a)) and a.map_state == IS_VIEWABLE:
            out.append((a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width))
    return out


def largest_free(free, columns, rows, want_w, want_h):
    """The largest rectangle of free cells at least want_w x want_h cells, as cells
    (column, row, columns, rows); the row-by-row histogram of free cells above each."""
    best, best_area = None, 0
    heights = [0] * columns
    for row in range(rows):
        for c in range(columns):
            heights[c] = heights[c] + 1 if free[row][c] else 0
        stack = []  # columns of rising heights
        for c in range(columns + 1):
            h = heights[c] if c < columns else 0
            start = c
            while stack and stack[-1][1] >= h:
                start, sh = stack.pop()
                width = c - start
                if width >= want_w and sh >= want_h and width * sh > best_area:
                    best_area = width * sh
                    best = (start, row - sh + 1, width, sh)
            stack.append((start, h))
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", default="100x100")
    parser.add_argument("--margin", type=int, default=16)
    parser.add_argument("--avoid", action="append", default=[])
    args = parser.parse_args()
    want_w, want_h = (int(v) for v in args.size.split("x"))
    d = x.XOpenDisplay(None)
    if not d:
        print("no display", file=sys.stderr)
        return 2
    root = Attributes()
    x.XGetWindowAttributes(d, x.XDefaultRootWindow(d), ctypes.byref(root))
    sw, sh = root.width, root.height
    taken = [b for b in shown_windows(d) if not (b[0] <= 0 and b[1] <= 0 and b[0] + b[2] >= sw
                                                  and b[1] + b[3] >= sh)]
    taken += [tuple(int(v) for v in a.split(",")) for a in args.avoid]
    m = args.margin
    columns, rows = sw // CELL, sh // CELL
    free = [[True] * columns for _ in range(rows)]
    for row in range(rows):
        for c in range(columns):
            px, py = c * CELL, row * CELL
            if px < m or py < m or px + CELL > sw - m or py + CELL > sh - m:
                free[row][c] = False
    for bx, by, bw, bh in taken:
        c0, c1 = max(0, (bx - m) // CELL), min(columns, -(-(bx + bw + m) // CELL))
        r0, r1 = max(0, (by - m) // CELL), min(rows, -(-(by + bh + m) // CELL))
        for row in range(r0, r1):
            for c in range(c0, c1):
                free[row][c] = False
    best = largest_free(free, columns, rows, -(-want_w // CELL), -(-want_h // CELL))
    if not best:
        print("no free %s box; taken: %s" % (args.size, taken), file=sys.stderr)
        return 1
    c, row, w, h = best
    print(c * CELL, row * CELL, w * CELL, h * CELL)
    return 0


if __name__ == "__main__":
    sys.exit(main())
