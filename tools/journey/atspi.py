#!/usr/bin/python3
"""What a screen reader sees of a program, over the accessibility bus.

Every verb looks in the accessibility trees of process PID and of the processes it
started (its web views' content processes), waits up to 15 s (ORVANE_ATSPI_TIMEOUT seconds
when set) for a showing element of that accessible name (and role, when given as ROLE:NAME,
e.g. "push button:Save"), and fails naming what it looked for. A name may be scoped to the
descendants of another element, "OUTER > NAME" (e.g. "Editor > toggle button:No framing"),
where a page holds the same control twice.

  atspi.py dump PID [WINDOW]     Prints every element: depth, role, name, states; with
                                 WINDOW, only the applications and the windows of that
                                 name (a reader quick enough to follow a HUD).
  atspi.py press PID NAME        Runs the first action (press, click, toggle) of the element
                                 once it is enabled.
  atspi.py focus PID NAME        Gives the element the keyboard focus.
  atspi.py text PID NAME         Prints the element's text (its value for a text field).
  atspi.py address PID NAME      Prints the address a link leads to, or the one a document
                                 (a page, "document web:TITLE") shows now.
  atspi.py value PID NAME        Prints the current value of a slider, spin button or bar.
  atspi.py checked PID NAME      Prints on or off: whether a switch or box is checked.
  atspi.py enabled PID NAME      Prints on or off: whether the element can be used.
  atspi.py focused PID NAME      Prints on or off: whether the element has the keyboard focus.
  atspi.py extents PID NAME      Prints the element's place on the screen: x y width height.
  atspi.py controls PID          Prints each shown window ("window", its name, x y width
                                 height) and below it every control laid out in it
                                 ("control", ROLE:NAME, x y width height, and "showing" or
                                 "hidden"), tab-separated: what a user can see and press.
  atspi.py names PID PATTERN     Prints the names that contain PATTERN, one a line.
  atspi.py boxes PID NAME...     Looks once, without waiting, for each NAME (a NAME ending in
                                 "*" stands for the names that begin with the rest) and prints
                                 a line for each, tab-separated: NAME, then "none" when no
                                 showing element has it, else the first one's place on the
                                 screen (x y width height), "checked" or "-", and its name.
                                 With ORVANE_ATSPI_WINDOWS (window titles separated by "|",
                                 each may end in "*"), it looks in those windows only: a look
                                 quick enough to follow each step of a walk.
  atspi.py matching PID REGEX    Prints the first showing text that the whole of REGEX matches.
  atspi.py wait-gone PID NAME    Waits until no showing element has that name.
  atspi.py watch PID REGEX NEAR  Finds the showing element whose text the whole of NEAR
                                 matches and prints "ready"; then watches it (and, should it
                                 go, the element NEAR matches next) and prints "seen T" once
                                 its text is one the whole of REGEX matches, T the monotonic
                                 clock's seconds then. So a journey that starts the watch
                                 before it acts learns when the page changed, without a
                                 reader's start or a walk of the whole tree in between.
  atspi.py set PID NAME VALUE    Sets the value of a slider (or other element with a value).
  atspi.py choose PID NAME OPTION
                                 Chooses the option named OPTION of the element NAME (a
                                 combo box or list), as a pointer picking it from the list
                                 would, once that option is there.
"""
import os
import re
import sys
import time

import pyatspi

TIMEOUT_S = float(os.environ.get("ORVANE_ATSPI_TIMEOUT") or 15.0)


def family(pid):
    """pid and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    out, todo = set(), [pid]
    while todo:
        p = todo.pop()
        if p in out:
            continue
        out.add(p)
        todo.extend(children.get(p, []))
    return out


def roots(pid):
    pids = family(pid)
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() in pids:
                yield app
        except Exception:
            continue


def walk(node, depth=0, seen=None):
    if seen is None:
        seen = set()
    if node is None or depth > 80:
        return
    try:
        key = hash(node)
    except Exception:
        key = id(node)
    if key in seen:
        return
    seen.add(key)
    yield depth, node
    for child in kids(node):
        yield from walk(child, depth + 1, seen)


def kids(node):
    """The element's children that can be read."""
    try:
        count = min(node.childCount, 2000)
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            yield child


def showing(node):
    """Shown, or laid out on the page but scrolled out of view (a screen reader reaches both)."""
    try:
        states = node.getState()
        return (states.contains(pyatspi.STATE_SHOWING) or states.contains(pyatspi.STATE_VISIBLE)
                or node.getRole() == pyatspi.ROLE_APPLICATION)
    except Exception:
        return False


def role_and_name(wanted):
    """"role:name" split at its first colon, so a name may hold colons of its own
    ("toggle button:Sample frame: Card"); without a role in front, all of it is the name."""
    role, colon, name = wanted.partition(":")
    if colon and re.fullmatch(r"[a-z]+( [a-z]+)*", role):
        return role, name
    return "", wanted


def matches(node, wanted):
    role, name = role_and_name(wanted)
    try:
        if node.name != name:
            return False
        return not role or node.getRoleName() == role
    except Exception:
        return False


def enabled(node):
    try:
        return node.getState().contains(pyatspi.STATE_SENSITIVE)
    except Exception:
        return False


def candidates(pid, wanted):
    """Every element that may be the one wanted: beneath the scope's elements when scoped."""
    if " > " in wanted:
        outer, _, inner = wanted.rpartition(" > ")
        for name, scope in candidates(pid, outer):
            if matches(scope, name) and showing(scope):
                for _, node in walk(scope):
                    yield inner, node
        return
    for app in roots(pid):
        for _, node in walk(app):
            yield wanted, node


def find(pid, wanted, timeout=TIMEOUT_S, usable=False):
    """The first showing element of that name; with usable, also enabled."""
    deadline = time.monotonic() + timeout
    while True:
        for name, node in candidates(pid, wanted):
            if matches(node, name) and showing(node) and (not usable or enabled(node)):
                return node
        if time.monotonic() > deadline:
            sys.exit("atspi: no showing%s element %r in process %d"
                     % (" enabled" if usable else "", wanted, pid))
        time.sleep(0.2)


def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    except NotImplementedError:
        return node.name
    except Exception:
        return node.name


def choose(pid, wanted, option, timeout=TIMEOUT_S):
    """Selects the option of that name among the descendants of the element `wanted`."""
    deadline = time.monotonic() + timeout
    while True:
        box = find(pid, wanted, timeout=max(0.0, deadline - time.monotonic()), usable=True)
        for _, node in walk(box):
            try:
                if node.name != option or node == box:
                    continue
                parent = node.parent
                index = node.getIndexInParent()
            except Exception:
                continue
            # The option's action picks it as a pointer does, and the page hears of the
            # change; selecting it through the list only moves the selection.
            try:
                action = node.queryAction()
                if action.nActions > 0 and action.doAction(0):
                    return
            except Exception:
                pass
            try:
                if parent.querySelection().selectChild(index):
                    return
            except Exception:
                pass
        if time.monotonic() > deadline:
            sys.exit("atspi: %r has no option %r that can be chosen in process %d"
                     % (wanted, option, pid))
        time.sleep(0.2)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    verb, pid = sys.argv[1], int(sys.argv[2])
    arg = sys.argv[3] if len(sys.argv) > 3 else ""
    if verb == "dump":
        def windows(app):
            if not arg:
                yield from walk(app)
                return
            yield 0, app
            try:
                count = min(app.childCount, 2000)
            except Exception:
                return
            for i in range(count):
                try:
                    window = app.getChildAtIndex(i)
                    if window is not None and window.name == arg:
                        yield from ((d + 1, n) for d, n in walk(window))
                except Exception:
                    continue

        for app in roots(pid):
            for depth, node in windows(app):
                try:
                    states = [pyatspi.stateToString(s) for s in node.getState().getStates()]
                    role = node.getRoleName()
                    # A scroll bar says which way it scrolls.
                    shown = ("showing", "focused", "checked", "pressed", "sensitive") + (
                        ("horizontal", "vertical") if role == "scroll bar" else ())
                    print("%s%s %r %s" % ("  " * depth, role, node.name,
                                          ",".join(s for s in states if s in shown)))
                except Exception:
                    continue
    elif verb == "press":
        node = find(pid, arg, usable=True)
        action = node.queryAction()
        if action.nActions == 0:
            sys.exit("atspi: %r has no action" % arg)
        try:
            action.doAction(0)
        except Exception as e:
            # A press that ends its page's process (a window's Close, after which the window
            # lets go of its page) gets no answer: the press was delivered. Any other
            # failure is one.
            if not re.search(r"NoReply|disconnected|ServiceUnknown|UnknownObject", str(e)):
                raise
            print("atspi: %r pressed; its process went away before it answered" % arg,
                  file=sys.stderr)
    elif verb == "focus":
        node = find(pid, arg)
        node.queryComponent().grabFocus()
    elif verb == "text":
        print(text_of(find(pid, arg)))
    elif verb == "address":
        node = find(pid, arg)
        if node.getRoleName() == "link":
            print(node.queryHyperlink().getURI(0))
        else:
            attributes = dict(a.split(":", 1) for a in node.queryDocument().getAttributes())
            if "URI" not in attributes:
                sys.exit("atspi: %r says no address" % arg)
            print(attributes["URI"])
    elif verb == "value":
        try:
            print(find(pid, arg).queryValue().currentValue)
        except NotImplementedError:
            sys.exit("atspi: %r has no value" % arg)
    elif verb == "checked":
        states = find(pid, arg).getState()
        on = states.contains(pyatspi.STATE_CHECKED) or states.contains(pyatspi.STATE_PRESSED)
        print("on" if on else "off")
    elif verb == "enabled":
        print("on" if enabled(find(pid, arg)) else "off")
    elif verb == "focused":
        print("on" if find(pid, arg).getState().contains(pyatspi.STATE_FOCUSED) else "off")
    elif verb == "controls":
        kinds = ("push button", "toggle button", "check box", "radio button", "combo box",
                 "slider", "spin button", "menu button", "entry", "link")

        def place(node):
            box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            return "%d %d %d %d" % (box.x, box.y, box.width, box.height)

        for app in roots(pid):
            for window in kids(app):
                try:
                    if not window.getState().contains(pyatspi.STATE_SHOWING):
                        continue
                    print("window\t%s\t%s" % (window.name, place(window)))
                except Exception:
                    continue
                for _, node in walk(window):
                    try:
                        role = node.getRoleName()
                        states = node.getState()
                        if role not in kinds or not states.contains(pyatspi.STATE_VISIBLE):
                            continue
                        shown = "showing" if states.contains(pyatspi.STATE_SHOWING) else "hidden"
                        print("control\t%s:%s\t%s\t%s" % (role, node.name, place(node), shown))
                    except Exception:
                        continue
    elif verb == "extents":
        box = find(pid, arg).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        print("%d %d %d %d" % (box.x, box.y, box.width, box.height))
    elif verb == "names":
        for app in roots(pid):
            for _, node in walk(app):
                try:
                    if arg in node.name and showing(node):
                        print(node.name)
                except Exception:
                    continue
    elif verb == "boxes":
        wanted = sys.argv[3:]
        found = {}

        def fits(node, want):
            if not want.endswith("*"):
                return matches(node, want)
            role, name = role_and_name(want[:-1])
            try:
                return node.name.startswith(name) and (not role or node.getRoleName() == role)
            except Exception:
                return False

        titles = [t for t in os.environ.get("ORVANE_ATSPI_WINDOWS", "").split("|") if t]

        def titled(window):
            try:
                n = window.name or ""
            except Exception:
                return False
            return any(n.startswith(t[:-1]) if t.endswith("*") else n == t for t in titles)

        def nodes():
            for app in roots(pid):
                if not titles:
                    yield from walk(app)
                    continue
                try:
                    count = min(app.childCount, 2000)
                except Exception:
                    continue
                for i in range(count):
                    try:
                        window = app.getChildAtIndex(i)
                    except Exception:
                        continue
                    if window is not None and titled(window):
                        yield from walk(window)

        for _, node in nodes():
            for want in wanted:
                if want in found or not fits(node, want) or not showing(node):
                    continue
                try:
                    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                    states = node.getState()
                    on = (states.contains(pyatspi.STATE_CHECKED)
                          or states.contains(pyatspi.STATE_PRESSED))
                    found[want] = "%d %d %d %d\t%s\t%s" % (
                        box.x, box.y, box.width, box.height, "checked" if on else "-",
                        node.name)
                except Exception:
                    continue
        for want in wanted:
            print("%s\t%s" % (want, found.get(want, "none")))
    elif verb == "matching":
        pattern = re.compile(arg)
        deadline = time.monotonic() + TIMEOUT_S
        while True:
            for app in roots(pid):
                for _, node in walk(app):
                    text = text_of(node) if showing(node) else None
                    if text and pattern.fullmatch(text.strip()):
                        print(text.strip())
                        return
            if time.monotonic() > deadline:
                sys.exit("atspi: no showing text matches %r in process %d" % (arg, pid))
            time.sleep(0.2)
    elif verb == "set":
        value = float(sys.argv[4])
        node = find(pid, arg, usable=True)
        node.queryValue().currentValue = value
    elif verb == "choose":
        if len(sys.argv) < 5:
            sys.exit(__doc__)
        choose(pid, arg, sys.argv[4])
    elif verb == "watch":
        if len(sys.argv) < 5:
            sys.exit(__doc__)
        pattern, near = re.compile(arg), re.compile(sys.argv[4])
        deadline = time.monotonic() + 2 * TIMEOUT_S

        def seek():
            for app in roots(pid):
                for _, node in walk(app):
                    text = text_of(node) if showing(node) else None
                    if text and near.fullmatch(text.strip()):
                        return node
            return None

        node = None
        while node is None:
            node = seek()
            if node is None:
                if time.monotonic() > deadline:
                    sys.exit("atspi: no showing text matches %r in process %d" % (sys.argv[4], pid))
                time.sleep(0.2)
        print("ready", flush=True)
        while True:
            text = text_of(node) if showing(node) else None
            text = text.strip() if text else ""
            if pattern.fullmatch(text):
                print("seen %.6f" % time.monotonic(), flush=True)
                return
            if not near.fullmatch(text):
                node = seek() or node
            if time.monotonic() > deadline:
                sys.exit("atspi: no showing text matches %r in process %d" % (arg, pid))
            time.sleep(0.02)
    elif verb == "wait-gone":
        deadline = time.monotonic() + TIMEOUT_S
        while True:
            if not any(matches(n, arg) and showing(n) for app in roots(pid) for _, n in walk(app)):
                return
            if time.monotonic() > deadline:
                sys.exit("atspi: %r is still showing in process %d" % (arg, pid))
            time.sleep(0.2)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
