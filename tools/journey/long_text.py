#!/usr/bin/python3
"""A long text in a GTK text view, as another application on the desktop shows it.

  long_text.py TITLE X Y LINES

Shows LINES numbered lines ("Line 7 of 150") in a read-only text view inside a scrolled
window, in a window of that title placed at (X, Y). Each line is painted on a background
colour of its own, which tells the line's number:

  red   = 100 + 10 * (n // 16)
  green =  95 + 10 * (n % 16)
  blue  = 230

so a picture of the text can be read back line by line without reading letters. Once the
window is on screen and has stopped moving, prints "ready X Y WIDTH HEIGHT": the text view's visible
area on the screen. Runs until killed.
"""
import os
import sys

# Scroll bars that fade in and out over the text would change it between two looks.
os.environ["GTK_OVERLAY_SCROLLING"] = "0"

import gi  # noqa: E402

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def line_colour(n):
    return "#%02x%02x%02x" % (100 + 10 * (n // 16), 95 + 10 * (n % 16), 230)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    title, x, y, lines = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    window = Gtk.Window(title=title)
    window.set_default_size(640, 520)
    window.move(x, y)
    window.connect("destroy", Gtk.main_quit)

    view = Gtk.TextView()
    view.set_editable(False)
    view.set_cursor_visible(False)
    view.set_monospace(True)
    view.set_left_margin(12)
    view.set_pixels_above_lines(0)
    view.set_pixels_below_lines(0)
    css = Gtk.CssProvider()
    css.load_from_data(b"textview { font-size: 16px; }")
    view.get_style_context().add_provider(css, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
    text = view.get_buffer()
    for n in range(1, lines + 1):
        tag = text.create_tag("line-%d" % n, paragraph_background=line_colour(n),
                              foreground="#000000")
        end = text.get_end_iter()
        text.insert_with_tags(end, "Line %d of %d%s" % (n, lines, "\n" if n < lines else ""), tag)
    text.place_cursor(text.get_start_iter())

    scrolled = Gtk.ScrolledWindow()
    scrolled.set_policy(Gtk.PolicyType.NEVER, Gtk.PolicyType.ALWAYS)
    scrolled.add(view)
    window.add(scrolled)
    window.show_all()

    looks = []

    def announce():
        gdk_window = view.get_window(Gtk.TextWindowType.TEXT)
        if gdk_window is None or not view.get_mapped() or not gdk_window.is_viewable():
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
    Gtk.main()


if __name__ == "__main__":
    main()
