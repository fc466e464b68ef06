#include "audio_capture/microphone.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstdlib>

#include "audio_capture/audio_level.hpp"
#include "orvane/base/log.hpp"
#include "platform/media_runtime/media_runtime.hpp"

namespace orvane::audio_capture {

namespace {

constexpr std::string_view kMicLog = "orvane::mic";
constexpr const char* kMicToneVariable = "ORVANE_RECORD_MIC_TESTSRC";

struct Source {
  GstElement* element = nullptr;
  std::optional<std::string> display_name;
};

std::string gerror_text(GError* err) {
  std::string text = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  return text;
}

// The audio source device of this display name (monitors of outputs are not microphones).
GstDevice* find_microphone_device(const std::string& wanted) {
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
  GstDevice* found = nullptr;
  if (gst_device_monitor_start(monitor)) {
    GList* devices = gst_device_monitor_get_devices(monitor);
    gst_device_monitor_stop(monitor);
    for (GList* l = devices; l; l = l->next) {
      GstDevice* device = GST_DEVICE(l->data);
      bool monitor_of_output = false;
      if (GstStructure* props = gst_device_get_properties(device)) {
        const gchar* cls = gst_structure_get_string(props, "device.class");
        monitor_of_output = cls && std::string_view(cls) == "monitor";
        gst_structure_free(props);
      }
      gchar* name = gst_device_get_display_name(device);
      if (!found && !monitor_of_output && std::string(name ? name : "") == wanted)
        found = GST_DEVICE(gst_object_ref(device));
      g_free(name);
    }
    g_list_free_full(devices, gst_object_unref);
  }
  gst_object_unref(monitor);
  return found;
}

Result<Source> make_microphone_source(const std::optional<std::string>& device) {
  if (std::getenv(kMicToneVariable) != nullptr) {
    GstElement* e = gst_element_factory_make("audiotestsrc", "micsrc");
    if (!e) return fail("failed to create audiotestsrc: no such element");
    g_object_set(e, "is-live", TRUE, nullptr);
    return Source{e, std::string("Test tone")};
  }
  if (device) {
    if (GstDevice* d = find_microphone_device(*device)) {
      GstElement* e = gst_device_create_element(d, "micsrc");
      gst_object_unref(d);
      if (!e)
        return fail("failed to create microphone source for " + *device +
                    ": Failed to create element for device");
      return Source{e, *device};
    }
    log::warn(kMicLog, "recording: microphone {} not found; using the system default", *device);
  }
  GstElement* e = gst_element_factory_make("autoaudiosrc", "micsrc");
  if (!e) return fail("no microphone source element (autoaudiosrc): no such element");
  return Source{e, std::nullopt};
}

}  // namespace

Result<std::unique_ptr<MicrophoneCapture>> open_microphone_capture(
    const std::optional<std::string>& device) {
  if (auto ready = platform::ensure_gstreamer(); !ready.ok()) return ready.error();
  ORVANE_ASSIGN(Source source, make_microphone_source(device));
  gst_object_ref_sink(source.element);
  GError* err = nullptr;
  GstElement* bin = gst_parse_bin_from_description(
      "audioconvert ! audioresample ! "
      "audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved ! "
      "appsink name=out emit-signals=false sync=false max-buffers=32 drop=true",
      TRUE, &err);
  if (!bin) {
    gst_object_unref(source.element);
    return fail("building the microphone capture bin: " + gerror_text(err));
  }
  if (err) g_error_free(err);
  gst_object_ref_sink(bin);
  std::unique_ptr<MicrophoneCapture> capture(new MicrophoneCapture());
  GstElement* pipeline = gst_pipeline_new(nullptr);
  capture->pipeline_ = pipeline;
  const bool added_source = gst_bin_add(GST_BIN(pipeline), source.element);
  gst_object_unref(source.element);
  if (!added_source) {
    gst_object_unref(bin);
    return fail("add microphone source: Failed to add element");
  }
  const bool added_bin = gst_bin_add(GST_BIN(pipeline), bin);
  if (!added_bin) {
    gst_object_unref(bin);
    return fail("add microphone bin: Failed to add element");
  }
  if (!gst_element_link(source.element, bin)) {
    gst_object_unref(bin);
    return fail("link microphone source: Failed to link elements");
  }
  if (!GST_IS_BIN(bin)) {
    gst_object_unref(bin);
    return fail("microphone tail is not a bin");
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "out");
  gst_object_unref(bin);
  if (!sink || !GST_IS_APP_SINK(sink)) {
    if (sink) gst_object_unref(sink);
    return fail("microphone bin has no appsink");
  }
  capture->appsink_ = sink;
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    std::string text = "state change failed";
    if (GstBus* bus = gst_element_get_bus(pipeline)) {
      if (GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        GError* e = nullptr;
        gst_message_parse_error(msg, &e, nullptr);
        text = gerror_text(e);
        gst_message_unref(msg);
      }
      gst_object_unref(bus);
    }
    return fail("failed to start microphone capture: " + text);
  }
  capture->display_name_ = source.display_name;
  log::info(kMicLog, "recording microphone opened: {}",
            source.display_name.value_or("system default"));
  return capture;
}

MicrophoneCapture::~MicrophoneCapture() {
  if (pipeline_) gst_element_set_state(GST_ELEMENT(pipeline_), GST_STATE_NULL);
  if (appsink_) gst_object_unref(appsink_);
  if (pipeline_) gst_object_unref(pipeline_);
}

MicrophoneCapture::Pull MicrophoneCapture::pull(std::chrono::milliseconds wait,
                                                std::vector<std::uint8_t>& out) {
  GstSample* sample = gst_app_sink_try_pull_sample(
      GST_APP_SINK(appsink_), static_cast<GstClockTime>(wait.count()) * GST_MSECOND);
  if (!sample) return Pull::none;
  Pull result = Pull::unreadable;
  if (GstBuffer* buffer = gst_sample_get_buffer(sample)) {
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      const std::size_t whole = map.size - map.size % 8;
      out.assign(map.data, map.data + whole);
      gst_buffer_unmap(buffer, &map);
      result = Pull::samples;
    }
  }
  gst_sample_unref(sample);
  return result;
}

bool MicrophoneCapture::ended() const {
  return gst_app_sink_is_eos(GST_APP_SINK(appsink_));
}

bool microphone_access_granted() {
  return true;
}

std::optional<float> pull_microphone_level(MicrophoneCapture& capture,
                                           std::chrono::milliseconds wait) {
  std::vector<std::uint8_t> bytes;
  if (capture.pull(wait, bytes) != MicrophoneCapture::Pull::samples) return std::nullopt;
  return audio_level_of_bytes(bytes.data(), bytes.size());
}

}  // namespace orvane::audio_capture
