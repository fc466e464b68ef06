// The shading probe in a real pipeline: test frames through a one-frame leaky "shadeq"
// queue, shaded by the fixture plugin's tint surface on the GPU; without a GPU
// (ORVANE_GPU=off) frames pass untouched with one warning.
#include "native_surfaces/live_surface.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "native_surfaces/plugin_surfaces.hpp"
#include "orvane/base/log.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

namespace orvane::native_surfaces {
namespace {
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::mutex g_live_lines_mu;
std::vector<std::string> g_live_lines;

void keep_live_line(const log::Record& r) {
  if (r.target != "orvane::live_surface") return;
  std::lock_guard lock(g_live_lines_mu);
  g_live_lines.emplace_back(r.message);
}

std::vector<std::string> live_lines() {
  std::lock_guard lock(g_live_lines_mu);
  return g_live_lines;
}

bool gpu_switched_off() {
  const char* v = std::getenv("ORVANE_GPU");
  return v != nullptr && std::strcmp(v, "off") == 0;
}

struct StillShader : ShaderSurface {
  Reply request_answer(const FrameFacts&) override { return json::Value{{"shader", "x"}}; }
  bool has_pending_change() override { return false; }
  void set_values(const json::Value&) override {}
  Result<std::vector<std::string>> render_frame(GpuContext&, const json::Value&, const FrameFacts&,
                                                std::uint8_t* px, std::size_t n, std::uint32_t,
                                                std::uint32_t, std::int32_t, bool) override {
    std::fill(px, px + n, 0);  // would blank the frame if it ever ran
    return std::vector<std::string>{};
  }
};

struct OnePlugin : PluginSurfaces {
  Result<std::filesystem::path> plugin_dir(const std::filesystem::path& p,
                                           std::string_view id) override {
    return p / id;
  }
  std::optional<Declaration> surface_of(const std::filesystem::path&, std::string_view) override {
    return Declaration{0, true};
  }
  Result<std::shared_ptr<ShaderSurface>> spawn(const std::filesystem::path&, std::string_view,
                                               const json::Value&) override {
    return std::shared_ptr<ShaderSurface>(std::make_shared<StillShader>());
  }
};

// Runs `launch` (with a queue named "shadeq" and an appsink named "out") with the webcam's
// surface probe on that queue; answers each frame as it entered the queue and as it left.
std::vector<std::pair<Bytes, Bytes>> run_frames(const std::string& launch) {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
  EXPECT_NE(pipeline, nullptr) << (error != nullptr ? error->message : "");
  if (pipeline == nullptr) return {};
  struct Entered {
    std::mutex mu;
    std::map<GstClockTime, Bytes> frames;
  } entered;
  GstElement* queue = gst_bin_get_by_name(GST_BIN(pipeline), "shadeq");
  GstPad* sink_pad = gst_element_get_static_pad(queue, "sink");
  gst_pad_add_probe(
      sink_pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer d) -> GstPadProbeReturn {
        auto* e = static_cast<Entered*>(d);
        GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
        GstMapInfo map;
        if (gst_buffer_map(b, &map, GST_MAP_READ)) {
          std::lock_guard lock(e->mu);
          e->frames[GST_BUFFER_PTS(b)] = Bytes(map.data, map.data + map.size);
          gst_buffer_unmap(b, &map);
        }
        return GST_PAD_PROBE_OK;
      },
      &entered, nullptr);
  gst_object_unref(sink_pad);
  gst_object_unref(queue);
  EXPECT_TRUE(attach_live_surface_probe(GST_BIN(pipeline), "shadeq", webcam_live_surface(), true));
  EXPECT_FALSE(
      attach_live_surface_probe(GST_BIN(pipeline), "vcamshadeq", webcam_live_surface(), true));

  std::vector<std::pair<Bytes, Bytes>> out_frames;
  GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  EXPECT_EQ(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_ASYNC);
  while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(out))) {
    GstBuffer* b = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (gst_buffer_map(b, &map, GST_MAP_READ)) {
      std::lock_guard lock(entered.mu);
      auto it = entered.frames.find(GST_BUFFER_PTS(b));
      if (it != entered.frames.end())
        out_frames.emplace_back(it->second, Bytes(map.data, map.data + map.size));
      gst_buffer_unmap(b, &map);
    }
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(out);
  gst_object_unref(pipeline);
  return out_frames;
}

TEST(LiveSurfaceProbe, WithoutAGpuFramesPassUnchangedWithOneStopWarningAndOneOverrunLine) {
  // The no-GPU path: the process's context is made on first use, so this comes first.
  setenv("ORVANE_GPU", "off", 1);
  log::install_sink(&keep_live_line);
  gst_init(nullptr, nullptr);
  set_plugin_surfaces(std::make_shared<OnePlugin>());
  const json::Value spec{{"id", "glow/ring"}};
  apply_live_surface(webcam_live_surface(), std::filesystem::path("/plugins"), &spec, true);
  ASSERT_TRUE(webcam_live_surface().current());
  auto frames = run_frames(
      "videotestsrc num-buffers=60 pattern=smpte ! video/x-raw,format=BGRA,width=64,height=48 ! "
      "queue name=shadeq max-size-buffers=1 max-size-bytes=0 max-size-time=0 leaky=downstream ! "
      "identity sleep-time=5000 ! appsink name=out sync=false emit-signals=false");
  apply_live_surface(webcam_live_surface(), std::nullopt, nullptr, true);
  set_plugin_surfaces(nullptr);

  EXPECT_GT(frames.size(), 0u);
  EXPECT_LT(frames.size(), 60u);  // the leaky queue dropped frames
  for (const auto& [in, out] : frames) EXPECT_EQ(in, out);
  int stops = 0, overruns = 0;
  for (const auto& line : live_lines()) {
    if (line ==
        "live surface: glow/ring stopped, so the feed goes on as it arrives: this computer "
        "has no GPU device") {
      ++stops;
    }
    if (line.find("the shader is slower than the frames arrive") != std::string::npos) ++overruns;
  }
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(overruns, 1);
}

TEST(LiveSurfaceProbe, TheFixtureSurfaceShadesFramesAsItsShaderSays) {
  log::install_sink(&keep_live_line);
  gst_init(nullptr, nullptr);
  testkit::TempDir home;
  const fs::path plugins = home.path() / "plugins";
  fs::create_directories(plugins);
  fs::copy(fs::path(ORVANE_PLUGIN_FIXTURES) / "shade-surface", plugins / "shade-surface",
           fs::copy_options::recursive);
  set_plugin_surfaces(runtime_plugin_surfaces());
  const json::Value spec{{"id", "shade-surface/tint"}, {"values", {{"strength", 0.5}}}};
  apply_live_surface(webcam_live_surface(), plugins, &spec, true);
  const bool on = webcam_live_surface().current() != nullptr;
  auto frames = run_frames(
      "videotestsrc num-buffers=20 pattern=smpte ! video/x-raw,format=BGRA,width=64,height=48 ! "
      "queue name=shadeq max-size-buffers=1 max-size-bytes=0 max-size-time=0 leaky=downstream ! "
      "appsink name=out sync=false emit-signals=false");
  apply_live_surface(webcam_live_surface(), std::nullopt, nullptr, true);
  set_plugin_surfaces(nullptr);
  ASSERT_GT(frames.size(), 0u);

  const auto lines = live_lines();
  if (gpu_switched_off()) {
    EXPECT_FALSE(on);
    for (const auto& [in, out] : frames) EXPECT_EQ(in, out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "live surface: shade-surface/tint did not open: this computer has no "
                         "GPU device, and a surface is always a shader"),
              1);
    return;
  }
  ASSERT_TRUE(on);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "live surface: shade-surface/tint is on"), 1);
  // Outside the badge (the top-left quarter across, half down), in BGRA: red and blue
  // exchanged, green lifted by 0.2, and red halved into blue.
  auto unorm = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  int worst = 0;
  for (const auto& [in, out] : frames) {
    ASSERT_EQ(in.size(), out.size());
    EXPECT_NE(in, out);
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) {
        if (x < 16 && y < 24) continue;
        const std::uint8_t* i = &in[(y * 64 + x) * 4];
        const std::uint8_t* o = &out[(y * 64 + x) * 4];
        const int want[4] = {unorm(i[2] / 255.0 * 0.5), unorm(i[1] / 255.0 + 0.2), i[0], 255};
        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(o[c]) - want[c]));
      }
    }
  }
  EXPECT_LE(worst, 1);
}

}  // namespace
}  // namespace orvane::native_surfaces
