"""Finds a control of the program's pages by its accessible name on the accessibility bus.

Usage: named_control.py <name> [press]. Prints "x y", the centre of the first showing button
of that name in screen pixels, or nothing when there is none; with "press" it also presses
the button through its accessible action, as a screen reader does, and prints "pressed".
"""

import sys

import pyatspi

NAME = sys.argv[1]
ROLES = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON)
PRESS = len(sys.argv) > 2 and sys.argv[2] == "press"


def walk(node, depth=0):
    if node is None or depth > 60:
        return None
    try:
        role, name, states = node.getRole(), node.name or "", node.getState()
    except Exception:
        return None
    # A disabled button is not pressed: the caller asks again until it is enabled.
    if (role in ROLES and name == NAME and states.contains(pyatspi.STATE_SHOWING)
            and states.contains(pyatspi.STATE_SENSITIVE)):
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if PRESS:
            node.queryAction().doAction(0)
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
        if PRESS:
            print("pressed")
        break
