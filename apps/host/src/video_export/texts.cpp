// The export's sizes and pipeline texts: pure functions of the export description and the
// installed element factories.
#include <gst/gst.h>

#include <algorithm>
#include <cmath>

#include "orvane/base/thread.hpp"
#include "recording/pipeline.hpp"
#include "video_export/camera_layer.hpp"
#include "video_export/export.hpp"

namespace orvane::video_export {

namespace {

constexpr const char* kQueue =
    "queue max-size-buffers=0 max-size-bytes=0 max-size-time=10000000000";

// round(f × n), half away from zero, clamped into 0..n; not a number counts as 0.
std::uint32_t scaled(double f, std::uint32_t n) {
  const double v = std::round(f * n);
  if (!(v > 0)) return 0;
  return v >= n ? n : static_cast<std::uint32_t>(v);
}

std::uint32_t even_between(double v, double lo, double hi) {
  v = std::clamp(v, lo, hi);
  auto i = static_cast<std::uint32_t>(v);
  return (i + 1) & ~1u;
}

std::string crop_text(const CropMargins& c, bool named) {
  return std::string("videocrop ") + (named ? "name=area " : "") + "top=" + std::to_string(c.top) +
         " left=" + std::to_string(c.left) + " right=" + std::to_string(c.right) +
         " bottom=" + std::to_string(c.bottom) + " ! ";
}

// The recording decoded. Each frame keeps its own time: the frames of a take sit on its frame
// rate's grid with a gap where one was dropped, so a rate keeper would make frames up for the
// gaps (or, at the rate the demuxer guesses from them, renumber and lose them). "rate" only
// marks where the trim cuts.
std::string recording_head() {
  return std::string("d.video_0 ! ") + kQueue +
         " ! h264parse ! decodebin ! identity name=rate ! videoconvert ! ";
}

// The take's own frame rate declared on the decoded frames, whatever the demuxer guessed
// from their times, so that the encoder and the file count in it.
std::string declared_rate(std::uint32_t fps) {
  return "capssetter caps=video/x-raw,framerate=" +
         std::to_string(std::max<std::uint32_t>(fps, 1)) + "/1 ! ";
}

}  // namespace

CropMargins crop_margins(const std::optional<captures::NormRect>& crop, std::uint32_t w,
                         std::uint32_t h) {
  CropMargins m;
  m.width = w;
  m.height = h;
  if (!crop || w < 2 || h < 2) return m;
  const std::uint32_t left = std::min(scaled(crop->x, w), w - 2);
  const std::uint32_t top = std::min(scaled(crop->y, h), h - 2);
  const auto side = [](double f, std::uint32_t n, std::uint32_t at) {
    std::uint32_t v = std::max<std::uint32_t>(scaled(f, n), 2);
    v = std::min(v, n - at) & ~1u;
    return std::max<std::uint32_t>(v, 2);
  };
  const std::uint32_t width = side(crop->width, w, left);
  const std::uint32_t height = side(crop->height, h, top);
  m.left = left;
  m.top = top;
  m.width = width;
  m.height = height;
  m.right = w - left - width;
  m.bottom = h - top - height;
  m.active = m.left || m.top || m.right || m.bottom;
  if (!m.active) {
    m.width = w;
    m.height = h;
  }
  return m;
}

std::pair<std::uint32_t, std::uint32_t> export_scaled_size(std::uint32_t w, std::uint32_t h) {
  const double wp = std::max<std::uint32_t>(w, 1), hp = std::max<std::uint32_t>(h, 1);
  const double a = 160.0 / wp, b = 64.0 / hp;
  double s = std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b);
  s = std::max(s, 1.0);
  return {even_between(std::ceil(wp * s), 160, 8192), even_between(std::ceil(hp * s), 64, 8192)};
}

std::string scale_section(std::uint32_t w, std::uint32_t h) {
  if (w % 2 == 0 && h % 2 == 0 && w >= 160 && w <= 8192 && h >= 64 && h <= 8192) return "";
  const auto [sw, sh] = export_scaled_size(w, h);
  return "videoscale ! video/x-raw,width=" + std::to_string(sw) + ",height=" + std::to_string(sh) +
         ",pixel-aspect-ratio=1/1 ! ";
}

bool export_has_factory(std::string_view name) {
  GstElementFactory* f = gst_element_factory_find(std::string(name).c_str());
  if (!f) return false;
  gst_object_unref(f);
  return true;
}

std::string choose_export_encoder(std::uint32_t fps, const HasFactory& has,
                                  std::optional<std::pair<std::uint32_t, std::uint32_t>> picture,
                                  unsigned cores) {
  const std::uint32_t k = fps <= 30 ? 12000 : 16000;
  std::string format = "NV12", text;
  if (has("mfh264enc")) {
    text = "mfh264enc bitrate=" + std::to_string(k) +
           " gop-size=" + std::to_string(2 * std::max<std::uint32_t>(fps, 1));
  } else if (has("x264enc")) {
    const auto [w, h] = picture.value_or(std::pair<std::uint32_t, std::uint32_t>{1920, 1080});
    const unsigned usable = cores > 0 ? cores : base::usable_cores();
    const std::string_view preset = recording::live_x264_preset(
        static_cast<std::uint64_t>(w) * h * std::max<std::uint32_t>(fps, 1), usable);
    text = "x264enc speed-preset=" + std::string(preset) + " bframes=0 bitrate=" +
           std::to_string(k) + " rc-lookahead=0 mb-tree=false sync-lookahead=0 threads=" +
           std::to_string(recording::x264_frame_threads(usable));
  } else if (has("openh264enc")) {
    text = "openh264enc bitrate=" + std::to_string(k * 1000);
    format = "I420";
  } else {
    text = "x264enc speed-preset=medium bitrate=12000";
  }
  return "videoconvert ! video/x-raw,format=" + format + " ! " + text;
}

std::string choose_export_aac(std::size_t channels, bool source_has_audio, const HasFactory& has) {
  if (channels == 0)
    return source_has_audio ? std::string("d.audio_0 ! ") + kQueue + " ! aacparse ! mux. " : "";
  const std::string aac = has("mfaacenc") ? "mfaacenc bitrate=192000" : "avenc_aac bitrate=192000";
  std::string s =
      "audiomixer name=amix ! audioconvert ! audioresample ! "
      "audio/x-raw,rate=48000,channels=2 ! " +
      aac + " ! aacparse ! " + kQueue + " ! mux. ";
  for (std::size_t i = 0; i < channels; ++i)
    s +=
        "appsrc name=ch" + std::to_string(i) + " format=time block=true max-bytes=2000000 ! amix. ";
  return s;
}

ExportShape choose_export_shape(const ExportSpec& spec) {
  if (!spec.camera_placements.empty() || spec.overlay_path || spec.framing_painter || spec.layout ||
      !spec.zoom_events.empty())
    return ExportShape::composited;
  if (spec.trim || crop_margins(spec.crop, spec.frame_width, spec.frame_height).active ||
      compresses_time(spec.time_map))
    return ExportShape::reencode;
  return ExportShape::passthrough;
}

namespace {
std::string base_text(const std::string& video, const std::string& audio) {
  return "filesrc name=in ! qtdemux name=d mp4mux name=mux ! filesink name=out " + video + audio;
}
}  // namespace

std::string passthrough_pipeline_text(const std::string& audio) {
  return base_text(std::string("d.video_0 ! ") + kQueue + " ! h264parse name=vparse ! mux. ",
                   audio);
}

std::string reencode_pipeline_text(const CropMargins& crop, std::uint32_t fps,
                                   const std::string& encoder, const std::string& audio) {
  std::string v = recording_head();
  if (crop.active) v += crop_text(crop, false);
  v += declared_rate(fps) + scale_section(crop.width, crop.height) + encoder +
       " ! h264parse ! mux. ";
  return base_text(v, audio);
}

std::string export_video_branch(const ExportSpec& spec, std::uint32_t fps) {
  const CropMargins crop = crop_margins(spec.crop, spec.frame_width, spec.frame_height);
  std::string section;
  if (crop.active)
    section = crop_text(crop, true);
  else if (!spec.zoom_events.empty())
    section = "videocrop name=area ! ";
  std::string v = recording_head() + section + declared_rate(fps) + "comp.sink_0 ";
  // A clip reads its own file, so its branch waits on the compositor alone: a couple of its
  // decoded pictures are enough in hand (ten seconds of them were gigabytes).
  for (std::size_t i = 0; i < spec.camera_placements.size(); ++i) {
    const std::string n = std::to_string(i);
    v += "filesrc name=camin" + n + " ! qtdemux name=cd" + n + " cd" + n +
         ".video_0 ! h264parse ! decodebin ! videoconvert ! video/x-raw,format=BGRA ! queue "
         "name=camq" +
         n + " max-size-buffers=2 max-size-bytes=0 max-size-time=0 ! comp.sink_" +
         std::to_string(i + 1) + " ";
  }
  return v;
}

std::pair<std::uint32_t, std::uint32_t> export_canvas_size(const ExportSpec& spec) {
  std::uint32_t cw, ch;
  if (spec.layout) {
    cw = spec.layout->canvas_width;
    ch = spec.layout->canvas_height;
  } else {
    const CropMargins c = crop_margins(spec.crop, spec.frame_width, spec.frame_height);
    cw = c.width;
    ch = c.height;
  }
  return {std::max<std::uint32_t>(cw, 1), std::max<std::uint32_t>(ch, 1)};
}

std::string composited_pipeline_text(const ExportSpec& spec, std::uint32_t fps,
                                     const std::string& encoder, const std::string& audio) {
  const auto [cw, ch] = export_canvas_size(spec);
  const std::string size = "width=" + std::to_string(cw) + ",height=" + std::to_string(ch);
  // A framing and a webcam clip composited on a canvas need RGBA frames; the recording alone
  // is painted in the 4:2:0 form it was decoded in, its webcam clips and its overlay laid onto
  // it, so that only what is drawn is touched.
  const bool layered = lays_cameras_on_frames(spec);
  std::string rgba;
  if (spec.framing_painter || spec.framing_job || (!spec.camera_placements.empty() && !layered))
    rgba = "video/x-raw,format=RGBA," + size + " ! ";
  else if (spec.overlay_path || layered)
    rgba = "video/x-raw,format=I420," + size + " ! ";
  // The recording alone under its webcam clips and its overlay fills the frame itself: a
  // compositor would only copy each frame into one of its own over a black background.
  if (layered || (spec.camera_placements.empty() && !spec.layout && !spec.framing_painter &&
                  !spec.framing_job && spec.zoom_events.empty())) {
    const CropMargins crop = crop_margins(spec.crop, spec.frame_width, spec.frame_height);
    std::string v = recording_head();
    if (crop.active) v += crop_text(crop, true);
    v += declared_rate(fps) + "videoconvert name=paint ! " + rgba + scale_section(cw, ch) +
         encoder + " ! h264parse ! mux. ";
    return base_text(v, audio);
  }
  // The compositor puts out a frame for every slot of the take's rate; those where the take
  // has none are dropped again at its output (keep_recording_frames).
  return "filesrc name=in ! qtdemux name=d compositor name=comp background=black "
         "ignore-inactive-pads=true ! video/x-raw," +
         size + ",framerate=" + std::to_string(std::max<std::uint32_t>(fps, 1)) +
         "/1 ! videoconvert name=paint ! " + rgba + scale_section(cw, ch) + encoder +
         " ! h264parse ! mux. mp4mux name=mux ! filesink name=out " +
         export_video_branch(spec, fps) + audio;
}

}  // namespace orvane::video_export
