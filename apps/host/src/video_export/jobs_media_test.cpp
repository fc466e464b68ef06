// The export job of a saved recording capture run by the Hub's export table: the top-level
// video appears with its sidecar artifact, and edits during an export give one re-render.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <mutex>
#include <thread>

#include "capture_editor/play.hpp"
#include "captures/store.hpp"
#include "captures/test_support.hpp"
#include "captures/video.hpp"
#include "framing/still_painter.hpp"
#include "hub/effects.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "orvane/canvas/canvas2d.hpp"
#include "orvane/json/reader.hpp"
#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/wait.hpp"
#include "overlay_render/overlay_paint.hpp"
#include "overlay_render/track_painter.hpp"
#include "platform/media_runtime/media_runtime.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "platform/screen/screen.hpp"
#include "recording/export_jobs.hpp"
#include "recording/hub_recording.hpp"
#include "video_export/jobs.hpp"

namespace orvane::video_export {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string probe(const fs::path& file) {
  std::string out;
  FILE* p = ::popen(("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                     file.string() + "'")
                        .c_str(),
                    "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void make_take(const fs::path& out, const std::string& pattern = "smpte") {
  ASSERT_TRUE(platform::ensure_gstreamer().ok());
  GstElement* p = gst_parse_launch(
      ("videotestsrc pattern=" + pattern +
       " num-buffers=60 ! video/x-raw,width=320,height=240,framerate=30/1 ! x264enc "
       "speed-preset=ultrafast key-int-max=30 ! h264parse ! mp4mux ! filesink name=out")
          .c_str(),
      nullptr);
  ASSERT_NE(p, nullptr);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "out");
  g_object_set(sink, "location", out.c_str(), nullptr);
  gst_object_unref(sink);
  gst_element_set_state(p, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(p);
  gst_message_unref(gst_bus_timed_pop_filtered(
      bus, GST_CLOCK_TIME_NONE, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
  gst_object_unref(bus);
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(p);
}

class ExportJobMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    hub_ = harness_.open(true);
    captures::attach_to_hub(*hub_,
                            captures::CaptureStore::open(harness_.data_dir(), "1.0").value());
    store_ = captures::library_of(*hub_);
    install_recording_export(hub_);
  }
  void TearDown() override {
    recording::slots::recording_export.clear();
    capture_edit::slots::rerender_recording.clear();
    overlay_render::slots::track_painter.clear();
    hub::slots::push_capture_hud.clear();
    hub::slots::open_capture_in_hud.clear();
  }
  // A saved recording whose export is owed; with `pointer`, a mouse track and a drawing to
  // paint.
  captures::SavedRecording save(bool pointer = false) {
    const fs::path video = store_->root() / ".pending" / "recording-20260704-171225-a.mp4";
    fs::create_directories(video.parent_path());
    make_take(video, pointer ? "black" : "smpte");
    captures::RecordingSummary s;
    s.started_at = captures::testing::utc(2026, 7, 4, 17, 12, 25);
    s.width = 320;
    s.height = 240;
    s.source_id = "display:1";
    s.duration_secs = 2.0;
    s.crop = captures::NormRect{0, 0, 0.5, 0.5};  // a cropped take is owed an export
    if (pointer) {
      s.time_map.push_back({0, 2.0, {}});
      capture_edit::TrackEntry mouse;
      mouse.schema = "orvane/track.mouse@1";
      mouse.inline_storage = true;
      mouse.events = json::Value::array({json::Value{{"at", 0.5}, {"x", 10}, {"y", 10}}});
      s.inline_tracks["mouse"] = mouse;
      // A drawing: what makes the take's export paint.
      capture_edit::TrackEntry scene;
      scene.schema = "orvane/track.scene@1";
      scene.inline_storage = true;
      scene.events = json::Value::array({json::Value{{"at", 0.5}}});
      s.inline_tracks["scene"] = scene;
    }
    auto saved = captures::save_recording_capture(*store_, video, std::nullopt, s);
    EXPECT_TRUE(saved.ok()) << saved.error_text();
    return *saved;
  }
  bool in_flight(const std::string& id) {
    return hub_->area<recording::ExportJobs>().in_flight(id);
  }
  // Runs the saved recording's export to its end and answers its artifact's path.
  fs::path export_to_end(const captures::SavedRecording& saved, bool open_when_done) {
    const std::string& id = saved.record.id;
    auto cancel = recording::begin_recording_export(*hub_, id);
    EXPECT_TRUE(cancel.has_value());
    if (!cancel) return {};
    recording::spawn_recording_export(*hub_, *saved.export_order, open_when_done, *cancel);
    EXPECT_TRUE(testkit::wait_for([&] { return !in_flight(id); }, 60s));
    return saved.export_order->artifact_path;
  }

  hub::testing::HubHarness harness_;
  std::shared_ptr<hub::Hub> hub_;
  const captures::CaptureStore* store_ = nullptr;
};

TEST_F(ExportJobMedia, AStoppedRecordingGetsItsVideo) {
  captures::SavedRecording saved = save();
  ASSERT_TRUE(saved.export_order.has_value());
  const std::string id = saved.record.id;
  const fs::path artifact = export_to_end(saved, false);
  EXPECT_EQ(probe(artifact), "h264,160,120");
  EXPECT_FALSE(fs::exists(artifact.parent_path() / ("." + artifact.filename().string() + ".part")));
  const auto sidecar =
      captures::testing::read_json_file(*captures::annot_sidecar_path(*store_, id));
  EXPECT_EQ(sidecar["media"]["artifact"]["size_px"], json::parse("[160, 120]").value())
      << sidecar.dump();
}

TEST_F(ExportJobMedia, TwoEditsDuringOneExportGiveOneRerender) {
  captures::SavedRecording saved = save();
  ASSERT_TRUE(saved.export_order.has_value());
  const std::string id = saved.record.id;
  auto cancel = recording::begin_recording_export(*hub_, id);
  ASSERT_TRUE(cancel.has_value());
  testkit::LogCapture logs;
  rerender_recording_export(*hub_, id);
  rerender_recording_export(*hub_, id);
  EXPECT_TRUE((*cancel)->load());
  // The running export (here: the entry begun above) ends and comes back for the edit.
  recording::ExportJob job{id, *saved.export_order, false, *cancel, {}};
  run_recording_export_job(*hub_, job);
  ASSERT_TRUE(testkit::wait_for([&] { return !in_flight(id); }, 60s));
  EXPECT_EQ(logs.count("re-rendering " + id + " after an edit"), 1u);
  EXPECT_EQ(probe(saved.export_order->artifact_path), "h264,160,120");
}

// A track painter of the job's size whose every frame is a white square at (10, 10).
class SquarePainter : public overlay_render::TrackPainter {
 public:
  explicit SquarePainter(const json::Value& job)
      : layer_(canvas::Canvas2d::new_raster_canvas_rgba(job["width"].get<int>(),
                                                        job["height"].get<int>())) {
    setup_.fps = job["fps"].get<std::uint32_t>();
    setup_.total_frames = job["frames"].get<std::uint32_t>();
    setup_.width = setup_.picture_width = job["width"].get<std::uint32_t>();
    setup_.height = setup_.picture_height = job["height"].get<std::uint32_t>();
  }
  const Setup& setup() const override { return setup_; }
  Result<overlay_render::PaintedLayers> paint_layers(
      std::uint32_t, double,
      const std::function<void(const canvas::Canvas2d&)>& composite) override {
    layer_.clear_rect(0, 0, setup_.width, setup_.height);
    layer_.set_fill_style("white");
    layer_.fill_rect(10, 10, 40, 40);
    composite(layer_);
    return overlay_render::PaintedLayers{};
  }

 private:
  Setup setup_;
  canvas::Canvas2d layer_;
};

// The program's own track painter must read the bundle the export wrote (its job and play
// go through their strict readers); the square painter then paints in its place.
Result<std::unique_ptr<overlay_render::TrackPainter>> square_painter_of_readable(
    const json::Value& bundle) {
  auto real = overlay_render::replay_track_painter({})(bundle);
  EXPECT_TRUE(real.ok()) << real.error_text();
  if (!real.ok()) return real.error();
  return std::unique_ptr<overlay_render::TrackPainter>(
      std::make_unique<SquarePainter>(bundle["job"]));
}

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

TEST_F(ExportJobMedia, OverlaysArePaintedIntoTheExportAndTheCaptureOpens) {
  std::vector<std::string> events;
  overlay_render::slots::track_painter.fill(
      [](const json::Value& bundle) { return square_painter_of_readable(bundle); });
  std::mutex mu;
  hub::slots::push_capture_hud.fill([&] {
    std::lock_guard lock(mu);
    events.push_back("push");
  });
  hub::slots::open_capture_in_hud.fill([&](const std::string& id) {
    std::lock_guard lock(mu);
    events.push_back("open " + id);
  });
  captures::SavedRecording saved = save(true);
  ASSERT_TRUE(saved.export_order.has_value());
  ASSERT_TRUE(saved.export_order->paint.has_value());
  const std::string id = saved.record.id;
  const fs::path artifact = export_to_end(saved, true);
  ASSERT_EQ(probe(artifact), "h264,160,120");
  // The painted square shows over the take; the overlay file is gone.
  const std::string px = run("ffmpeg -v error -ss 1.0 -i '" + artifact.string() +
                             "' -frames:v 1 -f rawvideo -pix_fmt gray -");
  ASSERT_EQ(px.size(), 160u * 120u);
  EXPECT_GT(static_cast<unsigned char>(px[30 * 160 + 30]), 200);
  EXPECT_LT(static_cast<unsigned char>(px[80 * 160 + 80]), 40);
  fs::path overlay = saved.export_order->source_path;
  overlay.replace_extension("overlay.bin");
  EXPECT_FALSE(fs::exists(overlay));
  std::lock_guard lock(mu);
  EXPECT_EQ(events, (std::vector<std::string>{"push", "open " + id}));
}

// A framed export lays the painted overlay on the picture where the export's layout puts it,
// whatever placement the play document stored: the overlay job gets the picture's origin.
TEST_F(ExportJobMedia, AFramedExportLaysTheOverlayOnThePictureWhereTheLayoutPutsIt) {
  std::mutex mu;
  json::Value placement;
  overlay_render::slots::track_painter.fill(
      [&](const json::Value& bundle) -> Result<std::unique_ptr<overlay_render::TrackPainter>> {
        {
          std::lock_guard lock(mu);
          placement = bundle["job"]["edit"]["framing"]["placement"];
        }
        return square_painter_of_readable(bundle);
      });
  captures::SavedRecording saved = save(true);
  ASSERT_TRUE(saved.export_order.has_value());
  const json::Value spec = json::parse(R"({"root": {"kind": "mat", "margin": 0.25, "fill":
      {"kind": "solid", "color": "#000000"}, "children": [{"kind": "image"},
      {"kind": "drawing"}]}})")
                               .value();
  saved.export_order->play_document = json::Value::object();
  saved.export_order->play_document["framing"] = json::Value{
      {"spec", spec}, {"placement", {{"width", 400}, {"height", 300}, {"x", 40}, {"y", 30}}}};
  const framing::Placement placed = framing::layout_framing_or_bare(spec, 160, 120, 1, 2);
  ASSERT_FALSE(placed == framing::bare_placement(160, 120));
  const fs::path artifact = export_to_end(saved, false);
  ASSERT_EQ(probe(artifact),
            "h264," + std::to_string(placed.width) + "," + std::to_string(placed.height));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(placement["x"], 0) << placement.dump();
    EXPECT_EQ(placement["y"], 0) << placement.dump();
  }
  const std::string px = run("ffmpeg -v error -ss 1.0 -i '" + artifact.string() +
                             "' -frames:v 1 -f rawvideo -pix_fmt gray -");
  ASSERT_EQ(px.size(), std::size_t(placed.width) * placed.height);
  const auto grey = [&](std::int64_t x, std::int64_t y) {
    return static_cast<unsigned char>(px[std::size_t(placed.y + y) * placed.width + placed.x + x]);
  };
  // The square from (10, 10) to (50, 50) of the picture, not moved by the stored placement.
  EXPECT_GT(grey(30, 30), 200);
  EXPECT_LT(grey(70, 60), 40);
}

}  // namespace
}  // namespace orvane::video_export

namespace orvane::video_export {
namespace {

// A take recorded through the Hub over a made-up desktop, its export table filled.
class PausedTake : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ORVANE_RECORD_FPS", "30", 1);
    auto screen = platform::MemoryScreen::with_display(64, 48);
    auto backend = screen_capture::memory_capture_backend(screen);
    source_ = backend->sources().at(0).id;
    hub_ = harness_.open(true, {}, backend);
    ASSERT_TRUE(hub_->settings().set_experiment_enabled("screen-recording", true).ok());
    captures::attach_to_hub(*hub_,
                            captures::CaptureStore::open(harness_.data_dir(), "1.0").value());
    install_recording_export(hub_);
  }
  void TearDown() override {
    (void)recording::stop_recording(*hub_);
    recording::slots::recording_export.clear();
    capture_edit::slots::rerender_recording.clear();
    ::unsetenv("ORVANE_RECORD_FPS");
  }
  std::uint64_t frames() { return recording::recording_status(*hub_)->frames; }
  const captures::CaptureStore* store() { return captures::library_of(*hub_); }

  hub::testing::HubHarness harness_;
  std::shared_ptr<hub::Hub> hub_;
  std::string source_;
};

// A pause takes no time in the take's file, as the player and the library pass over it, and
// the stop answers once that file is there: the file the answer names plays the take less
// its pause, and the library lists that length.
TEST_F(PausedTake, StopAnswersWithTheFileOfTheTakeLessItsPause) {
  ASSERT_TRUE(recording::hub_start_recording(*hub_, source_, std::nullopt).ok());
  ASSERT_TRUE(testkit::wait_for([&] { return frames() >= 30; }, 30s));
  ASSERT_TRUE(recording::pause_recording(*hub_).ok());
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(recording::resume_recording(*hub_).ok());
  const auto before = frames();
  ASSERT_TRUE(testkit::wait_for([&] { return frames() >= before + 30; }, 30s));
  auto saved = recording::stop_recording(*hub_);
  ASSERT_TRUE(saved.ok()) << saved.error_text();
  EXPECT_EQ((*saved)["status"], "ready") << saved->dump();
  const fs::path file = (*saved)["path"].get<std::string>();
  ASSERT_TRUE(fs::exists(file)) << saved->dump();
  // The take's length and its pause, from its time map.
  const std::string id = (*saved)["id"].get<std::string>();
  const auto sidecar =
      captures::testing::read_json_file(*captures::annot_sidecar_path(*store(), id));
  double take = 0, pause = 0;
  for (const auto& s : sidecar["media"]["time_map"]["segments"]) {
    const double length = s["to_secs"].get<double>() - s["from_secs"].get<double>();
    take += length;
    if (s["kind"] == "pause") pause += length;
  }
  ASSERT_GT(pause, 1.2) << sidecar.dump();
  const double length = std::stod(
      run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() + "'"));
  EXPECT_NEAR(length, take - pause, 0.1) << sidecar.dump();
  EXPECT_NEAR((*saved)["durationSecs"].get<double>(), length, 0.1) << saved->dump();
  EXPECT_EQ(run("ffmpeg -v error -i '" + file.string() + "' -f null - 2>&1"), "");
}

}  // namespace
}  // namespace orvane::video_export
