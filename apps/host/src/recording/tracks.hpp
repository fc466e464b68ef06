// The inline tracks of a running recording: the map of tracks by name that the sidecar's
// `tracks` block is written from, and the one routine that appends an event to a track.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "captures/video.hpp"
#include "orvane/json/value.hpp"

namespace orvane::recording {

using TrackMap = std::map<std::string, captures::TrackEntry>;

inline constexpr std::string_view kZoomSchema = "orvane/track.zoom@1";
inline constexpr std::string_view kCameraSchema = "orvane/track.camera@1";
inline constexpr std::string_view kAudioSchema = "orvane/track.audio@1";
inline constexpr std::string_view kCursorSchema = "orvane/track.cursor@1";
inline constexpr std::string_view kUnseenSchema = "orvane/track.unseen@1";
inline constexpr std::string_view kMouseEventsTrack = "mouse_events";
inline constexpr std::string_view kMouseEventsSchema = "orvane/track.mouse_events@1";

// The tracks a recording declares at start, inline and without events.
TrackMap declared_inline_tracks();

// Appends the record (made an object {value} when it is not one) with `at_secs` last (null
// when not finite); an undeclared track is created inline with `schema`; a track kept in a
// file is left alone.
void append_track_event(TrackMap& tracks, std::string_view name, std::string_view schema,
                        double at_secs, json::Value record);

struct AudioState {
  bool microphone = false;
  bool system_audio = false;
  std::optional<std::string> mic_device;
};
struct CameraState {
  bool on = false;
  std::optional<std::string> corner;
  std::optional<std::string> shape;
  std::optional<float> size;
  std::optional<float> opacity;
  std::optional<float> aspect;
  std::optional<float> radius;
};
struct UnseenState {
  bool unseen = false;
  std::optional<std::string> window;
};
struct ZoomEvent {
  std::string area_id;
  double x = 0, y = 0, width = 0, height = 0;
};

void append_audio_track_event(TrackMap& tracks, double at_secs, const AudioState& state);
void append_camera_track_event(TrackMap& tracks, double at_secs, const CameraState& state);
void append_unseen_track_event(TrackMap& tracks, double at_secs, const UnseenState& state);
void append_zoom_track_event(TrackMap& tracks, double at_secs, const ZoomEvent& zoom);

}  // namespace orvane::recording
