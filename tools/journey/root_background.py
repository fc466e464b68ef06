#!/usr/bin/env python3
"""Shows a picture or a colour as the desktop's background, as desktop background setters do.

  root_background.py picture FILE WIDTH HEIGHT   FILE holds WIDTH x HEIGHT pixels, 3 bytes each
                                                 (red, green, blue), row after row
  root_background.py solid RRGGBB                one colour

The picture goes into a pixmap that outlives this program: it becomes the root window's
background (what the X server paints where no window is) and is named by _XROOTPMAP_ID and
ESETROOT_PMAP_ID, where a compositing manager reads the background it paints. A pixmap left by
an earlier call is freed. Exit 0 once the background is set.
"""
import ctypes
import sys
import time

RETAIN_PERMANENT = 1
Z_PIXMAP = 2
PROP_MODE_REPLACE = 0
XA_PIXMAP = 20


def lib():
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    p, ul, i, ui = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint
    x.XOpenDisplay.restype = p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultScreen.argtypes = [p]
    x.XRootWindow.argtypes = [p, i]
    x.XRootWindow.restype = ul
    x.XDefaultDepth.argtypes = [p, i]
    x.XDefaultVisual.argtypes = [p, i]
    x.XDefaultVisual.restype = p
    x.XDefaultGC.argtypes = [p, i]
    x.XDefaultGC.restype = p
    x.XCreatePixmap.argtypes = [p, ul, ui, ui, ui]
    x.XCreatePixmap.restype = ul
    x.XCreateImage.argtypes = [p, p, ui, i, i, ctypes.c_char_p, ui, ui, i, i]
    x.XCreateImage.restype = p
    x.XPutImage.argtypes = [p, ul, p, p, i, i, i, i, ui, ui]
    x.XSetWindowBackgroundPixmap.argtypes = [p, ul, ul]
    x.XClearWindow.argtypes = [p, ul]
    x.XInternAtom.argtypes = [p, ctypes.c_char_p, i]
    x.XInternAtom.restype = ul
    x.XChangeProperty.argtypes = [p, ul, ul, ul, i, i, ctypes.c_void_p, i]
    x.XGetWindowProperty.argtypes = [p, ul, ul, ctypes.c_long, ctypes.c_long, i, ul,
                                     ctypes.POINTER(ul), ctypes.POINTER(i),
                                     ctypes.POINTER(ul), ctypes.POINTER(ul),
                                     ctypes.POINTER(ctypes.c_void_p)]
    x.XFree.argtypes = [p]
    x.XKillClient.argtypes = [p, ul]
    x.XSetCloseDownMode.argtypes = [p, i]
    x.XSync.argtypes = [p, i]
    x.XCloseDisplay.argtypes = [p]
    x.XSetErrorHandler.argtypes = [p]
    x.XDisplayWidth.argtypes = [p, i]
    x.XDisplayHeight.argtypes = [p, i]
    x.XCreateWindow.argtypes = [p, ul, i, i, ui, ui, ui, i, ui, p, ul,
                                ctypes.POINTER(WindowAttributes)]
    x.XCreateWindow.restype = ul
    x.XMapRaised.argtypes = [p, ul]
    x.XDestroyWindow.argtypes = [p, ul]
    return x


class WindowAttributes(ctypes.Structure):
    _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("cursor", ctypes.c_ulong)]


CW_BACK_PIXMAP = 1 << 0
CW_OVERRIDE_REDIRECT = 1 << 9
INPUT_OUTPUT = 1


# A compositing manager (xcompmgr) reads the new background on the property's change but paints
# it only where something changes next: a window over the whole screen, shown for a moment in
# the new background, makes it paint all of it.
def repaint_whole_screen(x, d, s, root, pixmap):
    attributes = WindowAttributes(background_pixmap=pixmap, override_redirect=1)
    w = x.XCreateWindow(d, root, 0, 0, x.XDisplayWidth(d, s), x.XDisplayHeight(d, s), 0, 0,
                        INPUT_OUTPUT, None, CW_BACK_PIXMAP | CW_OVERRIDE_REDIRECT,
                        ctypes.byref(attributes))
    x.XMapRaised(d, w)
    x.XSync(d, 0)
    time.sleep(0.3)
    x.XDestroyWindow(d, w)
    x.XSync(d, 0)


def earlier_pixmap(x, d, root, atom):
    kind, fmt = ctypes.c_ulong(), ctypes.c_int()
    n, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
    if x.XGetWindowProperty(d, root, atom, 0, 1, 0, XA_PIXMAP, ctypes.byref(kind),
                            ctypes.byref(fmt), ctypes.byref(n), ctypes.byref(after),
                            ctypes.byref(data)) != 0 or not data.value:
        return 0
    pixmap = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] if n.value == 1 else 0
    x.XFree(data)
    return pixmap


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "picture":
        width, height = int(sys.argv[3]), int(sys.argv[4])
        with open(sys.argv[2], "rb") as f:
            rgb = f.read()
        if len(rgb) != width * height * 3:
            sys.exit("root_background.py: %s does not hold %dx%d pixels" % (sys.argv[2], width,
                                                                           height))
    elif len(sys.argv) == 3 and sys.argv[1] == "solid" and len(sys.argv[2].lstrip("#")) == 6:
        width, height = 1, 1
        rgb = bytes.fromhex(sys.argv[2].lstrip("#"))
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    # The server's 24-bit TrueColor pixels as 32-bit words, least significant byte first.
    bgrx = bytearray(width * height * 4)
    bgrx[0::4], bgrx[1::4], bgrx[2::4] = rgb[2::3], rgb[1::3], rgb[0::3]

    x = lib()
    d = x.XOpenDisplay(None)
    if not d:
        sys.exit("root_background.py: no display")
    # An earlier background's pixmap already freed by its owner is not an error here.
    ignore = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda *_: 0)
    x.XSetErrorHandler(ctypes.cast(ignore, ctypes.c_void_p))
    s = x.XDefaultScreen(d)
    root = x.XRootWindow(d, s)
    depth = x.XDefaultDepth(d, s)
    if depth != 24:
        sys.exit("root_background.py: the screen is %d bits deep, not 24" % depth)
    names = [x.XInternAtom(d, n, 0) for n in (b"_XROOTPMAP_ID", b"ESETROOT_PMAP_ID")]
    earlier = earlier_pixmap(x, d, root, names[1])

    pixmap = x.XCreatePixmap(d, root, width, height, depth)
    data = ctypes.create_string_buffer(bytes(bgrx), len(bgrx))
    image = x.XCreateImage(d, x.XDefaultVisual(d, s), depth, Z_PIXMAP, 0, data, width, height,
                           32, width * 4)
    x.XPutImage(d, pixmap, x.XDefaultGC(d, s), image, 0, 0, 0, 0, width, height)
    x.XSetWindowBackgroundPixmap(d, root, pixmap)
    x.XClearWindow(d, root)
    word = (ctypes.c_ulong * 1)(pixmap)
    for atom in names:
        x.XChangeProperty(d, root, atom, XA_PIXMAP, 32, PROP_MODE_REPLACE, word, 1)
    if earlier:
        x.XKillClient(d, earlier)
    x.XSetCloseDownMode(d, RETAIN_PERMANENT)
    x.XSync(d, 0)
    repaint_whole_screen(x, d, s, root, pixmap)
    x.XCloseDisplay(d)


main()
