#!/usr/bin/env python3
"""Prints, for SECONDS, each change to the stacking of the root's children as the display
server makes it (ConfigureNotify, MapNotify, UnmapNotify), the window manager's changes to its
stacking list and active window, and each press and release of a pointer button, each with
the time (time.monotonic, the clock of std::chrono::steady_clock) and the top-level windows
shown just after it, from the top, as the changes received so far leave them (not as asked
later, when more may have changed). A window put over another for a few milliseconds, which
a look at the stacking before or after misses, shows here.

  restacks.py SECONDS
"""
import ctypes
import select
import sys
import time

from stack import Attributes, children, name, x

xi = ctypes.cdll.LoadLibrary("libXi.so.6")
x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x.XPending.argtypes = [ctypes.c_void_p]
x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x.XConnectionNumber.argtypes = [ctypes.c_void_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XQueryExtension.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int),
                              ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]


class XIEventMask(ctypes.Structure):
    _fields_ = [("deviceid", ctypes.c_int), ("mask_len", ctypes.c_int),
                ("mask", ctypes.POINTER(ctypes.c_ubyte))]


xi.XIQueryVersion.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                              ctypes.POINTER(ctypes.c_int)]
xi.XISelectEvents.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XIEventMask),
                              ctypes.c_int]
x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
x.XSetErrorHandler(ctypes.cast(ERROR_HANDLER, ctypes.c_void_p))


names = {}


def label(d, w):
    """The window's name or that of the first named window it holds."""
    if w in names:
        return names[w]
    n = name(d, w)
    if n is None:
        for c in children(d, w):
            n = name(d, c)
            if n:
                break
    value = "0x%x%s" % (w, " " + repr(n[:18]) if n else "")
    if n:
        names[w] = value
    return value


class Order:
    """The root's children, bottom to top, as the events received so far leave them."""

    def __init__(self, d, root):
        self.d = d
        self.stack = children(d, root)
        self.viewable = set()
        for w in self.stack:
            a = Attributes()
            if x.XGetWindowAttributes(d, w, ctypes.byref(a)) and a.map_state == 2 \
                    and a.c_class != 2:
                self.viewable.add(w)

    def configure(self, w, above):
        if w in self.stack:
            self.stack.remove(w)
        if above and above in self.stack:
            self.stack.insert(self.stack.index(above) + 1, w)
        else:
            self.stack.insert(0, w)

    def shown(self, limit=6):
        out = [label(self.d, w) for w in reversed(self.stack) if w in self.viewable]
        return " / ".join(out[:limit])


def main():
    seconds = float(sys.argv[1])
    d = x.XOpenDisplay(None)
    if not d:
        sys.exit(1)
    root = x.XDefaultRootWindow(d)
    opcode, ev, err = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
    have_xi = x.XQueryExtension(d, b"XInputExtension", ctypes.byref(opcode), ctypes.byref(ev),
                                ctypes.byref(err))
    if have_xi:
        major, minor = ctypes.c_int(2), ctypes.c_int(2)  # 2.1 on: raw events also while grabbed
        xi.XIQueryVersion(d, ctypes.byref(major), ctypes.byref(minor))
        bits = (ctypes.c_ubyte * 4)()
        bits[15 >> 3] |= 1 << (15 & 7)  # XI_RawButtonPress
        bits[16 >> 3] |= 1 << (16 & 7)  # XI_RawButtonRelease
        m = XIEventMask(1, 4, ctypes.cast(bits, ctypes.POINTER(ctypes.c_ubyte)))  # all masters
        xi.XISelectEvents(d, root, ctypes.byref(m), 1)
    # SubstructureNotifyMask | PropertyChangeMask, then the order as it stands once selected.
    x.XSelectInput(d, root, (1 << 19) | (1 << 22))
    x.XSync(d, 0)
    order = Order(d, root)
    for w in order.stack:
        label(d, w)
    watched = {x.XInternAtom(d, b"_NET_CLIENT_LIST_STACKING", 0): "stacking list",
               x.XInternAtom(d, b"_NET_ACTIVE_WINDOW", 0): "active window"}
    t0 = time.monotonic()
    print("%.3f watching the stacking for %.1f s; shown: %s" % (t0, seconds, order.shown()),
          flush=True)
    e = (ctypes.c_long * 24)()
    fd = x.XConnectionNumber(d)
    while True:
        left = t0 + seconds - time.monotonic()
        if left <= 0:
            break
        if not x.XPending(d):
            select.select([fd], [], [], min(left, 0.05))
            continue
        x.XNextEvent(d, e)
        now = time.monotonic()
        ints = ctypes.cast(e, ctypes.POINTER(ctypes.c_int))
        kind = ints[0]
        # After type, serial, send_event and display: 32 bytes, the longs from index 4.
        what = None
        if kind == 22:  # ConfigureNotify: event, window, x, y, w, h, border, above
            window = e[5]
            if e[4] != root:
                continue
            geo = ctypes.cast(ctypes.byref(e, 48), ctypes.POINTER(ctypes.c_int))
            above = ctypes.cast(ctypes.byref(e, 72), ctypes.POINTER(ctypes.c_ulong))[0]
            order.configure(window, above)
            what = "configure %s %dx%d+%d+%d above %s" % (
                label(d, window), geo[2], geo[3], geo[0], geo[1],
                label(d, above) if above else "nothing (bottom)")
        elif kind == 16 and e[4] == root:  # CreateNotify: parent, window
            order.stack.append(e[5])
            continue
        elif kind == 17 and e[4] == root:  # DestroyNotify
            if e[5] in order.stack:
                order.stack.remove(e[5])
            order.viewable.discard(e[5])
            continue
        elif kind == 21 and e[4] == root:  # ReparentNotify: event, window, parent
            if e[6] != root and e[5] in order.stack:
                order.stack.remove(e[5])
            order.viewable.discard(e[5])
            continue
        elif kind == 19 and e[4] == root:
            a = Attributes()
            if x.XGetWindowAttributes(d, e[5], ctypes.byref(a)) and a.c_class != 2:
                order.viewable.add(e[5])
            what = "map %s" % label(d, e[5])
        elif kind == 18 and e[4] == root:
            order.viewable.discard(e[5])
            what = "unmap %s" % label(d, e[5])
        elif kind == 28:  # PropertyNotify: window, atom
            if e[5] in watched:
                what = "the manager changed its " + watched[e[5]]
        elif kind == 35 and have_xi and ints[8] == opcode.value:  # GenericEvent cookie
            evtype = ints[9]
            what = {15: "a button pressed", 16: "a button released"}.get(evtype)
        if what:
            print("%.3f +%.3f %s; shown: %s" % (now, now - t0, what, order.shown()), flush=True)


main()
