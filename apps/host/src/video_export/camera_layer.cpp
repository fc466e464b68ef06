#include "video_export/camera_layer.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/pixels/pixels.hpp"
#include "video_export/audio.hpp"

namespace orvane::video_export {

namespace {

// How long a picture of the clip is waited for; its decoder is at most a couple ahead.
constexpr GstClockTime kPictureWait = 10 * GST_SECOND;
// A picture without a length shows for a frame of the camera's rate.
constexpr GstClockTime kPictureLength = GST_SECOND / 30;

// A decoder that decodes straight into its output buffers hands each one on while it still
// holds it as a reference picture, and its base class then copies the whole picture into a
// new buffer to make it writable: a fresh mapping each frame, whose pages fault in one by
// one. Decoded into its own pictures, each is copied once into a buffer of its pool.
// A decoder left to choose its threads takes one for every core of the machine, each holding
// pictures of its own (some 40 MB a thread at 1080p): it gets half the cores this export may
// use, which decode far faster than the encoder takes the pictures.
void decode_into_own_pictures(GstBin*, GstBin*, GstElement* element, gpointer) {
  GObjectClass* type = G_OBJECT_GET_CLASS(element);
  if (!g_object_class_find_property(type, "direct-rendering")) return;
  g_object_set(element, "direct-rendering", FALSE, nullptr);
  if (g_object_class_find_property(type, "max-threads"))
    g_object_set(element, "max-threads", static_cast<gint>(std::max(base::usable_cores() / 2, 1u)),
                 nullptr);
}

GstClockTime pts_of(GstSample* sample) {
  GstBuffer* b = sample ? gst_sample_get_buffer(sample) : nullptr;
  return b && GST_BUFFER_PTS_IS_VALID(b) ? GST_BUFFER_PTS(b) : GST_CLOCK_TIME_NONE;
}

}  // namespace

bool lays_cameras_on_frames(const ExportSpec& spec) {
  return !spec.camera_placements.empty() && !spec.layout && !spec.framing_painter &&
         !spec.framing_job && spec.zoom_events.empty();
}

void limit_export_decoders(GstElement* pipeline) {
  g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(decode_into_own_pictures), nullptr);
}

struct CameraLayer::State {
  ExportCameraClip clip;
  double offset_secs = 0;
  std::uint32_t frame_width = 0, frame_height = 0;
  std::optional<captures::NormRect> crop;
  GstElement* pipeline = nullptr;
  GstElement* sink = nullptr;
  // The picture shown now and the one after it (which tells when the first ends).
  GstSample* current = nullptr;
  GstSample* next = nullptr;
  std::uint64_t current_count = 0;  // counts the pictures that became the current one
  bool ended = false;
  // The current picture at its corner: scaled, cut to its shape and premultiplied.
  std::vector<std::uint8_t> picture;
  PadRect made_rect;
  std::uint64_t made_from = 0;
  const recording::CameraPlacement* made_for = nullptr;
  GstVideoInfo in_info{};
  GstVideoInfo out_info{};
  GstCaps* in_caps = nullptr;
  GstVideoConverter* converter = nullptr;

  ~State() {
    if (pipeline) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    }
    if (sink) gst_object_unref(sink);
    if (current) gst_sample_unref(current);
    if (next) gst_sample_unref(next);
    if (in_caps) gst_caps_unref(in_caps);
    if (converter) gst_video_converter_free(converter);
  }

  // The next picture from the clip's decoder; none at its end (or when it failed, told once).
  GstSample* pull() {
    if (ended) return nullptr;
    GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), kPictureWait);
    if (!s) {
      ended = true;
      if (!gst_app_sink_is_eos(GST_APP_SINK(sink)))
        log::warn(kExportLog, "export: the webcam clip {} gave no more pictures",
                  clip.path.string());
    }
    return s;
  }

  // Brings the pictures forward to clip time `c` (nanoseconds): the last that begins by then.
  void advance(GstClockTime c) {
    for (;;) {
      if (!next) next = pull();
      if (!next) return;
      const GstClockTime at = pts_of(next);
      if (GST_CLOCK_TIME_IS_VALID(at) && at > c) return;
      if (current) gst_sample_unref(current);
      current = next;
      next = nullptr;
      ++current_count;
    }
  }

  // Whether the current picture still shows at clip time `c`.
  bool showing(GstClockTime c) const {
    if (!current) return false;
    const GstClockTime at = pts_of(current);
    if (!GST_CLOCK_TIME_IS_VALID(at)) return true;
    if (next) return true;  // a later picture takes over when it begins
    GstBuffer* b = gst_sample_get_buffer(current);
    const GstClockTime length =
        GST_BUFFER_DURATION_IS_VALID(b) ? GST_BUFFER_DURATION(b) : kPictureLength;
    return c < at + length;
  }

  // Scales the current picture to `rect`, cuts it to the placement's shape and premultiplies
  // it by its opacity; false when it cannot be read.
  bool make_picture(const recording::CameraPlacement& placement, const PadRect& rect) {
    GstBuffer* buf = gst_sample_get_buffer(current);
    GstCaps* caps = gst_sample_get_caps(current);
    if (!buf || !caps) return false;
    const bool same_input = in_caps && gst_caps_is_equal(in_caps, caps);
    const bool same_output = converter && made_rect.width == rect.width &&
                             made_rect.height == rect.height;
    if (!same_input || !same_output) {
      if (converter) gst_video_converter_free(converter);
      converter = nullptr;
      if (in_caps) gst_caps_unref(in_caps);
      in_caps = gst_caps_ref(caps);
      if (!gst_video_info_from_caps(&in_info, caps)) return false;
      gst_video_info_set_format(&out_info, GST_VIDEO_FORMAT_RGBA, static_cast<guint>(rect.width),
                                static_cast<guint>(rect.height));
      GST_VIDEO_INFO_FPS_N(&out_info) = GST_VIDEO_INFO_FPS_N(&in_info);
      GST_VIDEO_INFO_FPS_D(&out_info) = GST_VIDEO_INFO_FPS_D(&in_info);
      converter = gst_video_converter_new(&in_info, &out_info, nullptr);
      if (!converter) return false;
    }
    const std::size_t bytes = static_cast<std::size_t>(rect.width) * rect.height * 4;
    picture.resize(bytes);
    GstBuffer* out = gst_buffer_new_wrapped_full(GstMemoryFlags(0),
                                                 picture.data(), bytes, 0, bytes, nullptr, nullptr);
    GstVideoFrame from, to;
    bool made = false;
    if (gst_video_frame_map(&from, &in_info, buf, GST_MAP_READ)) {
      if (gst_video_frame_map(&to, &out_info, out, GST_MAP_WRITE)) {
        gst_video_converter_frame(converter, &from, &to);
        made = GST_VIDEO_FRAME_PLANE_STRIDE(&to, 0) == rect.width * 4;
        gst_video_frame_unmap(&to);
      }
      gst_video_frame_unmap(&from);
    }
    gst_buffer_unref(out);
    if (!made) return false;
    const recording::WebcamOverlayConfig& c = placement.config;
    pixels::CameraMask mask;
    mask.shape = c.shape;
    mask.aspect = c.aspect;
    mask.radius_ratio = c.radius;
    pixels::apply_camera_mask(mask, static_cast<std::uint32_t>(rect.width),
                              static_cast<std::uint32_t>(rect.height), picture);
    const double opacity = std::clamp(static_cast<double>(c.opacity), 0.0, 1.0);
    for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
      const unsigned a = static_cast<unsigned>(std::lround(picture[i + 3] * opacity));
      for (int k = 0; k < 3; ++k) picture[i + k] = static_cast<std::uint8_t>((picture[i + k] * a + 127) / 255);
      picture[i + 3] = static_cast<std::uint8_t>(a);
    }
    made_rect = rect;
    made_from = current_count;
    made_for = &placement;
    return true;
  }
};

CameraLayer::CameraLayer(std::unique_ptr<State> state) : s_(std::move(state)) {}
CameraLayer::~CameraLayer() = default;

Result<std::unique_ptr<CameraLayer>> CameraLayer::open(
    const ExportCameraClip& clip, double offset_secs, std::uint32_t frame_width,
    std::uint32_t frame_height, const std::optional<captures::NormRect>& crop) {
  auto s = std::make_unique<State>();
  s->clip = clip;
  s->offset_secs = offset_secs;
  s->frame_width = frame_width;
  s->frame_height = frame_height;
  s->crop = crop;
  const auto failed = [&](const std::string& why) {
    return fail(why).context("opening the webcam clip " + clip.path.string());
  };
  GError* err = nullptr;
  GstElement* p = gst_parse_launch(
      "filesrc name=in ! qtdemux ! h264parse ! decodebin ! videoconvert ! video/x-raw,format=I420 "
      "! appsink name=frames sync=false max-buffers=2 enable-last-sample=false",
      &err);
  if (err || !p) {
    const std::string why = err ? err->message : "no pipeline";
    if (err) g_error_free(err);
    if (p) gst_object_unref(gst_object_ref_sink(p));
    return failed(why);
  }
  s->pipeline = GST_ELEMENT(gst_object_ref_sink(p));
  GstElement* in = gst_bin_get_by_name(GST_BIN(s->pipeline), "in");
  s->sink = gst_bin_get_by_name(GST_BIN(s->pipeline), "frames");
  if (!in || !s->sink) {
    if (in) gst_object_unref(in);
    return failed("its pipeline has no source or sink");
  }
  g_object_set(in, "location", clip.path.c_str(), nullptr);
  gst_object_unref(in);
  limit_export_decoders(s->pipeline);
  if (gst_element_set_state(s->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return failed("its pipeline refused to play");
  return std::unique_ptr<CameraLayer>(new CameraLayer(std::move(s)));
}

void CameraLayer::paint(const Yuv420Frame& frame, double t, const YuvMatrix& matrix) {
  State& s = *s_;
  const double clip_secs = t - s.offset_secs;
  if (!(clip_secs >= 0)) return;
  const auto c = static_cast<GstClockTime>(std::llround(clip_secs * 1e9));
  s.advance(c);
  if (!s.showing(c)) return;
  const GstClockTime at = pts_of(s.current);
  const double m = (GST_CLOCK_TIME_IS_VALID(at) ? at / 1e9 : 0.0) + s.clip.start_secs + 0.000001;
  const recording::CameraPlacement* placement = active_placement(s.clip, m);
  if (!placement) return;
  const PadRect rect = camera_pad_rect(s.clip, placement->config, s.frame_width, s.frame_height,
                                       s.crop, 1.0, 0, 0);
  if (rect.width <= 0 || rect.height <= 0) return;
  const bool made = s.made_from == s.current_count && s.made_for == placement &&
                    s.made_rect == rect;
  if (!made && !s.make_picture(*placement, rect)) return;
  blend_picture_yuv(frame, s.picture, static_cast<std::uint32_t>(rect.width),
                    static_cast<std::uint32_t>(rect.height), rect.x, rect.y, matrix);
}

Result<std::vector<std::shared_ptr<CameraLayer>>> open_camera_layers(const ExportSpec& spec) {
  std::vector<std::shared_ptr<CameraLayer>> out;
  const double t0 = spec.trim ? std::max(spec.trim->first, 0.0) : 0.0;
  for (const ExportCameraClip& clip : spec.camera_placements) {
    auto layer = CameraLayer::open(clip, std::max(clip.start_secs, 0.0) - t0, spec.frame_width,
                                   spec.frame_height, spec.crop);
    if (!layer.ok()) return layer.error();
    out.push_back(std::move(*layer));
  }
  return out;
}

}  // namespace orvane::video_export
