// A GTK window for the drag tests: its whole area is a drag source and a drop target.
// Started with file paths, it drags them as text/uri-list; started with "--text", it drags
// a text only. One line per event on standard output:
//   ready <x> <y> <width> <height>   once the window is active (its area on the screen)
//   drag-begin / drag-end             a drag from it starts or ends
//   dropped <uri>                     one line per file of a drop it took
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

#include "orvane/testkit/gtk_test_window.hpp"

namespace {

std::vector<std::string> g_uris;
bool g_text = false;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  if (g_text) {
    gtk_selection_data_set_text(data, "only words", -1);
    return;
  }
  std::vector<gchar*> uris;
  for (auto& u : g_uris) uris.push_back(u.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

void on_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                 guint time, gpointer) {
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) say(std::string("dropped ") + *u);
  g_strfreev(uris);
  gtk_drag_finish(context, uris != nullptr, FALSE, time);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--text") {
      g_text = true;
    } else if (gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr)) {
      g_uris.emplace_back(uri);
      g_free(uri);
    }
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "orvane drag test");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  gtk_window_move(GTK_WINDOW(window), 100, 100);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry uri_target{const_cast<gchar*>("text/uri-list"), 0, 0};
  GtkTargetEntry text_target{const_cast<gchar*>("UTF8_STRING"), 0, 1};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, g_text ? &text_target : &uri_target, 1,
                      GDK_ACTION_COPY);
  gtk_drag_dest_set(box, GTK_DEST_DEFAULT_ALL, &uri_target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
  g_signal_connect(box, "drag-data-received", G_CALLBACK(on_received), nullptr);
  g_signal_connect(box, "drag-begin",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { say("drag-begin"); }),
                   nullptr);
  g_signal_connect(box, "drag-end",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { say("drag-end"); }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  orvane::testkit::read_commands([](const std::string&) {});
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
