#include "captures/video.hpp"

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "captures/library_fs.hpp"
#include "captures/record_lock.hpp"
#include "captures/save.hpp"
#include "captures/store.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"

namespace orvane::captures {

namespace {

constexpr std::string_view kVideoLog = "orvane::captures::video";

// A track file's suffix must stay a part of one file name inside "tracks".
bool is_plain_suffix(std::string_view suffix) {
  return !suffix.empty() && suffix.find('/') == std::string_view::npos &&
         suffix.find('\0') == std::string_view::npos && suffix.find("..") == std::string_view::npos;
}

// Fills duration, size and poster of a recording's entry from its sidecar.
void fill_from_sidecar(CaptureRecord& r, const fs::path& dir, std::string_view stem) {
  r.poster = recording_poster_path(dir, stem);
  r.card_picture = recording_card_picture_path(dir, stem);
  auto sidecar = read_sidecar_value(dir, stem);
  if (!sidecar) return;
  const json::Value& media = json::member_or_null(*sidecar, "media");
  const json::Value& duration = json::member_or_null(media, "duration_secs");
  if (duration.is_number()) r.duration_secs = duration.get<double>();
  auto size = [](const json::Value& v) -> std::optional<std::uint32_t> {
    if (v.is_number_unsigned()) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
      return static_cast<std::uint32_t>(v.get<std::int64_t>());
    }
    return std::nullopt;
  };
  r.width = size(json::member_or_null(media, "width"));
  r.height = size(json::member_or_null(media, "height"));
}

CaptureRecord recording_base(const fs::path& dir, const Manifest& manifest) {
  CaptureRecord r;
  r.dir = files::path_text(dir);
  r.title = manifest.title;
  r.created_at = record_created_at(dir, manifest);
  r.archived_at = manifest.archived;
  r.backed_up_at = manifest.backed_up;
  r.media_type = MediaType::video;
  return r;
}

bool track_has_events(const TrackEntry& entry) {
  if (!entry.inline_storage) return !entry.count || *entry.count > 0;
  return entry.events.is_array() && !entry.events.empty();
}

// Drawing (or a mosaic) to paint into the picture over a time map that covers some time.
// The pointer and the keys are not in the recorded picture: the player draws them from their
// tracks, and a render the play document asks for later paints them; the take's own file
// needs no second encode for them.
bool has_drawing(const RecordingSummary& summary) {
  if (summary.time_map.empty() || !(summary.time_map.back().to_secs > 0)) return false;
  for (const char* key : {"scene"}) {
    if (auto it = summary.inline_tracks.find(key);
        it != summary.inline_tracks.end() && track_has_events(it->second)) {
      return true;
    }
    for (const auto& file : summary.track_files) {
      if (file.key == key && (!file.count || *file.count > 0)) return true;
    }
  }
  return false;
}

std::int64_t nearest(double v) {
  return static_cast<std::int64_t>(std::llround(v));
}

// Whether a crop takes less than the whole frame once laid on whole, even pixels.
bool crop_is_effective(const std::optional<NormRect>& crop, std::uint32_t W, std::uint32_t H) {
  if (!crop || W < 2 || H < 2) return false;
  auto clamp = [](std::int64_t v, std::int64_t hi) {
    return std::max<std::int64_t>(0, std::min(v, hi));
  };
  const std::int64_t w_frame = W, h_frame = H;
  const std::int64_t x = std::min(clamp(nearest(crop->x * W), w_frame), w_frame - 2);
  const std::int64_t y = std::min(clamp(nearest(crop->y * H), h_frame), h_frame - 2);
  auto side = [&](double fraction, std::int64_t frame, std::int64_t offset) {
    std::int64_t v = clamp(nearest(fraction * static_cast<double>(frame)), frame);
    if (v < 3) v = 2;
    if (v > frame - offset) v = frame - offset;
    v &= ~std::int64_t(1);
    if (v < 3) v = 2;
    return v;
  };
  const std::int64_t w = side(crop->width, w_frame, x);
  const std::int64_t h = side(crop->height, h_frame, y);
  return x != 0 || y != 0 || w != w_frame - x || h != h_frame - y;
}

json::Value events_of(const std::map<std::string, TrackEntry>& tracks, const char* key) {
  json::Value out = json::Value::array();
  if (auto it = tracks.find(key);
      it != tracks.end() && it->second.inline_storage && it->second.events.is_array()) {
    for (const auto& e : it->second.events) out.push_back(e);
  }
  return out;
}

}  // namespace

Status write_scene_track_pictures(json::Value& scene, const fs::path& assets_dir,
                                  const std::optional<fs::path>& blob_dir) {
  if (!blob_dir) return {};
  // The hashes of the image ops' pictures, in walk order, each once.
  std::vector<std::string> hashes;
  std::set<std::string> seen;
  if (const auto& batches = json::member_or_null(scene, "batches"); batches.is_array()) {
    for (const auto& batch : batches) {
      const auto& ops = json::member_or_null(batch, "ops");
      if (!ops.is_array()) continue;
      for (const auto& op : ops) {
        const auto& fields = json::member_or_null(op, "fields");
        const auto& type = json::member_or_null(fields, "type");
        if (!type.is_string() || type.get<std::string>() != "image") continue;
        const auto& hash = json::member_or_null(
            json::member_or_null(json::member_or_null(fields, "geometry"), "blob"), "hash");
        if (hash.is_string() && seen.insert(hash.get<std::string>()).second) {
          hashes.push_back(hash.get<std::string>());
        }
      }
    }
  }
  // Picture hash to the capture-relative path of its copy, ordered by hash.
  std::map<std::string, std::string> recorded;
  for (const auto& hash : hashes) {
    auto asset = read_asset_by_hash(*blob_dir, hash);
    if (!asset) continue;
    const std::string& mime = asset->first;
    const char* ext = mime == "image/gif"    ? "gif"
                      : mime == "image/bmp"  ? "bmp"
                      : mime == "image/jpeg" ? "jpg"
                      : mime == "image/webp" ? "webp"
                                             : "png";
    const std::string name = hash + "." + ext;
    std::error_code ec;
    if (!fs::exists(assets_dir / name, ec)) {
      ORVANE_TRY(files::ensure_dir(assets_dir).context("creating the assets dir"));
      ORVANE_TRY(base::write_file_atomic(assets_dir / name, asset->second)
                     .context("writing " + (assets_dir / name).string()));
    }
    recorded[hash] = "assets/" + name;
  }
  if (recorded.empty()) return {};
  if (!scene.is_object()) return fail("scene track is not an object");
  json::Value pictures = json::Value::object();
  for (const auto& [hash, path] : recorded) pictures[hash] = path;
  scene["pictures"] = std::move(pictures);
  return {};
}

Status write_video_sidecar(const fs::path& dir, std::string_view stem,
                           const std::optional<std::string>& poster,
                           const RecordingSummary& summary,
                           const std::optional<fs::path>& blob_dir) {
  const std::string stem_text(stem);
  if (poster) {
    ORVANE_TRY(files::ensure_dir(dir / "base"));
    ORVANE_TRY(base::write_file_atomic(dir / "base" / (stem_text + ".png"), *poster)
                   .context("writing poster"));
  }
  if (summary.card_picture) {
    ORVANE_TRY(files::ensure_dir(dir / "base"));
    ORVANE_TRY(base::write_file_atomic(dir / "base" / (stem_text + ".card.jpg"),
                                       *summary.card_picture)
                   .context("writing the card picture"));
  }

  std::map<std::string, TrackEntry> tracks = summary.inline_tracks;
  for (const auto& file : summary.track_files) {
    const std::string rel = "tracks/" + stem_text + "." + file.suffix;
    std::string content = file.bytes;
    if (file.key == "scene" && blob_dir) {
      if (auto scene = json::parse(file.bytes); scene.ok()) {
        if (auto st = write_scene_track_pictures(*scene, dir / "assets", blob_dir); !st.ok()) {
          log::warn(kVideoLog, "scene track pictures not written: {}", st.error_text());
        } else if (scene->is_object() && scene->contains("pictures")) {
          content = json::write(*scene);
        }
      }
    }
    Status written =
        is_plain_suffix(file.suffix)
            ? files::ensure_dir(dir / "tracks").context("creating the tracks dir")
            : Status(fail("track file suffix \"" + file.suffix + "\" is not a file name"));
    if (written.ok()) written = base::write_file_atomic(dir / rel, content);
    if (!written.ok()) {
      log::warn(kVideoLog, "video capture {}: track {} not written: {}", stem_text, file.key,
                written.error_text());
      continue;
    }
    tracks[file.key] = TrackEntry{file.schema, false, json::Value(), rel, file.count};
  }

  std::vector<std::string> cursor_ids;
  if (auto it = tracks.find("cursor");
      it != tracks.end() && it->second.inline_storage && it->second.events.is_array()) {
    for (const auto& event : it->second.events) {
      const auto& c = json::member_or_null(event, "cursor");
      if (c.is_string()) cursor_ids.push_back(c.get<std::string>());
    }
  }

  json::Value frame = json::Value::object();
  frame["size_px"] = json::Value::array({summary.width, summary.height});
  frame["scale"] = summary.scale;
  if (std::isfinite(summary.points_scale) && summary.points_scale > 0 &&
      std::abs(summary.points_scale - summary.scale) > 1e-9) {
    frame["points_scale"] = summary.points_scale;
  }
  frame["origin"] = "top-left";

  const std::string started = base::rfc3339(summary.started_at);
  json::Value context = json::Value::object();
  context["captured_at"] = started;
  if (summary.app) context["app"] = *summary.app;
  if (summary.window_title) context["window_title"] = *summary.window_title;
  context["crop_origin_px"] = json::Value::array({0, 0});

  Media media;
  media.file = stem_text + ".mp4";
  media.duration_secs = summary.duration_secs;
  media.width = summary.width;
  media.height = summary.height;
  media.source_id = summary.source_id;
  media.started_at = started;
  media.crop = summary.crop;
  media.time_map = summary.time_map;
  for (const auto& c : summary.audio_channels)
    media.audio_channels.push_back({c.kind, c.start_secs});
  for (const auto& c : summary.camera_clips) {
    media.camera_clips.push_back({c.start_secs, c.duration_secs, c.width, c.height});
  }

  json::Value sidecar = json::Value::object();
  sidecar["schema"] = kSidecarSchema;
  sidecar["frame"] = std::move(frame);
  sidecar["base_frame"] = "base/" + stem_text + ".png";
  sidecar["context"] = std::move(context);
  sidecar["media"] = to_json(media);
  json::Value track_map = json::Value::object();
  for (const auto& [key, entry] : tracks) track_map[key] = to_json(entry);
  sidecar["tracks"] = std::move(track_map);
  json::Value cursors = cursor_map_for_shape_ids(cursor_lookup(), cursor_ids);
  if (!cursors.empty()) sidecar["cursor_map"] = std::move(cursors);
  sidecar["annotations"] = json::Value::array();

  std::string text;
  try {
    text = json::write_pretty(sidecar);
  } catch (const std::exception& e) {
    return fail(e.what()).context("serializing video sidecar");
  }
  return base::write_file_atomic(dir / (stem_text + ".annot.json"), text)
      .context("writing video sidecar");
}

std::optional<std::string> recording_poster_path(const fs::path& dir, std::string_view stem) {
  fs::path p = dir / "base" / (std::string(stem) + ".png");
  if (!files::is_real_file(p)) return std::nullopt;
  return files::path_text(p);
}

std::optional<std::string> recording_card_picture_path(const fs::path& dir, std::string_view stem) {
  fs::path p = dir / "base" / (std::string(stem) + ".card.jpg");
  if (!files::is_real_file(p)) return std::nullopt;
  return files::path_text(p);
}

std::optional<json::Value> read_sidecar_value(const fs::path& dir, std::string_view stem) {
  auto bytes = files::read(dir / (std::string(stem) + ".annot.json"));
  if (!bytes.ok()) return std::nullopt;
  auto value = json::parse(*bytes);
  if (!value.ok()) return std::nullopt;
  return std::move(*value);
}

CaptureRecord recording_entry_finished(const fs::path& dir, const fs::path& mp4,
                                       const Manifest& manifest) {
  CaptureRecord r = recording_base(dir, manifest);
  r.id = files::path_text(mp4.stem());
  r.file_name = files::path_text(mp4.filename());
  r.path = files::path_text(mp4);
  r.status = CaptureStatus::ready;
  r.revision = files::mtime_ms(mp4).value_or(0);
  fill_from_sidecar(r, dir, mp4.stem().string());
  return r;
}

CaptureRecord recording_entry_pending(const fs::path& dir, std::string_view stem,
                                      CaptureStatus status, const Manifest& manifest) {
  CaptureRecord r = recording_base(dir, manifest);
  r.id = std::string(stem);
  r.file_name = r.id + ".mp4";
  r.path = files::path_text(dir / r.file_name);
  r.status = status;
  r.revision = 0;
  fill_from_sidecar(r, dir, stem);
  return r;
}

Result<SavedRecording> save_recording_capture(const CaptureStore& store,
                                              const fs::path& pending_video,
                                              const std::optional<std::string>& poster,
                                              RecordingSummary& summary) {
  CaptureMeta meta;
  meta.app = summary.app;
  meta.window_title = summary.window_title;
  meta.captured_by = summary.captured_by;
  meta.dropped_frames = summary.dropped_frames;
  meta.capture_time = summary.started_at;
  ORVANE_ASSIGN(NewCapture draft, new_capture(store, meta));
  const CaptureId id = draft.id();

  // Everything of the take is given a second name in the library first; the original names
  // go only once the capture is in the root, so a save that stops early loses nothing.
  std::vector<fs::path> originals;
  RecordingExport order;

  std::vector<AudioChannelFile> kept_channels;
  for (const auto& channel : summary.audio_channels) {
    fs::path dest = audio_channel_path(store, id, channel.kind);
    if (auto st = files::link_or_copy(channel.path, dest); !st.ok()) {
      log::warn(kVideoLog, "video capture {}: audio channel {} not retained (dropped): {}",
                id.str(), audio_kind_log_name(channel.kind), st.error_text());
      continue;
    }
    originals.push_back(channel.path);
    order.audio.push_back({dest, channel.start_secs, 1.0});
    kept_channels.push_back(channel);
  }

  std::vector<ExportCameraClip> export_clips;
  std::vector<CameraClipFile> kept_clips;
  for (std::size_t i = 0; i < summary.camera_clips.size(); ++i) {
    const auto& clip = summary.camera_clips[i];
    fs::path dest = camera_clip_path(store, id, kept_clips.size());
    if (auto st = files::link_or_copy(clip.path, dest); !st.ok()) {
      log::warn(kVideoLog, "video capture {}: webcam clip {} not retained (dropped): {}", id.str(),
                i, st.error_text());
      continue;
    }
    originals.push_back(clip.path);
    export_clips.push_back({dest, clip.start_secs, clip.width, clip.height, {}});
    kept_clips.push_back(clip);
  }
  // A new recording has no play document yet: the camera track's placements as recorded.
  json::Value camera_entry = json::Value::object();
  camera_entry["events"] = events_of(summary.inline_tracks, "camera");
  order.camera_clips = recording::camera_placements_from_document(
      json::Value::object(), camera_entry, std::move(export_clips));
  files::fault_point("recording:sources-linked");

  const bool cropped = crop_is_effective(summary.crop, summary.width, summary.height);
  const bool drawing = has_drawing(summary);
  // A timelapse plays faster than the take ran and a pause takes no time: the file follows
  // the time map, as the player and the library show the take.
  const auto holds = [&](capture_edit::Span::Kind kind) {
    return std::any_of(summary.time_map.begin(), summary.time_map.end(), [&](const auto& s) {
      return s.span.kind == kind && s.to_secs > s.from_secs;
    });
  };
  const bool timed = holds(capture_edit::Span::Kind::timelapse);
  const bool paused = holds(capture_edit::Span::Kind::pause);
  const bool exported_anyway =
      cropped || !kept_channels.empty() || !kept_clips.empty() || drawing || timed;
  const bool needs_export = exported_anyway || paused;
  const fs::path artifact = draft.final_dir() / (id.str() + ".mp4");
  if (needs_export) {
    fs::path dest = source_video_path(store, id);
    ORVANE_TRY(files::link_or_copy(pending_video, dest)
                   .context("moving recording source into " + dest.string()));
    order.crop_present = cropped;
    if (summary.crop) order.crop = *summary.crop;
    if (drawing) order.paint = PaintSpan{0, summary.time_map.back().to_secs};
    order.capture_id = id.str();
    order.source_path = dest;
    order.artifact_path = artifact;
    order.zoom_events = events_of(summary.inline_tracks, "zoom");
    order.points_scale = summary.points_scale;
    order.width = summary.width;
    order.height = summary.height;
    json::Value segments = json::Value::array();
    for (const auto& s : summary.time_map) segments.push_back(to_json(s));
    order.time_map = json::Value::object();
    order.time_map["segments"] = std::move(segments);
  } else {
    ORVANE_TRY(files::link_or_copy(pending_video, draft.dir() / (id.str() + ".mp4"))
                   .context("moving recording into " + artifact.string()));
  }
  originals.push_back(pending_video);
  ORVANE_TRY(files::failure_point("recording:video-linked"));

  summary.audio_channels = std::move(kept_channels);
  summary.camera_clips = std::move(kept_clips);
  if (auto st = write_video_sidecar(draft.dir(), id.str(), poster, summary, store.blob_dir());
      !st.ok()) {
    log::warn(kVideoLog, "video capture {}: companions not fully written: {}", id.str(),
              st.error_text());
  }
  files::fault_point("recording:sidecar-written");
  ORVANE_TRY(draft.commit());
  for (const auto& original : originals) ::unlink(original.c_str());

  const fs::path dir = draft.final_dir();
  const Manifest manifest = manifest_or_default(store, dir);
  SavedRecording saved;
  saved.record = needs_export
                     ? recording_entry_pending(dir, id.str(), CaptureStatus::processing, manifest)
                     : recording_entry_finished(dir, artifact, manifest);
  finish_capture_record(store, saved.record, manifest);
  if (needs_export) saved.export_order = std::move(order);
  saved.export_before_answer = needs_export && !exported_anyway;
  return saved;
}

Status stamp_exported_artifact(const CaptureStore& store, std::string_view id,
                               const ExportedArtifact& artifact,
                               const std::optional<Framing>& framing) {
  auto guard = lock_capture_records(store.root(), id);
  auto path = annot_sidecar_path(store, id);
  if (!path) return fail("no sidecar for " + std::string(id));
  auto bytes = files::read(*path);
  if (!bytes.ok()) return std::move(bytes).error().context("reading " + path->string());
  auto value = json::parse(*bytes);
  if (!value.ok()) return std::move(value).error().context("parsing " + path->string());
  if (!value->is_object()) return fail(path->string() + " is not an object");
  json::Value sidecar = json::Value::object();
  for (auto it = value->begin(); it != value->end(); ++it) {
    // The framing block keeps its place before the annotations.
    if (it.key() == "framing") continue;
    if (it.key() == "annotations" && framing) sidecar["framing"] = to_json(*framing);
    sidecar[it.key()] = it.value();
  }
  if (framing && !sidecar.contains("framing")) sidecar["framing"] = to_json(*framing);
  auto media = sidecar.find("media");
  if (media == sidecar.end() || !media->is_object()) {
    return fail(path->string() + " has a non-object `media`");
  }
  (*media)["artifact"] = capture_edit::to_json(artifact);
  ORVANE_TRY(base::write_file_atomic(*path, json::write_pretty(sidecar)));
  stamp_manifest_framing(path->parent_path(), framing.has_value());
  return {};
}

}  // namespace orvane::captures
