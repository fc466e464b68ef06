#!/usr/bin/env python3
"""The mapped children of the root window from the top, each with its place, the names of the
windows it holds (a window manager's frame holds the client) and whether the point given lies
in both its shape and its input region (a window takes the pointer only where the two meet):
which window a press at that point goes to. The last lines are the display server's own
answers: the windows that hold the point from the root down, and those the pointer is in as
the server keeps it (where a press goes unless a grab takes it). After them, the window
manager's own order of the windows it manages (_NET_CLIENT_LIST_STACKING) from the top, each
with its frame's place among the root's children, its _NET_WM_STATE, its _NET_WM_WINDOW_TYPE
and whether it takes the focus (WM_HINTS input, WM_TAKE_FOCUS), and the active window: the
manager restacks from that order (as its Raise on a click does), not from the server's.

  stack.py X Y
"""
import ctypes
import sys


class Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("c_class", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class Rectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort)]


x = ctypes.cdll.LoadLibrary("libX11.so.6")
ext = ctypes.cdll.LoadLibrary("libXext.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                         ctypes.POINTER(ctypes.c_ulong),
                         ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                         ctypes.POINTER(ctypes.c_uint)]
x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(Attributes)]
x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
x.XFree.argtypes = [ctypes.c_void_p]
x.XQueryPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_uint)]
x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                    ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong)]
ext.XShapeGetRectangles.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
ext.XShapeGetRectangles.restype = ctypes.POINTER(Rectangle)
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XInternAtom.restype = ctypes.c_ulong
x.XGetAtomName.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGetAtomName.restype = ctypes.c_void_p
x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                 ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_void_p)]
SHAPE_BOUNDING = 0
SHAPE_INPUT = 2
IS_VIEWABLE = 2


def children(d, w):
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    kids = ctypes.POINTER(ctypes.c_ulong)()
    n = ctypes.c_uint()
    if not x.XQueryTree(d, w, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(kids),
                        ctypes.byref(n)):
        return []
    out = [kids[i] for i in range(n.value)]
    if kids:
        x.XFree(kids)
    return out  # bottom to top


def name(d, w):
    text = ctypes.c_char_p()
    if x.XFetchName(d, w, ctypes.byref(text)) and text.value is not None:
        value = text.value.decode(errors="replace")
        x.XFree(text)
        return value
    return None


def in_region(d, w, kind, px, py):
    n, order = ctypes.c_int(), ctypes.c_int()
    rects = ext.XShapeGetRectangles(d, w, kind, ctypes.byref(n), ctypes.byref(order))
    held = any(r.x <= px < r.x + r.width and r.y <= py < r.y + r.height
               for r in (rects[i] for i in range(n.value)))
    if rects:
        x.XFree(rects)
    return held


def takes(d, w, px, py):
    """Whether the window's shape and its input region both hold the point, in the window's own
    pixels."""
    return in_region(d, w, SHAPE_BOUNDING, px, py) and in_region(d, w, SHAPE_INPUT, px, py)


def down_from_root(d, point=None):
    """The windows from the root down that hold the point as the display server finds them or,
    with no point, those the pointer is in as the server keeps it."""
    root = x.XDefaultRootWindow(d)
    out, at = [], root
    for _ in range(8):
        child = ctypes.c_ulong()
        if point:
            tx, ty = ctypes.c_int(), ctypes.c_int()
            found = x.XTranslateCoordinates(d, root, at, point[0], point[1], ctypes.byref(tx),
                                            ctypes.byref(ty), ctypes.byref(child))
        else:
            r, spots, mask = ctypes.c_ulong(), [ctypes.c_int() for _ in range(4)], ctypes.c_uint()
            found = x.XQueryPointer(d, at, ctypes.byref(r), ctypes.byref(child),
                                    *(ctypes.byref(c) for c in spots), ctypes.byref(mask))
        if not found or not child.value:
            break
        at = child.value
        n = name(d, at)
        out.append("0x%x" % at + (" %r" % n if n else ""))
    return out


def atom(d, text):
    return x.XInternAtom(d, text.encode(), 0)


def atom_name(d, a):
    p = x.XGetAtomName(d, a)
    if not p:
        return "0x%x" % a
    value = ctypes.cast(p, ctypes.c_char_p).value.decode(errors="replace")
    x.XFree(p)
    return value


def longs(d, w, prop):
    """The 32-bit items of a window's property (longs in Xlib's hands), none when unset."""
    kind, fmt = ctypes.c_ulong(), ctypes.c_int()
    n, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
    if x.XGetWindowProperty(d, w, atom(d, prop), 0, 4096, 0, 0, ctypes.byref(kind),
                            ctypes.byref(fmt), ctypes.byref(n), ctypes.byref(after),
                            ctypes.byref(data)) != 0 or not data.value:
        return None
    out = [ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[i] for i in range(n.value)] \
        if fmt.value == 32 else []
    x.XFree(data)
    return out


def top_level_of(d, w):
    """The child of the root that holds the window (the manager's frame, or the window)."""
    root = x.XDefaultRootWindow(d)
    for _ in range(16):
        r, parent = ctypes.c_ulong(), ctypes.c_ulong()
        kids = ctypes.POINTER(ctypes.c_ulong)()
        n = ctypes.c_uint()
        if not x.XQueryTree(d, w, ctypes.byref(r), ctypes.byref(parent), ctypes.byref(kids),
                            ctypes.byref(n)):
            return 0
        if kids:
            x.XFree(kids)
        if parent.value in (root, 0):
            return w
        w = parent.value
    return 0


def manager_view(d):
    """The window manager's order of its clients from the top, beside the server's."""
    root = x.XDefaultRootWindow(d)
    listed = longs(d, root, "_NET_CLIENT_LIST_STACKING")
    if listed is None:
        print("the window manager lists no stacking order")
        return
    places = {w: i for i, w in enumerate(reversed(children(d, root)))}  # 0: the top
    active = longs(d, root, "_NET_ACTIVE_WINDOW") or [0]
    print("the window manager stacks, from the top (active 0x%x):" % active[0])
    shown = []
    for w in reversed(listed):
        frame = top_level_of(d, w)
        states = [atom_name(d, a).replace("_NET_WM_STATE_", "")
                  for a in (longs(d, w, "_NET_WM_STATE") or [])]
        kinds = [atom_name(d, a).replace("_NET_WM_WINDOW_TYPE_", "")
                 for a in (longs(d, w, "_NET_WM_WINDOW_TYPE") or [])]
        hints = longs(d, w, "WM_HINTS") or []
        takes_input = "?" if not hints or not hints[0] & 1 else ("yes" if hints[1] else "no")
        protocols = [atom_name(d, a) for a in (longs(d, w, "WM_PROTOCOLS") or [])]
        place = places.get(frame)
        if place is not None:
            shown.append(place)
        print("  0x%x %r frame 0x%x at %s from the top, state %s, type %s, input %s%s" % (
            w, name(d, w), frame, "?" if place is None else place, states or "-", kinds or "-",
            takes_input, ", takes WM_TAKE_FOCUS" if "WM_TAKE_FOCUS" in protocols else ""))
    print("the server stacks them %s" % (
        "in the same order" if shown == sorted(shown) else "in another order: %s" % shown))


def main():
    px, py = int(sys.argv[1]), int(sys.argv[2])
    d = x.XOpenDisplay(None)
    if not d:
        sys.exit(1)
    for w in reversed(children(d, x.XDefaultRootWindow(d))):
        a = Attributes()
        if not x.XGetWindowAttributes(d, w, ctypes.byref(a)) or a.map_state != IS_VIEWABLE:
            continue
        inside = a.x <= px < a.x + a.width and a.y <= py < a.y + a.height
        held = []
        for c in reversed(children(d, w)):
            ca = Attributes()
            if x.XGetWindowAttributes(d, c, ctypes.byref(ca)) and ca.map_state == IS_VIEWABLE:
                n = name(d, c)
                if n:
                    cx, cy = px - a.x - ca.x, py - a.y - ca.y
                    if 0 <= cx < ca.width and 0 <= cy < ca.height:
                        n += " (takes the point)" if takes(d, c, cx, cy) else " (lets it through)"
                    held.append(n)
        kind = "input-only " if a.c_class == 2 else ""
        print("0x%x %s%r %dx%d+%d+%d%s%s holds %s" % (
            w, kind, name(d, w), a.width, a.height, a.x, a.y,
            " override-redirect" if a.override_redirect else "",
            (" takes the point" if takes(d, w, px - a.x, py - a.y) else " lets the point through")
            if inside else "", held))
    print("the display server finds the point in %s" %
          (" > ".join(down_from_root(d, (px, py))) or "the root"))
    print("and has the pointer in %s" % (" > ".join(down_from_root(d)) or "the root"))
    manager_view(d)


if __name__ == "__main__":  # restacks.py takes its Xlib helpers from here
    main()
