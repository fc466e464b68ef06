#include "capture_editor/recording_document.hpp"

#include <algorithm>

namespace orvane::capture_edit {
namespace {

const Value& tracks_entry(const Value& sidecar, const char* name) {
  return json::member_or_null(json::member_or_null(sidecar, "tracks"), name);
}

bool channel_off(const PlaybackEdit& play, const std::string& name) {
  const auto it = play.channels.find(name);
  return it != play.channels.end() && !it->second.on;
}

bool has_content(const Value& entry) {
  if (entry.is_null()) return false;
  const Value& storage = json::member_or_null(entry, "storage");
  if (storage == "file") {
    const Value& count = json::member_or_null(entry, "count");
    return !(count.is_number_integer() && count.get<std::int64_t>() == 0);
  }
  if (storage == "inline") {
    const Value& events = json::member_or_null(entry, "events");
    return events.is_array() && !events.empty();
  }
  return true;
}

}  // namespace

std::optional<std::pair<double, double>> overlay_paint_span(const Value& sidecar,
                                                            const PlaybackEdit& play) {
  bool content = false;
  for (const char* name : {"scene", "mouse", "keys"}) {
    if (has_content(tracks_entry(sidecar, name)) && !channel_off(play, name)) {
      content = true;
      break;
    }
  }
  if (!content && !play.framing) return std::nullopt;

  const Value& media = json::member_or_null(sidecar, "media");
  std::optional<double> length;
  if (auto map = read_time_map(json::member_or_null(media, "time_map"));
      map.ok() && !map->segments.empty() && map->segments.back().to_secs > 0) {
    length = map->segments.back().to_secs;
  } else if (const Value& d = json::member_or_null(media, "duration_secs"); d.is_number()) {
    length = d.get<double>();
  } else if (play.trim) {
    length = 0;
  } else {
    return std::nullopt;
  }
  const double L = *length;
  double start = 0, span = L;
  if (play.trim) {
    if (L < 0) return std::nullopt;
    start = std::clamp(play.trim->start_secs, 0.0, L);
    const double end = std::clamp(play.trim->end_secs, start, L);
    span = end - start;
  }
  if (!(span > 0)) return std::nullopt;
  return std::pair{start, span};
}

std::vector<ZoomShot> zoom_shots_of_document(const Value& sidecar, const PlaybackEdit& play) {
  if (channel_off(play, "zoom")) return {};
  return zoom_shots_of_track(tracks_entry(sidecar, "zoom"));
}

}  // namespace orvane::capture_edit
