"""Drives the running program's Settings page from outside, as assistive technology does
(python3-pyatspi on the session's accessibility bus).

Usage: settings_page.py code            prints the pairing code the page shows
       settings_page.py check <name>    ticks the check box of that accessible name
       settings_page.py state <name>    prints "on" or "off" for that check box
       settings_page.py press <name>    presses the button of that accessible name
Prints nothing and exits 1 when no such control is shown (yet).
"""

import re
import sys

import pyatspi

CODE = re.compile(r"^[A-Z0-9]{8}$")


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    try:
        count = min(node.childCount, 400)
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def everything():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None:
            continue
        try:
            if app.name in ("chromium", "Chromium", "openbox"):
                continue
        except Exception:
            continue
        yield from walk(app)


def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    except Exception:
        return None


def find(role, name):
    for node in everything():
        try:
            if node.getRole() == role and node.name == name:
                return node
        except Exception:
            continue
    return None


def click(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("click", "press", "activate", "toggle"):
            return action.doAction(i)
    return action.doAction(0)


def main():
    what = sys.argv[1]
    if what == "code":
        for node in everything():
            text = text_of(node)
            if text is not None and CODE.match(text.strip()):
                print(text.strip())
                return 0
        return 1
    name = sys.argv[2]
    if what in ("check", "state"):
        box = find(pyatspi.ROLE_CHECK_BOX, name)
        if box is None:
            return 1
        on = box.getState().contains(pyatspi.STATE_CHECKED)
        if what == "check" and not on:
            click(box)
        print("on" if on or what == "check" else "off")
        return 0
    if what == "press":
        button = find(pyatspi.ROLE_PUSH_BUTTON, name)
        if button is None:
            return 1
        click(button)
        print("pressed")
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
