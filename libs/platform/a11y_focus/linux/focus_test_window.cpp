// A small GTK window for the focus tests: a plain entry, a password entry, an editable
// and a read-only text view and a button. Commands on standard input move the focus
// ("focus <name>") or end it ("quit"); after each move it prints
// "focused <name> <x> <y> <width> <height>" with the widget's place on the screen.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "orvane/testkit/gtk_test_window.hpp"

namespace {

std::map<std::string, GtkWidget*> g_widgets;
GtkWidget* g_window = nullptr;

gboolean report_focus(gpointer data) {
  auto* name = static_cast<std::string*>(data);
  GtkWidget* w = g_widgets[*name];
  if (!gtk_widget_has_focus(w)) {
    gtk_window_present(GTK_WINDOW(g_window));
    gtk_widget_grab_focus(w);
    return G_SOURCE_CONTINUE;  // try again until the window has the focus
  }
  int ox = 0, oy = 0, wx = 0, wy = 0;
  gdk_window_get_origin(gtk_widget_get_window(g_window), &ox, &oy);
  gtk_widget_translate_coordinates(w, g_window, 0, 0, &wx, &wy);
  GtkAllocation a;
  gtk_widget_get_allocation(w, &a);
  std::printf("focused %s %d %d %d %d\n", name->c_str(), ox + wx, oy + wy, a.width, a.height);
  std::fflush(stdout);
  delete name;
  return G_SOURCE_REMOVE;
}

void on_command(const std::string& cmd) {
  if (cmd.rfind("focus ", 0) == 0 && g_widgets.count(cmd.substr(6)) != 0) {
    auto* name = new std::string(cmd.substr(6));
    gtk_widget_grab_focus(g_widgets[*name]);
    g_timeout_add(50, report_focus, name);
  }
}

GtkWidget* text_view(bool editable) {
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), editable);
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "some text", -1);
  gtk_widget_set_size_request(view, 200, 60);
  return view;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), "focus test");
  gtk_window_move(GTK_WINDOW(g_window), 120, 90);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(box), 10);

  g_widgets["plain"] = gtk_entry_new();
  g_widgets["password"] = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(g_widgets["password"]), FALSE);
  g_widgets["notes"] = text_view(true);
  g_widgets["readonly"] = text_view(false);
  g_widgets["button"] = gtk_button_new_with_label("Press");
  for (const char* name : {"plain", "password", "notes", "readonly", "button"}) {
    gtk_widget_set_can_focus(g_widgets[name], TRUE);
    gtk_box_pack_start(GTK_BOX(box), g_widgets[name], FALSE, FALSE, 0);
  }
  gtk_container_add(GTK_CONTAINER(g_window), box);
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(g_window);

  orvane::testkit::read_commands(on_command);
  orvane::testkit::when_active(g_window, [] {
    std::printf("ready\n");
    std::fflush(stdout);
  });
  gtk_main();
  return 0;
}
