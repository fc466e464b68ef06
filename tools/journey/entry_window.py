#!/usr/bin/python3
"""A small GTK window with one text entry, as another application on the desktop.

  entry_window.py TITLE TEXT_FILE

Shows a window of that title whose entry holds the keyboard focus, and writes the entry's
whole text to TEXT_FILE (whole, through a temporary name) each time it changes, so that
what reached the window can be read from outside. Ends when killed or closed.
"""
import os
import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    title, text_file = sys.argv[1], sys.argv[2]

    def save(entry):
        with open(text_file + ".tmp", "w") as f:
            f.write(entry.get_text())
        os.replace(text_file + ".tmp", text_file)

    window = Gtk.Window(title=title)
    window.set_default_size(420, 80)
    window.move(60, 60)
    entry = Gtk.Entry()
    entry.get_accessible().set_name("Journey entry")
    entry.connect("changed", save)
    window.add(entry)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    entry.grab_focus()
    save(entry)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
    Gtk.main()


if __name__ == "__main__":
    main()
