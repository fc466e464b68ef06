// Webcam clips from a test camera, read back with ffprobe, and the live track hooks of a
// running recording with the webcam and the side-track recorders attached.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "camera/webcam_pipeline.hpp"
#include "captures/store.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/media_runtime/media_runtime.hpp"
#include "platform/screen/screen.hpp"
#include "recording/audio_settings.hpp"
#include "recording/camera.hpp"
#include "recording/hub_recording.hpp"

namespace orvane::recording {

std::string first_decode_time(const std::filesystem::path& file);
double start_time(const std::filesystem::path& file);

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string probe(const fs::path& file) {
  std::string out;
  const std::string command =
      "ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" +
      file.string() + "'";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

bool has_bytes(const fs::path& p) {
  std::error_code ec;
  return fs::file_size(p, ec) > 0 && !ec;
}

std::shared_ptr<camera::Webcam> test_camera() {
  camera::WebcamBuildOptions options;
  options.test_source =
      "videotestsrc is-live=true pattern=ball ! "
      "capsfilter caps=video/x-raw,width=320,height=240,framerate=30/1";
  auto cam = camera::build_webcam_pipeline(std::nullopt, false, false, options);
  EXPECT_TRUE(cam.ok()) << cam.error_text();
  return cam.ok() ? *cam : nullptr;
}

// The threads of this process that run at `nice`.
int threads_at_nice(int nice) {
  int n = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // After the name: state, 14 more fields and the priority, then the nice value.
    for (int i = 0; i < 16; ++i) fields >> field;
    int value = 0;
    if (fields >> value && value == nice) ++n;
  }
  return n;
}

RecordingSettings clip_settings() {
  return RecordingSettings{30, 2000, 30, 500};
}

TEST(WebcamClipMedia, EachAttachedStretchBecomesItsOwnClipFromTimeZero) {
  ASSERT_TRUE(platform::ensure_gstreamer().ok());
  testkit::TempDir dir;
  const fs::path material = dir.path() / "capture-x.mp4";
  auto clock = std::make_shared<RecordingClock>();
  auto cells = std::make_shared<RecordingCells>();
  auto clips = std::make_shared<CameraClipRecorder>(material, clip_settings(), clock, cells);
  auto cam = test_camera();
  ASSERT_TRUE(cam);

  // Attached before the screen's first frame: nothing is recorded until that frame.
  clips->start_clip();
  auto sub = attach_webcam_to_clips(clips, *cam);
  ASSERT_TRUE(testkit::wait_for([&] { return !cam->bgra_width_pending(); }, 10s));
  EXPECT_EQ(sub.frames, cam->frames());
  const fs::path cam0 = material.parent_path() / "capture-x.cam0.mp4";
  EXPECT_FALSE(has_bytes(cam0));
  clock->set_zero(std::chrono::steady_clock::now());
  cells->got_frame.store(true);
  ASSERT_TRUE(testkit::wait_for([&] { return has_bytes(cam0); }, 30s));
  // The clip is encoded on threads that give way to the screen recording's.
  EXPECT_GT(threads_at_nice(10), 0);
  detach_webcam_from_clips(sub);
  EXPECT_EQ(cam->frames()->subscribers(), 0u);
  clips->close_clip();

  // A stretch without a frame leaves no clip, but uses up its number.
  clips->start_clip();
  clips->close_clip();
  EXPECT_FALSE(fs::exists(material.parent_path() / "capture-x.cam1.mp4"));

  clips->start_clip();
  sub = attach_webcam_to_clips(clips, *cam);
  const fs::path cam2 = material.parent_path() / "capture-x.cam2.mp4";
  ASSERT_TRUE(testkit::wait_for([&] { return has_bytes(cam2); }, 30s));
  const auto finished = clips->take_clips();
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(finished[0].path, cam0);
  EXPECT_EQ(finished[1].path, cam2);
  EXPECT_GE(finished[0].clip.start_secs, 0.0);
  EXPECT_GE(finished[1].clip.start_secs, finished[0].clip.start_secs);
  for (const auto& f : finished) {
    EXPECT_EQ(f.clip.width, 320u);
    EXPECT_EQ(f.clip.height, 240u);
    EXPECT_GT(f.clip.duration_secs, 0.0);
    EXPECT_EQ(probe(f.path), "h264,320,240\n") << f.path;
    // The clip's first frame is decoded at its start, within a tick of the file's time base
    // (without B-frames no frame is decoded ahead of it).
    EXPECT_LT(std::stod(first_decode_time(f.path)), 0.001) << f.path;
    EXPECT_LT(start_time(f.path), 0.15) << f.path;
  }
  // Frames that arrive after the clips were taken find no clip.
  EXPECT_TRUE(clips->take_clips().empty());
}

// A webcam whose BGRA branch never takes the width asked for.
class StubbornWebcam final : public Webcam {
 public:
  void frame(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w) * h * 4, 0x80);
    deliver(w, h, bytes);
  }

 protected:
  bool apply_bgra_width(std::uint32_t) override { return false; }
};

TEST(WebcamClipMedia, AWebcamThatNeverSettlesIsRecordedFromItsThirtyFirstFrame) {
  ASSERT_TRUE(platform::ensure_gstreamer().ok());
  testkit::TempDir dir;
  auto clock = std::make_shared<RecordingClock>();
  auto cells = std::make_shared<RecordingCells>();
  clock->set_zero(std::chrono::steady_clock::now());
  cells->got_frame.store(true);
  auto clips =
      std::make_shared<CameraClipRecorder>(dir.path() / "take.mp4", clip_settings(), clock, cells);
  StubbornWebcam cam;
  testkit::LogCapture logs;
  clips->start_clip();
  attach_webcam_to_clips(clips, cam);
  EXPECT_TRUE(cam.bgra_width_pending());
  for (int i = 0; i < 30; ++i) cam.frame(64, 48);
  EXPECT_EQ(logs.count("recording: webcam never settled on a size; recording it at 64x48"), 1u);
  // Thirty frames dropped: the clip has nothing and leaves nothing.
  EXPECT_TRUE(clips->take_clips().empty());
  EXPECT_FALSE(fs::exists(dir.path() / "take.cam0.mp4"));

  clips->start_clip();
  cam.frame(64, 48);  // the 31st of this attachment
  cells->paused.store(true);
  cam.frame(64, 48);  // dropped while paused
  cells->paused.store(false);
  cam.frame(32, 24);  // another size: dropped with one warning
  cam.frame(32, 24);
  EXPECT_EQ(logs.count("recording: webcam changed 64x48 -> 32x24 mid-clip; dropping the resized "
                       "frames to keep the clip valid"),
            1u);
  const auto finished = clips->take_clips();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].path, dir.path() / "take.cam1.mp4");
  EXPECT_EQ(finished[0].clip.width, 64u);
  EXPECT_EQ(probe(finished[0].path), "h264,64,48\n");
}

// The side-track recorders as the session drives them, written down call by call.
struct CallLog {
  std::mutex mu;
  std::vector<std::string> calls;
  std::atomic<int> samples{0};
  void note(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mu);
    return std::exchange(calls, {});
  }
};

class NotedSideTracks final : public SideTrackRecorders {
 public:
  explicit NotedSideTracks(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  bool start_mouse_tap() override { return log_->note("mouse tap"), true; }
  void stop_mouse_tap() override { log_->note("mouse tap stop"); }
  std::vector<std::pair<double, json::Value>> take_mouse_event_rows() override {
    std::vector<std::pair<double, json::Value>> rows;
    rows.emplace_back(0.5, json::Value{{"kind", "down"}});
    return rows;
  }
  void sample_pointer(double) override { ++log_->samples; }
  void set_pointer_kind(const std::string& kind) override { log_->note("pointer " + kind); }
  bool start_key_tap() override { return log_->note("key tap"), true; }
  void stop_key_tap() override { log_->note("key tap stop"); }
  void open_keys_span(double) override { log_->note("keys open"); }
  void close_keys_span(double) override { log_->note("keys close"); }
  void append_scene_batch(double, std::vector<json::Value> ops) override {
    log_->note("scene " + std::to_string(ops.size()));
  }
  void start_ui_sampler() override { log_->note("ui"); }
  void stop_ui_sampler() override { log_->note("ui stop"); }
  std::vector<captures::TrackFile> file_tracks(std::uint32_t w, std::uint32_t h) override {
    log_->note("files " + std::to_string(w) + "x" + std::to_string(h));
    return {
        captures::TrackFile{"scene", "orvane/track.scene@1", 2, "scene.json", R"({"batches":[]})"}};
  }

 private:
  std::shared_ptr<CallLog> log_;
};

class RecordingHooks : public ::testing::Test {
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
  }
  void TearDown() override {
    (void)stop_recording(*hub_);
    slots::side_tracks.clear();
    slots::webcam_overlay.clear();
    ::unsetenv("ORVANE_RECORD_FPS");
  }

  fs::path root() { return captures::library_of(*hub_)->root(); }

  hub::testing::HubHarness harness_;
  std::shared_ptr<hub::Hub> hub_;
  std::string source_;
};

TEST_F(RecordingHooks, LiveHooksReachTheRecordersAndTheWebcamClipIsSaved) {
  ASSERT_TRUE(platform::ensure_gstreamer().ok());
  auto log = std::make_shared<CallLog>();
  slots::side_tracks.fill([log](const SideTrackContext& context) {
    EXPECT_TRUE(context.has_app);
    return std::make_unique<NotedSideTracks>(log);
  });
  auto cam = test_camera();
  ASSERT_TRUE(cam);
  WebcamOverlayConfig config;
  config.enabled = true;
  config.corner = "top-left";
  slots::webcam_overlay.fill([&] { return WebcamOverlayState{config, cam}; });
  set_recording_keys(*hub_, true);

  ASSERT_TRUE(hub_start_recording(*hub_, source_, std::nullopt).ok());
  EXPECT_EQ(log->taken(),
            (std::vector<std::string>{"scene 0", "mouse tap", "ui", "key tap", "keys open"}));
  ASSERT_TRUE(testkit::wait_for([&] { return recording_status(*hub_)->frames >= 10; }, 30s));
  EXPECT_GT(log->samples.load(), 0);

  struct Scene {
    std::string source;
    json::Value ops;
    std::vector<std::string> want;
  } scenes[] = {
      {"display:999", json::Value::array({json::Value{{"op", "a"}}}), {}},
      {source_, json::Value{{"op", "a"}}, {}},
      {source_,
       json::Value::array({json::Value{{"op", "a"}}, json::Value{{"op", "b"}}}),
       {"scene 2"}},
  };
  for (const auto& s : scenes) {
    append_recording_scene_ops(*hub_, s.source, s.ops);
    EXPECT_EQ(log->taken(), s.want) << s.source;
  }

  note_recording_pointer_style(*hub_, "laser");
  note_recording_pointer_style(*hub_, "laser");
  EXPECT_EQ(log->taken(), (std::vector<std::string>{"pointer laser"}));

  set_recording_keys(*hub_, false);
  set_recording_keys(*hub_, true);
  set_recording_keys(*hub_, true);
  EXPECT_EQ(log->taken(), (std::vector<std::string>{"key tap stop", "keys close", "key tap",
                                                    "keys open", "keys open"}));

  // The same webcam again keeps its clip and notes the camera once more; another webcam
  // ends that clip and starts the next; the overlay turned off ends it.
  const auto clip_written = [&](std::string_view suffix) {
    return testkit::wait_for(
        [&] {
          for (const auto& e : fs::directory_iterator(root() / ".pending"))
            if (e.path().string().ends_with(suffix) && has_bytes(e.path())) return true;
          return false;
        },
        30s);
  };
  refresh_recording_camera(*hub_);
  ASSERT_TRUE(clip_written(".cam0.mp4"));
  auto second = test_camera();
  ASSERT_TRUE(second);
  std::swap(cam, second);
  refresh_recording_camera(*hub_);
  ASSERT_TRUE(clip_written(".cam1.mp4"));
  config.enabled = false;
  refresh_recording_camera(*hub_);

  auto saved = stop_recording(*hub_);
  ASSERT_TRUE(saved.ok()) << saved.error_text();
  EXPECT_EQ(log->taken(), (std::vector<std::string>{"mouse tap stop", "key tap stop", "keys close",
                                                    "ui stop", "files 64x48"}));
  const std::string id = (*saved)["id"].get<std::string>();
  for (std::string_view n : {".cam0.mp4", ".cam1.mp4"})
    EXPECT_EQ(probe(root() / ".sources" / (id + std::string(n))), "h264,320,240\n") << n;
  EXPECT_FALSE(fs::exists(root() / ".sources" / (id + ".cam2.mp4")));

  const fs::path dir = fs::path((*saved)["path"].get<std::string>()).parent_path();
  std::ifstream in(dir / (id + ".annot.json"));
  const auto sidecar = json::parse(std::string(std::istreambuf_iterator<char>(in), {})).value();
  ASSERT_EQ(sidecar["media"]["camera_clips"].size(), 2u);
  EXPECT_EQ(sidecar["media"]["camera_clips"][0]["width"].get<std::uint64_t>(), 320u);
  const auto& camera = sidecar["tracks"]["camera"]["events"];
  ASSERT_EQ(camera.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(camera[i]["on"].get<bool>());
    EXPECT_EQ(camera[i]["corner"].get<std::string>(), "top-left");
  }
  EXPECT_FALSE(camera[3]["on"].get<bool>());
  EXPECT_FALSE(camera[3].contains("corner"));
  EXPECT_EQ(camera[0]["at_secs"].get<double>(), 0.0);
  EXPECT_EQ(sidecar["tracks"]["mouse_events"]["events"].size(), 1u);
  EXPECT_TRUE(sidecar["tracks"].contains("scene"));
}

}  // namespace
}  // namespace orvane::recording
