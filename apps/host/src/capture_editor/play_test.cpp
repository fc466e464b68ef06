// The play document of a recording: reading, the trim rule, what needs an export, and
// moving derived tracks in and out of the sidecar (never outside the capture's folder).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "capture_editor/play.hpp"
#include "captures/media.hpp"
#include "captures/store.hpp"
#include "captures/test_support.hpp"
#include "captures/video.hpp"

namespace orvane::capture_edit {
namespace {

namespace fs = std::filesystem;

PlaybackEdit edit_of(const char* text) {
  auto e = read_playback_edit(json::parse(text).value());
  EXPECT_TRUE(e.ok()) << text << ": " << e.error_text();
  return e.ok() ? *e : PlaybackEdit{};
}

TEST(PlayDocument, ReadsObjectsAndArraysAndRefusesBadOnes) {
  EXPECT_TRUE(edit_of("{}").marks_on);
  EXPECT_TRUE(edit_of(R"({"annotations":[1],"trim":null})").marks_on);
  EXPECT_EQ(edit_of(R"([{"mic":{"on":false}},false])").channels.at("mic").level, 1.0);
  EXPECT_EQ(edit_of(R"({"camera":["top-left",0.2]})").camera->corner, "top-left");
  struct Bad {
    const char* text;
    const char* contains;
  };
  const Bad bad[] = {
      {R"({"channels":{"mic":{"level":0.5}}})", "missing field `on`"},
      {R"({"channels":null})", "channels"},
      {R"({"textOff":null})", "textOff"},
      {R"([{},true,null,null,null,null,null,null,false,false,false,"",1])", "length"},
      {R"("x")", "struct PlaybackEdit"},
      {R"({"framing":{"spec":{},"placement":{"width":1.5,"height":1,"x":0,"y":0}}})", "framing"}};
  for (const auto& b : bad) {
    auto e = read_playback_edit(json::parse(b.text).value());
    ASSERT_FALSE(e.ok()) << b.text;
    EXPECT_NE(e.error_text().find(b.contains), std::string::npos) << e.error_text();
  }
  // Written back with all twelve keys, the unknown one gone.
  const Value v = to_json(edit_of(R"({"annotations":[1]})"));
  EXPECT_EQ(v.size(), 12u);
  EXPECT_FALSE(v.contains("annotations"));
}

TEST(PlayDocument, TrimRule) {
  struct Case {
    double start, end;
    std::optional<double> duration;
    bool kept;
  };
  const Case cases[] = {{0, 12.4, 12.4, false},        {-1, 20, 12.4, false},
                        {0.5, 12.4, 12.4, true},       {0, 12.0, 12.4, true},
                        {0, 12.4, std::nullopt, true}, {0, 12.4, 0.0, true}};
  for (const auto& c : cases) {
    PlaybackEdit e;
    e.trim = Trim{c.start, c.end};
    drop_whole_trim(e, c.duration);
    EXPECT_EQ(e.trim.has_value(), c.kept) << c.start << ".." << c.end;
  }
}

TEST(PlayDocument, WhatNeedsAnExport) {
  struct Case {
    const char* before;
    const char* after;
    bool needs;
  };
  const Case cases[] = {
      {R"({"channels":{"microphone":{"on":true,"level":0.5}}})",
       R"({"channels":{"microphone":{"on":true,"level":0.8}}})", true},
      {R"({"channels":{"microphone":{"on":false,"level":0.5}}})",
       R"({"channels":{"microphone":{"on":false,"level":0.8}}})", true},
      {R"({"channels":{"microphone":{"on":true,"level":1}}})", "{}", false},
      {R"({"channels":{"timelapse":{"on":true}}})", R"({"channels":{"timelapse":{"on":false}}})",
       false},
      {"{}", R"({"speeds":[]})", false},
      {"{}", R"({"textOff":true,"uiOff":true,"speechOff":true,"savedAt":"x"})", false},
      {"{}", R"({"marksOn":false})", true},
      {"{}", R"({"pointer":{}})", true},
      {R"({"crop":[0,0,1,1]})", R"({"crop":[0,0,1,0.5]})", true},
      {R"({"trim":[0,1]})", R"({"trim":[0,2]})", true},
      {R"({"camera":["top-left",0.2]})", R"({"camera":["top-right",0.2]})", true},
      {R"({"framing":{"spec":{"a":1},"placement":[1,1,0,0]}})",
       R"({"framing":{"spec":{"a":2},"placement":[1,1,0,0]}})", true},
      {R"({"framing":{"spec":{"a":1},"placement":[1,1,0,0]}})",
       R"({"framing":{"spec":{"a":1},"placement":[1,1,0,0]}})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(edit_needs_export(edit_of(c.before), edit_of(c.after)), c.needs)
        << c.before << " -> " << c.after;
  }
}

TEST(PlayDocument, SafeRelativePaths) {
  struct Case {
    const char* text;
    bool safe;
  };
  const Case cases[] = {{"tracks/text.json", true}, {"text.json", true}, {"", false},
                        {"/etc/passwd", false},     {"a\\b", false},     {"../x.json", false},
                        {"tracks/../../x", false},  {"./x.json", false}, {"C:/x.json", false}};
  for (const auto& c : cases) EXPECT_EQ(safe_relative_path(c.text).has_value(), c.safe) << c.text;
}

struct Recording {
  Recording() : store(captures::testing::open_store(tmp.path())) {
    const fs::path video = store.root() / ".pending" / "recording-20260704-171225-a.mp4";
    captures::testing::write_text(video, "video");
    captures::RecordingSummary s;
    s.started_at = captures::testing::utc(2026, 7, 4, 17, 12, 25);
    s.width = 640;
    s.height = 480;
    s.source_id = "display:1";
    s.duration_secs = 12.4;
    s.time_map = {captures::TimeSegment{0, 12.4, {Span::Kind::play, 0}}};
    auto saved = captures::save_recording_capture(store, video, std::nullopt, s);
    EXPECT_TRUE(saved.ok()) << saved.error_text();
    id = saved->record.id;
    dir = saved->record.dir;
    sidecar = *captures::annot_sidecar_path(store, id);
  }
  void put_tracks(const std::string& tracks) const {
    Value side = captures::testing::read_json_file(sidecar);
    side["tracks"] = json::parse(tracks).value();
    captures::testing::write_text(sidecar, json::write_pretty(side));
  }
  Value tracks() const { return captures::testing::read_json_file(sidecar)["tracks"]; }
  captures::testing::TempDir tmp;
  captures::CaptureStore store;
  std::string id;
  fs::path dir, sidecar;
};

TEST(PlayDocument, WithholdsAndRestoresTracksInsideTheCaptureOnly) {
  Recording rec;
  captures::testing::write_text(rec.dir / "tracks" / "text.json", R"({"lines":[1]})");
  rec.put_tracks(R"({"text":{"file":"tracks/text.json"},"mouse":{"inline":true}})");
  const fs::path held = rec.store.root() / ".sources" / (rec.id + ".withheld-text.json");

  PlaybackEdit off;
  off.text_off = true;
  off.ui_off = true;  // no "ui" entry: nothing happens for it
  auto saved = save_play_document(rec.store, rec.id, off);
  ASSERT_TRUE(saved.ok()) << saved.error_text();
  EXPECT_FALSE(*saved);
  EXPECT_FALSE(rec.tracks().contains("text"));
  EXPECT_FALSE(fs::exists(rec.dir / "tracks" / "text.json"));
  EXPECT_FALSE(fs::exists(rec.store.root() / ".sources" / (rec.id + ".withheld-ui.json")));
  EXPECT_EQ(json::write(captures::testing::read_json_file(held)),
            R"({"entry":{"file":"tracks/text.json"},"payload":{"lines":[1]}})");

  ASSERT_TRUE(save_play_document(rec.store, rec.id, PlaybackEdit{}).ok());
  EXPECT_EQ(json::write(rec.tracks()),
            R"({"mouse":{"inline":true},"text":{"file":"tracks/text.json"}})");
  EXPECT_EQ(captures::testing::read_text(rec.dir / "tracks" / "text.json"), R"({"lines":[1]})");
  EXPECT_FALSE(fs::exists(held));

  // Unsafe names: nothing outside the capture's folder is read, written or removed.
  const fs::path outside = rec.tmp.path() / "outside.json";
  for (const std::string& file :
       {outside.string(), std::string("../../outside.json"), std::string("..\\outside.json")}) {
    captures::testing::write_text(outside, "keep");
    rec.put_tracks(json::write(Value::object({{"ui", Value::object({{"file", file}})}})));
    PlaybackEdit ui_off;
    ui_off.ui_off = true;
    ASSERT_TRUE(save_play_document(rec.store, rec.id, ui_off).ok());
    EXPECT_EQ(captures::testing::read_text(outside), "keep") << file;
    const Value withheld = captures::testing::read_json_file(rec.store.root() / ".sources" /
                                                             (rec.id + ".withheld-ui.json"));
    EXPECT_TRUE(withheld["payload"].is_null()) << file;
    fs::remove(outside);
    ASSERT_TRUE(save_play_document(rec.store, rec.id, PlaybackEdit{}).ok());
    EXPECT_FALSE(fs::exists(outside)) << file;
    EXPECT_TRUE(rec.tracks().contains("ui"));
  }
  EXPECT_FALSE(fs::exists(rec.tmp.path() / "outside.json"));
}

TEST(PlayDocument, DraftsTrimsAndRefusals) {
  Recording rec;
  PlaybackEdit whole;
  whole.trim = Trim{0, 12.4};
  ASSERT_TRUE(save_play_draft(rec.store, rec.id, whole).ok());
  const fs::path draft = rec.store.root() / ".sources" / (rec.id + ".play-draft.json");
  EXPECT_FALSE(captures::testing::read_json_file(draft)["trim"].is_null());
  auto saved = save_play_document(rec.store, rec.id, whole);
  ASSERT_TRUE(saved.ok());
  EXPECT_FALSE(*saved);
  EXPECT_FALSE(fs::exists(draft));
  EXPECT_FALSE(read_play_document(rec.store, rec.id).trim);

  auto still = captures::save_new_capture(
      rec.store, captures::testing::still(captures::testing::utc(2026, 1, 2, 3, 4, 5)),
      std::nullopt);
  ASSERT_TRUE(still.ok());
  ASSERT_TRUE(save_play_draft(rec.store, still->id, PlaybackEdit{}).ok());
  EXPECT_EQ(save_play_document(rec.store, still->id, PlaybackEdit{}).error_text(),
            "capture " + still->id + " is not a recording");
  EXPECT_TRUE(fs::exists(rec.store.root() / ".sources" / (still->id + ".play-draft.json")));
}

TEST(PlayDocument, StagingForAReexport) {
  Recording rec;
  auto cid = captures::CaptureId::parse(rec.id);
  ASSERT_TRUE(cid.ok());
  const fs::path material = captures::source_video_path(rec.store, *cid);
  const fs::path artifact = rec.dir / (rec.id + ".mp4");
  const fs::path failed = captures::export_failed_marker_path(rec.store.root(), *cid);
  auto put_files = [&](bool with_material, bool with_artifact) {
    std::error_code ec;
    fs::remove(material, ec);
    fs::remove(artifact, ec);
    if (with_material) captures::testing::write_text(material, "material");
    if (with_artifact) captures::testing::write_text(artifact, "artifact");
    captures::testing::write_text(failed, "");
  };

  // The material is there: the old video and the failure marker go, the order is built.
  put_files(true, true);
  auto staged = stage_recording_reexport(rec.store, rec.id);
  ASSERT_TRUE(staged.ok()) << staged.error_text();
  ASSERT_TRUE(staged->has_value());
  EXPECT_EQ((*staged)->source_path, material);
  EXPECT_EQ((*staged)->artifact_path, artifact);
  EXPECT_EQ(captures::testing::read_text(material), "material");
  EXPECT_FALSE(fs::exists(artifact));
  EXPECT_FALSE(fs::exists(failed));

  // A lone top-level video is the only copy: it moves back into ".sources".
  put_files(false, true);
  staged = stage_recording_reexport(rec.store, rec.id);
  ASSERT_TRUE(staged.ok()) << staged.error_text();
  ASSERT_TRUE(staged->has_value());
  EXPECT_EQ(captures::testing::read_text(material), "artifact");
  EXPECT_FALSE(fs::exists(artifact));

  // Neither: nothing to export, nothing removed but what was there.
  put_files(false, false);
  staged = stage_recording_reexport(rec.store, rec.id);
  ASSERT_TRUE(staged.ok()) << staged.error_text();
  EXPECT_FALSE(staged->has_value());

  EXPECT_FALSE(stage_recording_reexport(rec.store, "../outside").ok());
}

}  // namespace
}  // namespace orvane::capture_edit

namespace orvane::capture_edit {
namespace {

TEST(RecordingDocument, TrackFilesAndPicturesStayInsideTheCaptureWithLinksFollowed) {
  Recording rec;
  const fs::path outside = rec.tmp.path() / "outside";
  fs::create_directories(outside);
  captures::testing::write_text(outside / "secret.json", "{\"secret\": true}");
  captures::testing::write_text(rec.dir / "tracks" / "x.json", "[1]");
  captures::testing::write_text(rec.dir / "pics" / "a.png", "png");
  fs::create_symlink(outside / "secret.json", rec.dir / "link.json");
  fs::create_directory_symlink(outside, rec.dir / "out");
  captures::testing::write_text(
      rec.dir / "scene.json",
      R"({"pictures": {"p1": "pics/a.png", "p2": "../evil.png", "p3": "out/secret.json",
          "p4": 7, "p5": "/etc/passwd"}})");
  rec.put_tracks(R"({"a": {"file": "tracks//x.json"}, "b": {"file": "link.json"},
                     "c": {"file": "../x.json"}, "d": {"file": "out/secret.json"},
                     "e": {"file": "./x.json"}, "scene": {"file": "scene.json"},
                     "inline": {"events": []}})");
  Value side = captures::testing::read_json_file(rec.sidecar);
  side["media"]["crop"] = json::parse(R"({"x": 0.1, "y": 0.2})").value();
  side["media"].erase("started_at");
  side["media"]["width"] = 1920.5;
  captures::testing::write_text(rec.sidecar, json::write_pretty(side));

  auto doc = load_recording_document(rec.store, rec.id);
  ASSERT_TRUE(doc.ok()) << doc.error_text();
  ASSERT_TRUE(doc->has_value());
  const Value& d = **doc;
  for (const char* t : {"a", "b", "c", "d", "e", "scene", "inline"})
    EXPECT_TRUE(d["tracks"].contains(t)) << t;
  EXPECT_EQ(d["trackData"]["a"], json::parse("[1]").value());
  for (const char* t : {"b", "c", "d", "e", "inline"})
    EXPECT_FALSE(d["trackData"].contains(t)) << t;
  const Value& pictures = d["trackData"]["scene"]["pictures"];
  EXPECT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures["p1"].get<std::string>(), (rec.dir / "pics/a.png").string());
  EXPECT_TRUE(d["crop"].is_null());
  EXPECT_EQ(d["startedAt"].get<std::string>(), "");
  // 1920.5 is no width: the library record's stands (none here).
  EXPECT_EQ(d["width"].get<double>(),
            captures::get_capture(rec.store, rec.id).value().width.value_or(0));
}

TEST(RecordingDocument, PointsScaleIsStoredElseTheSourcesDisplayScaling) {
  Recording rec;
  captures::slots::display_scale_lookup.fill([](std::string_view source) -> std::optional<double> {
    if (source == "display:2") return 2.0;
    if (source == "display:0") return 0.0;
    return std::nullopt;
  });
  struct Case {
    Value points;  // the stored frame.points_scale (null: none)
    std::string source;
    double want;
  };
  const Case cases[] = {
      {1.25, "display:2", 1.25},    // a stored value wins
      {nullptr, "display:2", 3.0},  // scale 1.5 × the display's 2
      {-1, "display:2", 3.0},
      {nullptr, "display:0", 1.5},  // no usable factor: the scale alone
      {nullptr, "window:9", 1.5},   // no such source
  };
  for (const Case& c : cases) {
    Value side = captures::testing::read_json_file(rec.sidecar);
    side["frame"]["scale"] = 1.5;
    if (c.points.is_null())
      side["frame"].erase("points_scale");
    else
      side["frame"]["points_scale"] = c.points;
    side["media"]["source_id"] = c.source;
    captures::testing::write_text(rec.sidecar, json::write_pretty(side));
    auto doc = load_recording_document(rec.store, rec.id);
    ASSERT_TRUE(doc.ok() && doc->has_value());
    EXPECT_EQ((**doc)["pointsScale"].get<double>(), c.want) << c.source << " " << c.points;
  }
  captures::slots::display_scale_lookup.clear();
}

}  // namespace
}  // namespace orvane::capture_edit
