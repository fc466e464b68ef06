#!/usr/bin/python3
"""The tray as a desktop shell sees it, over the session bus.

  tray.py host ITEMS_FILE   Serves org.kde.StatusNotifierWatcher (a desktop shell's tray
                            host) until killed; writes each registered item, one
                            "<bus name><object path>" a line, to ITEMS_FILE.
  tray.py labels ITEMS_FILE Prints the labels of the first item's menu, one a line
                            (submenus indented by two spaces); "-" for a separator.
  tray.py click ITEMS_FILE LABEL
                            Sends "clicked" to the menu entry of that label.
  tray.py state ITEMS_FILE LABEL
                            Prints the entry's toggle state: on, off or none.
  tray.py activate ITEMS_FILE
                            Calls the first item's Activate, as a shell does on a left
                            click of the icon.
"""
import sys
import time

from gi.repository import Gio, GLib

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def host(items_file):
    items = []
    loop = GLib.MainLoop()
    info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]

    def save():
        with open(items_file + ".tmp", "w") as f:
            f.write("".join(i + "\n" for i in items))
        import os
        os.replace(items_file + ".tmp", items_file)

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (arg,) = params.unpack()
            item = sender + arg if arg.startswith("/") else arg + "/StatusNotifierItem"
            if item not in items:
                items.append(item)
                save()
            conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                             "StatusNotifierItemRegistered", GLib.Variant("(s)", (item,)))
        invocation.return_value(None)

    def on_get(conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def on_bus(conn, name):
        conn.register_object("/StatusNotifierWatcher", info, on_call, on_get, None)

    def on_name(conn, name):
        save()

    def on_vanished(conn, name):
        # An item whose owner left the bus is gone from the tray.
        pass

    def on_owner_changed(conn, sender, path, iface, signal, params):
        name, old, new = params.unpack()
        if old and not new:
            kept = [i for i in items if not i.startswith(name + "/")]
            if kept != items:
                items[:] = kept
                save()

    Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher",
                     Gio.BusNameOwnerFlags.NONE, on_bus, on_name, lambda c, n: loop.quit())
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                         "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE,
                         on_owner_changed)
    loop.run()


def first_item(items_file):
    with open(items_file) as f:
        lines = [l.strip() for l in f if l.strip()]
    if not lines:
        sys.exit("tray: no item is registered")
    entry = lines[0]
    cut = entry.index("/")
    return entry[:cut], entry[cut:]


def menu_of(bus, items_file):
    name, path = first_item(items_file)
    menu = bus.call_sync(name, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")),
                         GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 5000, None)
    return name, menu.unpack()[0]


def layout(bus, name, menu):
    # A client asks the menu to get ready before it reads it, as a shell does on open.
    try:
        bus.call_sync(name, menu, "com.canonical.dbusmenu", "AboutToShow",
                      GLib.Variant("(i)", (0,)), None, Gio.DBusCallFlags.NONE, 5000, None)
    except GLib.Error:
        pass
    reply = bus.call_sync(name, menu, "com.canonical.dbusmenu", "GetLayout",
                          GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE,
                          5000, None)
    return reply.unpack()[1]


def entries(node, depth=0):
    ident, props, children = node
    for child in children:
        cid, cprops, grand = child
        if not cprops.get("visible", True):
            continue
        if cprops.get("type") == "separator":
            yield depth, cid, "-", cprops
            continue
        yield depth, cid, cprops.get("label", "").replace("_", ""), cprops
        yield from entries(child, depth + 1)


def find(bus, items_file, label):
    name, menu = menu_of(bus, items_file)
    for _ in range(50):
        for depth, cid, text, props in entries(layout(bus, name, menu)):
            if text == label:
                return name, menu, cid, props
        time.sleep(0.1)
    sys.exit("tray: no menu entry %r" % label)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    verb, items_file = sys.argv[1], sys.argv[2]
    if verb == "host":
        host(items_file)
        return
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    if verb == "labels":
        name, menu = menu_of(bus, items_file)
        for depth, cid, text, props in entries(layout(bus, name, menu)):
            print("  " * depth + text)
    elif verb == "click":
        name, menu, cid, props = find(bus, items_file, sys.argv[3])
        if not props.get("enabled", True):
            sys.exit("tray: menu entry %r is disabled" % sys.argv[3])
        bus.call_sync(name, menu, "com.canonical.dbusmenu", "Event",
                      GLib.Variant("(isvu)", (cid, "clicked", GLib.Variant("i", 0),
                                              int(time.time()) & 0xFFFFFFFF)),
                      None, Gio.DBusCallFlags.NONE, 5000, None)
    elif verb == "activate":
        name, path = first_item(items_file)
        bus.call_sync(name, path, "org.kde.StatusNotifierItem", "Activate",
                      GLib.Variant("(ii)", (0, 0)), None, Gio.DBusCallFlags.NONE, 5000, None)
    elif verb == "state":
        name, menu, cid, props = find(bus, items_file, sys.argv[3])
        if props.get("toggle-type", "") == "":
            print("none")
        else:
            print("on" if props.get("toggle-state", 0) == 1 else "off")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
