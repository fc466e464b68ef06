// Exports of synthetic takes made by GStreamer test sources, read back with ffprobe.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "captures/channel_wav.hpp"
#include "framing/clip_framing.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "platform/media_runtime/media_runtime.hpp"
#include "video_export/audio.hpp"
#include "video_export/camera_layer.hpp"
#include "video_export/export.hpp"
#include "video_export/test_overlay.hpp"

namespace orvane::video_export {
namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string ffprobe(const fs::path& file, const std::string& what) {
  return run("ffprobe -v error " + what + " -of csv=p=0 '" + file.string() + "'");
}

// Runs a test take's pipeline text, whose file sink is "out", into `out`; `prepare` sees the
// pipeline before it plays.
void write_take(const std::string& text, const fs::path& out,
                const std::function<void(GstElement*)>& prepare = {}) {
  ASSERT_TRUE(platform::ensure_gstreamer().ok());
  GstElement* p = gst_parse_launch(text.c_str(), nullptr);
  ASSERT_NE(p, nullptr);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "out");
  g_object_set(sink, "location", out.c_str(), nullptr);
  gst_object_unref(sink);
  if (prepare) prepare(p);
  gst_element_set_state(p, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(p);
  GstMessage* m = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                             GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  EXPECT_EQ(GST_MESSAGE_TYPE(m), GST_MESSAGE_EOS);
  gst_message_unref(m);
  gst_object_unref(bus);
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(p);
}

// An H.264 MP4 of `frames` test frames at 30 fps, key frames every second.
void make_take(const fs::path& out, int width, int height, int frames,
               const std::string& pattern = "ball") {
  write_take("videotestsrc pattern=" + pattern + " num-buffers=" + std::to_string(frames) +
                 " ! video/x-raw,width=" + std::to_string(width) +
                 ",height=" + std::to_string(height) +
                 ",framerate=30/1 ! x264enc speed-preset=ultrafast key-int-max=30 ! "
                 "h264parse ! mp4mux ! filesink name=out",
             out);
}

// A take as the recorder writes one: `frames` frames of 320x240 on the grid of `fps` a
// second, fragmented, without B-frames, those whose time `left_out` names left out (where
// the encoder fell behind, or the take was paused).
void make_recorded_take(const fs::path& out, int frames, int fps,
                        gboolean (*left_out)(GstClockTime)) {
  write_take("videotestsrc pattern=ball num-buffers=" + std::to_string(frames) +
                 " ! video/x-raw,width=320,height=240,framerate=" + std::to_string(fps) +
                 "/1 ! identity name=gaps ! x264enc speed-preset=ultrafast key-int-max=" +
                 std::to_string(fps) +
                 " bframes=0 ! h264parse ! mp4mux fragment-duration=1000 ! filesink name=out",
             out, [left_out](GstElement* p) {
               GstElement* gaps = gst_bin_get_by_name(GST_BIN(p), "gaps");
               GstPad* pad = gst_element_get_static_pad(gaps, "src");
               gst_pad_add_probe(
                   pad, GST_PAD_PROBE_TYPE_BUFFER,
                   [](GstPad*, GstPadProbeInfo* info, gpointer data) {
                     const auto left = reinterpret_cast<gboolean (*)(GstClockTime)>(data);
                     return left(GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info)))
                                ? GST_PAD_PROBE_DROP
                                : GST_PAD_PROBE_OK;
                   },
                   reinterpret_cast<gpointer>(left_out), nullptr);
               gst_object_unref(pad);
               gst_object_unref(gaps);
             });
}

// `frames` frames on the grid of 60 a second, every seventh left out.
void make_take_with_gaps(const fs::path& out, int frames) {
  make_recorded_take(out, frames, 60, [](GstClockTime t) -> gboolean {
    return gst_util_uint64_scale_round(t, 60, GST_SECOND) % 7 == 3;
  });
}

void make_wav(const fs::path& out, double secs) {
  auto w = captures::ChannelWavWriter::create(out);
  ASSERT_TRUE(w.ok());
  std::vector<float> samples(static_cast<std::size_t>(secs * 48000) * 2);
  for (std::size_t i = 0; i < samples.size() / 2; ++i)
    samples[2 * i] = samples[2 * i + 1] = 0.3f * std::sin(2 * M_PI * 1000.0 * i / 48000.0);
  ASSERT_TRUE(w.value().append(samples.data(), samples.size() * sizeof(float)).ok());
  ASSERT_TRUE(w.value().finish().ok());
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ExportMedia : public ::testing::Test {
 protected:
  testkit::TempDir dir{"orvane-export"};
  fs::path take = dir.path() / "take.mp4";
  fs::path out = dir.path() / "capture-1.mp4";
  fs::path part = dir.path() / ".capture-1.mp4.part";
};

TEST_F(ExportMedia, PassthroughKeepsEveryPacketAndReplacesTheOutput) {
  make_take(take, 320, 240, 90);
  { std::ofstream(out) << "old"; }
  ExportSpec spec;
  spec.frame_width = 320;
  spec.frame_height = 240;
  auto r = export_recording(take, out, spec);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value(), ExportOutcome::finished);
  const std::string packets =
      "-count_packets -select_streams v:0 -show_entries stream=nb_read_packets";
  EXPECT_EQ(ffprobe(out, packets), "90");
  EXPECT_EQ(ffprobe(out, packets), ffprobe(take, packets));
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(ffprobe(out, "-show_entries stream=codec_type"), "video");
}

TEST_F(ExportMedia, TrimTwoToFiveGivesThreeSecondsFromZero) {
  make_take(take, 320, 240, 240);
  ExportSpec spec;
  spec.frame_width = 320;
  spec.frame_height = 240;
  spec.trim = std::make_pair(2.0, 5.0);
  auto r = export_recording(take, out, spec);
  ASSERT_TRUE(r.ok()) << r.error().text();
  const double duration =
      std::stod(ffprobe(out, "-select_streams v:0 -show_entries stream=duration"));
  EXPECT_NEAR(duration, 3.0, 0.04);
  EXPECT_NEAR(std::stod(ffprobe(out, "-select_streams v:0 -show_entries stream=start_time")), 0.0,
              0.001);
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(ExportMedia, CropOf1080pGives960x648) {
  make_take(take, 1920, 1080, 15);
  ExportSpec spec;
  spec.frame_width = 1920;
  spec.frame_height = 1080;
  spec.crop = captures::NormRect{0.25, 0.1, 0.5, 0.6};
  auto r = export_recording(take, out, spec);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(ffprobe(out, "-select_streams v:0 -show_entries stream=codec_name,width,height"),
            "h264,960,648");
}

// The presentation times of every frame of `file`, in seconds, as ffprobe decodes them.
std::vector<double> frame_times(const fs::path& file) {
  std::vector<double> out;
  const std::string csv =
      run("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 '" +
          file.string() + "'");
  // One time a line (side data may add empty lines and trailing commas).
  for (std::size_t at = 0; at < csv.size();) {
    const std::size_t end = std::min(csv.find('\n', at), csv.size());
    const std::string line = csv.substr(at, end - at);
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
      out.push_back(std::strtod(line.c_str(), nullptr));
    at = end + 1;
  }
  return out;
}

// Takes of every size a recording writes (its sides even, at least 16): the copy, a Trim from
// the top, a Trim that opens later (with the opening seek) and a Crop each decode whole at
// their size, with the frames they keep at rising times; a picture smaller than the export's
// least size is enlarged into it.
TEST_F(ExportMedia, EveryTakeSizeExportsTrimsAndCropsToADecodableFile) {
  struct Case {
    std::uint32_t w, h;
    std::string trimmed, cropped;
  };
  const std::vector<Case> cases = {
      {16, 16, "160,160", "160,160"},       {642, 446, "642,446", "352,244"},
      {606, 420, "606,420", "332,230"},     {1920, 1080, "1920,1080", "1056,594"},
      {3840, 2160, "3840,2160", "2112,1188"},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h);
    make_take(take, static_cast<int>(c.w), static_cast<int>(c.h), 6);
    struct Kind {
      const char* what;
      std::optional<std::pair<double, double>> trim;
      std::optional<captures::NormRect> crop;
      std::string size;
      std::size_t frames;
    };
    for (const Kind& k :
         {Kind{"copy", std::nullopt, std::nullopt, name, 6},
          Kind{"trim", std::make_pair(0.0, 0.1), std::nullopt, c.trimmed, 3},
          Kind{"later trim", std::make_pair(0.1, 0.2), std::nullopt, c.trimmed, 3},
          Kind{"crop", std::nullopt, captures::NormRect{0.1, 0.1, 0.55, 0.55}, c.cropped, 6}}) {
      ExportSpec spec;
      spec.frame_width = c.w;
      spec.frame_height = c.h;
      spec.trim = k.trim;
      spec.crop = k.crop;
      auto r = export_recording(take, out, spec);
      ASSERT_TRUE(r.ok()) << name << " " << k.what << ": " << r.error().text();
      std::string size = k.size;
      std::replace(size.begin(), size.end(), 'x', ',');
      EXPECT_EQ(ffprobe(out, "-select_streams v:0 -show_entries stream=width,height"), size)
          << name << " " << k.what;
      // Decoded whole: every packet gives a picture, and the decoder reports nothing.
      EXPECT_EQ(ffprobe(out, "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames"),
                ffprobe(out, "-count_packets -select_streams v:0 -show_entries "
                             "stream=nb_read_packets"))
          << name << " " << k.what;
      EXPECT_EQ(run("ffmpeg -v error -i '" + out.string() + "' -f null - 2>&1"), "")
          << name << " " << k.what;
      // The frames kept, each once, from the top of the file at the take's rate.
      const std::vector<double> times = frame_times(out);
      ASSERT_EQ(times.size(), k.frames) << name << " " << k.what;
      for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(times[i], static_cast<double>(i) / 30.0, 0.002)
            << name << " " << k.what << " frame " << i;
    }
  }
}

// A channel file of `secs` seconds, silent but for a 1 kHz tone over each of `tones` (seconds).
void make_tones_wav(const fs::path& out, double secs,
                    const std::vector<std::pair<double, double>>& tones) {
  auto w = captures::ChannelWavWriter::create(out);
  ASSERT_TRUE(w.ok());
  std::vector<float> samples(static_cast<std::size_t>(secs * 48000) * 2, 0.0f);
  for (const auto& [from, to] : tones)
    for (auto i = static_cast<std::size_t>(from * 48000); i < to * 48000; ++i)
      samples[2 * i] = samples[2 * i + 1] = 0.5f * std::sin(2 * M_PI * 1000.0 * i / 48000.0);
  ASSERT_TRUE(w.value().append(samples.data(), samples.size() * sizeof(float)).ok());
  ASSERT_TRUE(w.value().finish().ok());
}

// The stretches of `file`'s timeline where its sound is loud (gaps under 20 ms bridged).
std::vector<std::pair<double, double>> loud_stretches(const fs::path& file, const fs::path& raw) {
  const double start =
      std::stod(ffprobe(file, "-select_streams a:0 -show_entries stream=start_time"));
  run("ffmpeg -v error -y -i '" + file.string() + "' -map a:0 -ac 1 -ar 48000 -f f32le '" +
      raw.string() + "'");
  const std::string bytes = slurp(raw);
  std::vector<float> s(bytes.size() / 4);
  std::memcpy(s.data(), bytes.data(), s.size() * 4);
  std::vector<std::pair<double, double>> out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (std::fabs(s[i]) <= 0.1f) continue;
    const double t = start + static_cast<double>(i) / 48000.0;
    if (!out.empty() && t - out.back().second < 0.02)
      out.back().second = t;
    else
      out.emplace_back(t, t);
  }
  return out;
}

// A take's timelapse stretches play at their speed in its file and its pauses take no time,
// as the player shows them; its sound plays with the play stretches at their presentation
// times, none of it from a timelapse or a pause, and a trim (capture seconds) keeps its
// stretch of both on the same map.
TEST_F(ExportMedia, ATimelapseIsShortenedByItsSpeedInTheFile) {
  using Kind = capture_edit::Span::Kind;
  make_take(take, 320, 240, 240);  // 8 s at 30 fps
  // A take paused from 2 s to 4 s, as the recorder writes one: no pictures in the pause.
  const fs::path paused = dir.path() / "paused.mp4";
  make_recorded_take(paused, 240, 30, [](GstClockTime t) -> gboolean {
    return t >= 2 * GST_SECOND && t < 4 * GST_SECOND;
  });
  using Stretches = std::vector<std::pair<double, double>>;
  struct Case {
    const char* what;
    std::vector<captures::TimeSegment> map;
    std::optional<std::pair<double, double>> trim;
    double seconds;
    Stretches loud;  // where the file's sound is loud
    fs::path source;
  };
  const std::vector<captures::TimeSegment> middle = {
      {0, 2, {Kind::play, 0}}, {2, 6, {Kind::timelapse, 4}}, {6, 8, {Kind::play, 0}}};
  const std::vector<Case> cases = {
      {"x4 throughout", {{0, 8, {Kind::timelapse, 4}}}, std::nullopt, 2.0, {}, take},
      {"x4 from 2 s to 6 s", middle, std::nullopt, 5.0, {{1.5, 1.8}, {3.5, 3.8}}, take},
      {"x4 from 2 s to 6 s, trimmed to 1 s .. 7 s", middle, std::make_pair(1.0, 7.0), 3.0,
       {{0.5, 0.8}, {2.5, 2.8}}, take},
      {"paused from 2 s to 4 s",
       {{0, 2, {Kind::play, 0}}, {2, 4, {Kind::pause, 0}}, {4, 8, {Kind::play, 0}}},
       std::nullopt, 6.0, {{1.5, 1.8}, {4.5, 4.8}}, paused},
  };
  // Tones before the timelapse (or pause), inside it (never heard) and after it.
  const fs::path wav = dir.path() / "system.wav";
  make_tones_wav(wav, 8.0, {{1.5, 1.8}, {3.0, 4.0}, {6.5, 6.8}});
  for (const bool sound : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (sound ? ", with sound" : "");
      ExportSpec spec;
      spec.frame_width = 320;
      spec.frame_height = 240;
      spec.time_map = c.map;
      spec.trim = c.trim;
      if (sound) spec.audio_channels.push_back({std::nullopt, wav, 0.0, 1.0});
      auto r = export_recording(c.source, out, spec);
      ASSERT_TRUE(r.ok()) << what << ": " << r.error().text();
      EXPECT_NEAR(std::stod(ffprobe(out, "-show_entries format=duration")), c.seconds, 0.15)
          << what;
      EXPECT_NEAR(std::stod(ffprobe(out, "-select_streams v:0 -show_entries stream=duration")),
                  c.seconds, 0.1)
          << what;
      const bool heard = sound && !c.loud.empty();
      EXPECT_EQ(ffprobe(out, "-show_entries stream=codec_type"), heard ? "video\naudio" : "video")
          << what;
      EXPECT_EQ(run("ffmpeg -v error -i '" + out.string() + "' -f null - 2>&1"), "") << what;
      // Every picture at a whole frame of the take's rate: two pictures half a frame apart
      // are one frame to a reader at that rate.
      std::istringstream times(ffprobe(out, "-select_streams v:0 -show_entries frame=pts_time"));
      for (std::string line; std::getline(times, line);) {
        if (line.empty()) continue;
        const double frames = std::stod(line) * 30;
        EXPECT_NEAR(frames, std::round(frames), 0.05) << what << ": a picture at " << line << " s";
      }
      if (!heard) continue;
      const Stretches loud = loud_stretches(out, dir.path() / "sound.f32");
      ASSERT_EQ(loud.size(), c.loud.size()) << what;
      for (std::size_t i = 0; i < loud.size(); ++i) {
        EXPECT_NEAR(loud[i].first, c.loud[i].first, 0.05) << what << " tone " << i;
        EXPECT_NEAR(loud[i].second, c.loud[i].second, 0.05) << what << " tone " << i;
      }
    }
  }
}

TEST_F(ExportMedia, AudioChannelsAreMixedIntoAac) {
  make_take(take, 320, 240, 60);
  const fs::path wav = dir.path() / "take.sys.wav";
  make_wav(wav, 2.0);
  ExportSpec spec;
  spec.frame_width = 320;
  spec.frame_height = 240;
  spec.audio_channels.push_back({std::nullopt, wav, 0.5, 1.0});
  spec.audio_channels.push_back({std::nullopt, dir.path() / "missing.wav", 0, 1.0});
  auto r = export_recording(take, out, spec);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(
      ffprobe(out, "-select_streams a:0 -show_entries stream=codec_name,sample_rate,channels"),
      "aac,48000,2");
}

TEST_F(ExportMedia, WebcamClipShowsInItsCorner) {
  make_take(take, 640, 360, 30, "black");
  const fs::path clip = dir.path() / "take.cam0.mp4";
  make_take(clip, 320, 180, 30, "white");
  ExportSpec spec;
  spec.frame_width = 640;
  spec.frame_height = 360;
  ExportCameraClip cam{clip, {recording::CameraPlacement{}}, 0, 320, 180};
  cam.placements[0].config.shape = "rectangle";
  spec.camera_placements.push_back(cam);
  auto r = export_recording(take, out, spec);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(ffprobe(out, "-select_streams v:0 -show_entries stream=width,height"), "640,360");
  const PadRect at =
      camera_pad_rect(cam, cam.placements[0].config, 640, 360, std::nullopt, 1.0, 0, 0);
  const fs::path raw = dir.path() / "frame.gray";
  run("ffmpeg -v error -y -ss 0.5 -i '" + out.string() +
      "' -frames:v 1 -f rawvideo -pix_fmt gray '" + raw.string() + "'");
  const std::string px = slurp(raw);
  ASSERT_EQ(px.size(), 640u * 360u);
  const auto luma = [&](int x, int y) { return static_cast<unsigned char>(px[y * 640 + x]); };
  EXPECT_GT(luma(at.x + at.width / 2, at.y + at.height / 2), 200);
  EXPECT_LT(luma(20, 20), 40);
  EXPECT_LT(luma(at.x - 10, at.y + at.height / 2), 40);
}

// A clip laid onto the take's own frames shows in its shape and at its opacity from its start,
// and no longer once it has ended.
TEST_F(ExportMedia, AWebcamClipIsLaidInItsShapeAtItsOpacityFromItsStartToItsEnd) {
  make_take(take, 640, 360, 90, "black");
  const fs::path clip = dir.path() / "take.cam0.mp4";
  make_take(clip, 320, 180, 30, "white");
  ExportSpec spec;
  spec.frame_width = 640;
  spec.frame_height = 360;
  ExportCameraClip cam{clip, {recording::CameraPlacement{}}, 1.0, 320, 180};
  cam.placements[0].config.shape = "circle";
  cam.placements[0].config.opacity = 0.5f;
  spec.camera_placements.push_back(cam);
  ASSERT_TRUE(lays_cameras_on_frames(spec));
  auto r = export_recording(take, out, spec);
  ASSERT_TRUE(r.ok()) << r.error().text();
  const PadRect at =
      camera_pad_rect(cam, cam.placements[0].config, 640, 360, std::nullopt, 1.0, 0, 0);
  const auto frame_at = [&](double t) {
    const fs::path raw = dir.path() / "frame.gray";
    run("ffmpeg -v error -y -ss " + std::to_string(t) + " -i '" + out.string() +
        "' -frames:v 1 -f rawvideo -pix_fmt gray '" + raw.string() + "'");
    return slurp(raw);
  };
  const int cx = at.x + at.width / 2, cy = at.y + at.height / 2;
  struct Case {
    double t;
    int centre_min, centre_max;
  };
  for (const Case c : {Case{0.5, 0, 40}, Case{1.5, 100, 160}, Case{2.7, 0, 40}}) {
    const std::string px = frame_at(c.t);
    ASSERT_EQ(px.size(), 640u * 360u) << c.t;
    const auto luma = [&](int x, int y) { return static_cast<unsigned char>(px[y * 640 + x]); };
    EXPECT_GE(luma(cx, cy), c.centre_min) << c.t;
    EXPECT_LE(luma(cx, cy), c.centre_max) << c.t;
    // The circle leaves the corners of the clip's box bare.
    EXPECT_LT(luma(cx - at.height / 2 + 4, cy - at.height / 2 + 4), 40) << c.t;
    EXPECT_LT(luma(20, 20), 40) << c.t;
  }
}

// The buffers one channel feeder pushes, through "appsrc ! appsink".
struct Fed {
  std::vector<std::size_t> sizes;
  std::vector<float> first_samples;  // the first left sample of each buffer
};
Fed feed(const ExportAudioChannel& channel) {
  Fed out;
  EXPECT_TRUE(platform::ensure_gstreamer().ok());
  GstElement* p = gst_parse_launch(
      "appsrc name=ch0 format=time block=true max-bytes=2000000 ! appsink name=sink sync=false",
      nullptr);
  EXPECT_TRUE(prepare_channel_sources(p, 1).ok());
  gst_element_set_state(p, GST_STATE_PLAYING);
  GstElement* src = gst_bin_get_by_name(GST_BIN(p), "ch0");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "sink");
  std::thread feeder([&] { run_export_channel_feeder(channel, src); });
  for (;;) {
    GstSample* sample = nullptr;
    g_signal_emit_by_name(sink, "pull-sample", &sample);
    if (!sample) break;
    GstBuffer* b = gst_sample_get_buffer(sample);
    out.sizes.push_back(gst_buffer_get_size(b));
    float f = 0;
    gst_buffer_extract(b, 0, &f, 4);
    out.first_samples.push_back(f);
    gst_sample_unref(sample);
  }
  feeder.join();
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(sink);
  gst_object_unref(p);
  return out;
}

// A channel file whose frame i holds i / 48000 (its own time in seconds) on both sides.
void make_clock_wav(const fs::path& out, double secs) {
  auto w = captures::ChannelWavWriter::create(out);
  ASSERT_TRUE(w.ok());
  std::vector<float> samples(static_cast<std::size_t>(secs * 48000) * 2);
  for (std::size_t i = 0; i < samples.size() / 2; ++i)
    samples[2 * i] = samples[2 * i + 1] = static_cast<float>(i) / 48000.0f;
  ASSERT_TRUE(w.value().append(samples.data(), samples.size() * sizeof(float)).ok());
  ASSERT_TRUE(w.value().finish().ok());
}

TEST_F(ExportMedia, ChannelFeedersPlaceCutAndScaleTheirSound) {
  const fs::path wav = dir.path() / "clock.wav";
  make_clock_wav(wav, 3.0);
  using Sizes = std::vector<std::size_t>;
  {  // 1.5 s of silence first, in two buffers, then the samples from the top
    const Fed f = feed({std::nullopt, wav, 1.5, 1.0});
    ASSERT_GE(f.sizes.size(), 3u);
    EXPECT_EQ(f.sizes[0], 384000u);
    EXPECT_EQ(f.sizes[1], 192000u);
    EXPECT_EQ(f.first_samples[2], 0.0f);
  }
  {  // the first two seconds skipped
    const Fed f = feed({std::nullopt, wav, -2.0, 1.0});
    EXPECT_EQ(f.sizes, Sizes{384000});
    EXPECT_NEAR(f.first_samples[0], 2.0f, 1e-4);
  }
  {  // a trim of 1 to 2 s: offset -1, limit 1
    const Fed f = feed({1.0, wav, -1.0, 1.0});
    EXPECT_EQ(f.sizes, Sizes{384000});
    EXPECT_NEAR(f.first_samples[0], 1.0f, 1e-4);
  }
  {  // offset 0.5 under a limit of 1: half silence, half sound
    const Fed f = feed({1.0, wav, 0.5, 1.0});
    EXPECT_EQ(f.sizes, (Sizes{192000, 192000}));
  }
  {  // gain 0.5 halves; gain 8 acts as 4 and clips at 1
    EXPECT_NEAR(feed({std::nullopt, wav, -1.0, 0.5}).first_samples[0], 0.5f, 1e-4);
    EXPECT_EQ(feed({std::nullopt, wav, -1.0, 8.0}).first_samples[0], 1.0f);
    EXPECT_EQ(feed({std::nullopt, wav, -1.0, -1.0}).first_samples[0], 0.0f);
  }
  {  // a missing file still gives the mixer 50 ms of silence
    const Fed f = feed({std::nullopt, dir.path() / "none.wav", 0, 1.0});
    EXPECT_EQ(f.sizes, Sizes{19200});
  }
}

TEST_F(ExportMedia, CancelledExportLeavesTheOldOutput) {
  make_take(take, 320, 240, 30);
  { std::ofstream(out) << "old"; }
  ExportSpec spec;
  spec.frame_width = 320;
  spec.frame_height = 240;
  spec.crop = captures::NormRect{0, 0, 0.5, 0.5};
  spec.cancel = std::make_shared<std::atomic<bool>>(true);
  auto r = export_recording(take, out, spec);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), ExportOutcome::abandoned);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(slurp(out), "old");
}

TEST_F(ExportMedia, BadPipelinePartsFailWithTheirTexts) {
  make_take(take, 320, 240, 30);
  EXPECT_EQ(probe_recording_fps(take), 30u);
  EXPECT_EQ(probe_recording_fps(dir.path() / "none.mp4"), 30u);
  EXPECT_NEAR(probe_first_frame_time(take), 0.0, 0.001);
  EXPECT_FALSE(probe_source_audio(take));
  ExportSpec spec;
  spec.audio_channels.push_back({std::nullopt, dir.path() / "missing.wav", 0, 1.0});
  auto r = export_recording(dir.path() / "none.mp4", out, spec);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().rfind("starting export pipeline: ", 0), 0u) << r.error().text();
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(part));
}

// The luma of one frame of `file` at `at` seconds, w × h.
std::string gray_frame(const fs::path& file, double at, const fs::path& raw) {
  run("ffmpeg -v error -y -ss " + std::to_string(at) + " -i '" + file.string() +
      "' -frames:v 1 -f rawvideo -pix_fmt gray '" + raw.string() + "'");
  return slurp(raw);
}

TEST_F(ExportMedia, OverlayIsPaintedOverEveryFrame) {
  make_take(take, 320, 240, 60, "black");
  // A white square (40..79, 20..59) from frame 0 on; nothing changes after it.
  const fs::path overlay = dir.path() / "take.overlay.bin";
  fixtures::OverlayFixture f(320, 240, 30);
  f.band(40, 20, 40, 40, 255);
  for (int i = 1; i < 61; ++i) f.band(0, 0, 0, 0, 0);
  f.write(overlay);
  ExportSpec spec;
  spec.frame_width = 320;
  spec.frame_height = 240;
  spec.overlay_path = overlay;
  auto r = export_recording(take, out, spec);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(ffprobe(out, "-select_streams v:0 -show_entries stream=codec_name,width,height"),
            "h264,320,240");
  for (double at : {0.0, 1.5}) {
    const std::string px = gray_frame(out, at, dir.path() / "frame.gray");
    ASSERT_EQ(px.size(), 320u * 240u);
    const auto luma = [&](int x, int y) { return static_cast<unsigned char>(px[y * 320 + x]); };
    EXPECT_GT(luma(60, 40), 200) << at;
    EXPECT_LT(luma(20, 40), 40) << at;
    EXPECT_LT(luma(60, 100), 40) << at;
  }
}

TEST_F(ExportMedia, AFramedClipIsPutInItsFramingFrameByFrame) {
  make_take(take, 320, 240, 30, "black");
  // A white mat with a margin of 0.25 of the shorter side: 60 pixels on every side.
  auto job = std::make_shared<framing::ClipFramingJob>();
  job->spec = json::parse(R"({"root": {"kind": "mat", "margin": 0.25, "fill": {"kind": "solid", )"
                          R"("color": "#ffffff"}, "children": [{"kind": "image"}]}})")
                  .value();
  job->picture_width = 320;
  job->picture_height = 240;
  job->frame_width = 440;
  job->frame_height = 360;
  ExportSpec spec;
  spec.frame_width = 320;
  spec.frame_height = 240;
  spec.layout = ExportLayout{60, 60, 440, 360};
  spec.framing_job = job;
  spec.framing_painter = true;
  auto r = export_recording(take, out, spec);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(ffprobe(out, "-select_streams v:0 -show_entries stream=codec_name,width,height"),
            "h264,440,360");
  for (double at : {0.0, 0.8}) {
    const std::string px = gray_frame(out, at, dir.path() / "frame.gray");
    ASSERT_EQ(px.size(), 440u * 360u);
    const auto luma = [&](int x, int y) { return static_cast<unsigned char>(px[y * 440 + x]); };
    EXPECT_GT(luma(20, 20), 200) << at;    // the ground
    EXPECT_GT(luma(400, 330), 200) << at;  // the ground
    EXPECT_LT(luma(220, 180), 40) << at;   // the picture
  }
}

TEST_F(ExportMedia, AFramedClipKeepsItsOverlayOnThePicture) {
  make_take(take, 320, 240, 30, "black");
  // A white square (40..79, 20..59) of the picture, inside a black mat 60 pixels wide.
  const fs::path overlay = dir.path() / "take.overlay.bin";
  fixtures::OverlayFixture f(320, 240, 30);
  f.band(40, 20, 40, 40, 255);
  for (int i = 1; i < 31; ++i) f.band(0, 0, 0, 0, 0);
  f.write(overlay);
  auto job = std::make_shared<framing::ClipFramingJob>();
  job->spec = json::parse(
                  R"({"root": {"kind": "mat", "margin": 0.25, "fill": {"kind": "solid", )"
                  R"("color": "#000000"}, "children": [{"kind": "image"}]}})")
                  .value();
  job->picture_width = 320;
  job->picture_height = 240;
  job->frame_width = 440;
  job->frame_height = 360;
  ExportSpec spec;
  spec.frame_width = 320;
  spec.frame_height = 240;
  spec.layout = ExportLayout{60, 60, 440, 360};
  spec.framing_job = job;
  spec.framing_painter = true;
  spec.overlay_path = overlay;
  auto r = export_recording(take, out, spec);
  ASSERT_TRUE(r.ok()) << r.error().text();
  const std::string px = gray_frame(out, 0.5, dir.path() / "frame.gray");
  ASSERT_EQ(px.size(), 440u * 360u);
  const auto luma = [&](int x, int y) { return static_cast<unsigned char>(px[y * 440 + x]); };
  EXPECT_GT(luma(60 + 60, 60 + 40), 200);  // the square, moved with the picture
  EXPECT_LT(luma(60, 40), 40);             // where the square would lie unframed
}

// The export of a drawing over the colour bars: the mark is at its place in its colour and
// the bars around it are as the take shows them, within what the two encodes change.
TEST_F(ExportMedia, ADrawnMarkKeepsItsPlaceAndColourAndLeavesTheRestAlone) {
  make_take(take, 320, 240, 60, "smpte");
  const fs::path overlay = dir.path() / "take.overlay.bin";
  fixtures::OverlayFixture f(320, 240, 30);
  f.coloured_band(101, 61, 60, 40, {30, 160, 220, 255});  // an opaque mark, 101..160 × 61..100
  for (int i = 1; i < 61; ++i) f.band(0, 0, 0, 0, 0);
  f.write(overlay);
  ExportSpec spec;
  spec.frame_width = 320;
  spec.frame_height = 240;
  spec.overlay_path = overlay;
  auto r = export_recording(take, out, spec);
  ASSERT_TRUE(r.ok()) << r.error().text();
  const auto rgb = [&](const fs::path& file) {
    const fs::path raw = dir.path() / "frame.rgb";
    run("ffmpeg -v error -y -ss 1.0 -i '" + file.string() +
        "' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + raw.string() + "'");
    return slurp(raw);
  };
  const std::string painted = rgb(out), bars = rgb(take);
  ASSERT_EQ(painted.size(), 320u * 240u * 3);
  ASSERT_EQ(bars.size(), painted.size());
  const auto at = [](const std::string& px, int x, int y, int ch) {
    return static_cast<int>(static_cast<unsigned char>(px[(y * 320 + x) * 3 + ch]));
  };
  for (const auto& [x, y] : {std::pair{104, 64}, {130, 80}, {157, 97}}) {
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(at(painted, x, y, ch), (std::array{30, 160, 220})[ch], 12)
          << x << "," << y << " channel " << ch;
  }
  // Beside the mark and far from it the bars are the take's.
  double off = 0;
  int count = 0;
  for (int y = 0; y < 240; y += 3) {
    for (int x = 0; x < 320; x += 3) {
      if (x >= 97 && x < 165 && y >= 57 && y < 105) continue;
      for (int ch = 0; ch < 3; ++ch) {
        off += std::abs(at(painted, x, y, ch) - at(bars, x, y, ch));
        ++count;
      }
    }
  }
  EXPECT_LT(off / count, 3.0);
  for (const auto& [x, y] : {std::pair{97, 80}, {164, 80}, {130, 57}, {130, 104}, {300, 220}}) {
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(at(painted, x, y, ch), at(bars, x, y, ch), 16) << x << "," << y << " " << ch;
  }
}

TEST_F(ExportMedia, ATrimmedExportShowsTheOverlayFromItsStart) {
  make_take(take, 320, 240, 90, "black");
  // The overlay is painted from the trim's start: its square appears half a second in.
  const fs::path overlay = dir.path() / "take.overlay.bin";
  fixtures::OverlayFixture f(320, 240, 30);
  f.band(0, 0, 0, 0, 0);
  for (int i = 1; i < 15; ++i) f.band(0, 0, 0, 0, 0);
  f.band(40, 20, 40, 40, 255);
  for (int i = 16; i < 46; ++i) f.band(0, 0, 0, 0, 0);
  f.write(overlay);
  ExportSpec spec;
  spec.frame_width = 320;
  spec.frame_height = 240;
  spec.overlay_path = overlay;
  spec.trim = std::make_pair(1.0, 2.5);
  auto r = export_recording(take, out, spec);
  ASSERT_TRUE(r.ok()) << r.error().text();
  const auto square = [&](double at) {
    const std::string px = gray_frame(out, at, dir.path() / "frame.gray");
    EXPECT_EQ(px.size(), 320u * 240u);
    return px.size() == 320u * 240u && static_cast<unsigned char>(px[40 * 320 + 60]) > 200;
  };
  EXPECT_FALSE(square(0.2));
  EXPECT_TRUE(square(1.0));
}

TEST_F(ExportMedia, ZoomEnlargesTheAreaAtItsTime) {
  // Colour bars: white, yellow, cyan, green, magenta, red, blue from the left.
  make_take(take, 640, 360, 75, "smpte75");
  ExportSpec spec;
  spec.frame_width = 640;
  spec.frame_height = 360;
  spec.zoom_events = {{1.0, 0, 0, 0.5, 0.5}};  // the top-left quarter from 1 s on
  auto r = export_recording(take, out, spec);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(ffprobe(out, "-select_streams v:0 -show_entries stream=width,height"), "640,360");
  const auto luma_at = [&](double at, int x, int y) {
    const std::string px = gray_frame(out, at, dir.path() / "frame.gray");
    EXPECT_EQ(px.size(), 640u * 360u);
    return px.size() == 640u * 360u ? static_cast<unsigned char>(px[y * 640 + x]) : 0;
  };
  // Before the zoom the right edge shows the blue bar; zoomed in, the green one.
  EXPECT_LT(luma_at(0.5, 600, 40), 60);
  EXPECT_GT(luma_at(2.0, 600, 40), 90);
  // The left edge stays in the white bar.
  EXPECT_GT(luma_at(2.0, 20, 40), 150);
}

// The presentation times and mean lumas of every frame of `file`.
std::vector<std::pair<double, double>> frame_lumas(const fs::path& file, int w, int h,
                                                   const fs::path& raw) {
  const std::vector<double> times = frame_times(file);
  run("ffmpeg -v error -y -i '" + file.string() +
      "' -fps_mode passthrough -f rawvideo -pix_fmt gray '" + raw.string() + "'");
  const std::string px = slurp(raw);
  const std::size_t size = static_cast<std::size_t>(w) * h;
  std::vector<std::pair<double, double>> out;
  for (std::size_t i = 0; i < times.size() && (i + 1) * size <= px.size(); ++i) {
    double sum = 0;
    for (std::size_t k = 0; k < size; ++k) sum += static_cast<unsigned char>(px[i * size + k]);
    out.emplace_back(times[i], sum / size);
  }
  return out;
}

// Where the sound of `file` first gets loud, in seconds of its timeline.
double beep_onset(const fs::path& file, const fs::path& raw) {
  const auto loud = loud_stretches(file, raw);
  return loud.empty() ? -1 : loud.front().first;
}

TEST_F(ExportMedia, PictureAndSoundStayTogether) {
  // The take turns white at second 2.0; the sound file starts at -0.5 and beeps at 2.0.
  run("ffmpeg -v error -y -f lavfi -i color=c=black:s=320x240:r=30:d=2 -f lavfi -i "
      "color=c=white:s=320x240:r=30:d=3 -filter_complex '[0][1]concat=n=2:v=1:a=0' -c:v libx264 "
      "-preset ultrafast -g 30 -pix_fmt yuv420p '" +
      take.string() + "'");
  ASSERT_TRUE(fs::exists(take));
  const fs::path wav = dir.path() / "take.mic.wav";
  {
    auto w = captures::ChannelWavWriter::create(wav);
    ASSERT_TRUE(w.ok());
    std::vector<float> samples(static_cast<std::size_t>(5.5 * 48000) * 2, 0.0f);
    for (std::size_t i = static_cast<std::size_t>(2.5 * 48000); i < 3 * 48000; ++i)
      samples[2 * i] = samples[2 * i + 1] = 0.5f * std::sin(2 * M_PI * 1000.0 * i / 48000.0);
    ASSERT_TRUE(w.value().append(samples.data(), samples.size() * sizeof(float)).ok());
    ASSERT_TRUE(w.value().finish().ok());
  }
  struct Case {
    std::optional<std::pair<double, double>> trim;
    double at;  // where both should be in the output
  };
  for (const Case& c : {Case{std::nullopt, 2.0}, Case{std::make_pair(1.0, 4.5), 1.0}}) {
    ExportSpec spec;
    spec.frame_width = 320;
    spec.frame_height = 240;
    spec.trim = c.trim;
    spec.audio_channels.push_back({std::nullopt, wav, -0.5, 1.0});
    auto r = export_recording(take, out, spec);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(
        ffprobe(out, "-select_streams a:0 -show_entries stream=codec_name,sample_rate,channels"),
        "aac,48000,2");
    double white = -1;
    for (const auto& [t, luma] : frame_lumas(out, 320, 240, dir.path() / "frames.gray")) {
      if (luma > 128) {
        white = t;
        break;
      }
    }
    const double beep = beep_onset(out, dir.path() / "sound.f32");
    EXPECT_NEAR(white, c.at, 0.04) << "trimmed: " << c.trim.has_value();
    EXPECT_NEAR(beep, c.at, 0.04) << "trimmed: " << c.trim.has_value();
    EXPECT_NEAR(white, beep, 0.04) << "trimmed: " << c.trim.has_value();
  }
}

}  // namespace
}  // namespace orvane::video_export

namespace orvane::video_export {
namespace {

// The frames' times of a file in slots of 1/60 s, as ffprobe decodes them.
std::vector<long> frame_slots(const fs::path& file) {
  std::vector<long> out;
  const std::string times =
      run("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 '" +
          file.string() + "'");
  std::size_t at = 0;
  while (at < times.size()) {
    const std::size_t end = std::min(times.find('\n', at), times.size());
    // ffprobe may end a frame's line with a comma and follow it with an empty one.
    const std::string line = times.substr(at, end - at);
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
      out.push_back(std::lround(std::atof(line.c_str()) * 60));
    at = end + 1;
  }
  return out;
}

// Whatever the export does to the picture (crop it, paint it, composite a webcam over it, trim
// it), the file holds the take's own frames at their own times, at the take's rate: none is
// made up for a gap, none is lost or moved.
TEST_F(ExportMedia, EveryShapeKeepsTheTakesFramesAtTheirTimesAndRate) {
  make_take_with_gaps(take, 240);
  const std::vector<long> source = frame_slots(take);
  ASSERT_EQ(source.size(), 240u - 34u);
  EXPECT_EQ(probe_recording_fps(take), 60u);
  const fs::path overlay = dir.path() / "take.overlay.bin";
  fixtures::OverlayFixture f(320, 240, 60);
  f.band(40, 20, 40, 40, 255);
  f.write(overlay);
  const fs::path clip = dir.path() / "take.cam0.mp4";
  make_take(clip, 160, 90, 90, "white");

  struct Case {
    const char* what;
    ExportSpec spec;
  };
  std::vector<Case> cases(5);
  for (auto& c : cases) c.spec.frame_width = 320, c.spec.frame_height = 240;
  cases[0].what = "cropped";
  cases[0].spec.crop = captures::NormRect{0.25, 0.25, 0.5, 0.5};
  cases[1].what = "painted";
  cases[1].spec.overlay_path = overlay;
  cases[2].what = "with a webcam";
  cases[2].spec.camera_placements.push_back({clip, {recording::CameraPlacement{}}, 0.5, 160, 90});
  cases[3].what = "trimmed";
  cases[3].spec.trim = std::make_pair(1.0, 3.0);
  cases[4].what = "trimmed with a webcam";
  cases[4].spec.trim = std::make_pair(1.0, 3.0);
  cases[4].spec.camera_placements = cases[2].spec.camera_placements;
  for (const auto& c : cases) {
    auto r = export_recording(take, out, c.spec);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().text();
    std::vector<long> want = source;
    if (c.spec.trim) {
      want.clear();
      for (long s : source)
        if (s >= 60 && s < 180) want.push_back(s - 60);
    }
    EXPECT_EQ(frame_slots(out), want) << c.what;
    EXPECT_EQ(ffprobe(out, "-select_streams v:0 -show_entries stream=r_frame_rate"), "60/1")
        << c.what;
    if (c.spec.camera_placements.empty()) continue;
    // The webcam shows in its corner (trimmed, from where the trim begins).
    const auto& cam = c.spec.camera_placements.front();
    const PadRect at =
        camera_pad_rect(cam, cam.placements[0].config, 320, 240, std::nullopt, 1.0, 0, 0);
    const std::string px = gray_frame(out, 1.0, dir.path() / "frame.gray");
    ASSERT_EQ(px.size(), 320u * 240u) << c.what;
    EXPECT_GT(static_cast<unsigned char>(px[(at.y + at.height / 2) * 320 + at.x + at.width / 2]),
              200)
        << c.what;
  }
}

}  // namespace
}  // namespace orvane::video_export
