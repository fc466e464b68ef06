#!/usr/bin/env python3
"""The display server's stacking order of the shown top-level windows (the root's mapped
children, XQueryTree), from the top, one a line: its place (0 is the top), its id, whether it
is an input-only window, its box on the screen and the names of the windows it holds (itself,
and a window manager's frame holds the client), separated by " | ". The last line names the
active window as the window manager says (_NET_ACTIVE_WINDOW): "active 0x... NAME".

  stacking.py
"""
import ctypes
import sys

from stack import IS_VIEWABLE, Attributes, children, longs, name, x


def names_within(d, w, depth=0):
    """The names of the window and of the windows below it, a few levels down."""
    out = []
    n = name(d, w)
    if n:
        out.append(n)
    if depth < 3:
        for c in children(d, w):
            out.extend(names_within(d, c, depth + 1))
    return out


def main():
    d = x.XOpenDisplay(None)
    if not d:
        sys.exit(1)
    root = x.XDefaultRootWindow(d)
    place = 0
    for w in reversed(children(d, root)):
        a = Attributes()
        if not x.XGetWindowAttributes(d, w, ctypes.byref(a)) or a.map_state != IS_VIEWABLE:
            continue
        print("%d\t0x%x\t%s\t%d %d %d %d\t%s" % (
            place, w, "input-only" if a.c_class == 2 else "output", a.x, a.y, a.width, a.height,
            " | ".join(names_within(d, w))))
        place += 1
    active = (longs(d, root, "_NET_ACTIVE_WINDOW") or [0])[0]
    print("active\t0x%x\t%s" % (active, (name(d, active) if active else None) or ""))


main()
