#include "window_track/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <set>

#include "orvane/screen_capture/source_ids.hpp"

namespace orvane::window_track {
namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

bool centre_inside(double x, double y, const Rect& r) {
  return x > r.x && x < r.x + r.width && y > r.y && y < r.y + r.height;
}

double clamped_area(const Rect& r) {
  return std::max(0.0, r.width) * std::max(0.0, r.height);
}

bool near(double a, double b) { return std::fabs(a - b) < 0.005; }

}  // namespace

std::optional<std::uint32_t> parse_window_source(std::string_view id) {
  return screen_capture::parse_window_id(id);
}

std::string window_source_id(std::uint32_t window) { return "window:" + std::to_string(window); }

bool overlaps(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

std::vector<double> edge_stops(double low, double high, std::vector<double> values) {
  std::vector<double> kept;
  kept.reserve(values.size() + 2);
  for (double v : values) {
    if (v > low && v < high) kept.push_back(v);
  }
  kept.push_back(low);
  kept.push_back(high);
  std::stable_sort(kept.begin(), kept.end());
  std::vector<double> out;
  for (double v : kept) {
    if (!out.empty() && std::fabs(v - out.back()) < kEps) continue;
    out.push_back(v);
  }
  return out;
}

std::vector<Rect> visible_rects(const Rect& target, const std::vector<Rect>& others) {
  std::vector<Rect> kept;
  for (const auto& o : others) {
    if (overlaps(target, o)) kept.push_back(o);
  }
  if (kept.empty()) return {target};
  std::vector<double> xs, ys;
  for (const auto& k : kept) {
    xs.push_back(k.x);
    xs.push_back(k.x + k.width);
    ys.push_back(k.y);
    ys.push_back(k.y + k.height);
  }
  const auto cx = edge_stops(target.x, target.x + target.width, std::move(xs));
  const auto cy = edge_stops(target.y, target.y + target.height, std::move(ys));
  std::vector<Rect> result;
  for (std::size_t j = 0; j + 1 < cy.size(); ++j) {
    const double y0 = cy[j], y1 = cy[j + 1];
    if (!(y1 - y0 > 0)) continue;
    std::vector<Rect> row;
    for (std::size_t i = 0; i + 1 < cx.size(); ++i) {
      const double x0 = cx[i], x1 = cx[i + 1];
      if (!(x1 - x0 > 0)) continue;
      const double mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
      const bool covered =
          std::any_of(kept.begin(), kept.end(), [&](const Rect& k) { return centre_inside(mx, my, k); });
      if (covered) continue;
      if (!row.empty() && std::fabs(row.back().x + row.back().width - x0) < kEps) {
        row.back().width = x1 - row.back().x;
      } else {
        row.push_back({x0, y0, x1 - x0, y1 - y0});
      }
    }
    for (const auto& t : row) {
      auto v = std::find_if(result.begin(), result.end(), [&](const Rect& r) {
        return std::fabs(r.x - t.x) < kEps && std::fabs(r.width - t.width) < kEps &&
               std::fabs(r.y + r.height - t.y) < kEps;
      });
      if (v != result.end()) {
        v->height += t.height;
      } else {
        result.push_back(t);
      }
    }
  }
  std::erase_if(result, [](const Rect& r) { return r.width < 2 || r.height < 2; });
  return result;
}

double area_of(const std::vector<Rect>& rects) {
  double a = 0;
  for (const auto& r : rects) a += r.width * r.height;
  return a;
}

std::vector<WindowInRect> windows_in_rect(const Rect& rect, const std::vector<ShownWindow>& windows) {
  std::vector<WindowInRect> out;
  if (rect.width <= 0 || rect.height <= 0) return out;
  std::vector<Rect> above;
  for (const auto& w : windows) {
    const double left = std::max(rect.x, w.rect.x), top = std::max(rect.y, w.rect.y);
    const double right = std::min(rect.x + rect.width, w.rect.x + w.rect.width);
    const double bottom = std::min(rect.y + rect.height, w.rect.y + w.rect.height);
    if (!(right > left && bottom > top)) continue;
    WindowInRect e;
    e.name = w.app ? *w.app : w.title ? *w.title : "Window";
    if (w.title && *w.title != e.name) e.title = w.title;
    e.covered_by = above;
    e.rect = w.rect;
    e.intersection = {left, top, right - left, bottom - top};
    e.window = w.window;
    above.push_back(e.intersection);
    out.push_back(std::move(e));
  }
  return out;
}

json::Value WindowArea::to_json() const {
  json::Value v = json::Value::object();
  v["kind"] = "window";
  v["id"] = id;
  v["label"] = label;
  v["second"] = second ? json::Value(*second) : json::Value(nullptr);
  v["rect"] = json::Value::array({fraction.x, fraction.y, fraction.width, fraction.height});
  return v;
}

std::vector<WindowArea> display_window_areas(const Rect& d, const std::vector<ShownWindow>& windows) {
  std::vector<WindowArea> out;
  if (d.width <= 0 || d.height <= 0) return out;
  for (const auto& e : windows_in_rect(d, windows)) {
    if (out.size() >= 12) break;
    const double window_area = clamped_area(e.rect);
    if (!(window_area > 0)) continue;
    const auto& i = e.intersection;
    if (i.width < 96 || i.height < 96) continue;
    const double inter = i.width * i.height;
    if (inter / window_area < 0.5) continue;
    if (!(inter > 0) || area_of(visible_rects(i, e.covered_by)) / inter < 0.4) continue;
    const Rect f{(i.x - d.x) / d.width, (i.y - d.y) / d.height, i.width / d.width, i.height / d.height};
    const bool repeated = std::any_of(out.begin(), out.end(), [&](const WindowArea& a) {
      return near(a.fraction.x, f.x) && near(a.fraction.y, f.y) && near(a.fraction.width, f.width) &&
             near(a.fraction.height, f.height);
    });
    if (repeated) continue;
    out.push_back({window_source_id(e.window), e.name, e.title, f});
  }
  return out;
}

std::optional<std::vector<WindowShift>> translated_windows(const std::vector<ArrangedWindow>& now,
                                                           const std::vector<ArrangedWindow>& before) {
  if (now.size() != before.size()) return std::nullopt;
  std::vector<WindowShift> shifts;
  std::vector<std::size_t> moved;
  for (std::size_t i = 0; i < now.size(); ++i) {
    const auto& n = now[i];
    const auto& o = before[i];
    if (n.window != o.window || n.opaque != o.opaque || !(std::fabs(n.rect.width - o.rect.width) < 0.5) ||
        !(std::fabs(n.rect.height - o.rect.height) < 0.5)) {
      return std::nullopt;
    }
    if (std::fabs(n.rect.x - o.rect.x) >= 0.5 || std::fabs(n.rect.y - o.rect.y) >= 0.5) {
      shifts.push_back({n.window, n.rect.x - o.rect.x, n.rect.y - o.rect.y});
      moved.push_back(i);
    }
  }
  if (shifts.empty()) return std::nullopt;
  for (std::size_t i : moved) {
    for (std::size_t j = 0; j < now.size(); ++j) {
      if (j == i) continue;
      if (overlaps(before[i].rect, before[j].rect) || overlaps(now[i].rect, now[j].rect)) {
        return std::nullopt;
      }
    }
  }
  return shifts;
}

std::vector<std::uint32_t> changed_windows(const std::vector<ArrangedWindow>& now,
                                           const std::vector<ArrangedWindow>& before) {
  auto same_rect = [](const Rect& a, const Rect& b) {
    return std::memcmp(&a, &b, sizeof(Rect)) == 0;
  };
  std::set<std::uint32_t> result;
  std::vector<Rect> damaged;
  auto visit = [&](const ArrangedWindow& e) {
    if (result.count(e.window) != 0) return;
    std::vector<const ArrangedWindow*> a, b;
    for (const auto& n : now) {
      if (n.window == e.window) a.push_back(&n);
    }
    for (const auto& o : before) {
      if (o.window == e.window) b.push_back(&o);
    }
    bool same = a.size() == b.size();
    for (std::size_t i = 0; same && i < a.size(); ++i) {
      same = a[i]->window == b[i]->window && same_rect(a[i]->rect, b[i]->rect) && a[i]->opaque == b[i]->opaque;
    }
    if (same) return;
    result.insert(e.window);
    damaged.push_back(e.rect);
  };
  for (const auto& n : now) visit(n);
  for (const auto& o : before) visit(o);
  if (!damaged.empty()) {
    auto touch = [&](const ArrangedWindow& e) {
      for (const auto& d : damaged) {
        if (overlaps(e.rect, d)) {
          result.insert(e.window);
          return;
        }
      }
    };
    for (const auto& n : now) touch(n);
    for (const auto& o : before) touch(o);
  }
  return {result.begin(), result.end()};
}

std::int64_t round_saturated_64(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::int32_t round_saturated(double v) {
  const std::int64_t r = round_saturated_64(v);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(r, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace orvane::window_track
