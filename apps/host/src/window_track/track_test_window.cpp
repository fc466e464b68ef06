// A GTK window for the window-tracking tests, run as a child process.
//   track_test_window window <title> <x> <y> <width> <height>
//     a window holding a button "Target" (at 20, 20 of a fixed box), a password entry
//     holding "hunter2" and a label "Notes"; once active it prints "ready <xid>".
//     Commands: "move-button <x> <y>", "drop-button", "swap-button" (a check box takes the
//     button's place), "state" (prints "state <button x> <button y>").
//   track_test_window dock <height> <strut 0|1>
//     a dock across the bottom of the screen, reserving its height when asked; prints
//     "ready <xid>" once mapped.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "orvane/testkit/gtk_test_window.hpp"

namespace {

GtkWidget* g_window = nullptr;
GtkWidget* g_fixed = nullptr;
GtkWidget* g_target = nullptr;
int g_x = 20, g_y = 20;

void ready() {
  std::printf("ready %lu\n", static_cast<unsigned long>(GDK_WINDOW_XID(gtk_widget_get_window(g_window))));
  std::fflush(stdout);
}

void on_command(const std::string& cmd) {
  int x = 0, y = 0;
  if (std::sscanf(cmd.c_str(), "move-button %d %d", &x, &y) == 2 && g_target != nullptr) {
    g_x = x;
    g_y = y;
    gtk_fixed_move(GTK_FIXED(g_fixed), g_target, x, y);
  } else if (cmd == "drop-button" && g_target != nullptr) {
    gtk_widget_destroy(g_target);
    g_target = nullptr;
  } else if (cmd == "swap-button" && g_target != nullptr) {
    gtk_widget_destroy(g_target);
    g_target = gtk_check_button_new_with_label("Target");
    gtk_fixed_put(GTK_FIXED(g_fixed), g_target, g_x, g_y);
    gtk_widget_show(g_target);
  } else if (cmd == "state") {
    std::printf("state %d %d\n", g_x, g_y);
    std::fflush(stdout);
  }
}

int run_window(int argc, char** argv) {
  const char* title = argc > 2 ? argv[2] : "track test";
  const int x = argc > 3 ? std::atoi(argv[3]) : 100;
  const int y = argc > 4 ? std::atoi(argv[4]) : 100;
  const int w = argc > 5 ? std::atoi(argv[5]) : 400;
  const int h = argc > 6 ? std::atoi(argv[6]) : 300;
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), title);
  gtk_window_move(GTK_WINDOW(g_window), x, y);
  gtk_window_set_default_size(GTK_WINDOW(g_window), w, h);
  g_fixed = gtk_fixed_new();
  g_target = gtk_button_new_with_label("Target");
  gtk_fixed_put(GTK_FIXED(g_fixed), g_target, g_x, g_y);
  GtkWidget* secret = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(secret), FALSE);
  gtk_entry_set_text(GTK_ENTRY(secret), "hunter2");
  gtk_fixed_put(GTK_FIXED(g_fixed), secret, 20, 120);
  gtk_fixed_put(GTK_FIXED(g_fixed), gtk_label_new("Notes"), 20, 180);
  gtk_container_add(GTK_CONTAINER(g_window), g_fixed);
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(g_window);
  orvane::testkit::read_commands(on_command);
  orvane::testkit::when_active(g_window, ready);
  gtk_main();
  return 0;
}

int run_dock(int argc, char** argv) {
  const int height = argc > 2 ? std::atoi(argv[2]) : 48;
  const bool strut = argc > 3 && std::strcmp(argv[3], "1") == 0;
  GdkRectangle screen{0, 0, 0, 0};
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_type_hint(GTK_WINDOW(g_window), GDK_WINDOW_TYPE_HINT_DOCK);
  gtk_window_set_default_size(GTK_WINDOW(g_window), screen.width, height);
  gtk_window_move(GTK_WINDOW(g_window), 0, screen.height - height);
  gtk_widget_realize(g_window);
  if (strut) {
    const long values[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, screen.width - 1};
    gdk_property_change(gtk_widget_get_window(g_window), gdk_atom_intern("_NET_WM_STRUT_PARTIAL", FALSE),
                        gdk_atom_intern("CARDINAL", FALSE), 32, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(values), 12);
  }
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(g_window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     ready();
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(g_window);
  orvane::testkit::read_commands(on_command);
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc > 1 && std::strcmp(argv[1], "dock") == 0) return run_dock(argc, argv);
  return run_window(argc, argv);
}
