// A GTK 3 window with one scrolled area over a document of known pixels
// (scroll_test_content.hpp), for the tests of scrolling through the accessibility bus,
// the wheel and the scrolling capture. Driven through standard input and output:
//
//   scroll_test_window vertical|horizontal <view across> <view along> <document length>
//
// Once the document shows, it prints "ready <window> <x> <y> <width> <height>": the X11
// window number of the top-level window and the screen rectangle of the visible part of
// the document. Commands, one per line:
//   where            -> "at <value> <upper> <page size>" of the scrolled axis
//   view             -> "view <x> <y> <width> <height>": where the document shows now
//   scroll <value>   -> sets the scrolled axis to the value, "at ..." once drawn
//   quit
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "orvane/testkit/gtk_test_window.hpp"
#include "platform/scroll_access/linux/scroll_test_content.hpp"

namespace {

struct App {
  bool horizontal = false;
  int across = 0;
  int along = 0;
  int length = 0;
  GtkWidget* window = nullptr;
  GtkWidget* scrolled = nullptr;
  GtkWidget* viewport = nullptr;
  GtkWidget* area = nullptr;
  cairo_surface_t* document = nullptr;
  bool drawn = false;
  bool announced = false;
  bool answer_after_paint = false;
};

App app;

GtkAdjustment* walked() {
  GtkScrolledWindow* sw = GTK_SCROLLED_WINDOW(app.scrolled);
  return app.horizontal ? gtk_scrolled_window_get_hadjustment(sw)
                        : gtk_scrolled_window_get_vadjustment(sw);
}

void print_at() {
  GtkAdjustment* a = walked();
  std::printf("at %.3f %.3f %.3f\n", gtk_adjustment_get_value(a), gtk_adjustment_get_upper(a),
              gtk_adjustment_get_page_size(a));
  std::fflush(stdout);
}

cairo_surface_t* make_document() {
  const int w = app.horizontal ? app.length : app.across;
  const int h = app.horizontal ? app.across : app.length;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      const auto rgb = app.horizontal ? orvane::platform::testing::scroll_content_rgb(x, y)
                                      : orvane::platform::testing::scroll_content_rgb(y, x);
      row[x] = 0xff000000u | (std::uint32_t(rgb[0]) << 16) | (std::uint32_t(rgb[1]) << 8) | rgb[2];
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, app.document, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  app.drawn = true;
  return TRUE;
}

// The screen rectangle of the visible part of the document.
void print_view(const char* word) {
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(app.viewport, app.window, 0, 0, &x, &y);
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(app.window), &ox, &oy);
  GtkAllocation a;
  gtk_widget_get_allocation(app.viewport, &a);
  if (std::strcmp(word, "ready") == 0) {
    std::printf("ready %lu ",
                static_cast<unsigned long>(GDK_WINDOW_XID(gtk_widget_get_window(app.window))));
  } else {
    std::printf("%s ", word);
  }
  std::printf("%d %d %d %d\n", ox + x, oy + y, a.width, a.height);
  std::fflush(stdout);
}

void on_after_paint(GdkFrameClock*, gpointer) {
  if (!app.drawn) return;
  gdk_display_sync(gtk_widget_get_display(app.window));
  if (!app.announced) {
    app.announced = true;
    print_view("ready");
  }
  if (app.answer_after_paint) {
    app.answer_after_paint = false;
    print_at();
  }
}

void on_command(const std::string& cmd) {
  if (cmd == "where") {
    print_at();
  } else if (cmd == "view") {
    print_view("view");
  } else if (cmd.rfind("scroll ", 0) == 0) {
    app.answer_after_paint = true;
    gtk_adjustment_set_value(walked(), std::atof(cmd.c_str() + 7));
    gtk_widget_queue_draw(app.area);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s vertical|horizontal across along length\n", argv[0]);
    return 2;
  }
  // Plain scroll bars beside the content, and changes that take effect at once.
  g_setenv("GTK_OVERLAY_SCROLLING", "0", TRUE);
  gtk_init(&argc, &argv);
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
  app.horizontal = std::strcmp(argv[1], "horizontal") == 0;
  app.across = std::atoi(argv[2]);
  app.along = std::atoi(argv[3]);
  app.length = std::atoi(argv[4]);
  app.document = make_document();

  app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(app.window), "Scroll test");
  app.scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(app.scrolled), FALSE);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(app.scrolled),
                                 app.horizontal ? GTK_POLICY_ALWAYS : GTK_POLICY_NEVER,
                                 app.horizontal ? GTK_POLICY_NEVER : GTK_POLICY_ALWAYS);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(app.scrolled), GTK_SHADOW_NONE);
  app.area = gtk_drawing_area_new();
  if (app.horizontal) {
    gtk_widget_set_size_request(app.area, app.length, app.across);
  } else {
    gtk_widget_set_size_request(app.area, app.across, app.length);
  }
  g_signal_connect(app.area, "draw", G_CALLBACK(on_draw), nullptr);
  app.viewport = gtk_viewport_new(nullptr, nullptr);
  gtk_viewport_set_shadow_type(GTK_VIEWPORT(app.viewport), GTK_SHADOW_NONE);
  gtk_container_add(GTK_CONTAINER(app.viewport), app.area);
  gtk_container_add(GTK_CONTAINER(app.scrolled), app.viewport);
  if (app.horizontal) {
    gtk_scrolled_window_set_min_content_width(GTK_SCROLLED_WINDOW(app.scrolled), app.along);
    gtk_scrolled_window_set_max_content_width(GTK_SCROLLED_WINDOW(app.scrolled), app.along);
  } else {
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(app.scrolled), app.along);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(app.scrolled), app.along);
  }
  gtk_container_add(GTK_CONTAINER(app.window), app.scrolled);
  gtk_window_move(GTK_WINDOW(app.window), 100, 80);
  gtk_widget_show_all(app.window);
  g_signal_connect(gtk_widget_get_frame_clock(app.window), "after-paint",
                   G_CALLBACK(on_after_paint), nullptr);

  orvane::testkit::read_commands(on_command);
  gtk_main();
  return 0;
}
