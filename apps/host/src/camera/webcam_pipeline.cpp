#include "camera/webcam_pipeline.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <fmt/format.h>
#include <algorithm>
#include <chrono>

#include "camera/privacy.hpp"
#include "native_surfaces/live_surface.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "platform/media_runtime/media_runtime.hpp"

namespace orvane::camera {

namespace {

constexpr std::string_view kWebcamLog = "orvane::webcam";
constexpr std::uint32_t kVcamWidth = 1280;
constexpr std::uint32_t kVcamHeight = 720;
constexpr auto kSizingPeriod = std::chrono::milliseconds(100);
constexpr auto kWatchdogPeriod = std::chrono::milliseconds(200);
constexpr auto kWatchdogWait = std::chrono::seconds(5);
constexpr GstClockTime kBusPopNs = 200 * GST_MSECOND;

std::string gerror_text(GError* err) {
  std::string text = err && err->message ? err->message : "unknown error";
  if (err) g_error_free(err);
  return text;
}

std::string_view branch_name(WebcamBranch b) {
  return b == WebcamBranch::Preview ? "Preview" : "Recording";
}

std::string optional_text(const std::optional<std::string>& v) {
  return v ? fmt::format("Some(\"{}\")", *v) : std::string("None");
}

// (width, height) of a sample's caps: each 0 unless a positive integer.
std::pair<std::uint32_t, std::uint32_t> sample_frame_size(GstSample* sample) {
  GstCaps* caps = gst_sample_get_caps(sample);
  const GstStructure* s =
      caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
  if (!s) return {0, 0};
  int w = 0, h = 0;
  const std::uint32_t width =
      gst_structure_get_int(s, "width", &w) && w > 0 ? static_cast<std::uint32_t>(w) : 0;
  const std::uint32_t height =
      gst_structure_get_int(s, "height", &h) && h >= 1 ? static_cast<std::uint32_t>(h) : 0;
  return {width, height};
}

// The larger side of a pad's current caps, when both sides are positive integers.
std::optional<std::uint32_t> current_larger_side(GstPad* pad) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) return std::nullopt;
  std::optional<std::uint32_t> side;
  const GstStructure* s = gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
  int w = 0, h = 0;
  if (s && gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h) &&
      w > 0 && h > 0)
    side = static_cast<std::uint32_t>(std::max(w, h));
  gst_caps_unref(caps);
  return side;
}

// Follows a camera that delivers another size than it negotiated: its buffers' video meta
// wins, announced downstream with a caps event (so once per change).
GstPadProbeReturn restamp_source_caps(GstPad* pad, GstPadProbeInfo* info, gpointer) {
  GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
  GstVideoMeta* meta = buf ? gst_buffer_get_video_meta(buf) : nullptr;
  if (!meta || meta->width < 1 || meta->height < 1) return GST_PAD_PROBE_OK;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) return GST_PAD_PROBE_OK;
  std::optional<std::pair<int, int>> negotiated;
  if (gst_caps_get_size(caps) > 0) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    int w = 0, h = 0;
    if (!gst_structure_get_int(s, "width", &w)) w = 0;
    if (!gst_structure_get_int(s, "height", &h)) h = 0;
    negotiated = std::pair{w, h};
  }
  const int mw = static_cast<int>(meta->width), mh = static_cast<int>(meta->height);
  if (!negotiated || negotiated->first != mw || negotiated->second != mh) {
    GstCaps* copy = gst_caps_copy(caps);
    gst_caps_set_simple(copy, "width", G_TYPE_INT, mw, "height", G_TYPE_INT, mh, nullptr);
    log::info(kWebcamLog, "webcam source delivers {}x{} but negotiated {} — re-stamping caps", mw,
              mh,
              negotiated ? fmt::format("Some(({}, {}))", negotiated->first, negotiated->second)
                         : std::string("None"));
    gst_pad_push_event(pad, gst_event_new_caps(copy));
    gst_caps_unref(copy);
  }
  gst_caps_unref(caps);
  return GST_PAD_PROBE_OK;
}

// The preview branch takes a frame only when one is asked for, and at most 15 a second.
constexpr std::int64_t kPreviewFrameNs = 1'000'000'000 / 15;

GstPadProbeReturn let_asked_preview_through(GstPad*, GstPadProbeInfo*, gpointer data) {
  auto& preview = *static_cast<PreviewFrame*>(data);
  if (!preview.wanted.load(std::memory_order_relaxed)) return GST_PAD_PROBE_DROP;
  const std::int64_t now = g_get_monotonic_time() * 1000;
  if (now - preview.last_let_through_ns.load(std::memory_order_relaxed) < kPreviewFrameNs)
    return GST_PAD_PROBE_DROP;
  preview.last_let_through_ns.store(now, std::memory_order_relaxed);
  preview.wanted.store(false, std::memory_order_relaxed);
  return GST_PAD_PROBE_OK;
}

// The recording branch (the webcam's frames for a take or the virtual camera) scales frames
// only while something takes them.
GstPadProbeReturn let_taken_frames_through(GstPad*, GstPadProbeInfo*, gpointer data) {
  const auto& frames = *static_cast<const recording::WebcamFrames*>(data);
  return frames.subscribers() > 0 ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

GstPadProbeReturn count_camera_frame(GstPad*, GstPadProbeInfo*, gpointer data) {
  static_cast<PreviewFrame*>(data)->camera_frames.fetch_add(1, std::memory_order_relaxed);
  return GST_PAD_PROBE_OK;
}

struct PreviewContext {
  std::shared_ptr<WebcamSizing> sizing;
  std::shared_ptr<PreviewFrame> preview;
  std::atomic<bool> first_logged{false};
};

struct SinkContext {
  std::shared_ptr<WebcamSizing> sizing;  // none for the virtual camera's branch
  std::shared_ptr<FrameSink> sink;
  WebcamBranch branch = WebcamBranch::Recording;
};

GstFlowReturn on_preview_sample(GstAppSink* appsink, gpointer data) {
  auto& ctx = *static_cast<PreviewContext*>(data);
  GstSample* sample = gst_app_sink_pull_sample(appsink);
  if (!sample) return GST_FLOW_EOS;
  const auto [w, h] = sample_frame_size(sample);
  if (!ctx.first_logged.exchange(true)) log::info(kWebcamLog, "webcam first frame {}x{}", w, h);
  ctx.sizing->mark_negotiated(WebcamBranch::Preview);
  // A picture of the size asked for before this one is not shown: the next one asked for
  // comes at the new size.
  if (ctx.sizing->pending(WebcamBranch::Preview)) {
    ctx.preview->wanted.store(true, std::memory_order_relaxed);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }
  GstBuffer* buf = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (buf && gst_buffer_map(buf, &map, GST_MAP_READ)) {
    {
      std::lock_guard lock(ctx.preview->mu);
      ctx.preview->jpeg = std::vector<std::uint8_t>(map.data, map.data + map.size);
      ctx.preview->width = w;
      ctx.preview->height = h;
      ++ctx.preview->made;
    }
    gst_buffer_unmap(buf, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

GstFlowReturn on_frame_sample(GstAppSink* appsink, gpointer data) {
  auto& ctx = *static_cast<SinkContext*>(data);
  GstSample* sample = gst_app_sink_pull_sample(appsink);
  if (!sample) return GST_FLOW_EOS;
  const auto [w, h] = sample_frame_size(sample);
  if (ctx.sizing) ctx.sizing->mark_negotiated(ctx.branch);
  GstBuffer* buf = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (buf && gst_buffer_map(buf, &map, GST_MAP_READ)) {
    ctx.sink->deliver(w, h, std::span<const std::uint8_t>(map.data, map.size));
    gst_buffer_unmap(buf, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

void webcam_sizing_loop(std::shared_ptr<std::atomic<bool>> stop,
                        std::shared_ptr<WebcamSizing> sizing) {
  for (;;) {
    if (stop->load()) return;
    const bool preview = sizing->negotiated(WebcamBranch::Preview);
    if (preview) sizing->retune(WebcamBranch::Preview);
    const bool recording = sizing->negotiated(WebcamBranch::Recording);
    if (recording) sizing->retune(WebcamBranch::Recording);
    if (preview && recording) return;
    std::this_thread::sleep_for(kSizingPeriod);
  }
}

void webcam_frame_watchdog(std::shared_ptr<std::atomic<bool>> stop,
                           std::optional<std::string> device_name,
                           std::shared_ptr<PreviewFrame> preview) {
  const auto deadline = std::chrono::steady_clock::now() + kWatchdogWait;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) {
      log::warn(kWebcamLog,
                "webcam {} has produced no frames after {}s — the pipeline is running with no "
                "error, so the OS accepted the capture session but is not delivering: a virtual "
                "camera with nothing streaming into it, or camera access attributed to a "
                "different responsible process",
                device_name.value_or("default"), kWatchdogWait.count());
      return;
    }
    if (stop->load()) return;
    if (preview->camera_frames.load(std::memory_order_relaxed) > 0) return;
    std::this_thread::sleep_for(kWatchdogPeriod);
  }
}

void webcam_bus_watch(std::shared_ptr<std::atomic<bool>> stop, GstBus* bus) {
  while (!stop->load()) {
    GstMessage* msg = gst_bus_timed_pop(bus, kBusPopNs);
    if (!msg) continue;
    const bool error = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR;
    if (error || GST_MESSAGE_TYPE(msg) == GST_MESSAGE_WARNING) {
      GError* err = nullptr;
      gchar* debug = nullptr;
      if (error)
        gst_message_parse_error(msg, &err, &debug);
      else
        gst_message_parse_warning(msg, &err, &debug);
      std::optional<std::string> from;
      if (GST_MESSAGE_SRC(msg)) {
        gchar* path = gst_object_get_path_string(GST_MESSAGE_SRC(msg));
        if (path) from = path;
        g_free(path);
      }
      const std::optional<std::string> details =
          debug ? std::optional<std::string>(debug) : std::nullopt;
      const std::string text = gerror_text(err);
      if (error)
        log::warn(kWebcamLog, "webcam pipeline error from {}: {} ({})", optional_text(from), text,
                  optional_text(details));
      else
        log::debug(kWebcamLog, "webcam warning from {}: {} ({})", optional_text(from), text,
                   optional_text(details));
      g_free(debug);
    }
    gst_message_unref(msg);
  }
  gst_object_unref(bus);
}

// Releases what a build made so far.
struct BuildParts {
  GstElement* source = nullptr;  // floating until added
  GstElement* tail = nullptr;
  GstElement* pipeline = nullptr;
  ~BuildParts() {
    if (pipeline) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    }
    if (source) gst_object_unref(gst_object_ref_sink(source));
    if (tail) gst_object_unref(gst_object_ref_sink(tail));
  }
};

}  // namespace

void FrameSink::install(Callback callback) {
  Callback previous;
  {
    std::lock_guard lock(mu_);
    previous = std::exchange(callback_, std::move(callback));
  }
}

void FrameSink::deliver(std::uint32_t width, std::uint32_t height,
                        std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mu_);
  if (callback_) callback_(width, height, bytes);
}

BranchLimits branch_limits(WebcamBranch branch) {
  return branch == WebcamBranch::Preview ? BranchLimits{320, 960, 320}
                                         : BranchLimits{640, 1920, 640};
}

std::uint32_t retuned_side(WebcamBranch branch, std::uint32_t request,
                           std::optional<std::uint32_t> source_side) {
  const auto limits = branch_limits(branch);
  return recording::webcam_branch_side(request, limits.floor, limits.ceiling, source_side);
}

WebcamSizing::WebcamSizing(GstElement* preview_filter, GstElement* recording_filter,
                           GstPad* source_pad)
    : preview_filter_(GST_ELEMENT(gst_object_ref(preview_filter))),
      recording_filter_(GST_ELEMENT(gst_object_ref(recording_filter))),
      source_pad_(GST_PAD(gst_object_ref(source_pad))),
      preview_side_(branch_limits(WebcamBranch::Preview).start),
      recording_side_(branch_limits(WebcamBranch::Recording).start) {}

WebcamSizing::~WebcamSizing() {
  gst_object_unref(preview_filter_);
  gst_object_unref(recording_filter_);
  gst_object_unref(source_pad_);
}

void WebcamSizing::request(WebcamBranch branch, std::uint32_t side) {
  {
    std::lock_guard lock(request_lock_);
    (branch == WebcamBranch::Preview ? preview_request_ : recording_request_) = side;
  }
  if (negotiated(branch)) retune(branch);
}

void WebcamSizing::retune(WebcamBranch branch) {
  std::lock_guard requests(request_lock_);
  auto& pending = branch == WebcamBranch::Preview ? preview_request_ : recording_request_;
  if (!pending) return;
  const std::uint32_t request = *std::exchange(pending, std::nullopt);
  const std::uint32_t result = retuned_side(branch, request, current_larger_side(source_pad_));
  std::lock_guard caps_lock(caps_lock_);
  auto& current = branch == WebcamBranch::Preview ? preview_side_ : recording_side_;
  if (result == current) return;
  current = result;
  GstCaps* caps = video_raw_caps(branch == WebcamBranch::Preview ? "RGB" : "BGRA", result, false);
  g_object_set(branch == WebcamBranch::Preview ? preview_filter_ : recording_filter_, "caps", caps,
               nullptr);
  gst_caps_unref(caps);
  log::debug(kWebcamLog, "webcam {} branch capture retuned to {}px", branch_name(branch), result);
}

void WebcamSizing::mark_negotiated(WebcamBranch branch) {
  (branch == WebcamBranch::Preview ? preview_negotiated_ : recording_negotiated_).store(true);
}

bool WebcamSizing::negotiated(WebcamBranch branch) const {
  return (branch == WebcamBranch::Preview ? preview_negotiated_ : recording_negotiated_).load();
}

bool WebcamSizing::pending(WebcamBranch branch) const {
  std::lock_guard lock(request_lock_);
  return (branch == WebcamBranch::Preview ? preview_request_ : recording_request_).has_value();
}

std::uint32_t WebcamSizing::side(WebcamBranch branch) const {
  std::lock_guard lock(caps_lock_);
  return branch == WebcamBranch::Preview ? preview_side_ : recording_side_;
}

void request_preview_size(WebcamSizing& sizing, std::uint32_t side) {
  sizing.request(WebcamBranch::Preview, side);
}

void request_recording_size(WebcamSizing& sizing, std::uint32_t side) {
  sizing.request(WebcamBranch::Recording, side);
}

GstCaps* video_raw_caps(std::string_view format, std::uint32_t max_side, bool with_framerate) {
  const int top =
      static_cast<int>(std::min<std::uint32_t>(std::max<std::uint32_t>(max_side, 2), G_MAXINT));
  const std::string f(format);
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, f.c_str(), "width",
                                      GST_TYPE_INT_RANGE, 2, top, "height", GST_TYPE_INT_RANGE, 2,
                                      top, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
  if (with_framerate) gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, 15, 1, nullptr);
  return caps;
}

std::optional<std::size_t> find_device_by_name(const std::vector<std::string>& names,
                                               std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

std::string webcam_tail_description(bool with_vcam) {
  std::string text =
      "videoconvert ! video/x-raw,format=BGRA,pixel-aspect-ratio=1/1 ! tee name=raw raw. ! queue "
      "name=shadeq max-size-buffers=1 leaky=downstream ! tee name=t t. ! queue "
      "name=previewq max-size-buffers=1 leaky=downstream ! videoscale ! videoconvert ! "
      "capsfilter name=previewcaps ! jpegenc quality=80 ! appsink name=preview "
      "emit-signals=false sync=false async=false max-buffers=1 drop=true t. ! queue name=bgraq "
      "max-size-buffers=2 leaky=downstream ! videoscale ! capsfilter name=bgracaps ! appsink "
      "name=bgra emit-signals=false sync=false async=false max-buffers=1 drop=true";
  if (with_vcam) {
    text +=
        " raw. ! queue max-size-buffers=1 leaky=downstream ! videoconvert ! videoscale "
        "add-borders=true ! video/x-raw,format=BGRA,width=";
    text += std::to_string(kVcamWidth) + ",height=" + std::to_string(kVcamHeight);
    text +=
        ",pixel-aspect-ratio=1/1 ! queue name=vcamshadeq max-size-buffers=1 "
        "leaky=downstream ! appsink name=vcam emit-signals=false sync=false async=false "
        "max-buffers=1 drop=true";
  }
  return text;
}

Webcam::~Webcam() {
  if (stop_) stop_->store(true);
  if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_NULL);
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  if (pipeline_) gst_object_unref(pipeline_);
}

void Webcam::request_bgra_width(std::uint32_t width) {
  request_recording_size(*sizing_, width);
}

bool Webcam::bgra_width_pending() const {
  return sizing_->pending(WebcamBranch::Recording);
}

void Webcam::set_preview_width(std::optional<std::uint32_t> width) {
  if (width) request_preview_size(*sizing_, *width);
}

std::optional<recording::WebcamPreview> Webcam::latest_preview() const {
  preview_->wanted.store(true, std::memory_order_relaxed);
  std::lock_guard lock(preview_->mu);
  if (!preview_->jpeg) return std::nullopt;
  return recording::WebcamPreview{std::string(preview_->jpeg->begin(), preview_->jpeg->end()),
                                  preview_->width, preview_->height};
}

std::uint64_t Webcam::previews_made() const {
  std::lock_guard lock(preview_->mu);
  return preview_->made;
}

Result<std::shared_ptr<Webcam>> build_webcam_pipeline(const std::optional<std::string>& device,
                                                      bool with_vcam, bool system_camera,
                                                      const WebcamBuildOptions& options) {
  // 1. GStreamer, set up once per process.
  if (auto st = platform::ensure_gstreamer(); !st.ok()) return st.error();
  // 2. The privacy answer comes before any element is made.
  const auto consent = options.consent ? read_privacy_consent(*options.consent, "webcam")
                                       : read_privacy_consent("webcam");
  if (consent != platform::PrivacyConsent::NotDenied)
    return fail(
        fmt::format("camera access not granted ({}) — allow it in this computer's privacy settings",
                    device_permission_name(permission_from_consent(consent))));
  // 3. The shared members.
  std::shared_ptr<Webcam> cam(new Webcam());
  cam->preview_ = std::make_shared<PreviewFrame>();
  cam->recording_sink_ = std::make_shared<FrameSink>();
  cam->vcam_sink_ = std::make_shared<FrameSink>();
  cam->with_vcam_ = with_vcam;
  BuildParts parts;
  // 4. The camera source: a listed device by its exact name, else the default camera. A
  // device makes its own element with its path as a property.
  std::optional<std::string> device_name;
  if (options.test_source) {
    GError* err = nullptr;
    parts.source = gst_parse_bin_from_description(options.test_source->c_str(), TRUE, &err);
    if (err || !parts.source) return fail("no camera source element (test): " + gerror_text(err));
  } else {
    const auto test_camera = platform::test_camera_name();
    std::vector<GstDevice*> devices;
    std::vector<std::string> names;
    if (test_camera) {
      names.push_back(*test_camera);
    } else if (device) {
      devices = platform::monitor_video_devices();
      for (GstDevice* d : devices) names.push_back(platform::media_device_name(d));
    }
    std::optional<std::size_t> found;
    if (device) {
      found = find_device_by_name(names, *device);
      if (!found)
        log::warn(kWebcamLog, "webcam device {} not found — using the default camera", *device);
    }
    Status made;
    if (found) {
      device_name = names[*found];
      if (test_camera) {
        auto element = platform::test_camera_element();
        if (element.ok()) parts.source = *element;
      } else {
        parts.source = gst_device_create_element(devices[*found], "camsrc");
      }
      if (!parts.source)
        made = fail(fmt::format("failed to create camera source for {}: {}", *device_name,
                                "Failed to create element for device"));
    } else if (test_camera) {
      auto element = platform::test_camera_element();
      if (!element.ok()) made = fail("no camera source element (v4l2src): " + element.error_text());
      if (element.ok()) parts.source = *element;
    } else {
      parts.source = gst_element_factory_make("v4l2src", "camsrc");
      if (!parts.source) made = fail("no camera source element (v4l2src): no such element factory");
    }
    for (GstDevice* d : devices) gst_object_unref(d);
    if (!made.ok()) return made.error();
  }
  gst_element_set_name(parts.source, "camsrc");
  // 5. Sizes that the camera delivers against its caps are followed.
  if (GstPad* src = gst_element_get_static_pad(parts.source, "src")) {
    gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, restamp_source_caps, nullptr, nullptr);
    gst_object_unref(src);
  }
  // 6-7. The tail.
  const std::string description = webcam_tail_description(with_vcam);
  GError* err = nullptr;
  parts.tail = gst_parse_bin_from_description(description.c_str(), TRUE, &err);
  if (err || !parts.tail) return fail("failed to build webcam bin: " + gerror_text(err));
  // 8. The pipeline.
  parts.pipeline = gst_pipeline_new(nullptr);
  gst_object_ref_sink(parts.pipeline);
  GstElement* source = parts.source;
  GstElement* tail = parts.tail;
  if (!gst_bin_add(GST_BIN(parts.pipeline), source)) {
    return fail("add camera source: Failed to add element");
  }
  parts.source = nullptr;
  if (!gst_bin_add(GST_BIN(parts.pipeline), tail)) {
    return fail("add webcam bin: Failed to add element");
  }
  parts.tail = nullptr;
  if (!gst_element_link(source, tail)) {
    gchar* a = gst_element_get_name(source);
    gchar* b = gst_element_get_name(tail);
    const std::string why = fmt::format(
        "link camera source to bin: Failed to link elements '{}' "
        "and '{}'",
        a ? a : "", b ? b : "");
    g_free(a);
    g_free(b);
    return fail(why);
  }
  if (!GST_IS_BIN(tail)) return fail("webcam tail is not a bin");
  GstBin* bin = GST_BIN(tail);
  // 9. The shaded branches start small.
  GstElement* previewcaps = gst_bin_get_by_name(bin, "previewcaps");
  if (!previewcaps) return fail("webcam bin has no preview capsfilter");
  GstElement* bgracaps = gst_bin_get_by_name(bin, "bgracaps");
  if (!bgracaps) {
    gst_object_unref(previewcaps);
    return fail("webcam bin has no bgra capsfilter");
  }
  {
    GstCaps* p = video_raw_caps("RGB", branch_limits(WebcamBranch::Preview).start, false);
    GstCaps* r = video_raw_caps("BGRA", branch_limits(WebcamBranch::Recording).start, false);
    g_object_set(previewcaps, "caps", p, nullptr);
    g_object_set(bgracaps, "caps", r, nullptr);
    gst_caps_unref(p);
    gst_caps_unref(r);
  }
  // 10. The converted camera picture's size is read on the tee's sink pad.
  GstElement* tee = gst_bin_get_by_name(bin, "t");
  GstPad* tee_sink = tee ? gst_element_get_static_pad(tee, "sink") : nullptr;
  if (tee) gst_object_unref(tee);
  if (!tee_sink) {
    gst_object_unref(previewcaps);
    gst_object_unref(bgracaps);
    return fail("webcam bin has no tee");
  }
  // 11. Live surfaces.
  auto& shaded_slot = system_camera ? native_surfaces::system_camera_live_surface()
                                    : native_surfaces::webcam_live_surface();
  if (!native_surfaces::attach_live_surface_probe(bin, "shadeq", shaded_slot, true))
    log::warn(kWebcamLog, "webcam bin has no shade queue; no surface can run on it");
  if (with_vcam && !native_surfaces::attach_live_surface_probe(
                       bin, "vcamshadeq", native_surfaces::system_camera_live_surface(), true))
    log::warn(kWebcamLog, "webcam bin has no system-camera shade queue; it will run unshaded");
  // Frames are counted as the camera delivers them, and the two branches work only for what
  // is taken from them.
  auto probe = [&](const char* element, const char* pad_name, GstPadProbeCallback callback,
                   gpointer data) {
    GstElement* e = gst_bin_get_by_name(bin, element);
    GstPad* pad = e ? gst_element_get_static_pad(e, pad_name) : nullptr;
    if (pad) gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, callback, data, nullptr);
    if (pad) gst_object_unref(pad);
    if (e) gst_object_unref(e);
    return pad != nullptr;
  };
  if (!probe("previewq", "sink", let_asked_preview_through, cam->preview_.get()) ||
      !probe("bgraq", "sink", let_taken_frames_through, cam->frames().get()) ||
      !probe("raw", "sink", count_camera_frame, cam->preview_.get()))
    return fail("webcam bin has no preview, recording or camera queue");
  // 12. Sizing.
  cam->sizing_ = std::make_shared<WebcamSizing>(previewcaps, bgracaps, tee_sink);
  gst_object_unref(previewcaps);
  gst_object_unref(bgracaps);
  gst_object_unref(tee_sink);
  // 13. The appsinks.
  auto appsink = [&](const char* name) -> GstAppSink* {
    GstElement* e = gst_bin_get_by_name(bin, name);
    if (e && !GST_IS_APP_SINK(e)) {
      gst_object_unref(e);
      return nullptr;
    }
    return e ? GST_APP_SINK(e) : nullptr;
  };
  GstAppSink* preview = appsink("preview");
  if (!preview) return fail("webcam bin has no preview appsink");
  {
    GstAppSinkCallbacks cb{};
    cb.new_sample = on_preview_sample;
    auto* ctx = new PreviewContext{cam->sizing_, cam->preview_};
    gst_app_sink_set_callbacks(preview, &cb, ctx,
                               [](gpointer p) { delete static_cast<PreviewContext*>(p); });
    gst_object_unref(preview);
  }
  GstAppSink* bgra = appsink("bgra");
  if (!bgra) return fail("webcam bin has no bgra appsink");
  {
    GstAppSinkCallbacks cb{};
    cb.new_sample = on_frame_sample;
    auto* ctx = new SinkContext{cam->sizing_, cam->recording_sink_, WebcamBranch::Recording};
    gst_app_sink_set_callbacks(bgra, &cb, ctx,
                               [](gpointer p) { delete static_cast<SinkContext*>(p); });
    gst_object_unref(bgra);
  }
  if (GstAppSink* vcam = appsink("vcam")) {
    GstAppSinkCallbacks cb{};
    cb.new_sample = on_frame_sample;
    auto* ctx = new SinkContext{nullptr, cam->vcam_sink_, WebcamBranch::Recording};
    gst_app_sink_set_callbacks(vcam, &cb, ctx,
                               [](gpointer p) { delete static_cast<SinkContext*>(p); });
    gst_object_unref(vcam);
  }
  // The recording branch's frames go to every subscriber of the webcam.
  cam->recording_sink_->install(
      [frames = cam->frames()](std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> b) {
        frames->deliver(w, h, b);
      });
  // 14. Start.
  cam->stop_ = std::make_shared<std::atomic<bool>>(false);
  const GstStateChangeReturn started = gst_element_set_state(parts.pipeline, GST_STATE_PLAYING);
  if (started == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(parts.pipeline, GST_STATE_NULL);
    std::string why = "the state change failed";
    // The reason, when the pipeline posted one.
    if (GstBus* bus = gst_element_get_bus(parts.pipeline)) {
      if (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        GError* e = nullptr;
        gst_message_parse_error(m, &e, nullptr);
        why = gerror_text(e);
        gst_message_unref(m);
      }
      gst_object_unref(bus);
    }
    return fail("failed to start webcam pipeline: " + why);
  }
  cam->pipeline_ = std::exchange(parts.pipeline, nullptr);
  // 15. The supervision threads, owned by the webcam.
  auto start = [&](std::string name, std::function<void()> body) {
    try {
      cam->threads_.push_back(base::spawn_named(std::move(name), std::move(body)));
    } catch (const std::exception&) {
      // A thread that cannot start is left out.
    }
  };
  if (GstBus* bus = gst_element_get_bus(cam->pipeline_)) {
    start("orvane-webcam-bus", [stop = cam->stop_, bus] { webcam_bus_watch(stop, bus); });
    if (cam->threads_.empty()) gst_object_unref(bus);
  }
  start("orvane-webcam-watchdog", [stop = cam->stop_, device_name, preview = cam->preview_] {
    webcam_frame_watchdog(stop, device_name, preview);
  });
  start("orvane-webcam-quality",
        [stop = cam->stop_, sizing = cam->sizing_] { webcam_sizing_loop(stop, sizing); });
  // 16.
  log::info(kWebcamLog, "webcam worker started (device={})", optional_text(device_name));
  cam->set_names(device, device_name);
  return cam;
}

void wire_webcam_pipeline() {
  recording::slots::open_webcam.fill(
      [](const recording::WebcamRequest& r) -> Result<std::shared_ptr<recording::Webcam>> {
        auto built = build_webcam_pipeline(r.device, r.with_vcam, r.system_camera);
        if (!built.ok()) return built.error();
        return std::shared_ptr<recording::Webcam>(*built);
      });
}

}  // namespace orvane::camera
