#!/usr/bin/env python3
"""Whether the display has a compositing manager (an owner of _NET_WM_CM_S<screen>).

  compositor.py owned          exit 0 when one runs, 1 when none does
  compositor.py wait on|off    waits up to 10 s for one to run / for none to; exit 0 once so
"""
import ctypes
import sys
import time


def owner():
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XGetSelectionOwner.restype = ctypes.c_ulong
    x.XDefaultScreen.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x.XOpenDisplay(None)
    if not d:
        return None
    try:
        name = ("_NET_WM_CM_S%d" % x.XDefaultScreen(d)).encode()
        return x.XGetSelectionOwner(d, x.XInternAtom(d, name, 0))
    finally:
        x.XCloseDisplay(d)


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "owned":
        sys.exit(0 if owner() else 1)
    if len(sys.argv) >= 3 and sys.argv[1] == "wait" and sys.argv[2] in ("on", "off"):
        want = sys.argv[2] == "on"
        end = time.monotonic() + 10
        while time.monotonic() < end:
            if bool(owner()) == want:
                sys.exit(0)
            time.sleep(0.05)
        sys.exit(1)
    print(__doc__, file=sys.stderr)
    sys.exit(2)


main()
