#!/usr/bin/env python3
"""Measures how fast a window answers the window manager's _NET_WM_PING, the way a window
manager does: sends the ping to the window, one at a time, and waits for its echo on the root
window. Prints a line for each answer, "<sent> <delay>" (the monotonic clock's milliseconds
when it was sent and how long the answer took), and "late <sent> <waited>" once a ping has
waited 50 ms or more without an answer; runs until ended.

    wm_ping.py <window id> [<interval ms>]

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
        print("usage: wm_ping.py <window id> [<interval ms>]", file=sys.stderr)
        return 2
    target = int(sys.argv[1], 0)
    interval = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    dpy = x11.XOpenDisplay(None)
    if not dpy:
        print("no display", file=sys.stderr)
        return 1
    root = x11.XDefaultRootWindow(dpy)
    protocols = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    ping = x11.XInternAtom(dpy, b"_NET_WM_PING", 0)
    # The window's echo goes to the root window for its substructure watchers.
    x11.XSelectInput(dpy, root, SUBSTRUCTURE_NOTIFY_MASK)
    fd = x11.XConnectionNumber(dpy)
    stamp = 0
    sent = None  # when the ping in flight went out
    late = False
    next_at = now_ms()
    event = XEvent()
    while True:
        t = now_ms()
        if sent is None and t >= next_at:
            stamp += 1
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
            late = False
        if sent is not None and not late and now_ms() - sent >= LATE_MS:
            print("late %.1f %.1f" % (sent, now_ms() - sent), flush=True)
            late = True
        wait = max(0.0, (next_at - now_ms()) / 1000.0) if sent is None else 0.002
        if x11.XPending(dpy) == 0:
            select.select([fd], [], [], wait)
        while x11.XPending(dpy) > 0:
            x11.XNextEvent(dpy, ctypes.byref(event))
            c = event.xclient
            if (event.type == CLIENT_MESSAGE and sent is not None and c.message_type == protocols
                    and c.l[0] == ping and c.l[1] == stamp and c.l[2] == target):
                answered = now_ms()
                print("%.1f %.1f" % (sent, answered - sent), flush=True)
                sent = None
                next_at = answered + interval


if __name__ == "__main__":
    sys.exit(main())
