// A GTK window for the accessibility tree tests: buttons, a check box, a slider, an entry,
// a password entry, a text view, a combo box, a menu button, a list of 1000 rows and a label.
// Arguments: the title and the window's x position. Once active it prints
// "ready <xid> <x> <y> <width> <height>"; "state" prints "state" and what the controls
// hold ("pressed=1 check=0 slider=50 entry=hello combo=0 menu=- focus=entry");
// "select-notes" focuses the text view with all its text selected and prints "selected".
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "orvane/testkit/gtk_test_window.hpp"

namespace {

GtkWidget* g_window = nullptr;
GtkWidget* g_check = nullptr;
GtkWidget* g_scale = nullptr;
GtkWidget* g_entry = nullptr;
GtkWidget* g_secret = nullptr;
GtkWidget* g_combo = nullptr;
GtkWidget* g_view = nullptr;
int g_pressed = 0;
std::string g_menu = "-";

std::string focus_name() {
  GtkWidget* f = gtk_window_get_focus(GTK_WINDOW(g_window));
  if (f == g_entry) return "entry";
  if (f == g_secret) return "password";
  if (f == g_view) return "notes";
  if (f == g_scale) return "slider";
  return "other";
}

void on_command(const std::string& cmd) {
  if (cmd == "select-notes") {
    // The text view takes the focus with its whole text selected.
    gtk_widget_grab_focus(g_view);
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(g_view));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gtk_text_buffer_select_range(buffer, &start, &end);
    std::printf("selected\n");
    std::fflush(stdout);
    return;
  }
  if (cmd == "state") {
    std::printf("state pressed=%d check=%d slider=%g entry=%s combo=%d menu=%s focus=%s\n",
                g_pressed, gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(g_check)) ? 1 : 0,
                gtk_range_get_value(GTK_RANGE(g_scale)), gtk_entry_get_text(GTK_ENTRY(g_entry)),
                gtk_combo_box_get_active(GTK_COMBO_BOX(g_combo)), g_menu.c_str(),
                focus_name().c_str());
    std::fflush(stdout);
  }
}

GtkWidget* menu_item(GtkWidget* menu, const char* label) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* i, gpointer) {
                     g_menu = gtk_menu_item_get_label(i);
                   }),
                   nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* title = argc > 1 ? argv[1] : "ax test";
  const int x = argc > 2 ? std::atoi(argv[2]) : 40;
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), title);
  gtk_window_move(GTK_WINDOW(g_window), x, 40);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_set_border_width(GTK_CONTAINER(box), 8);

  GtkWidget* press = gtk_button_new_with_label("Press");
  g_signal_connect(press, "clicked", G_CALLBACK(+[](GtkButton*, gpointer) { ++g_pressed; }), nullptr);
  GtkWidget* off = gtk_button_new_with_label("Off");
  gtk_widget_set_sensitive(off, FALSE);
  g_check = gtk_check_button_new_with_label("Check");
  g_scale = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 1);
  gtk_range_set_value(GTK_RANGE(g_scale), 50);
  gtk_widget_set_size_request(g_scale, 200, -1);
  g_entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(g_entry), "hello");
  g_secret = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(g_secret), FALSE);
  gtk_entry_set_text(GTK_ENTRY(g_secret), "hunter2secret");
  g_view = gtk_text_view_new();
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(g_view)),
                           "quick brown fox jumps", -1);
  gtk_widget_set_size_request(g_view, 240, 40);
  g_combo = gtk_combo_box_text_new();
  for (const char* c : {"Red", "Green", "Blue"})
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(g_combo), c);
  gtk_combo_box_set_active(GTK_COMBO_BOX(g_combo), 0);
  GtkWidget* menu_button = gtk_menu_button_new();
  gtk_button_set_label(GTK_BUTTON(menu_button), "Actions");
  GtkWidget* menu = gtk_menu_new();
  menu_item(menu, "Open");
  menu_item(menu, "Close");
  gtk_widget_show_all(menu);
  gtk_menu_button_set_popup(GTK_MENU_BUTTON(menu_button), menu);

  GtkListStore* rows = gtk_list_store_new(1, G_TYPE_STRING);
  for (int i = 0; i < 1000; ++i) {
    GtkTreeIter it;
    gtk_list_store_append(rows, &it);
    const std::string text = "row " + std::to_string(i);
    gtk_list_store_set(rows, &it, 0, text.c_str(), -1);
  }
  GtkWidget* list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(rows));
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(list), FALSE);
  gtk_tree_view_append_column(
      GTK_TREE_VIEW(list),
      gtk_tree_view_column_new_with_attributes("name", gtk_cell_renderer_text_new(), "text", 0, nullptr));
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_size_request(scroller, 240, 120);
  gtk_container_add(GTK_CONTAINER(scroller), list);
  GtkWidget* caption = gtk_label_new("Harbour lights at dusk");
  gtk_widget_set_halign(caption, GTK_ALIGN_START);

  for (GtkWidget* w : {press, off, g_check, g_scale, g_entry, g_secret, g_view, caption, g_combo,
                       menu_button, scroller}) {
    gtk_box_pack_start(GTK_BOX(box), w, FALSE, FALSE, 0);
  }
  gtk_container_add(GTK_CONTAINER(g_window), box);
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(g_window);

  orvane::testkit::read_commands(on_command);
  orvane::testkit::when_active(g_window, [] {
    int ox = 0, oy = 0;
    GdkWindow* gw = gtk_widget_get_window(g_window);
    gdk_window_get_origin(gw, &ox, &oy);
    std::printf("ready %lu %d %d %d %d\n", static_cast<unsigned long>(gdk_x11_window_get_xid(gw)),
                ox, oy, gdk_window_get_width(gw), gdk_window_get_height(gw));
    std::fflush(stdout);
  });
  gtk_main();
  return 0;
}
