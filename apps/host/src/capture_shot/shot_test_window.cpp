// A GTK window for the still-capture tests, in a process of its own:
//
//   orvane_shot_test_window PASSWORD [WIDTH HEIGHT]
//
// shows a label "Visible label", a plain entry holding "plain words" and a password entry
// holding PASSWORD (its client area WIDTH x HEIGHT when given, else 420 x 240), carries a 48 × 48 icon of colour #3366cc (alpha 255), and prints
// "ready <window id> <x> <y> <width> <height>" (the client area on the screen) once it is
// shown and active. It ends when its standard input closes or reads "quit".
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "orvane/testkit/gtk_test_window.hpp"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* password = argc > 1 ? argv[1] : "";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Shot test");
  gtk_window_move(GTK_WINDOW(window), 200, 150);
  const int width = argc > 3 ? std::atoi(argv[2]) : 420;
  const int height = argc > 3 ? std::atoi(argv[3]) : 240;
  gtk_window_set_default_size(GTK_WINDOW(window), width > 0 ? width : 420,
                              height > 0 ? height : 240);

  GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 48);
  gdk_pixbuf_fill(icon, 0x3366ccff);
  gtk_window_set_icon(GTK_WINDOW(window), icon);
  g_object_unref(icon);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new("Visible label"), FALSE, FALSE, 0);
  GtkWidget* plain = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(plain), "plain words");
  gtk_box_pack_start(GTK_BOX(box), plain, FALSE, FALSE, 0);
  GtkWidget* secret = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(secret), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(secret), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_entry_set_text(GTK_ENTRY(secret), password);
  gtk_box_pack_start(GTK_BOX(box), secret, FALSE, FALSE, 0);

  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(secret);
  orvane::testkit::read_commands(nullptr);
  orvane::testkit::when_active(window, [window] {
    GdkWindow* w = gtk_widget_get_window(window);
    int x = 0, y = 0;
    gdk_window_get_origin(w, &x, &y);
    std::printf("ready %lu %d %d %d %d\n", static_cast<unsigned long>(gdk_x11_window_get_xid(w)), x,
                y, gdk_window_get_width(w), gdk_window_get_height(w));
    std::fflush(stdout);
  });
  gtk_main();
  return 0;
}
