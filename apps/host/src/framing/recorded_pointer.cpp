#include "framing/recorded_pointer.hpp"

#include <algorithm>
#include <cmath>

#include "orvane/recording/track_readers.hpp"

namespace orvane::framing {
namespace {

bool within(const PictureRect& r, double x, double y) {
  return r.x <= x && x <= r.x + r.width && r.y <= y && y <= r.y + r.height;
}

json::Value point_json(double x, double y) {
  json::Value p = json::Value::object();
  p["x"] = x;
  p["y"] = y;
  return p;
}

}  // namespace

ClipPointerSource pointer_source_of_recording(const json::Value& play) {
  ClipPointerSource source;
  const json::Value* tracks = recording::find_member(&play, "tracks");
  const json::Value* data = recording::find_member(&play, "trackData");
  const auto number = [&](std::string_view key) {
    const json::Value* v = recording::find_member(&play, key);
    return v && v->is_number() ? v->get<double>() : 0.0;
  };
  source.source_width = number("width");
  source.source_height = number("height");
  source.recorded_width = source.source_width;
  source.recorded_height = source.source_height;
  const auto used = recording::used_stretches(recording::read_unseen_stretches(tracks));
  source.mouse = recording::read_mouse_track(recording::find_member(data, "mouse"), used);
  if (source.mouse && source.mouse->width > 0 && source.mouse->height > 0) {
    source.recorded_width = source.mouse->width;
    source.recorded_height = source.mouse->height;
  }
  if (auto events = recording::read_replay_mouse_events(tracks)) {
    for (auto& e : *events) source.history.push(std::move(e));
  }
  return source;
}

VisiblePart visible_part_at(const ClipPointerSource& source, double now) {
  VisiblePart part;
  part.recorded_width = source.recorded_width;
  part.recorded_height = source.recorded_height;
  part.source_width = source.source_width;
  part.source_height = source.source_height;
  if (source.cropped && source.crop_width > 0 && source.crop_height > 0) {
    part.x = source.crop_x;
    part.y = source.crop_y;
    part.width = source.crop_width;
    part.height = source.crop_height;
    part.cropped = true;
  }
  const video_rows::ZoomView zoom = video_rows::zoom_state_at(source.zoom_events, now);
  if (zoom.x != 0 || zoom.y != 0 || zoom.width != 1 || zoom.height != 1) {
    part.x += zoom.x * part.width;
    part.y += zoom.y * part.height;
    part.width *= zoom.width;
    part.height *= zoom.height;
    part.cropped = true;
  }
  return part;
}

std::pair<double, double> map_recorded_point(const VisiblePart& part, const PictureRect& rect,
                                             double x, double y) {
  const double fx = part.recorded_width > 0 ? x / part.recorded_width : 0;
  const double fy = part.recorded_height > 0 ? y / part.recorded_height : 0;
  const double qx = (fx - part.x) / part.width;
  const double qy = (fy - part.y) / part.height;
  const double px = part.source_width > 0 ? rect.x + qx * rect.width : rect.x;
  const double py = part.source_height > 0 ? rect.y + qy * rect.height : rect.y;
  return {px, py};
}

json::Value framed_pointer_input(const VisiblePart& part, double now, double span,
                                 const std::optional<std::pair<double, double>>& pointer,
                                 const pointer::PointerHistory& history, const PictureRect& rect) {
  const double s = std::max(span, 0.0);
  const double start = std::max(now - s, 0.0);
  const auto window = history.between(start, now);
  const auto map = [&](double x, double y) { return map_recorded_point(part, rect, x, y); };

  json::Value path = json::Value::array();
  if (s > 0 && !window.empty()) {
    const double step = std::max(s / 240, 1.0 / 60);
    const auto n = static_cast<std::int64_t>(std::min(std::floor(s / step + 1e-9), 240.0));
    std::size_t i = 0;
    bool found = false;
    for (std::int64_t k = n; k >= 0; --k) {
      const double t = std::max(now - static_cast<double>(k) * step, 0.0);
      while (i < window.size() && window[i].at_secs <= t) {
        found = true;
        ++i;
      }
      if (!found) continue;
      const pointer::PointerEvent& a = window[i - 1];
      double x = a.x, y = a.y;
      if (i < window.size()) {
        const pointer::PointerEvent& b = window[i];
        const double gap = b.at_secs - a.at_secs;
        if (gap > 0 && gap <= 0.2) {
          const double f = (t - a.at_secs) / gap;
          x += (b.x - a.x) * f;
          y += (b.y - a.y) * f;
        }
      }
      const auto [mx, my] = map(x, y);
      json::Value p = point_json(mx, my);
      p["age"] = static_cast<double>(k) * step;
      p["inside"] = within(rect, mx, my);
      path.push_back(std::move(p));
    }
  }

  json::Value presses = json::Value::array();
  for (const pointer::Press& press : history.presses(start, now)) {
    const double age = now - press.at;
    if (!(age >= 0 && age <= s)) continue;
    json::Value p = json::Value::object();
    p["button"] = press.button;
    p["clicks"] = press.clicks;
    json::Value mods = json::Value::array();
    for (const auto& m : press.mods) mods.push_back(m);
    p["mods"] = std::move(mods);
    const auto [dx, dy] = map(press.x, press.y);
    p["x"] = dx;
    p["y"] = dy;
    p["age"] = age;
    if (press.until && *press.until <= now) {
      p["held"] = std::max(*press.until - press.at, 0.0);
    } else {
      p["held"] = nullptr;
    }
    const auto [ux, uy] = map(press.up_x, press.up_y);
    p["upX"] = ux;
    p["upY"] = uy;
    presses.push_back(std::move(p));
  }

  json::Value scroll = json::Value::array();
  for (const pointer::PointerEvent& e : window) {
    if (e.kind != "scroll") continue;
    const double age = now - e.at_secs;
    if (!(age >= 0 && age <= s)) continue;
    const auto [mx, my] = map(e.x, e.y);
    json::Value p = point_json(mx, my);
    p["dx"] = e.dx.value_or(0.0);
    p["dy"] = e.dy.value_or(0.0);
    p["age"] = age;
    scroll.push_back(std::move(p));
  }

  json::Value out = json::Value::object();
  if (pointer) {
    const auto [mx, my] = map(pointer->first, pointer->second);
    out["x"] = mx;
    out["y"] = my;
    out["inside"] = within(rect, mx, my);
  } else {
    out["x"] = 0;
    out["y"] = 0;
    out["inside"] = false;
  }
  out["path"] = std::move(path);
  out["presses"] = std::move(presses);
  out["scroll"] = std::move(scroll);
  return out;
}

FrameMoment framed_pointer_at(const ClipPointerSource& source, std::uint32_t frame, double span,
                              const PictureRect& rect) {
  FrameMoment moment;
  const double b = source.fps > 0 ? static_cast<double>(frame) / source.fps : 0;
  moment.t = b;
  if (span < 0) return moment;
  const double now = source.clip_start + b;
  std::optional<std::pair<double, double>> pointer;
  if (source.mouse) {
    if (auto s = source.mouse->sample_at(now, 0)) pointer = std::pair{s->x, s->y};
  }
  moment.pointer =
      framed_pointer_input(visible_part_at(source, now), now, span, pointer, source.history, rect);
  return moment;
}

}  // namespace orvane::framing
