#include "recording/tracks.hpp"

#include <cmath>

namespace orvane::recording {

namespace {

json::Value track_number(double v) {
  return std::isfinite(v) ? json::Value(v) : json::Value(nullptr);
}

}  // namespace

TrackMap declared_inline_tracks() {
  TrackMap m;
  for (auto [name, schema] : {std::pair{"zoom", kZoomSchema}, std::pair{"camera", kCameraSchema},
                              std::pair{"audio", kAudioSchema}, std::pair{"cursor", kCursorSchema},
                              std::pair{"unseen", kUnseenSchema}})
    m[name] =
        captures::TrackEntry{std::string(schema), true, json::Value::array(), "", std::nullopt};
  return m;
}

void append_track_event(TrackMap& tracks, std::string_view name, std::string_view schema,
                        double at_secs, json::Value record) {
  if (!record.is_object()) {
    json::Value wrapped = json::Value::object();
    wrapped["value"] = std::move(record);
    record = std::move(wrapped);
  }
  record["at_secs"] = track_number(at_secs);
  auto it = tracks.find(std::string(name));
  if (it == tracks.end())
    it = tracks
             .emplace(std::string(name),
                      captures::TrackEntry{std::string(schema), true, json::Value::array(), "",
                                           std::nullopt})
             .first;
  if (it->second.inline_storage) it->second.events.push_back(std::move(record));
}

void append_audio_track_event(TrackMap& tracks, double at_secs, const AudioState& s) {
  json::Value v = json::Value::object();
  v["microphone"] = s.microphone;
  v["system_audio"] = s.system_audio;
  if (s.mic_device) v["mic_device"] = *s.mic_device;
  append_track_event(tracks, "audio", kAudioSchema, at_secs, std::move(v));
}

void append_camera_track_event(TrackMap& tracks, double at_secs, const CameraState& s) {
  json::Value v = json::Value::object();
  v["on"] = s.on;
  if (s.corner) v["corner"] = *s.corner;
  if (s.shape) v["shape"] = *s.shape;
  // Single precision widened: 0.2 is written 0.20000000298023224.
  auto put = [&](const char* k, const std::optional<float>& f) {
    if (f) v[k] = track_number(static_cast<double>(*f));
  };
  put("size", s.size);
  put("opacity", s.opacity);
  put("aspect", s.aspect);
  put("radius", s.radius);
  append_track_event(tracks, "camera", kCameraSchema, at_secs, std::move(v));
}

void append_unseen_track_event(TrackMap& tracks, double at_secs, const UnseenState& s) {
  json::Value v = json::Value::object();
  v["unseen"] = s.unseen;
  if (s.window) v["window"] = *s.window;
  append_track_event(tracks, "unseen", kUnseenSchema, at_secs, std::move(v));
}

void append_zoom_track_event(TrackMap& tracks, double at_secs, const ZoomEvent& z) {
  json::Value v = json::Value::object();
  v["area_id"] = z.area_id;
  v["x"] = z.x;
  v["y"] = z.y;
  v["width"] = z.width;
  v["height"] = z.height;
  append_track_event(tracks, "zoom", kZoomSchema, at_secs, std::move(v));
}

}  // namespace orvane::recording
