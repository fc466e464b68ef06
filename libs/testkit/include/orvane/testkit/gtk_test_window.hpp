// The common parts of the small GTK programs that tests run as child processes
// (child_process.hpp): commands read from standard input line by line, and the window
// brought to the front until it is active. Only for programs built with GTK 3.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <utility>

namespace orvane::testkit {

// Hands every line of standard input (line end cut) to `on_command` on GTK's main loop.
// "quit", or the end of the input, ends the main loop instead.
inline void read_commands(std::function<void(const std::string&)> on_command) {
  static std::function<void(const std::string&)> handler;
  handler = std::move(on_command);
  auto on_input = [](GIOChannel* channel, GIOCondition, gpointer) -> gboolean {
    gchar* line = nullptr;
    gsize length = 0;
    if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }
    std::string command(line != nullptr ? line : "", length);
    g_free(line);
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) {
      command.pop_back();
    }
    if (command == "quit") {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }
    if (handler) handler(command);
    return G_SOURCE_CONTINUE;
  };
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
}

// Presents `window` every 50 ms until it is the active window and the window manager has
// stopped moving it (the same place on three looks in a row), then calls `then` once.
inline void when_active(GtkWidget* window, std::function<void()> then) {
  struct Wait {
    GtkWidget* window;
    std::function<void()> then;
    int x = 0, y = 0;
    int same = 0;
  };
  g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* wait = static_cast<Wait*>(data);
        if (!gtk_window_is_active(GTK_WINDOW(wait->window))) {
          gtk_window_present(GTK_WINDOW(wait->window));
          wait->same = 0;
          return G_SOURCE_CONTINUE;
        }
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(wait->window), &x, &y);
        if (wait->same == 0 || x != wait->x || y != wait->y) {
          wait->x = x;
          wait->y = y;
          wait->same = 1;
          return G_SOURCE_CONTINUE;
        }
        if (++wait->same < 3) return G_SOURCE_CONTINUE;
        auto then = std::move(wait->then);
        delete wait;
        then();
        return G_SOURCE_REMOVE;
      },
      new Wait{window, std::move(then)});
}

}  // namespace orvane::testkit
