#include "captures/media.hpp"

#include <cmath>
#include <mutex>

#include <nlohmann/json.hpp>

#include "capture_editor/records/records.hpp"
#include "captures/library_fs.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"

namespace orvane::captures {

namespace {

constexpr std::string_view kMediaLog = "orvane::captures::export";

double number_or(const json::Value& v, double fallback) {
  return v.is_number() ? v.get<double>() : fallback;
}

std::optional<std::uint32_t> unsigned_of(const json::Value& v) {
  if (v.is_number_unsigned()) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    return static_cast<std::uint32_t>(v.get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<NormRect> region_of(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  const auto& x = json::member_or_null(v, "x");
  const auto& y = json::member_or_null(v, "y");
  const auto& w = json::member_or_null(v, "width");
  const auto& h = json::member_or_null(v, "height");
  if (!x.is_number() || !y.is_number() || !w.is_number() || !h.is_number()) return std::nullopt;
  return NormRect{x.get<double>(), y.get<double>(), w.get<double>(), h.get<double>()};
}

std::optional<AudioChannelKind> audio_kind_of(const json::Value& v) {
  if (v == "system") return AudioChannelKind::system;
  if (v == "microphone") return AudioChannelKind::microphone;
  return std::nullopt;
}

// The events of an inline track of the sidecar's `tracks`.
json::Value inline_events(const json::Value& tracks, const char* key) {
  const auto& events = json::member_or_null(json::member_or_null(tracks, key), "events");
  return events.is_array() ? events : json::Value::array();
}

bool is_camera_clip_stem(std::string_view stem) {
  std::size_t dot = stem.rfind(".cam");
  if (dot == std::string_view::npos) return false;
  std::string_view digits = stem.substr(dot + 4);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string_view audio_kind_text(AudioChannelKind kind) {
  return kind == AudioChannelKind::system ? "system" : "microphone";
}
std::string_view audio_kind_log_name(AudioChannelKind kind) {
  return kind == AudioChannelKind::system ? "System" : "Microphone";
}

json::Value to_json(const NormRect& v) {
  json::Value o = json::Value::object();
  o["x"] = v.x;
  o["y"] = v.y;
  o["width"] = v.width;
  o["height"] = v.height;
  return o;
}

json::Value to_json(const Media& v) {
  json::Value o = json::Value::object();
  o["type"] = "video";
  o["file"] = v.file;
  o["duration_secs"] = v.duration_secs;
  o["width"] = v.width;
  o["height"] = v.height;
  o["source_id"] = v.source_id;
  o["started_at"] = v.started_at;
  o["codec"] = "h264";
  if (v.crop) o["crop"] = to_json(*v.crop);
  json::Value segments = json::Value::array();
  for (const auto& s : v.time_map) segments.push_back(to_json(s));
  json::Value time_map = json::Value::object();
  time_map["segments"] = std::move(segments);
  o["time_map"] = std::move(time_map);
  if (!v.audio_channels.empty()) {
    json::Value list = json::Value::array();
    for (const auto& c : v.audio_channels) {
      json::Value e = json::Value::object();
      e["kind"] = audio_kind_text(c.kind);
      e["start_secs"] = c.start_secs;
      list.push_back(std::move(e));
    }
    o["audio_channels"] = std::move(list);
  }
  if (!v.camera_clips.empty()) {
    json::Value list = json::Value::array();
    for (const auto& c : v.camera_clips) {
      json::Value e = json::Value::object();
      e["start_secs"] = c.start_secs;
      e["duration_secs"] = c.duration_secs;
      e["width"] = c.width;
      e["height"] = c.height;
      list.push_back(std::move(e));
    }
    o["camera_clips"] = std::move(list);
  }
  return o;
}

json::Value read_play_document(const CaptureStore& store, const CaptureId& id) {
  auto bytes = files::read(play_document_path(store, id));
  if (bytes.ok()) {
    if (auto doc = json::parse(*bytes); doc.ok() && doc->is_object()) return std::move(*doc);
  }
  return json::Value::object();
}

std::pair<bool, double> find_audio_channel(const json::Value& play, AudioChannelKind kind) {
  const auto& channel = json::member_or_null(json::member_or_null(play, "channels"),
                                             std::string(audio_kind_text(kind)).c_str());
  if (!channel.is_object()) return {true, 1.0};
  const double level = number_or(json::member_or_null(channel, "level"), 1.0);
  const auto& on = json::member_or_null(channel, "on");
  const bool enabled = on.is_boolean() ? on.get<bool>() : true;
  return {enabled && level > 0, level};
}

namespace slots {
wiring::Slot<DisplayScaleLookup> display_scale_lookup{"captures.display_scale_lookup"};
}  // namespace slots

double source_points_scale(double scale, std::optional<double> points_scale,
                           std::string_view source_id) {
  if (points_scale && std::isfinite(*points_scale) && *points_scale > 0) return *points_scale;
  const DisplayScaleLookup lookup = slots::display_scale_lookup.get();
  if (lookup) {
    if (auto display = lookup(source_id); display && *display > 0) return scale * *display;
  }
  return scale;
}

std::optional<RecordingExport> build_recording_export(const CaptureStore& store,
                                                      std::string_view id_text,
                                                      const fs::path& source_path) {
  auto dir = capture_dir_path(store, id_text);
  if (!dir.ok()) return std::nullopt;
  auto id = CaptureId::parse(id_text);
  if (!id.ok()) return std::nullopt;
  if (files::exists(*dir / (id->str() + ".mp4"))) return std::nullopt;
  auto bytes = files::read(*dir / (id->str() + ".annot.json"));
  if (!bytes.ok()) return std::nullopt;
  auto sidecar = json::parse(*bytes);
  if (!sidecar.ok()) return std::nullopt;
  const json::Value& media = json::member_or_null(*sidecar, "media");
  const json::Value& tracks = json::member_or_null(*sidecar, "tracks");

  RecordingExport order;
  order.play_document = read_play_document(store, *id);

  auto recorded = region_of(json::member_or_null(media, "crop"));
  auto chosen = region_of(json::member_or_null(order.play_document, "crop"));
  if (recorded && chosen) {
    order.crop = {recorded->x + chosen->x * recorded->width,
                  recorded->y + chosen->y * recorded->height, recorded->width * chosen->width,
                  recorded->height * chosen->height};
    order.crop_present = true;
  } else if (chosen || recorded) {
    order.crop = chosen ? *chosen : *recorded;
    order.crop_present = true;
  }

  if (const auto& channels = json::member_or_null(media, "audio_channels"); channels.is_array()) {
    for (const auto& entry : channels) {
      auto kind = audio_kind_of(json::member_or_null(entry, "kind"));
      if (!kind) continue;
      fs::path path = audio_channel_path(store, *id, *kind);
      if (!files::is_real_file(path)) {
        log::warn(kMediaLog, "video capture {}: retained channel {} is missing", id->str(),
                  audio_kind_log_name(*kind));
        continue;
      }
      auto [on, level] = find_audio_channel(order.play_document, *kind);
      if (!on) continue;
      order.audio.push_back(
          {std::move(path), number_or(json::member_or_null(entry, "start_secs"), 0), level});
    }
  }

  if (const auto& clips = json::member_or_null(media, "camera_clips"); clips.is_array()) {
    std::vector<ExportCameraClip> kept;
    for (std::size_t i = 0; i < clips.size(); ++i) {
      fs::path path = camera_clip_path(store, *id, i);
      if (!files::is_real_file(path)) {
        log::warn(kMediaLog, "video capture {}: retained webcam clip {} is missing", id->str(), i);
        continue;
      }
      const auto& entry = clips[i];
      kept.push_back({std::move(path),
                      number_or(json::member_or_null(entry, "start_secs"), 0),
                      unsigned_of(json::member_or_null(entry, "width")).value_or(0),
                      unsigned_of(json::member_or_null(entry, "height")).value_or(0),
                      {}});
    }
    order.camera_clips = recording::camera_placements_from_document(
        order.play_document, json::member_or_null(tracks, "camera"), std::move(kept));
  }

  order.capture_id = id->str();
  order.source_path = source_path;
  order.artifact_path = *dir / (id->str() + ".mp4");
  auto width = unsigned_of(json::member_or_null(media, "width"));
  auto height = unsigned_of(json::member_or_null(media, "height"));
  if (!width || !height) return std::nullopt;
  order.width = *width;
  order.height = *height;

  order.zoom_events = inline_events(tracks, "zoom");
  if (const auto& map = json::member_or_null(media, "time_map"); map.is_object())
    order.time_map = map;
  order.artifact = json::member_or_null(media, "artifact");
  if (tracks.is_object()) order.tracks = tracks;

  const json::Value& frame = json::member_or_null(*sidecar, "frame");
  const json::Value& scale_value = json::member_or_null(frame, "scale");
  const double scale =
      scale_value.is_number() && scale_value.get<double>() > 0 ? scale_value.get<double>() : 1.0;
  const json::Value& points = json::member_or_null(frame, "points_scale");
  std::optional<double> points_scale;
  if (points.is_number()) points_scale = points.get<double>();
  const json::Value& source_id = json::member_or_null(media, "source_id");
  order.points_scale = source_points_scale(
      scale, points_scale, source_id.is_string() ? source_id.get_ref<const std::string&>() : "");
  return order;
}

std::vector<RecordingExport> pending_recording_exports(const CaptureStore& store) {
  std::vector<RecordingExport> out;
  std::error_code ec;
  for (fs::directory_iterator it(store.root() / ".sources", ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != ".mp4" || !files::is_real_file(path)) continue;
    const std::string stem = path.stem().string();
    if (is_camera_clip_stem(stem)) continue;
    auto id = CaptureId::parse(stem);
    if (!id.ok() || has_export_failed_marker(store.root(), *id)) continue;
    if (auto order = build_recording_export(store, id->str(), path))
      out.push_back(std::move(*order));
  }
  return out;
}

void write_source_marker(const CaptureStore& store, const CaptureId& id) {
  if (auto st = base::write_file_atomic(export_failed_marker_path(store.root(), id), "");
      !st.ok()) {
    log::warn(kMediaLog, "video capture {}: could not write export-failed marker: {}", id.str(),
              st.error_text());
  }
}

}  // namespace orvane::captures
