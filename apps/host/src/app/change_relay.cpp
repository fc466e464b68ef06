#include "app/change_relay.hpp"

#include <string>

#include "app/settings_window.hpp"

namespace orvane::app {

void relay_change_events(const std::shared_ptr<AppHandle>& app) {
  std::weak_ptr<AppHandle> weak = app;
  for (std::string_view event : kRelayedEvents) {
    app->shell->listen(std::string(event), [weak](const std::string&) {
      auto a = weak.lock();
      if (!a) return;
      if (a->views.refresh_tray) {
        (void)a->shell->run_on_main("the tray's refresh", [weak] {
          if (auto b = weak.lock(); b && b->views.refresh_tray) b->views.refresh_tray();
        });
      }
      if (a->views.push_capture_hud) a->views.push_capture_hud();
    });
  }
  for (std::string_view event : kControlsHudEvents) {
    app->shell->listen(std::string(event), [weak](const std::string&) {
      auto a = weak.lock();
      if (!a) return;
      if (a->views.refresh_controls_hud) a->views.refresh_controls_hud();
      // Each of these is a relayed event as well: its listener above pushes the captures
      // HUD once, and a second push would only send the panel the same state again.
    });
  }
  if (auto window = app->shell->window(kSettingsLabel)) wire_settings_window(app, *window);
}

}  // namespace orvane::app
