// Application sinks of GStreamer pipelines.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>
#include <mutex>

#include "platform/media_runtime/media_runtime.hpp"
#include "platform/media_sink/media_sink.hpp"

namespace orvane::platform {

namespace {

struct Shared {
  SampleHandler on_sample;
  std::atomic<bool> ended{false};
};

GstFlowReturn on_new_sample(GstAppSink* sink, gpointer data) {
  auto* shared = static_cast<Shared*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_EOS;
  SinkSample out;
  if (GstCaps* caps = gst_sample_get_caps(sample)) {
    if (const GstStructure* s = gst_caps_get_structure(caps, 0)) {
      gint v = 0;
      if (gst_structure_get_int(s, "width", &v)) out.width = v < 1 ? 0 : v;
      if (gst_structure_get_int(s, "height", &v)) out.height = v < 1 ? 0 : v;
    }
  }
  if (GstBuffer* buffer = gst_sample_get_buffer(sample)) {
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      out.bytes.emplace(map.data, map.data + map.size);
      gst_buffer_unmap(buffer, &map);
    }
  }
  gst_sample_unref(sample);
  if (shared->on_sample) shared->on_sample(std::move(out));
  return GST_FLOW_OK;
}

class GstSinkPipeline final : public SinkPipeline {
 public:
  GstSinkPipeline(GstElement* pipeline, std::unique_ptr<Shared> shared)
      : pipeline_(pipeline), shared_(std::move(shared)) {
    GstBus* bus = gst_element_get_bus(pipeline_);
    watch_ = bus;
  }
  ~GstSinkPipeline() override {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(watch_);
    gst_object_unref(pipeline_);
  }
  bool ended() const override {
    while (GstMessage* m = gst_bus_pop_filtered(
               watch_, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))) {
      gst_message_unref(m);
      shared_->ended.store(true);
    }
    return shared_->ended.load();
  }

 private:
  GstElement* pipeline_;
  GstBus* watch_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace

Result<std::unique_ptr<SinkPipeline>> start_sink_pipeline(const std::string& description,
                                                          const std::string& sink_name,
                                                          SampleHandler on_sample) {
  if (auto ready = ensure_gstreamer(); !ready.ok()) return ready.error();
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (error != nullptr) {
    std::string text = error->message;
    g_error_free(error);
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return fail("the pipeline cannot be made: " + text);
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), sink_name.c_str());
  if (sink == nullptr || !GST_IS_APP_SINK(sink)) {
    if (sink != nullptr) gst_object_unref(sink);
    gst_object_unref(pipeline);
    return fail("the pipeline has no application sink named " + sink_name);
  }
  auto shared = std::make_unique<Shared>();
  shared->on_sample = std::move(on_sample);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = &on_new_sample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, shared.get(), nullptr);
  gst_object_unref(sink);
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return fail("the pipeline cannot start");
  }
  return std::unique_ptr<SinkPipeline>(new GstSinkPipeline(pipeline, std::move(shared)));
}

}  // namespace orvane::platform
