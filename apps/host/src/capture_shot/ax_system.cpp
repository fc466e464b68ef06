#include "capture_shot/ax_system.hpp"

#include "capture_shot/visible_windows.hpp"

namespace orvane::capture_shot {

platform::ax::AxSystem desktop_ax_system(std::shared_ptr<screen_capture::Displays> displays,
                                         std::shared_ptr<platform::ax::AxTreeReader> reader) {
  platform::ax::AxSystem sys;
  sys.reader = std::move(reader);
  sys.window = [displays](std::uint32_t id) -> std::optional<platform::ax::AxScreenWindow> {
    auto info = displays->screen().window(id);
    if (!info) return std::nullopt;
    platform::ax::AxScreenWindow w;
    w.window.window = info->id;
    w.window.process_id = info->process_id;
    w.window.title = info->title;
    w.window.rect = base::IntRect{info->rect.x, info->rect.y, info->rect.width, info->rect.height};
    w.app = info->app;
    return w;
  };
  sys.windows_in = [displays](const base::IntRect& area) {
    std::vector<platform::ax::AxScreenWindow> out;
    const screen_capture::SourceRect rect{double(area.x), double(area.y), double(area.width),
                                          double(area.height)};
    auto listed = displays->screen().windows(kVisibleWindowLimit);
    for (const auto& v : windows_in_rect(rect, visible_window_list(displays->screen()))) {
      platform::ax::AxScreenWindow w;
      w.window.window = v.id;
      w.window.title = v.title.value_or("");
      w.window.rect = base::IntRect{static_cast<std::int32_t>(v.x), static_cast<std::int32_t>(v.y),
                                    static_cast<std::int32_t>(v.width),
                                    static_cast<std::int32_t>(v.height)};
      if (listed.ok()) {
        for (const auto& t : *listed) {
          if (t.id == v.id) w.window.process_id = t.process_id;
        }
      }
      w.app = v.app;
      out.push_back(std::move(w));
    }
    return out;
  };
  sys.display_bounds = [displays](std::string_view source) -> std::optional<base::IntRect> {
    auto b = displays->display_bounds_of_source(source);
    if (!b) return std::nullopt;
    return base::IntRect{static_cast<std::int32_t>(b->x), static_cast<std::int32_t>(b->y),
                         static_cast<std::int32_t>(b->width), static_cast<std::int32_t>(b->height)};
  };
  return sys;
}

}  // namespace orvane::capture_shot
