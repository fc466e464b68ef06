// A GTK window for the input tests: an entry that has the focus and an area around it
// that reports what reaches it, one line per event on standard output:
//   ready <x> <y> <width> <height>   once the window is active (its area on the screen)
//   press <button> <x> <y> / release <button>
//   scroll <dx> <dy> <ctrl 0|1>      smooth deltas, or ±1 for a discrete notch
//   key <down|up> <keyval name> <state>
//   text <the entry's text>           answer to the command "text"
//   id <X window id>                  answer to the command "id"
// The command "clear" empties the entry.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "orvane/testkit/gtk_test_window.hpp"

namespace {

GtkWidget* g_entry = nullptr;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

gboolean on_button(GtkWidget*, GdkEventButton* e, gpointer) {
  if (e->type == GDK_BUTTON_PRESS) {
    say("press " + std::to_string(e->button) + " " + std::to_string(static_cast<int>(e->x_root)) +
        " " + std::to_string(static_cast<int>(e->y_root)));
  } else if (e->type == GDK_BUTTON_RELEASE) {
    say("release " + std::to_string(e->button));
  }
  return FALSE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* e, gpointer) {
  double dx = 0, dy = 0;
  switch (e->direction) {
    case GDK_SCROLL_UP: dy = -1; break;
    case GDK_SCROLL_DOWN: dy = 1; break;
    case GDK_SCROLL_LEFT: dx = -1; break;
    case GDK_SCROLL_RIGHT: dx = 1; break;
    case GDK_SCROLL_SMOOTH: gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(e), &dx, &dy); break;
  }
  char buf[96];
  std::snprintf(buf, sizeof buf, "scroll %g %g %d", dx, dy, (e->state & GDK_CONTROL_MASK) ? 1 : 0);
  say(buf);
  return TRUE;
}

gboolean on_key(GtkWidget*, GdkEventKey* e, gpointer) {
  const char* name = gdk_keyval_name(e->keyval);
  say(std::string("key ") + (e->type == GDK_KEY_PRESS ? "down " : "up ") +
      (name != nullptr ? name : "?") + " " + std::to_string(e->state & 0xFF));
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "orvane input test");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  gtk_window_move(GTK_WINDOW(window), 100, 100);
  GtkWidget* box = gtk_event_box_new();
  gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK |
                                 GDK_SMOOTH_SCROLL_MASK);
  g_entry = gtk_entry_new();
  GtkWidget* align = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(align), g_entry, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(box), align);
  gtk_container_add(GTK_CONTAINER(window), box);
  g_signal_connect(box, "button-press-event", G_CALLBACK(on_button), nullptr);
  g_signal_connect(box, "button-release-event", G_CALLBACK(on_button), nullptr);
  g_signal_connect(box, "scroll-event", G_CALLBACK(on_scroll), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(window, "key-release-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(g_entry);
  orvane::testkit::read_commands([window](const std::string& cmd) {
    if (cmd == "text") {
      say(std::string("text ") + gtk_entry_get_text(GTK_ENTRY(g_entry)));
    } else if (cmd == "id") {
      say("id " + std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window))));
    } else if (cmd == "clear") {
      gtk_entry_set_text(GTK_ENTRY(g_entry), "");
      say("cleared");
    }
  });
  orvane::testkit::when_active(window, [window] {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
    say("ready " + std::to_string(x) + " " + std::to_string(y) + " " +
        std::to_string(gtk_widget_get_allocated_width(window)) + " " +
        std::to_string(gtk_widget_get_allocated_height(window)));
  });
  gtk_main();
  return 0;
}
