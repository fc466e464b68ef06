#include "captures/video.hpp"

#include <gtest/gtest.h>

#include "captures/listing.hpp"
#include "captures/media.hpp"
#include "captures/test_support.hpp"

namespace orvane::captures {
namespace {

using testing::names_in;
using testing::open_store;
using testing::read_json_file;
using testing::read_text;
using testing::TempDir;
using testing::utc;
using testing::write_text;

struct Take {
  fs::path video;
  RecordingSummary summary;
};

// A whole-screen take of 1920 × 1080 with no sound, webcam or events.
Take plain_take(const CaptureStore& store, const std::string& tag = "a") {
  Take t;
  t.video = store.root() / ".pending" / ("recording-20260704-171225-" + tag + ".mp4");
  write_text(t.video, "video-bytes-" + tag);
  t.summary.started_at = utc(2026, 7, 4, 17, 12, 25);
  t.summary.width = 1920;
  t.summary.height = 1080;
  t.summary.source_id = "display:3";
  t.summary.duration_secs = 12;
  t.summary.scale = 1.0;
  t.summary.points_scale = 1.0;
  t.summary.app = "Browser";
  t.summary.time_map = {TimeSegment{0, 12, {capture_edit::Span::Kind::play, 0}}};
  return t;
}

// The scene's image pictures are copied into assets once each, named by their kind, and
// listed as a map from hash to path ordered by hash; other ops and missing pictures are
// left out, and a copy already there is kept.
TEST(SceneTrackPictures, ImagePicturesAreCopiedOnceAndMappedByHash) {
  TempDir tmp;
  const std::string jpeg_hash(64, 'b'), png_hash(64, 'a'), gone(64, 'c'), not_image(64, 'd');
  write_text(tmp.path() / "blobs" / jpeg_hash, std::string("\xFF\xD8\xFF\xE0jfif", 8));
  write_text(tmp.path() / "blobs" / png_hash, std::string("\x89PNG\r\n\x1a\nrest", 12));
  write_text(tmp.path() / "blobs" / not_image, std::string("\x89PNG\r\n\x1a\nrest", 12));
  write_text(tmp.path() / "cap" / "assets" / (png_hash + ".png"), "kept");
  auto op = [](const std::string& type, const std::string& hash) {
    return json::parse(R"({"fields":{"type":")" + type + R"(","geometry":{"blob":{"hash":")" +
                       hash + R"("}}}})")
        .value();
  };
  json::Value scene = json::Value::object();
  scene["batches"] = json::Value::array(
      {json::Value{{"ops", json::Value::array({op("image", jpeg_hash), op("rect", not_image)})}},
       json::Value{{"ops", json::Value::array(
                               {op("image", gone), op("image", png_hash), op("image", jpeg_hash)})}}});
  const fs::path assets = tmp.path() / "cap" / "assets";
  ASSERT_TRUE(write_scene_track_pictures(scene, assets, tmp.path() / "blobs").ok());
  EXPECT_EQ(json::write(scene["pictures"]), "{\"" + png_hash + "\":\"assets/" + png_hash +
                                                ".png\",\"" + jpeg_hash + "\":\"assets/" +
                                                jpeg_hash + ".jpg\"}");
  EXPECT_EQ(read_text(assets / (png_hash + ".png")), "kept");
  EXPECT_EQ(read_text(assets / (jpeg_hash + ".jpg")).size(), 8u);
  EXPECT_EQ(names_in(assets).size(), 2u);

  // Nothing found: the document stays as it was; without a store nothing happens at all.
  json::Value none = json::Value::array();
  EXPECT_TRUE(write_scene_track_pictures(none, assets, tmp.path() / "blobs").ok());
  EXPECT_TRUE(write_scene_track_pictures(scene, assets, std::nullopt).ok());
}

TEST(SaveRecording, WholeFrameTakeGoesStraightToItsArtifact) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  Take take = plain_take(store);
  auto saved = save_recording_capture(store, take.video, std::nullopt, take.summary);
  ASSERT_TRUE(saved.ok()) << saved.error_text();
  EXPECT_FALSE(saved->export_order);
  const CaptureRecord& r = saved->record;
  const fs::path dir = store.root() / r.id;
  EXPECT_EQ(r.status, CaptureStatus::ready);
  EXPECT_EQ(r.media_type, MediaType::video);
  EXPECT_EQ(r.file_name, r.id + ".mp4");
  EXPECT_EQ(r.duration_secs, 12.0);
  EXPECT_EQ(r.width, 1920u);
  EXPECT_FALSE(r.poster);
  EXPECT_FALSE(r.card_picture);
  EXPECT_FALSE(to_json(r).contains("cardPicture"));
  EXPECT_GT(r.revision, 0u);
  EXPECT_EQ(read_text(dir / (r.id + ".mp4")), "video-bytes-a");
  EXPECT_FALSE(fs::exists(take.video));
  EXPECT_FALSE(fs::exists(dir / "base"));
  EXPECT_TRUE(names_in(store.root() / ".pending").empty());

  json::Value sidecar = read_json_file(dir / (r.id + ".annot.json"));
  EXPECT_EQ(sidecar["schema"], "orvane/annot@1");
  EXPECT_EQ(sidecar["base_frame"], "base/" + r.id + ".png");
  EXPECT_EQ(json::write(sidecar["frame"]),
            R"({"size_px":[1920,1080],"scale":1.0,"origin":"top-left"})");
  EXPECT_EQ(
      json::write(sidecar["media"]),
      R"({"type":"video","file":")" + r.id +
          R"(.mp4","duration_secs":12.0,"width":1920,)"
          R"("height":1080,"source_id":"display:3","started_at":"2026-07-04T17:12:25Z","codec":"h264",)"
          R"("time_map":{"segments":[{"from_secs":0.0,"to_secs":12.0,"kind":"play"}]}})");
  EXPECT_EQ(json::write(sidecar["tracks"]), "{}");
  EXPECT_EQ(json::write(sidecar["annotations"]), "[]");
  EXPECT_EQ(json::write(read_json_file(dir / "manifest.json")),
            R"({"schema":"orvane/capture@1","title":"","created":"2026-07-04T17:12:25Z",)"
            R"("app_version":"1.2.3","app":"Browser"})");
}

// Frames the recording counted but could not keep are told in the capture's manifest, and
// stay told when the manifest is read and written again.
TEST(SaveRecording, DroppedFramesAreToldInTheManifest) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  Take take = plain_take(store);
  take.summary.dropped_frames = DroppedFrames{12, "the encoder fell behind"};
  auto saved = save_recording_capture(store, take.video, std::nullopt, take.summary);
  ASSERT_TRUE(saved.ok()) << saved.error_text();
  const fs::path dir = store.root() / saved->record.id;
  EXPECT_EQ(json::write(read_json_file(dir / "manifest.json")["dropped_frames"]),
            R"({"count":12,"why":"the encoder fell behind"})");
  auto manifest = read_capture_manifest(dir);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->dropped_frames, take.summary.dropped_frames);
  ASSERT_TRUE(write_capture_manifest(dir, *manifest).ok());
  EXPECT_EQ(read_capture_manifest(dir)->dropped_frames, take.summary.dropped_frames);
}

// Sound, webcam and tracks: the channels and clips are kept under ".sources", the video waits
// there for its export, the capture lists as processing and the export order is complete.
TEST(SaveRecording, TakeThatNeedsAnExport) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  Take take = plain_take(store);
  const fs::path mic = store.root() / ".pending" / "mic.wav";
  const fs::path clip1 = store.root() / ".pending" / "cam1.mp4";
  write_text(mic, "mic");
  write_text(clip1, "clip-1");
  take.summary.audio_channels = {{mic, -0.25, AudioChannelKind::microphone}};
  take.summary.camera_clips = {{store.root() / ".pending" / "missing.mp4", 0, 3, 640, 480},
                               {clip1, 4.5, 2, 1280, 720}};
  take.summary.points_scale = 2.0;
  take.summary.track_files = {{"mouse", "orvane/mouse@1", 12, "mouse.json", "[1,2]"},
                              {"keys", "orvane/keys@1", std::nullopt, "keys.json", "[]"},
                              {"evil", "x", std::nullopt, "../../escape", "x"}};
  TrackEntry camera{"orvane/camera@1",
                    true,
                    json::Value::array({json::parse(
                        R"({"at_secs":0,"on":true,"corner":"top-left","opacity":0.8})")
                                            .value()}),
                    "",
                    {}};
  TrackEntry cursor{
      "orvane/cursor@1",
      true,
      json::Value::array(
          {json::parse(R"({"cursor":"a"})").value(), json::parse(R"({"cursor":"b"})").value(),
           json::parse(R"({"cursor":"a"})").value(), json::parse(R"({"cursor":null})").value()}),
      "",
      {}};
  take.summary.inline_tracks = {{"camera", camera}, {"cursor", cursor}};
  slots::cursor_lookup.fill([](std::string_view) -> std::optional<CursorMeta> {
    return CursorMeta{std::nullopt, {1, 1}, {0, 0}};
  });
  take.summary.card_picture = "card-jpeg";
  auto saved = save_recording_capture(store, take.video, testing::png_of(4, 4), take.summary);
  slots::cursor_lookup.clear();
  ASSERT_TRUE(saved.ok()) << saved.error_text();
  const CaptureRecord& r = saved->record;
  const fs::path dir = store.root() / r.id;
  const auto id = *CaptureId::parse(r.id);

  EXPECT_EQ(r.status, CaptureStatus::processing);
  EXPECT_EQ(r.revision, 0u);
  EXPECT_EQ(r.path, (dir / (r.id + ".mp4")).string());
  EXPECT_EQ(r.poster, (dir / "base" / (r.id + ".png")).string());
  // The card picture lies beside the poster, and the listing names it for the panel's card.
  EXPECT_EQ(r.card_picture, (dir / "base" / (r.id + ".card.jpg")).string());
  EXPECT_EQ(read_text(dir / "base" / (r.id + ".card.jpg")), "card-jpeg");
  EXPECT_EQ(to_json(r)["cardPicture"], *r.card_picture);
  EXPECT_FALSE(fs::exists(dir / (r.id + ".mp4")));
  EXPECT_EQ(read_text(source_video_path(store, id)), "video-bytes-a");
  EXPECT_EQ(read_text(audio_channel_path(store, id, AudioChannelKind::microphone)), "mic");
  EXPECT_EQ(read_text(camera_clip_path(store, id, 0)), "clip-1");
  EXPECT_FALSE(fs::exists(take.video));
  EXPECT_FALSE(fs::exists(mic));
  EXPECT_FALSE(fs::exists(clip1));
  EXPECT_EQ(take.summary.camera_clips.size(), 1u);

  json::Value sidecar = read_json_file(dir / (r.id + ".annot.json"));
  EXPECT_EQ(sidecar["frame"]["points_scale"], 2.0);
  EXPECT_EQ(json::write(sidecar["media"]["audio_channels"]),
            R"([{"kind":"microphone","start_secs":-0.25}])");
  EXPECT_EQ(json::write(sidecar["media"]["camera_clips"]),
            R"([{"start_secs":4.5,"duration_secs":2.0,"width":1280,"height":720}])");
  std::vector<std::string> track_keys;
  for (auto it = sidecar["tracks"].begin(); it != sidecar["tracks"].end(); ++it)
    track_keys.push_back(it.key());
  EXPECT_EQ(track_keys, (std::vector<std::string>{"camera", "cursor", "keys", "mouse"}));
  EXPECT_EQ(json::write(sidecar["tracks"]["mouse"]),
            R"({"schema":"orvane/mouse@1","storage":"file","file":"tracks/)" + r.id +
                R"(.mouse.json","count":12})");
  EXPECT_EQ(read_text(dir / "tracks" / (r.id + ".mouse.json")), "[1,2]");
  EXPECT_EQ(names_in(dir / "tracks").size(), 2u);  // the escaping suffix was refused
  std::vector<std::string> cursor_keys;
  for (auto it = sidecar["cursor_map"].begin(); it != sidecar["cursor_map"].end(); ++it) {
    cursor_keys.push_back(it.key());
  }
  EXPECT_EQ(cursor_keys, (std::vector<std::string>{"a", "b"}));

  ASSERT_TRUE(saved->export_order);
  const RecordingExport& order = *saved->export_order;
  EXPECT_FALSE(order.crop_present);
  EXPECT_EQ(order.capture_id, r.id);
  EXPECT_EQ(order.source_path, source_video_path(store, id));
  EXPECT_EQ(order.artifact_path, dir / (r.id + ".mp4"));
  ASSERT_EQ(order.audio.size(), 1u);
  EXPECT_EQ(order.audio[0].level, 1.0);
  EXPECT_EQ(order.audio[0].start_secs, -0.25);
  ASSERT_EQ(order.camera_clips.size(), 1u);
  EXPECT_EQ(order.camera_clips[0].path, camera_clip_path(store, id, 0));
  recording::CameraPlacement placed;
  placed.config.enabled = true;
  placed.config.corner = "top-left";
  placed.config.opacity = 0.8f;
  EXPECT_EQ(order.camera_clips[0].placements, std::vector{placed});
  // Pointer and keys alone paint nothing into the picture.
  EXPECT_FALSE(order.paint);
  EXPECT_EQ(order.points_scale, 2.0);

  // Found again at start-up, with the play document's choices applied.
  write_text(
      play_document_path(store, id),
      R"({"crop":{"x":0.25,"y":0.25,"width":0.5,"height":0.5},"channels":{"microphone":{"on":false,"level":1},"camera":{"on":true,"level":0.5}},"camera":{"corner":"bottom-left","size":0.9}})");
  auto owed = pending_recording_exports(store);
  ASSERT_EQ(owed.size(), 1u);
  EXPECT_EQ(owed[0].capture_id, r.id);
  EXPECT_TRUE(owed[0].crop_present);
  EXPECT_EQ(owed[0].crop, (NormRect{0.25, 0.25, 0.5, 0.5}));
  EXPECT_TRUE(owed[0].audio.empty());
  EXPECT_EQ(owed[0].width, 1920u);
  EXPECT_EQ(owed[0].points_scale, 2.0);
  ASSERT_EQ(owed[0].camera_clips.size(), 1u);
  placed.config.corner = "bottom-left";
  placed.config.size = 0.5f;
  placed.config.opacity = 0.4f;
  EXPECT_EQ(owed[0].camera_clips[0].placements, std::vector{placed});

  // The export fails: the marker makes it "failed" and no longer owed.
  write_source_marker(store, id);
  EXPECT_EQ(get_capture(store, r.id)->status, CaptureStatus::failed);
  EXPECT_TRUE(pending_recording_exports(store).empty());
  fs::remove(export_failed_marker_path(store.root(), id));

  // The export succeeds and stamps its artifact, then a second export without framing.
  write_text(dir / (r.id + ".mp4"), "exported");
  Framing framing{json::parse(R"({"k":1})").value(), {10, 10, 5, 5}};
  ASSERT_TRUE(stamp_exported_artifact(store, r.id, {960, 540, 0.5}, framing).ok());
  sidecar = read_json_file(dir / (r.id + ".annot.json"));
  EXPECT_EQ(json::write(sidecar["media"]["artifact"]), R"({"size_px":[960,540],"start_secs":0.5})");
  std::vector<std::string> keys;
  for (auto it = sidecar.begin(); it != sidecar.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys.back(), "annotations");
  EXPECT_EQ(keys[keys.size() - 2], "framing");
  EXPECT_EQ(read_json_file(dir / "manifest.json")["framed"], true);
  ASSERT_TRUE(stamp_exported_artifact(store, r.id, {960, 540, 0.5}, std::nullopt).ok());
  EXPECT_FALSE(read_json_file(dir / (r.id + ".annot.json")).contains("framing"));
  EXPECT_FALSE(read_json_file(dir / "manifest.json").contains("framed"));
  EXPECT_EQ(get_capture(store, r.id)->status, CaptureStatus::ready);
  EXPECT_TRUE(pending_recording_exports(store).empty());
  EXPECT_EQ(stamp_exported_artifact(store, "capture-20990101-000000-000-drakun", {}, std::nullopt)
                .error_text(),
            "no sidecar for capture-20990101-000000-000-drakun");
}

// A crop, sound, a webcam clip or a drawing needs a second pass over the picture; the
// pointer and the keys alone do not (the player draws them from their tracks): such a take
// is its capture's video at once, ready when the save answers. A pause alone is taken out of
// the file's times by an export the stop waits for.
TEST(SaveRecording, WhatMakesAnExportNeeded) {
  struct Case {
    const char* name;
    std::uint32_t width;
    std::optional<NormRect> crop;
    const char* events_of;  // the track given one event, or none
    bool empty_time_map;
    bool needs_export;
    std::optional<capture_edit::Span::Kind> span = std::nullopt;  // the second half's
    bool before_answer = false;
  };
  const Case cases[] = {
      {"crop of the whole 1920 frame", 1920, NormRect{0, 0, 1, 1}, nullptr, false, false},
      {"crop of the whole 1921 frame", 1921, NormRect{0, 0, 1, 1}, nullptr, false, true},
      {"crop of the right half", 1920, NormRect{0.5, 0, 0.5, 1}, nullptr, false, true},
      {"drawing over an empty time map", 1920, std::nullopt, "scene", true, false},
      {"drawing", 1920, std::nullopt, "scene", false, true},
      {"mouse events", 1920, std::nullopt, "mouse", false, false},
      {"keys", 1920, std::nullopt, "keys", false, false},
      {"a timelapse", 1920, std::nullopt, nullptr, false, true, capture_edit::Span::Kind::timelapse},
      {"a pause", 1920, std::nullopt, nullptr, false, true, capture_edit::Span::Kind::pause, true},
      {"a pause and a crop", 1920, NormRect{0.5, 0, 0.5, 1}, nullptr, false, true,
       capture_edit::Span::Kind::pause},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    auto store = open_store(tmp.path());
    Take take = plain_take(store);
    take.summary.width = c.width;
    take.summary.crop = c.crop;
    if (c.events_of) {
      take.summary.inline_tracks[c.events_of] =
          TrackEntry{"m", true, json::Value::array({json::Value(1)}), "", {}};
    }
    if (c.empty_time_map) take.summary.time_map.clear();
    if (c.span) {
      const double end = take.summary.time_map.back().to_secs;
      take.summary.time_map = {{0, end / 2, {capture_edit::Span::Kind::play, 0}},
                               {end / 2, end, {*c.span, 4}}};
    }
    auto saved = save_recording_capture(store, take.video, std::nullopt, take.summary);
    ASSERT_TRUE(saved.ok()) << c.name;
    EXPECT_EQ(saved->export_order.has_value(), c.needs_export) << c.name;
    EXPECT_EQ(saved->export_before_answer, c.before_answer) << c.name;
    if (saved->export_order) {
      EXPECT_EQ(saved->export_order->crop_present, c.crop.has_value()) << c.name;
      EXPECT_EQ(saved->export_order->paint.has_value(), c.events_of != nullptr) << c.name;
    } else {
      // The answer names the video, which is there.
      EXPECT_EQ(saved->record.status, CaptureStatus::ready) << c.name;
      EXPECT_EQ(read_text(saved->record.path), "video-bytes-a") << c.name;
    }
  }
}

// A save that fails leaves the take where it was: the video, the channels and the clips.
TEST(SaveRecording, FailedSaveKeepsTheTake) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  Take take = plain_take(store);
  const fs::path sys = store.root() / ".pending" / "sys.wav";
  write_text(sys, "sys");
  take.summary.audio_channels = {{sys, 0, AudioChannelKind::system}};
  const auto before = testing::tree(store.root());
  for (const char* step : {"recording:video-linked", "commit"}) {
    testing::FailStep fail(step);
    RecordingSummary summary = take.summary;
    EXPECT_FALSE(save_recording_capture(store, take.video, std::nullopt, summary).ok()) << step;
    EXPECT_EQ(testing::tree(store.root()), before) << step;
  }
  RecordingSummary summary = take.summary;
  auto missing =
      save_recording_capture(store, store.root() / ".pending" / "gone.mp4", std::nullopt, summary);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error_text().find("moving recording source into"), std::string::npos)
      << missing.error_text();
  EXPECT_EQ(testing::tree(store.root()), before);
}

TEST(RecordingExport, ComposesCropsAndSkipsMissingSources) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  const std::string id_text = "capture-20260704-171225-000-drakun";
  const auto id = *CaptureId::parse(id_text);
  const fs::path dir = store.root() / id_text;
  write_text(dir / (id_text + ".annot.json"), R"({
    "frame": {"size_px": [1920, 1080], "scale": 0},
    "media": {"type": "video", "width": 1920, "height": 1080, "source_id": "window:5",
              "crop": {"x": 0.5, "y": 0, "width": 0.5, "height": 1},
              "audio_channels": [{"kind": "system", "start_secs": 1}, {"kind": "radio"},
                                 {"kind": "microphone"}],
              "camera_clips": [{"start_secs": 1, "width": 10, "height": 20}, {}, {"width": -3}]},
    "tracks": {"zoom": {"schema": "z", "storage": "inline", "events": [[1, 2]]}}})");
  write_text(
      play_document_path(store, id),
      R"({"crop":{"x":0.25,"y":0.25,"width":0.5,"height":0.5},"channels":{"system":{"on":true,"level":0.5}}})");
  write_text(audio_channel_path(store, id, AudioChannelKind::system), "s");
  write_text(camera_clip_path(store, id, 0), "c0");
  write_text(camera_clip_path(store, id, 2), "c2");
  slots::display_scale_lookup.fill([](std::string_view source) -> std::optional<double> {
    return source == "window:5" ? std::optional<double>(1.5) : std::nullopt;
  });
  auto order = build_recording_export(store, id_text, source_video_path(store, id));
  slots::display_scale_lookup.clear();
  ASSERT_TRUE(order);
  EXPECT_TRUE(order->crop_present);
  EXPECT_EQ(order->crop, (NormRect{0.625, 0.25, 0.25, 0.5}));
  ASSERT_EQ(order->audio.size(), 1u);  // the microphone's file is missing, "radio" is no kind
  EXPECT_EQ(order->audio[0].level, 0.5);
  EXPECT_EQ(order->audio[0].start_secs, 1.0);
  ASSERT_EQ(order->camera_clips.size(), 2u);
  EXPECT_EQ(order->camera_clips[0].width, 10u);
  EXPECT_EQ(order->camera_clips[1].path, camera_clip_path(store, id, 2));
  EXPECT_EQ(order->camera_clips[1].width, 0u);
  EXPECT_EQ(json::write(order->zoom_events), "[[1,2]]");
  EXPECT_EQ(order->points_scale, 1.5);  // scale 0 reads as 1, times the display's 1.5

  // A retained webcam clip is never offered as an export of its own; a float width makes
  // the recording unexportable.
  write_text(source_video_path(store, id), "v");
  EXPECT_EQ(pending_recording_exports(store).size(), 1u);
  write_text(dir / (id_text + ".annot.json"),
             R"({"media":{"type":"video","width":1920.0,"height":1080}})");
  EXPECT_FALSE(build_recording_export(store, id_text, source_video_path(store, id)));
  EXPECT_TRUE(pending_recording_exports(store).empty());
}

}  // namespace
}  // namespace orvane::captures
