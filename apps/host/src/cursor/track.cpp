#include "cursor/track.hpp"

#include <cmath>
#include <limits>

#include "orvane/base/log.hpp"
#include "platform/cursor/cursor.hpp"

namespace orvane::cursor {
namespace {

constexpr std::string_view kPointerLog = "orvane::pointer";

std::int32_t to_i32(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

std::uint32_t to_ms(double t) {
  const double ms = std::round(std::max(t, 0.0) * 1000);
  if (!(ms > 0)) return 0;
  if (ms >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(ms);
}

}  // namespace

void PointerRecord::push(double t, double x, double y) {
  if (last && std::abs(x - (*last)[0]) < 1 && std::abs(y - (*last)[1]) < 1) return;
  if (rows.size() < kMaxPointerRows) {
    last = std::array<double, 2>{x, y};
    rows.push_back({to_ms(t), to_i32(x), to_i32(y)});
    return;
  }
  if (!full_reported) {
    full_reported = true;
    log::warn(kPointerLog, "mouse track full at {} samples; later movement dropped",
              kMaxPointerRows);
  }
}

std::optional<std::string> mouse_track_json(const PointerRecord& record, std::uint32_t width,
                                            std::uint32_t height) {
  if (record.rows.empty()) return std::nullopt;
  json::Value samples = json::Value::array();
  std::int64_t pt = 0, px = 0, py = 0;
  for (const auto& row : record.rows) {
    samples.push_back(std::int64_t(row.t_ms) - pt);
    samples.push_back(std::int64_t(row.x) - px);
    samples.push_back(std::int64_t(row.y) - py);
    pt = row.t_ms;
    px = row.x;
    py = row.y;
  }
  json::Value doc = json::Value::object();
  doc["schema"] = "orvane/track.mouse@1";
  doc["space"] = "frame_px";
  doc["size_px"] = json::Value::array({width, height});
  doc["encoding"] = "delta-triples";
  doc["count"] = record.rows.size();
  doc["samples"] = std::move(samples);
  return json::write(doc);
}

json::Value cursor_track_event(const std::optional<Showing>& shape) {
  return showing_to_json(shape);
}

void sample_cursor_track(const CursorSampler& s, CursorRegistry& registry,
                         platform::CursorService& service) {
  double t = 0;
  if (s.clock && *s.clock) {
    t = std::chrono::duration<double>(std::chrono::steady_clock::now() - **s.clock).count();
  }
  sample_cursor_track(s, registry, service, t);
}

void sample_cursor_track(const CursorSampler& s, CursorRegistry& registry,
                         platform::CursorService& service, double t) {
  if (s.active != 1) return;
  const auto at = service.pointer_position();
  if (!at) return;
  if (!(s.source_size[0] > 0) || !(s.source_size[1] > 0) || s.frame_size[0] == 0 ||
      s.frame_size[1] == 0)
    return;
  const double px = (at->first - s.source_origin[0]) / s.source_size[0] * s.frame_size[0];
  const double py = (at->second - s.source_origin[1]) / s.source_size[1] * s.frame_size[1];
  if (!(px >= 0 && px < s.frame_size[0] && py >= 0 && py < s.frame_size[1])) return;
  {
    std::lock_guard lock(*s.pointer_mu);
    s.pointer_record->push(t, px, py);
  }
  std::lock_guard shape_lock(*s.shape_mu);
  const PollAnswer poll = poll_cursor_shape(*s.shape_state, registry, service);
  std::string style;
  {
    std::lock_guard lock(*s.style_mu);
    style = *s.pointer_style;
  }
  std::unique_lock last_lock(*s.last_style_mu);
  if (style == *s.last_style && !poll.changed) return;
  if (s.cursor_rows->fetch_add(1) >= kMaxCursorRows) return;
  const std::optional<Showing>& shape = poll.changed ? poll.now : s.shape_state->last;
  json::Value row = cursor_track_event(shape);
  if (style != "os") row["kind"] = style;
  *s.last_style = style;
  last_lock.unlock();
  if (s.cursor_track) {
    std::lock_guard lock(*s.track_mu);
    s.cursor_track("cursor", "orvane/track.cursor@1", t, std::move(row));
  }
}

}  // namespace orvane::cursor
