#include "capture_editor/canvas_displays.hpp"

#include "orvane/screen_capture/displays.hpp"
#include "platform/pointer_input/pointer_input.hpp"
#include "platform/screen/screen.hpp"

namespace orvane::capture_edit {

namespace {

std::optional<platform::MonitorEntry> monitor_at(const std::vector<platform::MonitorEntry>& all,
                                                 std::int64_t x, std::int64_t y) {
  for (const auto& m : all) {
    if (x >= m.rect.x && y >= m.rect.y && x < std::int64_t(m.rect.x) + m.rect.width &&
        y < std::int64_t(m.rect.y) + m.rect.height)
      return m;
  }
  return std::nullopt;
}

}  // namespace

CanvasDisplays screen_canvas_displays(std::shared_ptr<platform::ScreenSystem> screen,
                                      std::shared_ptr<platform::PointerInput> pointer) {
  auto displays = std::make_shared<screen_capture::Displays>(screen);
  CanvasDisplays d;
  d.source_under_pointer = [displays, pointer]() -> std::optional<std::string> {
    const auto monitors = displays->enumerate_monitors();
    std::optional<platform::MonitorEntry> under;
    if (pointer) {
      if (auto at = pointer->pointer_position(); at.ok()) under = monitor_at(monitors, at->x, at->y);
    }
    // The primary monitor holds the point (0, 0).
    if (!under) under = monitor_at(monitors, 0, 0);
    if (!under) return std::nullopt;
    return displays->display_id_of_monitor(under->handle);
  };
  d.display_bounds = [displays](std::string_view source) -> std::optional<base::RealRect> {
    return displays->display_bounds_of_source(source);
  };
  d.scale_at = [screen](double x, double y) { return screen->scale_at(x, y); };
  return d;
}

}  // namespace orvane::capture_edit
