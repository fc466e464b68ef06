#!/usr/bin/python3
"""A GTK text view holding some code, all of it selected, as an editor on the desktop shows it.

  code_view.py TITLE X Y TEXT_FILE

Shows the text of TEXT_FILE in an editable monospace text view in a window of that title
placed at (X, Y), with the whole text selected and the keyboard focus in the view. Once the
window is active and has stopped moving, prints "ready X Y WIDTH HEIGHT": the window's place
on the screen. Runs until killed.
"""
import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    title, x, y, text_file = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    with open(text_file) as f:
        code = f.read()
    window = Gtk.Window(title=title)
    window.set_default_size(420, 200)
    window.move(x, y)
    window.connect("destroy", Gtk.main_quit)
    view = Gtk.TextView()
    view.set_monospace(True)
    view.get_accessible().set_name("Journey code")
    buffer = view.get_buffer()
    buffer.set_text(code)
    buffer.select_range(buffer.get_start_iter(), buffer.get_end_iter())
    window.add(view)
    window.show_all()
    view.grab_focus()

    looks = []

    def announce():
        gdk_window = window.get_window()
        if gdk_window is None or not window.is_active():
            return True
        _, ox, oy = gdk_window.get_origin()
        place = (ox, oy, gdk_window.get_width(), gdk_window.get_height())
        looks.append(place)
        # The window manager has stopped moving it: the same place three looks in a row.
        if len(looks) < 3 or len(set(looks[-3:])) != 1:
            return True
        print("ready %d %d %d %d" % place, flush=True)
        return False

    GLib.timeout_add(100, announce)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
    Gtk.main()


if __name__ == "__main__":
    main()
