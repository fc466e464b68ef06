#include "recording/webcam.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"

namespace orvane::recording {

namespace {

constexpr std::string_view kWebcamLog = "orvane::recording::camera";

std::string gst_error_text(GError* err) {
  std::string text = err && err->message ? err->message : "unknown error";
  if (err) g_error_free(err);
  return text;
}

// The size of the caps on an element's "src" pad, when negotiated.
std::optional<std::pair<int, int>> src_caps_size(GstElement* e) {
  GstPad* pad = gst_element_get_static_pad(e, "src");
  if (!pad) return std::nullopt;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  gst_object_unref(pad);
  if (!caps) return std::nullopt;
  std::optional<std::pair<int, int>> size;
  int w = 0, h = 0;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  if (s && gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h) &&
      w > 0 && h > 0)
    size = std::pair{w, h};
  gst_caps_unref(caps);
  return size;
}

}  // namespace

void Webcam::request_bgra_width(std::uint32_t width) {
  std::lock_guard lock(mu_);
  pending_ = width;
  if (apply_bgra_width(width)) pending_.reset();
}

bool Webcam::bgra_width_pending() const {
  std::lock_guard lock(mu_);
  return pending_.has_value();
}

void Webcam::apply_pending() {
  std::lock_guard lock(mu_);
  if (pending_ && apply_bgra_width(*pending_)) pending_.reset();
}

void Webcam::deliver(std::uint32_t width, std::uint32_t height,
                     std::span<const std::uint8_t> bgra) {
  std::lock_guard lock(slot_->mu);
  if (slot_->callback) slot_->callback(width, height, bgra);
}

std::uint32_t bgra_branch_width(std::uint32_t wanted, std::optional<std::uint32_t> larger_side) {
  std::uint64_t w = (static_cast<std::uint64_t>(wanted) + 159) / 160 * 160;
  w = std::clamp<std::uint64_t>(w, 640, 1920);
  if (larger_side && *larger_side > 0) w = std::min<std::uint64_t>(w, *larger_side);
  return static_cast<std::uint32_t>(w);
}

Result<std::shared_ptr<GstWebcam>> GstWebcam::start(const GstWebcamOptions& o) {
  std::string head;
  if (o.test_source) {
    head = "videotestsrc name=cam is-live=true pattern=ball ! video/x-raw,width=" +
           std::to_string(o.test_width) + ",height=" + std::to_string(o.test_height) +
           ",framerate=30/1";
  } else {
    head = "v4l2src name=cam";
  }
  const std::string description =
      head +
      " ! videoconvert ! videoscale ! capsfilter name=bgra caps=video/x-raw,format=BGRA "
      "! appsink name=frames sync=false max-buffers=2 drop=true";
  GError* err = nullptr;
  GstElement* parsed = gst_parse_launch(description.c_str(), &err);
  if (err) {
    if (parsed) gst_object_unref(parsed);
    return fail("webcam pipeline: " + gst_error_text(err));
  }
  if (!parsed) return fail("webcam pipeline: no pipeline");
  gst_object_ref_sink(parsed);
  std::shared_ptr<GstWebcam> cam(new GstWebcam());
  cam->pipeline_ = parsed;
  cam->camera_ = gst_bin_get_by_name(GST_BIN(parsed), "cam");
  cam->filter_ = gst_bin_get_by_name(GST_BIN(parsed), "bgra");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(parsed), "frames");
  if (!cam->camera_ || !cam->filter_ || !sink) {
    if (sink) gst_object_unref(sink);
    return fail("webcam pipeline: missing element");
  }
  if (o.device) g_object_set(cam->camera_, "device", o.device->c_str(), nullptr);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = [](GstAppSink* s, gpointer self) -> GstFlowReturn {
    GstWebcam& me = *static_cast<GstWebcam*>(self);
    GstSample* sample = gst_app_sink_pull_sample(s);
    if (!sample) return GST_FLOW_OK;
    me.running_.store(true);
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buf = gst_sample_get_buffer(sample);
    int w = 0, h = 0;
    const GstStructure* st = caps ? gst_caps_get_structure(caps, 0) : nullptr;
    GstMapInfo map;
    if (st && buf && gst_structure_get_int(st, "width", &w) &&
        gst_structure_get_int(st, "height", &h) && w > 0 && h > 0 &&
        gst_buffer_map(buf, &map, GST_MAP_READ)) {
      const std::size_t need = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
      if (map.size >= need)
        me.deliver(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                   std::span<const std::uint8_t>(map.data, need));
      gst_buffer_unmap(buf, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  };
  // The webcam outlives its pipeline: the destructor sets the pipeline to NULL first.
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, cam.get(), nullptr);
  gst_object_unref(sink);
  if (gst_element_set_state(parsed, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return fail("webcam pipeline would not start");
  GstWebcam* raw = cam.get();
  cam->watcher_ = base::spawn_named("orvane-webcam-watch", [raw] {
    while (!raw->stop_.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      raw->apply_pending();
    }
  });
  return cam;
}

GstWebcam::~GstWebcam() {
  stop_.store(true);
  if (watcher_.joinable()) watcher_.join();
  if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_NULL);
  if (camera_) gst_object_unref(camera_);
  if (filter_) gst_object_unref(filter_);
  if (pipeline_) gst_object_unref(pipeline_);
}

bool GstWebcam::apply_bgra_width(std::uint32_t width) {
  if (!running_.load()) return false;
  const auto cam = src_caps_size(camera_);
  const std::optional<std::uint32_t> larger =
      cam ? std::optional<std::uint32_t>(std::max(cam->first, cam->second)) : std::nullopt;
  const std::uint32_t w = bgra_branch_width(width, larger);
  GstCaps* caps = nullptr;
  if (cam) {
    std::uint32_t h =
        static_cast<std::uint32_t>(std::lround(static_cast<double>(w) * cam->second / cam->first));
    h = std::max<std::uint32_t>(h & ~1u, 2);
    caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", "width", G_TYPE_INT,
                               static_cast<int>(w), "height", G_TYPE_INT, static_cast<int>(h),
                               nullptr);
  } else {
    caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", "width", G_TYPE_INT,
                               static_cast<int>(w), nullptr);
  }
  g_object_set(filter_, "caps", caps, nullptr);
  gst_caps_unref(caps);
  log::debug(kWebcamLog, "webcam BGRA branch re-capped to width {}", w);
  return true;
}

}  // namespace orvane::recording
