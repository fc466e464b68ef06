#include "platform/shell/linux/opener_linux.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <sys/wait.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "orvane/base/log.hpp"
#include "platform/pty/pty.hpp"
#include "platform/shell/shell_log.hpp"

namespace orvane::platform::shell {

namespace fs = std::filesystem;

namespace {

// xdg-open on `argument`, with the user's environment (not the one the program set for its
// pages' web processes); its id. GLib's spawn is not used: the pipe it reports the start on is
// not closed on exec, so a web page process started meanwhile would inherit it, and the
// spawn, on the main loop here, would wait for as long as that page lived.
Result<int> start_xdg_open(const std::string& argument) {
  pty::Command open;
  open.program = "xdg-open";
  open.arg(argument);
  auto pid = pty::spawn_unattended(open);
  if (!pid.ok()) return fail("could not start xdg-open: " + pid.error_text());
  return *pid;
}

// Started and left to run: its end is reaped by GLib's own child watch.
Status spawn_xdg_open(const std::string& argument) {
  ORVANE_ASSIGN(const int pid, start_xdg_open(argument));
  g_child_watch_add(pid, [](GPid p, gint, gpointer) { g_spawn_close_pid(p); }, nullptr);
  return {};
}

fs::path folder_to_open(const fs::path& item) {
  const fs::path parent = item.parent_path();
  return parent.empty() ? item : parent;
}

void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  auto* item = static_cast<std::string*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
  } else {
    log::emit(log::Level::debug, kTarget, "no file manager answered; opening the folder",
              {{"path", *item}, {"error", error != nullptr ? error->message : ""}});
    if (error != nullptr) g_error_free(error);
    (void)spawn_xdg_open(folder_to_open(*item).string());
  }
  delete item;
}

}  // namespace

std::string file_uri(const fs::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return "file://" + path.string();
  std::string out(uri);
  g_free(uri);
  return out;
}

Status open_with_desktop(std::string_view url) {
  if (url.empty()) return fail("no URL to open");
  // xdg-open takes an argument that starts with "-" as an option of its own.
  if (url.front() == '-') return fail("not a URL: " + std::string(url));
  return spawn_xdg_open(std::string(url));
}

Status reveal_in_file_manager_and_wait(const fs::path& path) {
  std::error_code ec;
  fs::path item = fs::absolute(path, ec);
  if (ec) return fail("cannot reveal " + path.string() + ": " + ec.message());
  if (!fs::exists(item, ec)) return fail("cannot reveal " + item.string() + ": no such file");
  const Error none(base::ErrorKind::unavailable, "No file manager opened " + item.string());

  GError* error = nullptr;
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", file_uri(item).c_str());
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
    g_object_unref(bus);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return {};
    }
  }
  log::emit(log::Level::debug, kTarget, "no file manager answered; opening the folder",
            {{"path", item.string()}, {"error", error != nullptr ? error->message : ""}});
  if (error != nullptr) g_error_free(error);

  const auto started = start_xdg_open(folder_to_open(item).string());
  if (!started.ok()) return none;
  const pid_t pid = *started;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      g_spawn_close_pid(pid);
      return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Status() : Status(none);
    }
    if (done < 0) return none;
    if (std::chrono::steady_clock::now() >= deadline) {
      // Still running: it opened something that stays. Its end is reaped by GLib's own
      // child watch, so it leaves no zombie.
      g_child_watch_add(pid, [](GPid p, gint, gpointer) { g_spawn_close_pid(p); }, nullptr);
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Status reveal_in_file_manager(const fs::path& path) {
  std::error_code ec;
  fs::path item = fs::absolute(path, ec);
  if (ec) return fail("cannot reveal " + path.string() + ": " + ec.message());
  if (!fs::exists(item, ec)) return fail("cannot reveal " + item.string() + ": no such file");

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    if (error != nullptr) g_error_free(error);
    return spawn_xdg_open(folder_to_open(item).string());
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", file_uri(item).c_str());
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000,
                         nullptr, &on_show_items, new std::string(item.string()));
  g_object_unref(bus);
  return {};
}

}  // namespace orvane::platform::shell
