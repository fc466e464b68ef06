// One scrolling capture from the request to the stitched picture.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "capture_shot/frames.hpp"
#include "capture_shot/scroll_areas.hpp"
#include "capture_shot/visible_windows.hpp"
#include "orvane/base/log.hpp"
#include "platform/scroll_access/scroll_access.hpp"
#include "scroll_shot/steps.hpp"

namespace orvane::scroll_shot {

namespace {

using namespace std::chrono_literals;
using screen_capture::SourceRect;

constexpr std::string_view kRunLog = "orvane::scroll_shot";
constexpr std::uint64_t kPixelBudget = 24'000'000;

struct ElementRef {
  std::uint32_t window = 0;
  std::string path;
};

// "element:" + "window:<n>" + ":" + path, split at the last ":".
std::optional<ElementRef> parse_element_ref(std::string_view text) {
  constexpr std::string_view kElement = "element:";
  if (text.substr(0, kElement.size()) != kElement) return std::nullopt;
  const std::string_view rest = text.substr(kElement.size());
  const auto colon = rest.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view window = rest.substr(0, colon);
  if (window.substr(0, 7) != "window:" || window.size() < 7) return std::nullopt;
  ElementRef ref;
  // A window part that names no window finds no element.
  ref.window = capture_shot::parse_window_number(window.substr(7)).value_or(0);
  ref.path = std::string(rest.substr(colon + 1));
  return ref;
}

SourceRect area_on_screen(const SourceRect& display, const NormArea& area) {
  return {display.x + area.x * display.width, display.y + area.y * display.height,
          area.width * display.width, area.height * display.height};
}

// Whether a redaction drawn on the overlay reaches into the area. The scene's coordinates
// run 1000 units across the display and 1000 × height ÷ width down.
bool redaction_in_area(const json::Value& scene, const NormArea& area, const SourceRect& display) {
  const auto mosaics = scene.find("mosaics");
  if (mosaics == scene.end() || !mosaics->is_array() || display.width <= 0) return false;
  const double down = 1000.0 * display.height / display.width;
  const double ax0 = area.x * 1000.0, ax1 = (area.x + area.width) * 1000.0;
  const double ay0 = area.y * down, ay1 = (area.y + area.height) * down;
  for (const auto& m : *mosaics) {
    if (!m.is_object()) continue;
    const auto quad = m.find("quad");
    if (quad == m.end() || !quad->is_array() || quad->size() < 4) continue;
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0;
    double x1 = -x0, y1 = -x0;
    bool points = true;
    for (const auto& p : *quad) {
      if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number()) {
        points = false;
        break;
      }
      const double x = p[0].get<double>(), y = p[1].get<double>();
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    if (!points) continue;
    if (x0 < ax1 && ax0 < x1 && y0 < ay1 && ay0 < y1) return true;
  }
  return false;
}

std::uint32_t round_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(std::llround(v));
}

}  // namespace

Result<ScrollShot> run_scroll_shot(ScrollSystem& sys, Running& running, const std::string& source,
                                   const NormArea& area, const ScrollRequest& request) {
  Clock& clock = *sys.clock;
  ScrollSurfaces& surfaces = *sys.surfaces;
  const bool horizontal = request.axis == Axis::Horizontal;

  // 1. The display.
  std::optional<SourceRect> display;
  if (sys.display_bounds) display = sys.display_bounds(source);
  if (!display) return fail("no rect for that display");
  const SourceRect area_rect = area_on_screen(*display, area);

  // 2. Redactions drawn over the area would not reach a stitched picture.
  if (surfaces.overlay_visible(source)) {
    auto scene = surfaces.overlay_scene(source, 500ms);
    if (!scene) {
      return fail(
          "the drawing on this screen could not be read, and a redaction on it would not reach a "
          "stitched picture");
    }
    if (redaction_in_area(*scene, area, *display)) {
      return fail(
          "part of that area is under a redaction, and a scrolling capture moves the document "
          "through it \u2014 move the redaction, or pick an area beside it");
    }
  }

  // 3. How the document will move.
  ScrollDriver driver = ManualDriver{};
  std::optional<std::string> area_label;
  std::optional<std::uint32_t> element_window;
  if (request.method == Method::Auto) {
    auto wheel = make_wheel_driver(sys, *display, area, request.axis);
    if (!wheel.ok()) return wheel.error();
    driver = std::move(*wheel);
  } else if (request.method == Method::Ax) {
    auto ref = request.area ? parse_element_ref(*request.area) : std::nullopt;
    if (!ref) return fail("that area has no node in the tree to scroll");
    std::optional<platform::ScrollElement> element;
    if (sys.scroll_access) {
      element = sys.scroll_access->resolve(
          ref->window, ref->path,
          horizontal ? platform::ScrollAxis::horizontal : platform::ScrollAxis::vertical);
    }
    if (!element) return fail("nothing to scroll behind that area");
    if (!capture_shot::is_scroll_target(element->role)) {
      return fail(element->role + " is not an area to scroll");
    }
    const SourceRect er{element->rect.x, element->rect.y, element->rect.width,
                        element->rect.height};
    const double size = area_rect.width * area_rect.height;
    double inside = 0;
    if (size > 0) {
      const double w =
          std::min(area_rect.x + area_rect.width, er.x + er.width) - std::max(area_rect.x, er.x);
      const double h =
          std::min(area_rect.y + area_rect.height, er.y + er.height) - std::max(area_rect.y, er.y);
      if (w > 0 && h > 0) inside = std::min(1.0, w * h / size);
    }
    if (inside < 0.8) {
      return fail("the area moved since it was picked (" +
                  std::to_string(static_cast<long long>(std::llround(inside * 100))) +
                  "% of it is still inside " + element->role + ")");
    }
    area_label = capture_shot::scroll_target_name(element->role);
    element_window = ref->window;
    if (element->position) {
      AxDriver ax;
      ax.window = ref->window;
      ax.path = ref->path;
      ax.position = *element->position;
      ax.start_position = *element->position;
      ax.axis = request.axis;
      driver = std::move(ax);
    } else {
      auto wheel = make_wheel_driver(sys, *display, area, request.axis);
      if (!wheel.ok()) return wheel.error();
      driver = std::move(*wheel);
    }
  }

  // 4. The capture time, then a moment for the surfaces of the capture to go.
  const base::SystemTime capture_time = clock.wall_now();
  clock.sleep(200ms);

  // 5. The first frame.
  auto grabbed = sys.grab(source);
  if (!grabbed.ok()) return grabbed.error();
  const screen_capture::ScreenFrame& first_frame = grabbed.value();
  const auto W = static_cast<std::uint32_t>(std::max(first_frame.width, 1));
  const auto H = static_cast<std::uint32_t>(std::max(first_frame.height, 1));

  // 6. The monitor scale at the display's centre.
  double monitor_scale = 1.0;
  if (sys.monitor_scale) {
    auto s = sys.monitor_scale(display->x + display->width / 2, display->y + display->height / 2);
    if (s && *s > 0) monitor_scale = *s;
  }

  // 7. The crop.
  const auto edge = [](double v, std::uint32_t size) {
    return round_u32(std::clamp(v, 0.0, 1.0) * size);
  };
  const std::uint32_t x0 = edge(area.x, W), x1 = edge(area.x + area.width, W);
  const std::uint32_t y0 = edge(area.y, H), y1 = edge(area.y + area.height, H);
  if (x1 <= x0 || y1 <= y0) return fail("the picked area is empty");
  PixelCrop crop;
  crop.x = std::min(x0, W - 1);
  crop.y = std::min(y0, H - 1);
  crop.width = std::min(x1 - x0, W - crop.x);
  crop.height = std::min(y1 - y0, H - crop.y);
  // The first tile comes from the frame already grabbed.
  ScrollSystem once = sys;
  bool handed = false;
  once.grab = [&](const std::string& s) -> Result<screen_capture::ScreenFrame> {
    if (!handed) {
      handed = true;
      return std::move(grabbed.value());
    }
    return sys.grab(s);
  };
  auto first = grab_tile(once, source, crop, horizontal);
  if (!first.ok()) return first.error();

  // 8. The stitcher.
  auto stitcher = stitch::Stitcher::create(view_of(*first), kPixelBudget);
  if (!stitcher) return fail("the picked area is too small to scroll");

  // 9. The run begins.
  if (!running.begin(request.method, area_label, stitcher->rows(), request.axis)) {
    return fail("a scrolling capture is already running");
  }

  // 10. The overlays let the wheel through, the HUD and the outline.
  surfaces.hold_overlay_input(true);
  surfaces.follow_source(source);
  surfaces.refresh_hud();
  ScrollGuide guide;
  guide.region = area;
  guide.axis = request.axis;
  if (request.method == Method::Manual) {
    guide.covered = 100;
    guide.go = Go::Down;
  }
  surfaces.show_outline(source, guide);

  // 11. The run clock and the window behind the area.
  const auto started = clock.now();
  StepContext ctx;
  ctx.area = area;
  ctx.area_rect = area_rect;
  ctx.crop = crop;
  ctx.viewport = horizontal ? crop.width : crop.height;
  ctx.behind = find_window_behind(sys, source, area_rect);
  ctx.axis = request.axis;

  // 12. The walk.
  ViewportReader reader(source, W, H);
  RunEnd end;
  if (std::holds_alternative<ManualDriver>(driver)) {
    end = run_manual_steps(sys, source, ctx, *stitcher, running);
  } else {
    reader.read_next(sys);
    end = run_auto_steps(sys, source, ctx, *stitcher, running, driver, reader);
  }

  // 13. Put everything back.
  restore_driver(sys, driver);
  restore_first_screen(sys, source, ctx, *first, driver);
  running.finish();
  surfaces.refresh_hud();
  surfaces.close_outline();
  surfaces.clear_follow();
  surfaces.hold_overlay_input(false);
  stitch::StitchedImage picture = std::move(*stitcher).finish();
  if (horizontal) {
    picture.pixels = stitch::transpose_rgba(picture.pixels, picture.width, picture.height);
    std::swap(picture.width, picture.height);
  }

  // 14.
  log::info(kRunLog, "scroll shot ({}): {}x{} from {} tile(s) in {}, ended {}",
            log_name(request.method), picture.width, picture.height, picture.tiles,
            capture_shot::debug_duration(clock.now() - started), log_name(end));

  // 15. The title of the window scrolled: the picked element's, else the window behind the
  // area (a wheel or a manual run), so that the capture is named after what it shows.
  ScrollShot shot;
  std::optional<std::uint32_t> shown_window = element_window;
  if (!shown_window && ctx.behind && ctx.behind->found) shown_window = ctx.behind->window;
  if (shown_window && sys.window_label) {
    shot.window = sys.window_label("window:" + std::to_string(*shown_window));
  }
  shot.picture = std::move(picture);
  shot.viewports = std::move(reader).take();
  shot.source = source;
  shot.capture_time = capture_time;
  shot.scale = display->width > 0 ? W / display->width : 1.0;
  shot.points_scale = shot.scale * monitor_scale;
  shot.crop = crop;
  shot.viewport_px = ctx.viewport;
  shot.axis = request.axis;
  shot.end = end;
  return shot;
}

std::optional<ScrollShot> scroll_shot_task(ScrollSystem& sys, Running& running,
                                           const std::string& source, const NormArea& area,
                                           const ScrollRequest& request, std::string* why) {
  auto shot = run_scroll_shot(sys, running, source, area, request);
  if (!shot.ok()) {
    log::warn(kRunLog, "scroll shot: {}; saving the visible area instead", shot.error_text());
    if (why != nullptr) {
      *why = "Not scrolled: " + shot.error_text() + "; the visible area was saved instead";
    }
    return std::nullopt;
  }
  return std::move(*shot);
}

std::optional<std::string> stop_text(const ScrollShot& shot) {
  const stitch::StitchedImage& p = shot.picture;
  if (shot.end == RunEnd::Lost || (p.failed && shot.end == RunEnd::End)) {
    return "Lost: a view of the area could not be joined to the one before it";
  }
  if (shot.end == RunEnd::Full || (p.full && shot.end == RunEnd::End)) {
    return "Full: the picture reached the largest size it may have";
  }
  switch (shot.end) {
    case RunEnd::Limit:
      return "Limit: the run took as many views or as long as a run may";
    case RunEnd::Cancelled:
      return "Cancelled: the run was stopped from the controls";
    case RunEnd::Moved:
      return "Moved: the window under the area moved or was covered";
    default:
      break;
  }
  if (p.tiles < 2) return "Nothing moved: the area did not scroll";
  return std::nullopt;
}

void stop_scrolling_capture(Running& running, ScrollSurfaces& surfaces) {
  if (!running.active()) return;
  running.request_stop();
  surfaces.refresh_hud();
}

}  // namespace orvane::scroll_shot
