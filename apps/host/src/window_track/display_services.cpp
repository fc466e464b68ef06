#include "window_track/display_services.hpp"

#include "orvane/screen_capture/displays.hpp"
#include "platform/screen/screen.hpp"
#include "platform/window_track/window_track.hpp"

namespace orvane::window_track {

TrackServices display_services() {
  auto screen = platform::x11_screen_system();
  auto displays = std::make_shared<screen_capture::Displays>(screen);
  TrackServices s;
  s.list_windows = [screen](std::size_t max) {
    return list_top_level_windows(*screen, max, own_process_id(), &platform::x11_on_other_workspace);
  };
  s.window_bounds = [displays](std::string_view source) -> std::optional<WindowBounds> {
    auto g = displays->window_bounds_of_source(source);
    if (!g) return std::nullopt;
    WindowBounds b{g->rect, g->process_id, g->visible};
    if (b.visible) {
      if (auto w = parse_window_source(source); w && platform::x11_on_other_workspace({*w}).front()) {
        b.visible = false;
      }
    }
    return b;
  };
  s.display_bounds = [displays](std::string_view source) { return displays->display_bounds_of_source(source); };
  s.monitor_scale = [screen](double x, double y) { return screen->scale_at(x, y); };
  s.monitors = [screen] {
    std::vector<base::IntRect> out;
    for (const auto& m : screen->layout()) out.push_back(m.rect);
    return out;
  };
  s.panels = [] { return platform::x11_panel_layout(); };
  return s;
}

}  // namespace orvane::window_track
