"""Finds a control of the program's pages by its accessible name on the accessibility bus.

Usage: named_control.py <name> [role]. Prints "x y" (the centre of the first showing control
of that name, screen pixels; role "button" by default, or "entry" for a text field) or
nothing when there is none. A reader as a screen reader is: it asks the bus, not the program.
"""

import sys

import pyatspi

NAME = sys.argv[1]
ROLES = {
    "button": (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON),
    "entry": (pyatspi.ROLE_ENTRY, pyatspi.ROLE_TEXT),
}[sys.argv[2] if len(sys.argv) > 2 else "button"]


def walk(node, depth=0):
    if node is None or depth > 60:
        return None
    try:
        role, name, states = node.getRole(), node.name or "", node.getState()
    except Exception:
        return None
    if role in ROLES and name == NAME and states.contains(pyatspi.STATE_SHOWING):
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if box.width > 0 and box.height > 0:
            return (box.x + box.width // 2, box.y + box.height // 2)
    try:
        count = min(node.childCount, 200)
    except Exception:
        return None
    for i in range(count):
        try:
            found = walk(node.getChildAtIndex(i), depth + 1)
        except Exception:
            found = None
        if found:
            return found
    return None


for app in pyatspi.Registry.getDesktop(0):
    spot = walk(app)
    if spot:
        print("%d %d" % spot)
        break
