#include "app/settings_window.hpp"

#include <algorithm>

#include "access/devices.hpp"
#include "commands/invoke.hpp"
#include "commands/shared_objects.hpp"
#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "orvane/json/value.hpp"
#include "window_frame/window_frame.hpp"

namespace orvane::app {

namespace shell = platform::shell;

namespace {
constexpr std::string_view kSettingsWindowLog = "orvane::main_window";

void refresh_tray(AppHandle& app) {
  if (app.views.refresh_tray) app.views.refresh_tray();
}
}  // namespace

std::optional<shell::Monitor> monitor_at(const std::vector<shell::Monitor>& all,
                                         shell::Position p) {
  for (const auto& m : all) {
    const std::int64_t right = std::int64_t{m.position.x} + m.size.width;
    const std::int64_t bottom = std::int64_t{m.position.y} + m.size.height;
    if (p.x >= m.position.x && p.x < right && p.y >= m.position.y && p.y < bottom) return m;
  }
  return std::nullopt;
}

shell::Position centred_on(const shell::Monitor& m, shell::Size outer) {
  const std::int64_t dx = (std::int64_t{m.size.width} - outer.width) / 2;
  const std::int64_t dy = (std::int64_t{m.size.height} - outer.height) / 2;
  return {static_cast<std::int32_t>(m.position.x + std::max<std::int64_t>(dx, 0)),
          static_cast<std::int32_t>(m.position.y + std::max<std::int64_t>(dy, 0))};
}

void move_onto_cursor_screen(shell::Shell& sh, shell::Window& window) {
  const auto pointer = sh.cursor_position();
  if (!pointer) return;
  const auto monitors = sh.monitors();
  const auto target = monitor_at(monitors, *pointer);
  if (!target) return;
  if (!window.scale_factor().ok()) return;
  const auto size = window.outer_size();
  if (!size.ok()) return;
  if (const auto pos = window.outer_position(); pos.ok()) {
    const shell::Position centre{
        static_cast<std::int32_t>(pos->x + static_cast<std::int64_t>(size->width) / 2),
        static_cast<std::int32_t>(pos->y + static_cast<std::int64_t>(size->height) / 2)};
    const auto current = monitor_at(monitors, centre);
    if (current && current->position == target->position && current->size == target->size) return;
  }
  if (Status moved = window.set_position(centred_on(*target, *size)); !moved.ok()) {
    log::emit(log::Level::warn, kSettingsWindowLog,
              "could not move Settings onto the cursor's screen: " + moved.error().text());
  }
}

void wire_settings_window(const std::shared_ptr<AppHandle>& app, shell::Window& window) {
  window_frame::apply_window_frame_colour(window, false);
  window_frame::grant_webview_camera(window, std::string(commands::kLocalOrigin));
  std::weak_ptr<AppHandle> weak = app;
  const std::string label = window.label();
  window.on_close_requested([weak, label] {
    auto a = weak.lock();
    if (!a) return false;
    if (auto w = a->shell->window(label)) (void)w->hide();
    // The prompts were shown in this window: what still waits is refused, and the tray
    // then shows nothing waiting.
    if (auto hub = a->state->get(commands::shared::hub)) access::deny_all_pending(*hub);
    refresh_tray(*a);
    return true;
  });
}

Result<std::shared_ptr<shell::Window>> create_settings_window(AppHandle& app) {
  return app.shell->create_window(app.settings_window);
}

void surface_settings_window(const std::shared_ptr<AppHandle>& app, SettingsPlacement placement,
                             std::optional<std::string> section) {
  log::emit(log::Level::info, kSettingsWindowLog, "surfacing the Settings window",
            {{"placement", placement == SettingsPlacement::keep ? "Keep" : "UnderCursor"},
             {"section", section ? *section : "None"}});
  (void)app->shell->run_on_main("the Settings window's surfacing", [app, placement,
                                                                    section = std::move(section)] {
    auto window = app->shell->window(kSettingsLabel);
    if (!window) {
      auto made = create_settings_window(*app);
      if (!made.ok()) {
        log::emit(log::Level::error, kSettingsWindowLog,
                  "could not create the Settings window: " + made.error_text());
        return;
      }
      window = *made;
      wire_settings_window(app, *window);
    }
    if (placement == SettingsPlacement::under_cursor) move_onto_cursor_screen(*app->shell, *window);
    (void)window->unminimize();
    (void)window->show();
    (void)window->focus();
    if (section) {
      // The section goes in as a string literal, whatever it holds.
      (void)window->eval("window.location.hash = '#/' + " + json::json_string(*section) + ";");
    }
    refresh_tray(*app);
  });
}

}  // namespace orvane::app
