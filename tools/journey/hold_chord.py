#!/usr/bin/env python3
"""Holds a key chord on the display the way another program would: grabs it on the root
window and keeps it until ended. Prints "held" once the display has taken the grab; exits
with status 1, printing the display's refusal, when another client holds the chord already.

    hold_chord.py <modifiers> <key>     e.g. hold_chord.py ctrl+alt j

Modifiers: ctrl, alt, shift, super and capslock (the chord as it comes with Caps Lock on),
joined by "+". Talks to libX11 directly, so it needs
nothing beyond the display's own library."""
import ctypes
import signal
import sys

MASKS = {"shift": 1, "capslock": 2, "ctrl": 4, "alt": 8, "super": 64}
GRAB_MODE_ASYNC = 1

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                         ctypes.c_int, ctypes.c_int, ctypes.c_int]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]


class XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p),
                ("resourceid", ctypes.c_ulong), ("serial", ctypes.c_ulong),
                ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


refused = []
HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(XErrorEvent))


@HANDLER
def on_error(_display, event):
    refused.append(event.contents.error_code)
    return 0


x11.XSetErrorHandler.argtypes = [HANDLER]
x11.XSetErrorHandler.restype = ctypes.c_void_p


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    mask = 0
    for name in sys.argv[1].split("+"):
        if name not in MASKS:
            print(f"unknown modifier {name}", file=sys.stderr)
            return 2
        mask |= MASKS[name]
    display = x11.XOpenDisplay(None)
    if not display:
        print("no display", file=sys.stderr)
        return 2
    keycode = x11.XKeysymToKeycode(display, x11.XStringToKeysym(sys.argv[2].encode()))
    if keycode == 0:
        print(f"no key {sys.argv[2]} on this display", file=sys.stderr)
        return 2
    x11.XSetErrorHandler(on_error)
    x11.XGrabKey(display, keycode, mask, x11.XDefaultRootWindow(display), 1, GRAB_MODE_ASYNC,
                 GRAB_MODE_ASYNC)
    x11.XSync(display, 0)
    if refused:
        print(f"refused: X error {refused[0]}", flush=True)
        return 1
    print("held", flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    while True:
        signal.pause()


if __name__ == "__main__":
    sys.exit(main())
