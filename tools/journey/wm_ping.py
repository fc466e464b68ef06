#!/usr/bin/env python3
"""Measures how fast windows answer the window manager's _NET_WM_PING, the way a window
manager asks: pings every window at once, waits for each echo on the root window, and pings
again 10 ms after the last answer. Prints a line for each round, "<sent> <delay> ..." (the
monotonic clock's milliseconds when the pings went out, then each window's answer time in
milliseconds, in the order given), and "late <sent> <index> <waited>" once a window has not
answered for 50 ms; runs until ended.

    wm_ping.py <window id> [<window id> ...]

Talks to libX11 directly, so it needs nothing beyond the display's own library."""
import ctypes
import select
import signal
import sys
import time

CLIENT_MESSAGE = 33
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
LATE_MS = 50

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                           ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XPending.argtypes = [ctypes.c_void_p]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x11.XConnectionNumber.argtypes = [ctypes.c_void_p]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", XClientMessageEvent),
                ("pad", ctypes.c_long * 24)]


def now_ms():
    return time.monotonic() * 1000.0


def main():
    if len(sys.argv) < 2:
        print("usage: wm_ping.py <window id> [<window id> ...]", file=sys.stderr)
        return 2
    targets = [int(a, 0) for a in sys.argv[1:]]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    dpy = x11.XOpenDisplay(None)
    if not dpy:
        print("no display", file=sys.stderr)
        return 1
    root = x11.XDefaultRootWindow(dpy)
    protocols = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    ping = x11.XInternAtom(dpy, b"_NET_WM_PING", 0)
    # A window's echo goes to the root window for its substructure watchers.
    x11.XSelectInput(dpy, root, SUBSTRUCTURE_NOTIFY_MASK)
    fd = x11.XConnectionNumber(dpy)
    stamp = 0
    sent = None  # when the round in flight went out
    delays = []
    late = set()
    next_at = now_ms()
    event = XEvent()
    while True:
        if sent is None and now_ms() >= next_at:
            stamp += 1
            for target in targets:
                out = XEvent()
                out.xclient.type = CLIENT_MESSAGE
                out.xclient.window = target
                out.xclient.message_type = protocols
                out.xclient.format = 32
                out.xclient.l[0] = ping
                out.xclient.l[1] = stamp
                out.xclient.l[2] = target
                x11.XSendEvent(dpy, target, 0, 0, ctypes.byref(out))
            x11.XFlush(dpy)
            sent = now_ms()
            delays = [None] * len(targets)
            late = set()
        if sent is not None:
            for i, d in enumerate(delays):
                waited = now_ms() - sent
                if d is None and i not in late and waited >= LATE_MS:
                    print("late %.1f %d %.1f" % (sent, i, waited), flush=True)
                    late.add(i)
        wait = max(0.0, (next_at - now_ms()) / 1000.0) if sent is None else 0.002
        if x11.XPending(dpy) == 0:
            select.select([fd], [], [], wait)
        while x11.XPending(dpy) > 0:
            x11.XNextEvent(dpy, ctypes.byref(event))
            c = event.xclient
            if (event.type != CLIENT_MESSAGE or sent is None or c.message_type != protocols
                    or c.l[0] != ping or c.l[1] != stamp):
                continue
            for i, target in enumerate(targets):
                if c.l[2] == target and delays[i] is None:
                    delays[i] = now_ms() - sent
            if all(d is not None for d in delays):
                print("%.1f %s" % (sent, " ".join("%.1f" % d for d in delays)), flush=True)
                sent = None
                next_at = now_ms() + 10


if __name__ == "__main__":
    sys.exit(main())
