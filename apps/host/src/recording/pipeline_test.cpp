#include "recording/pipeline.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>

#include "recording/frame_sink.hpp"

namespace orvane::recording {
namespace {

HasFactory only(std::set<std::string> names) {
  return [names](std::string_view n) { return names.count(std::string(n)) > 0; };
}

TEST(RecordingPipeline, DescriptionsPerEncoder) {
  struct Case {
    std::set<std::string> installed;
    RecordingSettings settings;
    std::optional<PinnedSize> pinned;
    std::string text;
  };
  const RecordingSettings defaults{60, 16000, 60, 1000};
  const std::vector<Case> cases = {
      {{"x264enc", "openh264enc"},
       defaults,
       std::nullopt,
       "videoconvert ! x264enc name=enc speed-preset=medium key-int-max=60 bitrate=16000 "
       "bframes=0 rc-lookahead=0 mb-tree=false threads=8 ! "
       "h264parse ! mp4mux name=mux fragment-duration=1000 ! filesink name=sink"},
      {{"mfh264enc", "x264enc"},
       {30, 8000, 15, 500},
       PinnedSize{1920, 1080},
       "videoconvert ! videoscale ! video/x-raw,format=NV12,width=1920,height=1080,"
       "pixel-aspect-ratio=1/1 ! mfh264enc name=enc bitrate=8000 gop-size=15 ! h264parse ! "
       "mp4mux name=mux fragment-duration=500 ! filesink name=sink"},
      {{"openh264enc"},
       defaults,
       PinnedSize{1280, 720},
       "videoconvert ! videoscale ! video/x-raw,format=I420,width=1280,height=720,"
       "pixel-aspect-ratio=1/1 ! openh264enc name=enc bitrate=16000000 gop-size=60 ! h264parse "
       "! mp4mux name=mux fragment-duration=1000 ! filesink name=sink"},
      {{"openh264enc"},
       {60, 5000000, 60, 1000},
       std::nullopt,
       "videoconvert ! openh264enc name=enc bitrate=4294967295 gop-size=60 ! h264parse ! "
       "mp4mux name=mux fragment-duration=1000 ! filesink name=sink"},
      {{},
       defaults,
       PinnedSize{640, 480},
       "videoconvert ! videoscale ! video/x-raw,format=NV12,width=640,height=480,"
       "pixel-aspect-ratio=1/1 ! mfh264enc name=enc bitrate=16000 gop-size=60 ! h264parse ! "
       "mp4mux name=mux fragment-duration=1000 ! filesink name=sink"},
      {{"x264enc"},
       defaults,
       PinnedSize{641, 445},
       "videoconvert ! videoscale ! video/x-raw,width=641,height=445,pixel-aspect-ratio=1/1 ! "
       "videobox right=-1 bottom=-1 ! videoconvert ! video/x-raw,format=NV12,width=642,"
       "height=446,pixel-aspect-ratio=1/1 ! x264enc name=enc speed-preset=medium key-int-max=60 "
       "bitrate=16000 bframes=0 rc-lookahead=0 mb-tree=false threads=8 ! h264parse ! "
       "mp4mux name=mux fragment-duration=1000 ! "
       "filesink name=sink"},
  };
  // On eight cores a 1080p60 take is encoded at the medium preset.
  for (const auto& c : cases)
    EXPECT_EQ(build_recording_pipeline_description(c.settings, c.pinned, only(c.installed), 8),
              c.text);
  // On two, at the preset that keeps up with it.
  EXPECT_NE(build_recording_pipeline_description(defaults, PinnedSize{1920, 1080},
                                                 only({"x264enc"}), 2)
                .find("x264enc name=enc speed-preset=superfast key-int-max=60 bitrate=16000 "
                      "bframes=0 rc-lookahead=0 mb-tree=false threads=3 "),
            std::string::npos);
}

TEST(RecordingPipeline, LivePresetsKeepUpWithTheTakeOnTheCoresAtHand) {
  struct Case {
    std::uint64_t width, height, fps;
    unsigned cores;
    std::string_view preset;
  };
  const std::vector<Case> cases = {
      {1920, 1080, 60, 8, "medium"},     {1920, 1080, 60, 15, "medium"},
      {1920, 1080, 60, 4, "veryfast"},   {1920, 1080, 60, 2, "superfast"},
      {1920, 1080, 60, 1, "superfast"},  {1920, 1080, 30, 4, "medium"},
      {1920, 1080, 30, 2, "veryfast"},   {1280, 720, 60, 2, "veryfast"},
      {642, 446, 60, 2, "medium"},       {3840, 2160, 30, 8, "veryfast"},
      {3840, 2160, 60, 4, "superfast"},  {1920, 1080, 60, 0, "superfast"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(live_x264_preset(c.width * c.height * c.fps, c.cores), c.preset)
        << c.width << "x" << c.height << "@" << c.fps << " on " << c.cores;
}

TEST(RecordingPipeline, EvenFrameSizes) {
  const std::vector<std::pair<PinnedSize, PinnedSize>> cases = {
      {{0, 0}, {16, 16}},       {{1, 1}, {16, 16}},       {{2, 17}, {16, 18}},
      {{642, 445}, {642, 446}}, {{606, 419}, {606, 420}}, {{3840, 2160}, {3840, 2160}},
      {{0xffffffffu, 7}, {0xfffffffeu, 16}},
  };
  for (const auto& [in, want] : cases)
    EXPECT_EQ(encoded_frame_size(in), want) << in.first << "x" << in.second;
}

struct EnvVar {
  const char* name;
  explicit EnvVar(const char* n, const char* value) : name(n) {
    if (value) {
      ::setenv(n, value, 1);
    } else {
      ::unsetenv(n);
    }
  }
  ~EnvVar() { ::unsetenv(name); }
};

TEST(RecordingPipeline, ReadEnvU32) {
  struct Case {
    const char* value;
    std::uint32_t want;
  };
  const std::vector<Case> cases = {
      {nullptr, 60}, {"30", 30},         {" +30 ", 30},
      {"-30", 60},   {"30fps", 60},      {"", 60},
      {"+", 60},     {"4294967296", 60}, {"4294967295", 4294967295u},
      {"\t7\n", 7},  {"0", 0},           {"++3", 60},
  };
  for (const auto& c : cases) {
    EnvVar v("ORVANE_TEST_U32", c.value);
    EXPECT_EQ(read_env_u32("ORVANE_TEST_U32", 60), c.want) << (c.value ? c.value : "(unset)");
  }
}

TEST(RecordingPipeline, SettingsFromEnvironment) {
  struct Case {
    const char *fps, *bitrate, *keyframes, *fragment;
    RecordingSettings want;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, nullptr, nullptr, {60, 16000, 60, 1000}},
      {"0", "0", nullptr, "0", {1, 1, 1, 1}},
      {"500", nullptr, nullptr, nullptr, {240, 16000, 240, 1000}},
      {"24", nullptr, nullptr, nullptr, {24, 16000, 24, 1000}},
      {"24", "99999999", "0", nullptr, {24, 99999999, 1, 1000}},
  };
  for (const auto& c : cases) {
    EnvVar a("ORVANE_RECORD_FPS", c.fps), b("ORVANE_RECORD_BITRATE_KBPS", c.bitrate),
        k("ORVANE_RECORD_KEYFRAME_INTERVAL", c.keyframes),
        f("ORVANE_RECORD_FRAGMENT_MS", c.fragment);
    const auto s = recording_settings_from_env();
    EXPECT_EQ(s.fps, c.want.fps);
    EXPECT_EQ(s.bitrate_kbps, c.want.bitrate_kbps);
    EXPECT_EQ(s.keyframe_interval, c.want.keyframe_interval);
    EXPECT_EQ(s.fragment_ms, c.want.fragment_ms);
  }
}

TEST(RecordingPipeline, Nv12Preference) {
  struct Case {
    const char* value;
    bool want;
  };
  for (const Case& c : std::vector<Case>{{nullptr, true},
                                         {" Off ", false},
                                         {"0", false},
                                         {"NO", false},
                                         {"false", false},
                                         {"yes", true},
                                         {"2", true},
                                         {"", true}}) {
    EnvVar v("ORVANE_CAPTURE_NV12", c.value);
    EXPECT_EQ(capture_prefers_nv12(), c.want) << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace orvane::recording
