#include "window_track/screen_bars.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane::window_track {
namespace {

struct MonitorWork {
  base::IntRect monitor;
  base::IntRect work;
  std::optional<platform::PanelLayout> panels;
};

std::optional<MonitorWork> monitor_at(const TrackServices& s, double x, double y) {
  if (!s.monitors) return std::nullopt;
  const double px = std::isnan(x) ? 0.0 : std::clamp(std::round(x), -2147483648.0, 2147483647.0);
  const double py = std::isnan(y) ? 0.0 : std::clamp(std::round(y), -2147483648.0, 2147483647.0);
  for (const auto& m : s.monitors()) {
    if (px >= m.x && px < static_cast<double>(m.x) + m.width && py >= m.y &&
        py < static_cast<double>(m.y) + m.height) {
      MonitorWork w;
      w.monitor = m;
      w.work = m;
      if (s.panels) w.panels = s.panels();
      if (w.panels) w.work = platform::work_area_of_monitor(m, *w.panels);
      return w;
    }
  }
  return std::nullopt;
}

std::optional<std::string> edge_of(const MonitorWork& w) {
  const auto& m = w.monitor;
  const auto& k = w.work;
  if (k.y + k.height < m.y + m.height) return "bottom";
  if (m.y < k.y) return "top";
  if (m.x < k.x) return "left";
  if (k.x + k.width < m.x + m.width) return "right";
  if (w.panels) return platform::dock_edge_of_monitor(m, *w.panels);
  return std::nullopt;
}

json::Value bars(std::optional<std::string> edge, double top, double bottom, double left, double right) {
  json::Value v = json::Value::object();
  v["taskbarEdge"] = edge ? json::Value(*edge) : json::Value(nullptr);
  json::Value b = json::Value::object();
  b["top"] = top;
  b["bottom"] = bottom;
  b["left"] = left;
  b["right"] = right;
  v["bars"] = std::move(b);
  return v;
}

}  // namespace

std::optional<double> monitor_scale_at_point(const TrackServices& s, double x, double y) {
  if (!s.monitor_scale) return std::nullopt;
  auto scale = s.monitor_scale(x, y);
  if (!scale || !(*scale > 0) || !std::isfinite(*scale)) return std::nullopt;
  return scale;
}

std::optional<std::string> taskbar_edge_at_point(const TrackServices& s, double x, double y) {
  auto w = monitor_at(s, x, y);
  if (!w) return std::nullopt;
  return edge_of(*w);
}

json::Value zero_screen_bars() {
  json::Value v = bars(std::nullopt, 0, 0, 0, 0);
  return v;
}

json::Value screen_bars_for_rect(const TrackServices& s, const Rect& window) {
  const double cx = window.x + window.width * 0.5, cy = window.y + window.height * 0.5;
  auto w = monitor_at(s, cx, cy);
  if (!w || w->work.width <= 0 || w->work.height <= 0) return zero_screen_bars();
  auto scale = monitor_scale_at_point(s, cx, cy);
  if (!scale) return zero_screen_bars();
  const auto& m = w->monitor;
  const auto& k = w->work;
  const double top = (k.y - m.y) / *scale;
  const double bottom = ((static_cast<double>(m.y) + m.height) - (static_cast<double>(k.y) + k.height)) / *scale;
  const double left = (k.x - m.x) / *scale;
  const double right = ((static_cast<double>(m.x) + m.width) - (static_cast<double>(k.x) + k.width)) / *scale;
  return bars(edge_of(*w), top, bottom, left, right);
}

}  // namespace orvane::window_track
