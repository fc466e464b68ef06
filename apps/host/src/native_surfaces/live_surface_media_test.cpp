// The shading probe in a real pipeline: test frames through a one-frame leaky "shadeq"
// queue, slowed down behind it so that it overruns.
#include "native_surfaces/live_surface.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <map>
#include <mutex>
#include <string>

#include "orvane/base/log.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

namespace orvane::native_surfaces {
namespace {

std::mutex g_live_lines_mu;
std::vector<std::string> g_live_lines;

void keep_live_line(const log::Record& r) {
  if (r.target != "orvane::live_surface") return;
  std::lock_guard lock(g_live_lines_mu);
  g_live_lines.emplace_back(r.message);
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

std::uint64_t frame_sum(GstBuffer* buffer) {
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return 0;
  std::uint64_t h = 1469598103934665603ull;
  for (gsize i = 0; i < map.size; ++i) h = (h ^ map.data[i]) * 1099511628211ull;
  gst_buffer_unmap(buffer, &map);
  return h;
}

TEST(LiveSurfaceProbe, FramesPassUnchangedWithOneStopWarningAndOneOverrunLine) {
  // The no-GPU path: the process's context is made on first use, so this comes first.
  setenv("ORVANE_GPU", "off", 1);
  log::install_sink(&keep_live_line);
  gst_init(nullptr, nullptr);
  set_plugin_surfaces(std::make_shared<OnePlugin>());
  const json::Value spec{{"id", "glow/ring"}};
  apply_live_surface(webcam_live_surface(), std::filesystem::path("/plugins"), &spec, true);
  ASSERT_TRUE(webcam_live_surface().current());

  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(
      "videotestsrc num-buffers=60 pattern=smpte ! video/x-raw,format=BGRA,width=64,height=48 ! "
      "queue name=shadeq max-size-buffers=1 max-size-bytes=0 max-size-time=0 leaky=downstream ! "
      "identity sleep-time=5000 ! appsink name=out sync=false emit-signals=false",
      &error);
  ASSERT_NE(pipeline, nullptr) << (error != nullptr ? error->message : "");
  // What enters the queue, by timestamp.
  std::mutex mu;
  std::map<GstClockTime, std::uint64_t> entered;
  GstElement* queue = gst_bin_get_by_name(GST_BIN(pipeline), "shadeq");
  GstPad* sink_pad = gst_element_get_static_pad(queue, "sink");
  struct Entered {
    std::mutex* mu;
    std::map<GstClockTime, std::uint64_t>* sums;
  } record{&mu, &entered};
  gst_pad_add_probe(
      sink_pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer d) -> GstPadProbeReturn {
        auto* e = static_cast<Entered*>(d);
        GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
        std::lock_guard lock(*e->mu);
        (*e->sums)[GST_BUFFER_PTS(b)] = frame_sum(b);
        return GST_PAD_PROBE_OK;
      },
      &record, nullptr);
  gst_object_unref(sink_pad);
  gst_object_unref(queue);
  ASSERT_TRUE(attach_live_surface_probe(GST_BIN(pipeline), "shadeq", webcam_live_surface(), true));
  EXPECT_FALSE(
      attach_live_surface_probe(GST_BIN(pipeline), "vcamshadeq", webcam_live_surface(), true));

  GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  ASSERT_EQ(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_ASYNC);
  int seen = 0, unchanged = 0;
  while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(out))) {
    GstBuffer* b = gst_sample_get_buffer(sample);
    std::lock_guard lock(mu);
    auto it = entered.find(GST_BUFFER_PTS(b));
    ++seen;
    if (it != entered.end() && it->second == frame_sum(b)) ++unchanged;
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(out);
  gst_object_unref(pipeline);
  apply_live_surface(webcam_live_surface(), std::nullopt, nullptr, true);
  set_plugin_surfaces(nullptr);

  EXPECT_GT(seen, 0);
  EXPECT_LT(seen, 60);  // the leaky queue dropped frames
  EXPECT_EQ(unchanged, seen);
  std::lock_guard lock(g_live_lines_mu);
  int stops = 0, overruns = 0;
  for (const auto& line : g_live_lines) {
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

}  // namespace
}  // namespace orvane::native_surfaces
