// The source lists: the displays with their logical layout, and the windows a user
// would pick.
#include <cctype>
#include <cmath>
#include <deque>
#include <unordered_map>

#include "orvane/base/log.hpp"
#include "orvane/screen_capture/engine.hpp"
#include "orvane/screen_capture/source_ids.hpp"
#include "log_target.hpp"

namespace orvane::screen_capture {
namespace {

constexpr std::size_t kMaxWindows = 256;
constexpr double kTouch = 0.5;  // pixels within which two edges touch
constexpr std::uint32_t kMinWindowSide = 64;

bool blank(std::string_view text) {
  for (char ch : text) {
    if (!std::isspace(static_cast<unsigned char>(ch))) return false;
  }
  return true;
}

std::uint32_t whole_pixels(double v) {
  double r = std::round(v);
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(r);
}

// The scale of the monitor under a point; 1 where none is found or it is not positive.
double scale_at(platform::ScreenSystem& screen, double x, double y) {
  auto s = screen.scale_at(x, y);
  return s && *s > 0 ? *s : 1.0;
}

struct Placed {
  std::optional<SourceRect> rect;
  double scale = 1.0;
  std::optional<SourceOrigin> origin;
};

// Places the displays in logical units: each one that touches a placed display is put
// against the shared edge, the offset along that edge divided by the placed display's
// scale; a display that touches none is placed at its own position over its own scale.
void lay_out(std::vector<Placed>& d) {
  // The walk starts from a display at (0, 0) when there is one.
  auto at_origin = [&](std::size_t i) {
    return d[i].rect && d[i].rect->x == 0 && d[i].rect->y == 0;
  };
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (at_origin(i)) order.push_back(i);
  }
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (!at_origin(i)) order.push_back(i);
  }
  for (std::size_t start : order) {
    if (!d[start].rect || d[start].origin) continue;
    d[start].origin =
        SourceOrigin{d[start].rect->x / d[start].scale, d[start].rect->y / d[start].scale};
    std::deque<std::size_t> queue{start};
    while (!queue.empty()) {
      std::size_t ci = queue.front();
      queue.pop_front();
      const SourceRect c = *d[ci].rect;
      const double cs = d[ci].scale, px = d[ci].origin->x, py = d[ci].origin->y;
      for (std::size_t j = 0; j < d.size(); ++j) {
        if (!d[j].rect || d[j].origin) continue;
        const SourceRect r = *d[j].rect;
        const double js = d[j].scale;
        if (c.y + c.height > r.y && c.y < r.y + r.height) {
          double ly = (r.y - c.y) / cs + py;
          if (std::fabs(r.x - (c.x + c.width)) < kTouch) {
            d[j].origin = SourceOrigin{px + c.width / cs, ly};
          } else if (std::fabs(r.x + r.width - c.x) < kTouch) {
            d[j].origin = SourceOrigin{px - r.width / js, ly};
          }
        }
        if (!d[j].origin && r.x < c.x + c.width && c.x < r.x + r.width) {
          double lx = (r.x - c.x) / cs + px;
          if (std::fabs(r.y - (c.y + c.height)) < kTouch) {
            d[j].origin = SourceOrigin{lx, py + c.height / cs};
          } else if (std::fabs(r.y + r.height - c.y) < kTouch) {
            d[j].origin = SourceOrigin{lx, py - r.height / js};
          }
        }
        if (d[j].origin) queue.push_back(j);
      }
    }
  }
}

}  // namespace

std::vector<MediaSource> display_sources(CaptureEngine& engine) {
  if (!engine.is_capture_supported()) return {};
  auto targets = engine.list_display_targets();
  if (!targets.ok()) {
    log::warn(kTarget, "capture: displays not listed: {}", targets.error_text());
    return {};
  }
  Displays& displays = engine.displays();

  std::unordered_map<std::uint32_t, std::string> names;
  for (const auto& m : displays.list_monitors()) {
    if (blank(m.friendly_name)) continue;
    names[display_number_of_device_path(m.device_path)] = m.friendly_name;
  }

  std::vector<std::uint32_t> numbers;
  std::vector<std::string> titles;
  std::vector<Placed> placed;
  for (const auto& t : *targets) {
    std::uint32_t n = displays.display_number_of_monitor(t.id).value_or(t.id);
    numbers.push_back(n);
    if (auto it = names.find(n); it != names.end()) {
      titles.push_back(it->second);
    } else if (!blank(t.title)) {
      titles.push_back(t.title);
    } else {
      titles.push_back("Display " + std::to_string(n));
    }
    Placed p;
    p.rect = displays.display_bounds_of_source(display_source_id(n));
    if (p.rect) {
      p.scale = scale_at(engine.screen(), p.rect->x + p.rect->width * 0.5,
                         p.rect->y + p.rect->height * 0.5);
    }
    placed.push_back(p);
  }
  lay_out(placed);

  std::vector<MediaSource> out;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    MediaSource s;
    s.id = display_source_id(numbers[i]);
    s.kind = MediaSourceKind::display;
    s.title = titles[i];
    if (const auto& r = placed[i].rect) {
      s.width = whole_pixels(r->width);
      s.height = whole_pixels(r->height);
      s.content_width = r->width / placed[i].scale;
      s.content_height = r->height / placed[i].scale;
    }
    s.origin = placed[i].origin;
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<MediaSource> window_sources(CaptureEngine& engine) {
  if (!engine.is_capture_supported()) return {};
  // The capture targets and the window facts come from the same listing here.
  auto windows = engine.screen().windows(kMaxWindows);
  if (!windows.ok()) {
    log::warn(kTarget, "capture: windows not listed: {}", windows.error_text());
    return {};
  }
  std::vector<MediaSource> out;
  for (const auto& w : *windows) {
    auto target = window_capture_target(w);
    if (!target) continue;
    if (w.minimised || w.shell || w.rect.width < static_cast<std::int32_t>(kMinWindowSide) ||
        w.rect.height < static_cast<std::int32_t>(kMinWindowSide) || !(w.opacity > 0)) {
      continue;
    }
    MediaSource s;
    s.id = window_source_id(target->id);
    s.kind = MediaSourceKind::window;
    s.app = w.app;
    if (!blank(target->title)) {
      s.title = target->title;
    } else if (s.app) {
      s.title = *s.app + " window";
    } else {
      s.title = "Window " + std::to_string(target->id);
    }
    const auto& r = w.rect;
    s.width = whole_pixels(r.width);
    s.height = whole_pixels(r.height);
    double scale = scale_at(engine.screen(), r.x + r.width * 0.5, r.y + r.height * 0.5);
    s.content_width = r.width / scale;
    s.content_height = r.height / scale;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace orvane::screen_capture
