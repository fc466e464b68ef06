#include "capture_editor/grab.hpp"

#include <unistd.h>

#include <chrono>
#include <cmath>

#include "capture_editor/preview.hpp"
#include "orvane/base/log.hpp"
#include "orvane/draw/scene_model.hpp"
#include "orvane/json/reader.hpp"
#include "orvane/pixels/png.hpp"

namespace orvane::capture_edit {

namespace {

constexpr std::string_view kGrabLog = "orvane::annot";

std::uint32_t self_pid() {
  return static_cast<std::uint32_t>(::getpid());
}

bool is_window_source(std::string_view id) {
  return id.size() >= 7 && id.starts_with("window:");
}

}  // namespace

namespace slots {
wiring::Slot<CurrentPointerShape> current_cursor_shape{"capture_edit.current_cursor_shape"};
}  // namespace slots

GrabSystem desktop_grab_system(std::shared_ptr<screen_capture::CaptureBackend> backend,
                               std::shared_ptr<screen_capture::Displays> displays,
                               std::shared_ptr<platform::PointerInput> pointer,
                               capture_shot::OverlayAccess overlay,
                               capture_shot::WindowReading reading,
                               std::shared_ptr<platform::ax::AxSystem> ax,
                               std::filesystem::path pictures,
                               std::function<CursorMark()> cursor_style) {
  GrabSystem s;
  s.cursor_style = std::move(cursor_style);
  if (backend) {
    s.frame = [backend](const std::string& source) {
      return capture_shot::grab_frame(*backend, source, screen_capture::CaptureOptions{});
    };
    s.source_windows = [backend] { return backend->windows(); };
  }
  if (displays) {
    s.rect = [displays](std::string_view source) -> std::optional<base::RealRect> {
      if (is_window_source(source)) {
        auto w = displays->window_bounds_of_source(source);
        return w ? std::optional<base::RealRect>(w->rect) : std::nullopt;
      }
      return displays->display_bounds_of_source(source);
    };
    s.monitor_scale = [displays](double x, double y) { return displays->screen().scale_at(x, y); };
    s.top_level_windows = [displays] {
      return displays->screen().windows(64).value_or(std::vector<platform::TopLevelWindow>{});
    };
  }
  if (pointer) {
    s.pointer = [pointer]() -> std::optional<std::array<double, 2>> {
      auto at = pointer->pointer_position();
      if (!at.ok()) return std::nullopt;
      return std::array<double, 2>{double(at->x), double(at->y)};
    };
  }
  s.cursor_shape = [] {
    const CurrentPointerShape shape = slots::current_cursor_shape.get();
    return shape ? shape() : std::nullopt;
  };
  s.overlay_scene = [overlay](std::string_view source, std::uint32_t w, std::uint32_t h,
                              std::optional<double> content) {
    return capture_shot::request_overlay_scene(overlay, source, std::chrono::seconds(1), w, h,
                                               content);
  };
  s.pictures = std::move(pictures);
  if (ax) {
    s.page_url = [ax](std::string_view source) {
      return platform::ax::window_page_url(*ax, source);
    };
  }
  s.ui_reader = [reading](const std::string& source, std::uint32_t w, std::uint32_t h) {
    return capture_shot::spawn_capture_ax_reader(reading, source, w, h);
  };
  return s;
}

std::pair<std::optional<std::string>, std::optional<std::string>> source_title_and_app(
    const GrabSystem& sys, std::string_view source_id) {
  if (is_window_source(source_id) && sys.source_windows) {
    for (const auto& w : sys.source_windows()) {
      if (w.id != source_id) continue;
      return {w.app, w.title.empty() ? std::nullopt : std::optional<std::string>(w.title)};
    }
  }
  // A display is named after the front-most window it shows, so that two shots of one
  // display with different windows in front tell themselves apart.
  const std::optional<base::RealRect> r = sys.rect ? sys.rect(source_id) : std::nullopt;
  if (!r || !sys.top_level_windows) return {};
  for (const auto& w : sys.top_level_windows()) {
    // This program's own windows (its overlays, its crop windows) are not what is shown.
    if (!w.viewable || w.minimised || (w.process_id != 0 && w.process_id == self_pid())) continue;
    const double l = std::max<double>(w.rect.x, r->x), t = std::max<double>(w.rect.y, r->y);
    const double rr = std::min<double>(w.rect.x + double(w.rect.width), r->x + r->width);
    const double b = std::min<double>(w.rect.y + double(w.rect.height), r->y + r->height);
    if (rr > l && b > t)
      return {w.app, w.title.empty() ? std::nullopt : std::optional<std::string>(w.title)};
  }
  return {};
}

Result<CaptureGrab> grab_capture_scene(const GrabSystem& sys, const std::string& source_id) {
  // 1-3.
  const auto started = std::chrono::steady_clock::now();
  if (!sys.frame) return fail("screen capture is not supported on this system");
  auto frame = sys.frame(source_id);
  if (!frame.ok()) return frame.error();
  log::info(kGrabLog, "capture grab: clean frame in {}",
            capture_shot::debug_duration(std::chrono::steady_clock::now() - started));
  CaptureGrab g;
  // 4.
  g.captured_at = std::chrono::system_clock::now();
  g.source_id = source_id;
  g.is_window = is_window_source(source_id);
  const auto W = static_cast<std::uint32_t>(frame->width),
             H = static_cast<std::uint32_t>(frame->height);
  // 5.
  const std::optional<base::RealRect> rect = sys.rect ? sys.rect(source_id) : std::nullopt;
  if (rect && rect->width > 0) {
    g.has_rect = true;
    g.px_per_pt = W / rect->width;
    std::optional<double> monitor =
        sys.monitor_scale
            ? sys.monitor_scale(rect->x + 0.5 * rect->width, rect->y + 0.5 * rect->height)
            : std::nullopt;
    g.pixel_ratio = ((monitor && *monitor > 0) ? *monitor : 1.0) * g.px_per_pt;
  }
  // 6.
  const std::optional<PointerShape> shape = sys.cursor_shape ? sys.cursor_shape() : std::nullopt;
  if (g.has_rect && shape && sys.pointer) {
    if (auto at = sys.pointer()) {
      const double x = g.px_per_pt * ((*at)[0] - rect->x), y = g.px_per_pt * ((*at)[1] - rect->y);
      if (x >= 0 && y >= 0 && x < W && y < H) {
        GrabbedPointer p;
        p.at = {x, y};
        p.shape_id = shape->id;
        p.name = shape->name;
        p.scale = shape->scale;
        if (sys.cursor_style) p.style = sys.cursor_style();
        g.pointer = std::move(p);
      }
    }
  }
  // 7-9.
  const auto asked = std::chrono::steady_clock::now();
  if (sys.overlay_scene) {
    g.scene = sys.overlay_scene(source_id, W, H,
                                g.has_rect ? std::optional<double>(rect->width) : std::nullopt);
  }
  // 10. The ink at frame size.
  if (g.scene && g.scene->is_object()) {
    if (auto it = g.scene->find("inkScene"); it != g.scene->end() && !it->is_null()) {
      if (auto ink = json::decode_value<InkScene>(*it); ink.ok()) {
        const PreviewSubmission::Ink shapes{draw::read_ink_shapes(ink->shapes), ink->clips};
        const double s = g.is_window ? (g.has_rect ? 1.28 * g.px_per_pt : 1.28) : W / 1000.0;
        if (SharedImage drawn =
                render_ink_overlay(shapes, W, H, draw::Transform{s, 0, 0, s, 0, 0}, sys.pictures)) {
          if (auto png = pixels::encode_png(drawn->pixels, W, H); png.ok())
            g.ink_png = std::move(*png);
        }
      }
    }
  }
  log::info(kGrabLog, "capture grab: scene+ink export in {}",
            capture_shot::debug_duration(std::chrono::steady_clock::now() - asked));
  // 11, 12.
  std::tie(g.app, g.window_title) = source_title_and_app(sys, source_id);
  if (g.is_window && sys.page_url) {
    if (auto url = sys.page_url(source_id)) g.url = http_url_host(*url);
  }
  // 13, 14.
  if (sys.ui_reader) g.ui_reader = sys.ui_reader(source_id, W, H);
  g.frame = std::make_shared<const capture_shot::ScreenFrame>(std::move(*frame));
  return g;
}

}  // namespace orvane::capture_edit
