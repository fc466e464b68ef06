#include "recording/webcam.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "native_surfaces/live_surface.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "platform/image_file/image_file.hpp"
#include "platform/media_runtime/media_runtime.hpp"

namespace orvane::recording {

namespace {

constexpr std::string_view kWebcamLog = "orvane::recording::camera";
constexpr auto kWebcamPreviewPeriod = std::chrono::milliseconds(200);
constexpr int kWebcamPreviewQuality = 80;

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

WebcamFrames::Id WebcamFrames::subscribe(WebcamFrameCallback callback) {
  std::lock_guard lock(mu_);
  const Id id = next_++;
  subscribers_.emplace_back(id, std::move(callback));
  return id;
}

void WebcamFrames::unsubscribe(Id id) {
  WebcamFrameCallback removed;  // released after the lock
  std::lock_guard lock(mu_);
  for (auto it = subscribers_.begin(); it != subscribers_.end(); ++it) {
    if (it->first != id) continue;
    removed = std::move(it->second);
    subscribers_.erase(it);
    return;
  }
}

std::size_t WebcamFrames::subscribers() const {
  std::lock_guard lock(mu_);
  return subscribers_.size();
}

void WebcamFrames::deliver(std::uint32_t width, std::uint32_t height,
                           std::span<const std::uint8_t> bgra) {
  std::lock_guard lock(mu_);
  for (auto& [id, callback] : subscribers_)
    if (callback) callback(width, height, bgra);
}

void Webcam::deliver(std::uint32_t width, std::uint32_t height,
                     std::span<const std::uint8_t> bgra) {
  frames_->deliver(width, height, bgra);
  std::optional<std::uint32_t> wanted;
  {
    std::lock_guard lock(preview_mu_);
    const auto now = std::chrono::steady_clock::now();
    if (!preview_width_ || now - preview_at_ < kWebcamPreviewPeriod) return;
    preview_at_ = now;
    wanted = preview_width_;
  }
  const std::uint32_t w = webcam_negotiated_size(*wanted, std::max(width, height));
  auto picture = encode_webcam_preview(width, height, bgra, w);
  if (!picture) return;
  std::lock_guard lock(preview_mu_);
  preview_ = std::move(picture);
}

void Webcam::set_names(std::optional<std::string> device, std::optional<std::string> opened) {
  device_ = std::move(device);
  opened_ = std::move(opened);
}

void Webcam::set_preview_width(std::optional<std::uint32_t> width) {
  std::lock_guard lock(preview_mu_);
  if (preview_width_ != width) preview_at_ = {};
  preview_width_ = width;
}

std::optional<WebcamPreview> Webcam::latest_preview() const {
  std::lock_guard lock(preview_mu_);
  return preview_;
}

std::uint32_t webcam_negotiated_size(std::uint32_t wanted,
                                     std::optional<std::uint32_t> larger_side) {
  std::uint64_t w = (static_cast<std::uint64_t>(wanted) + 159) / 160 * 160;
  w = std::clamp<std::uint64_t>(w, 320, 960);
  if (larger_side && *larger_side > 0) w = std::min<std::uint64_t>(w, *larger_side);
  return static_cast<std::uint32_t>(w);
}

std::optional<WebcamPreview> encode_webcam_preview(std::uint32_t width, std::uint32_t height,
                                                   std::span<const std::uint8_t> bgra,
                                                   std::uint32_t preview_width) {
  if (width == 0 || height == 0 || preview_width == 0 ||
      bgra.size() < std::size_t(width) * height * 4)
    return std::nullopt;
  const std::uint32_t pw = std::min(preview_width, width);
  const auto ph = static_cast<std::uint32_t>(
      std::max<long>(1, std::lround(static_cast<double>(pw) * height / width)));
  // Each preview pixel averages the box of frame pixels it covers.
  std::vector<std::uint8_t> rgb(std::size_t(pw) * ph * 3);
  for (std::uint32_t y = 0; y < ph; ++y) {
    const std::uint32_t y0 = static_cast<std::uint32_t>(std::uint64_t(y) * height / ph);
    const std::uint32_t y1 =
        std::max(y0 + 1, static_cast<std::uint32_t>(std::uint64_t(y + 1) * height / ph));
    for (std::uint32_t x = 0; x < pw; ++x) {
      const std::uint32_t x0 = static_cast<std::uint32_t>(std::uint64_t(x) * width / pw);
      const std::uint32_t x1 =
          std::max(x0 + 1, static_cast<std::uint32_t>(std::uint64_t(x + 1) * width / pw));
      std::uint64_t sum[3] = {0, 0, 0};
      for (std::uint32_t sy = y0; sy < y1; ++sy) {
        const std::uint8_t* row = bgra.data() + std::size_t(sy) * width * 4;
        for (std::uint32_t sx = x0; sx < x1; ++sx) {
          sum[0] += row[sx * 4 + 2];
          sum[1] += row[sx * 4 + 1];
          sum[2] += row[sx * 4];
        }
      }
      const std::uint64_t n = std::uint64_t(y1 - y0) * (x1 - x0);
      std::uint8_t* out = rgb.data() + (std::size_t(y) * pw + x) * 3;
      for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
    }
  }
  auto jpeg = platform::image_file::encode_rgb_jpeg(rgb, pw, ph, kWebcamPreviewQuality);
  if (!jpeg.ok()) {
    log::debug(kWebcamLog, "webcam preview not encoded: {}", jpeg.error_text());
    return std::nullopt;
  }
  return WebcamPreview{std::move(*jpeg), pw, ph};
}

MemoryWebcam::MemoryWebcam(std::optional<std::string> device, std::optional<std::string> opened) {
  set_names(std::move(device), std::move(opened));
}

void MemoryWebcam::frame(std::uint32_t width, std::uint32_t height, std::uint8_t shade) {
  std::vector<std::uint8_t> bytes(std::size_t(width) * height * 4, shade);
  deliver(width, height, bytes);
}

std::uint32_t bgra_branch_width(std::uint32_t wanted, std::optional<std::uint32_t> larger_side) {
  std::uint64_t w = (static_cast<std::uint64_t>(wanted) + 159) / 160 * 160;
  w = std::clamp<std::uint64_t>(w, 640, 1920);
  if (larger_side && *larger_side > 0) w = std::min<std::uint64_t>(w, *larger_side);
  return static_cast<std::uint32_t>(w);
}

Result<std::shared_ptr<GstWebcam>> GstWebcam::start(const GstWebcamOptions& o) {
  // The camera comes first, so that an unknown name fails before any pipeline is made.
  GstElement* source = nullptr;
  std::optional<std::string> opened;
  if (o.test_source) {
    const std::string text =
        "videotestsrc is-live=true pattern=ball ! capsfilter caps=video/x-raw,width=" +
        std::to_string(o.test_width) + ",height=" + std::to_string(o.test_height) +
        ",framerate=30/1";
    GError* err = nullptr;
    source = gst_parse_bin_from_description(text.c_str(), TRUE, &err);
    if (err) {
      if (source) gst_object_unref(source);
      return fail("webcam pipeline: " + gst_error_text(err));
    }
  } else {
    auto camera = platform::open_camera_source(o.device);
    if (!camera.ok()) return camera.error();
    source = camera->element;
    opened = camera->display_name;
  }
  if (!source) return fail("webcam pipeline: no camera element");
  const std::string description =
      "videoconvert ! videoscale ! capsfilter name=bgra caps=video/x-raw,format=BGRA "
      "! queue name=shadeq leaky=downstream max-size-buffers=1 ! appsink name=frames sync=false "
      "max-buffers=2 drop=true";
  GError* err = nullptr;
  // The tail's unlinked sink becomes the bin's own pad, which the camera links to.
  GstElement* tail = gst_parse_bin_from_description(description.c_str(), TRUE, &err);
  if (err || !tail) {
    if (tail) gst_object_unref(tail);
    gst_object_unref(gst_object_ref_sink(source));
    return fail("webcam pipeline: " + gst_error_text(err));
  }
  GstElement* parsed = gst_pipeline_new("webcam");
  gst_object_ref_sink(parsed);
  gst_element_set_name(source, "cam");
  gst_bin_add_many(GST_BIN(parsed), source, tail, nullptr);
  if (!gst_element_link(source, tail)) {
    gst_object_unref(parsed);
    return fail("webcam pipeline: the camera would not link");
  }
  std::shared_ptr<GstWebcam> cam(new GstWebcam());
  cam->pipeline_ = parsed;
  cam->set_names(o.device, opened);
  cam->camera_ = gst_bin_get_by_name(GST_BIN(parsed), "cam");
  cam->filter_ = gst_bin_get_by_name(GST_BIN(parsed), "bgra");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(parsed), "frames");
  if (!cam->camera_ || !cam->filter_ || !sink) {
    if (sink) gst_object_unref(sink);
    return fail("webcam pipeline: missing element");
  }
  // The chosen live surface shades each frame on its way to the subscribers.
  native_surfaces::attach_live_surface_probe(GST_BIN(parsed), "shadeq",
                                             o.system_camera
                                                 ? native_surfaces::system_camera_live_surface()
                                                 : native_surfaces::webcam_live_surface(),
                                             true);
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
