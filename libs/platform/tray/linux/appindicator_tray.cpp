#include "platform/tray/linux/appindicator_tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>

#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/pixels/png.hpp"

namespace orvane::platform::tray {

namespace fs = std::filesystem;

namespace {

constexpr const char* kIdKey = "orvane-item-id";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr std::string_view kTrayLog = "orvane::tray";

std::atomic<unsigned> g_icon_serial{0};

// The item's primary activation (a host's left click: the item's "Activate" method), which
// the library does not offer. A filter on the library's bus connection answers the calls
// to the library's item object and hands them to the main thread; other calls, and all of
// them while the menu is to open on a left click, go on to the library (whose refusal makes
// hosts show the menu).
struct Activation {
  std::string path;  // the item's object path; set before the filter runs, then kept
  std::atomic<bool> answer{false};
  std::function<void()> on_left_click;
  bool alive = true;  // main thread only
};

struct ActivationCall {
  std::shared_ptr<Activation> activation;
  GDBusConnection* connection;
  GDBusMessage* call;
};

gboolean run_activation(gpointer data) {
  auto* a = static_cast<ActivationCall*>(data);
  GDBusMessage* reply = g_dbus_message_new_method_reply(a->call);
  g_dbus_connection_send_message(a->connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                 nullptr);
  g_object_unref(reply);
  if (a->activation->alive && a->activation->on_left_click) {
    base::run_contained([&] { a->activation->on_left_click(); });
  }
  return G_SOURCE_REMOVE;
}

void free_activation_call(gpointer data) {
  auto* a = static_cast<ActivationCall*>(data);
  g_object_unref(a->call);
  g_object_unref(a->connection);
  delete a;
}

// Runs on the connection's message thread: only looks and hands over.
GDBusMessage* filter_activation(GDBusConnection* connection, GDBusMessage* message,
                                gboolean incoming, gpointer data) {
  const auto& activation = *static_cast<std::shared_ptr<Activation>*>(data);
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      !activation->answer.load()) {
    return message;
  }
  const char* member = g_dbus_message_get_member(message);
  const char* iface = g_dbus_message_get_interface(message);
  const char* path = g_dbus_message_get_path(message);
  if (member == nullptr || path == nullptr || std::string_view(member) != "Activate" ||
      (iface != nullptr && std::string_view(iface) != kItemInterface) || activation->path != path) {
    return message;
  }
  auto* call = new ActivationCall{activation, G_DBUS_CONNECTION(g_object_ref(connection)), message};
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &run_activation, call,
                             &free_activation_call);
  return nullptr;  // the call's reference went to the main thread
}

void free_activation(gpointer data) {
  delete static_cast<std::shared_ptr<Activation>*>(data);
}

class AppIndicatorTray final : public TrayIcon {
 public:
  AppIndicatorTray(TrayOptions options, fs::path icon_dir)
      : options_(std::move(options)), icon_dir_(std::move(icon_dir)) {}

  ~AppIndicatorTray() override {
    activation_->alive = false;
    if (bus_ != nullptr) {
      if (filter_ != 0) g_dbus_connection_remove_filter(bus_, filter_);
      g_object_unref(bus_);
    }
    if (indicator_ != nullptr) {
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator_);
    }
    if (menu_ != nullptr) g_object_unref(menu_);
    if (!icon_file_.empty()) {
      std::error_code ec;
      fs::remove(icon_file_, ec);
    }
  }

  Status build() {
    if (options_.id.empty()) return fail("a tray icon needs an id");
    ORVANE_TRY(base::ensure_dir(icon_dir_, true));
    // The folder may lie in the shared temporary folder: it must be our own, not a link.
    struct stat st {};
    if (::lstat(icon_dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
      return fail("the tray's icon folder " + icon_dir_.string() + " is not this user's own");
    }
    remove_stale_pictures();
    menu_ = GTK_MENU(gtk_menu_new());
    g_object_ref_sink(menu_);
    for (const auto& item : options_.menu) {
      GtkWidget* w = nullptr;
      switch (item.kind) {
        case ItemKind::separator:
          w = gtk_separator_menu_item_new();
          break;
        case ItemKind::check:
          w = gtk_check_menu_item_new_with_label(item.text.c_str());
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.checked);
          break;
        case ItemKind::item:
          w = gtk_menu_item_new_with_label(item.text.c_str());
          break;
      }
      if (item.kind != ItemKind::separator) {
        if (items_.count(item.id) != 0) return fail("the tray menu has item " + item.id + " twice");
        g_object_set_data_full(G_OBJECT(w), kIdKey, g_strdup(item.id.c_str()), g_free);
        gtk_widget_set_sensitive(w, item.enabled);
        const gulong handler =
            g_signal_connect(w, "activate", G_CALLBACK(&AppIndicatorTray::on_activate), this);
        items_.emplace(item.id, Item{GTK_MENU_ITEM(w), handler});
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
    }
    gtk_widget_show_all(GTK_WIDGET(menu_));

    indicator_ =
        app_indicator_new(options_.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator_ == nullptr) return fail("the tray icon could not be made");
    app_indicator_set_icon_theme_path(indicator_, icon_dir_.c_str());
    ORVANE_TRY(set_icon(options_.icon));
    app_indicator_set_title(indicator_, options_.tooltip.c_str());
    app_indicator_set_menu(indicator_, menu_);
    if (Status st = answer_activation(); !st.ok()) {
      no_activation_ = st.error_text();
      activation_->answer = false;
      log::warn(kTrayLog, "tray: a left click will open the menu: {}", no_activation_);
    }
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  Status set_icon(const TrayPicture& icon) override {
    if (icon.width == 0 || icon.height == 0) return fail("a tray icon needs pixels");
    auto png = pixels::encode_png(icon.rgba, icon.width, icon.height);
    if (!png.ok()) return png.error();
    // A new name for every picture: hosts keep pictures by name.
    const std::string name = options_.id + "-" + std::to_string(::getpid()) + "-" +
                             std::to_string(g_icon_serial.fetch_add(1));
    const fs::path file = icon_dir_ / (name + ".png");
    ORVANE_TRY(base::write_file_atomic(file, *png, {.private_mode = false, .sync = false}));
    app_indicator_set_icon_full(indicator_, name.c_str(), "Orvane");
    if (!icon_file_.empty()) {
      std::error_code ec;
      fs::remove(icon_file_, ec);
    }
    icon_file_ = file;
    return {};
  }

  Status set_tooltip(std::string_view text) override {
    app_indicator_set_title(indicator_, std::string(text).c_str());
    return {};
  }

  Status set_item_text(std::string_view id, std::string_view text) override {
    auto it = items_.find(std::string(id));
    if (it == items_.end()) return fail("the tray menu has no item " + std::string(id));
    gtk_menu_item_set_label(it->second.widget, std::string(text).c_str());
    return {};
  }

  Status set_item_checked(std::string_view id, bool checked) override {
    auto it = items_.find(std::string(id));
    if (it == items_.end() || !GTK_IS_CHECK_MENU_ITEM(it->second.widget)) {
      return fail("the tray menu has no check item " + std::string(id));
    }
    // Setting the mark activates the item in GTK; that is not a choice of the user.
    g_signal_handler_block(it->second.widget, it->second.handler);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second.widget), checked);
    g_signal_handler_unblock(it->second.widget, it->second.handler);
    return {};
  }

  Status set_menu_on_left_click(bool on) override {
    if (!on && !no_activation_.empty()) return fail("a left click opens the menu: " + no_activation_);
    activation_->answer = !on;
    return {};
  }

  TrayState state() const override {
    TrayState s;
    s.id = app_indicator_get_id(indicator_);
    const char* title = app_indicator_get_title(indicator_);
    s.tooltip = title != nullptr ? title : "";
    s.menu_on_left_click = !activation_->answer.load();
    GList* children = gtk_container_get_children(GTK_CONTAINER(app_indicator_get_menu(indicator_)));
    for (GList* l = children; l != nullptr; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      MenuItem item;
      if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
        item.kind = ItemKind::separator;
      } else {
        item.kind = GTK_IS_CHECK_MENU_ITEM(w) ? ItemKind::check : ItemKind::item;
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), kIdKey));
        item.id = id != nullptr ? id : "";
        const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
        item.text = label != nullptr ? label : "";
        if (item.kind == ItemKind::check) {
          item.checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w));
        }
        item.enabled = gtk_widget_get_sensitive(w);
      }
      s.menu.push_back(std::move(item));
    }
    g_list_free(children);
    // The picture the host is pointed at, read back from its file.
    const char* theme = app_indicator_get_icon_theme_path(indicator_);
    const char* icon = app_indicator_get_icon(indicator_);
    if (theme != nullptr && icon != nullptr) {
      auto bytes = base::read_file(fs::path(theme) / (std::string(icon) + ".png"));
      if (bytes.ok()) {
        auto picture = pixels::decode_png(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
        if (picture)
          s.icon = TrayPicture{std::move(picture->pixels), picture->width, picture->height};
      }
    }
    return s;
  }

  Status activate(std::string_view id) override {
    auto it = items_.find(std::string(id));
    if (it == items_.end()) return fail("the tray menu has no item " + std::string(id));
    gtk_menu_item_activate(it->second.widget);
    return {};
  }

 private:
  struct Item {
    GtkMenuItem* widget;
    gulong handler;
  };

  // The library names its item object after its menu's ("<item>/Menu").
  Status answer_activation() {
    GObject* server = nullptr;
    g_object_get(indicator_, "dbus-menu-server", &server, nullptr);
    if (server == nullptr) return fail("the tray menu is not on the session bus");
    gchar* menu_path = nullptr;
    g_object_get(server, "dbus-object", &menu_path, nullptr);
    g_object_unref(server);
    std::string path = menu_path != nullptr ? menu_path : "";
    g_free(menu_path);
    if (!path.ends_with("/Menu")) return fail("the tray menu's bus path is " + path);
    activation_->path = path.substr(0, path.size() - 5);
    activation_->on_left_click = options_.on_left_click;
    activation_->answer = !options_.menu_on_left_click;
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus_ == nullptr) {
      std::string why = error != nullptr ? error->message : "unknown";
      g_clear_error(&error);
      return fail("the session bus: " + why);
    }
    filter_ = g_dbus_connection_add_filter(
        bus_, &filter_activation, new std::shared_ptr<Activation>(activation_), &free_activation);
    return {};
  }

  // Pictures of this tray left by processes that have ended ("<id>-<pid>-<n>.png"): a
  // process that ends does not clean up after itself.
  void remove_stale_pictures() {
    const std::string prefix = options_.id + "-";
    std::error_code ec;
    for (fs::directory_iterator it(icon_dir_, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!name.starts_with(prefix) || !name.ends_with(".png")) continue;
      const std::string rest = name.substr(prefix.size());
      const auto dash = rest.find('-');
      if (dash == std::string::npos || dash == 0) continue;
      const std::string pid = rest.substr(0, dash);
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code alive;
      if (fs::exists(fs::path("/proc") / pid, alive)) continue;
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }

  static void on_activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<AppIndicatorTray*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
    if (id == nullptr || !self->options_.on_menu) return;
    const std::string chosen = id;
    base::run_contained([&] { self->options_.on_menu(chosen); });
  }

  TrayOptions options_;
  fs::path icon_dir_;
  fs::path icon_file_;
  AppIndicator* indicator_ = nullptr;
  GtkMenu* menu_ = nullptr;
  std::shared_ptr<Activation> activation_ = std::make_shared<Activation>();
  GDBusConnection* bus_ = nullptr;
  guint filter_ = 0;
  std::string no_activation_;  // why activations cannot be answered; empty when they can
  std::map<std::string, Item> items_;
};

}  // namespace

fs::path default_tray_icon_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/') return fs::path(runtime) / "orvane-tray";
  return fs::temp_directory_path() / ("orvane-tray-" + std::to_string(::getuid()));
}

Result<std::shared_ptr<TrayIcon>> create_appindicator_tray(TrayOptions options, fs::path icon_dir) {
  auto tray = std::make_shared<AppIndicatorTray>(std::move(options), std::move(icon_dir));
  ORVANE_TRY(tray->build());
  return std::shared_ptr<TrayIcon>(tray);
}

TrayFactory appindicator_tray_factory(fs::path icon_dir) {
  return [icon_dir = std::move(icon_dir)](TrayOptions options) {
    return create_appindicator_tray(std::move(options), icon_dir);
  };
}

}  // namespace orvane::platform::tray
