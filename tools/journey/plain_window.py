#!/usr/bin/env python3
"""A plain GTK window with the title given, shown until ended: a window that does nothing
but answer its events, to compare a program's windows with on the same display.

    plain_window.py <title>"""
import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def main():
    if len(sys.argv) != 2:
        print("usage: plain_window.py <title>", file=sys.stderr)
        return 2
    window = Gtk.Window(title=sys.argv[1])
    window.set_default_size(200, 100)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
