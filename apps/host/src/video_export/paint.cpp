// The paint stage of a composited export: a probe on "paint" lays the painted overlay
// (mosaics, then the overlay picture, then the framing around the picture) over every
// composited frame before it is encoded, reading the overlay file forward in step with the
// frames' times; a frame whose overlay carries a pointer record gets the shader cursor last,
// over everything, from the export's pointer thread. A 4:2:0 frame (the composited recording
// as decoded) gets the overlay picture blended straight into its planes, only where it has
// drawn; an RGBA frame (a framing's, a webcam's) is painted as it is.
#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>

#include "orvane/base/log.hpp"
#include "video_export/camera_layer.hpp"
#include "video_export/export.hpp"
#include "video_export/framed_frame.hpp"
#include "video_export/yuv_paint.hpp"
#include "video_rows/video_rows.hpp"

namespace orvane::video_export {

namespace {

struct PaintStage {
  double rate = 1;
  std::mutex mu;
  std::optional<video_rows::OverlayReader> reader;
  // The columns each row of the reader's picture is drawn in, kept as its records come.
  std::vector<RowSpan> rows;
  std::uint32_t width = 0, height = 0;
  // Where the picture lies in a framed frame and the framing around it (a picture width of 0
  // when the frame is not framed); the overlay covers the picture alone there.
  FramedFrame framed;
  // The shader cursor's thread, started on the first frame with a pointer record.
  std::optional<native_surfaces::ExportPointerChannel> pointer;
  std::atomic<bool> warned{false};

  // The frames' format as the pad last gave it. A 4:2:0 frame gets the overlay picture laid
  // straight onto its planes; what must see the frame's colours (mosaics, the pointer, a
  // framing) is painted on an RGBA copy of the frame, turned back afterwards.
  GstCaps* caps = nullptr;
  GstVideoInfo info{};
  bool yuv = false;
  YuvMatrix matrix;
  GstVideoInfo rgba_info{};
  GstVideoConverter* to_rgba = nullptr;
  GstVideoConverter* to_yuv = nullptr;
  GstBuffer* rgba = nullptr;
  // The frames a frame still held upstream is copied into before it is painted.
  GstBufferPool* copies = nullptr;
  // The webcam clips laid onto 4:2:0 frames under the overlay.
  std::vector<std::shared_ptr<CameraLayer>> cameras;

  void drop_converters() {
    if (to_rgba) gst_video_converter_free(to_rgba);
    if (to_yuv) gst_video_converter_free(to_yuv);
    if (rgba) gst_buffer_unref(rgba);
    to_rgba = to_yuv = nullptr;
    rgba = nullptr;
    if (copies) {
      gst_buffer_pool_set_active(copies, FALSE);
      gst_object_unref(copies);
      copies = nullptr;
    }
  }
  ~PaintStage() {
    drop_converters();
    if (caps) gst_caps_unref(caps);
  }
};

// Brings the overlay forward to frame n, and the spans of its rows with it.
bool advance_overlay(PaintStage& s, std::uint32_t n) {
  if (!s.reader->advance_to(n).ok()) return false;
  const video_rows::OverlayReader& r = *s.reader;
  if (!r.changed.empty()) note_row_spans(s.rows, r.picture, r.picture_width, r.changed, r.drawn);
  return true;
}

// Reads the pad's caps when they changed: whether frames come as I420 or NV12 of the stage's
// size, and their colour matrix and range.
void note_caps(PaintStage& s, GstPad* pad) {
  GstCaps* caps = pad ? gst_pad_get_current_caps(pad) : nullptr;
  if (!caps) return;
  if (caps == s.caps) {
    gst_caps_unref(caps);
    return;
  }
  if (s.caps) gst_caps_unref(s.caps);
  s.caps = caps;
  s.drop_converters();
  s.yuv = false;
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, caps)) return;
  const GstVideoFormat f = GST_VIDEO_INFO_FORMAT(&info);
  s.info = info;
  s.yuv = (f == GST_VIDEO_FORMAT_I420 || f == GST_VIDEO_FORMAT_NV12) &&
          GST_VIDEO_INFO_WIDTH(&info) == static_cast<gint>(s.width) &&
          GST_VIDEO_INFO_HEIGHT(&info) == static_cast<gint>(s.height);
  gdouble kr = 0.2126, kb = 0.0722;
  if (!gst_video_color_matrix_get_Kr_Kb(info.colorimetry.matrix, &kr, &kb)) {
    kr = 0.2126;
    kb = 0.0722;
  }
  s.matrix = {kr, kb, info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255};
}

// Paints frame n on RGBA rows of the whole frame: mosaics, the overlay picture, the framing,
// then the pointer.
void paint_rgba_rows(PaintStage& s, std::span<std::uint8_t> rows,
                     const video_rows::OverlayReader* composition, std::uint32_t n, double t) {
  if (s.framed.picture_width > 0) {
    paint_framed_frame(s.framed, s.pointer, rows, composition, n, t, 1.0 / s.rate);
  } else {
    video_rows::render_video_row_frame(rows, s.width, s.height, composition);
    draw_frame_pointer(s.pointer, rows, s.width, s.height, composition);
  }
}

// Runs the painter on an RGBA copy of the 4:2:0 frame and turns the copy back into it.
bool paint_through_rgba(PaintStage& s, GstVideoFrame& frame,
                        const std::function<void(std::span<std::uint8_t>)>& painter) {
  if (!s.to_rgba) {
    gst_video_info_set_format(&s.rgba_info, GST_VIDEO_FORMAT_RGBA, s.width, s.height);
    GST_VIDEO_INFO_FPS_N(&s.rgba_info) = GST_VIDEO_INFO_FPS_N(&s.info);
    GST_VIDEO_INFO_FPS_D(&s.rgba_info) = GST_VIDEO_INFO_FPS_D(&s.info);
    s.to_rgba = gst_video_converter_new(&s.info, &s.rgba_info, nullptr);
    s.to_yuv = gst_video_converter_new(&s.rgba_info, &s.info, nullptr);
    s.rgba = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&s.rgba_info), nullptr);
  }
  if (!s.to_rgba || !s.to_yuv || !s.rgba) return false;
  GstVideoFrame copy;
  if (!gst_video_frame_map(&copy, &s.rgba_info, s.rgba, GST_MAP_READWRITE)) return false;
  gst_video_converter_frame(s.to_rgba, &frame, &copy);
  const auto stride = static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&copy, 0));
  const bool ran = video_rows::with_tight_rows(
      std::span<std::uint8_t>(static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&copy, 0)),
                              GST_VIDEO_INFO_SIZE(&s.rgba_info)),
      0, stride, s.width, s.height, painter);
  if (ran) gst_video_converter_frame(s.to_yuv, &copy, &frame);
  gst_video_frame_unmap(&copy);
  return ran;
}

Yuv420Frame planes_of(GstVideoFrame& frame) {
  Yuv420Frame p;
  p.width = GST_VIDEO_FRAME_WIDTH(&frame);
  p.height = GST_VIDEO_FRAME_HEIGHT(&frame);
  p.y = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  p.y_stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
  p.u = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 1));
  p.chroma_stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1);
  if (GST_VIDEO_FRAME_FORMAT(&frame) == GST_VIDEO_FORMAT_NV12) {
    p.v = p.u + 1;
    p.chroma_step = 2;
  } else {
    p.v = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 2));
  }
  return p;
}

// A 4:2:0 frame: the overlay picture straight onto the planes where it has drawn; through an
// RGBA copy only when a mosaic, the pointer or a framing needs the frame's colours.
bool paint_yuv_frame(PaintStage& s, GstBuffer* buf, std::uint32_t n, double t) {
  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, &s.info, buf, GST_MAP_READWRITE)) return false;
  for (const auto& camera : s.cameras) camera->paint(planes_of(frame), t, s.matrix);
  const video_rows::OverlayReader* composition = nullptr;
  bool advanced = true;
  if (s.reader) {
    advanced = advance_overlay(s, n);
    if (advanced) composition = &*s.reader;
  }
  bool ran = true;
  const bool whole = s.framed.picture_width > 0 ||
                     (composition && (!composition->mosaics.empty() || composition->pointer));
  if (whole) {
    ran = paint_through_rgba(s, frame, [&](std::span<std::uint8_t> rows) {
      paint_rgba_rows(s, rows, composition, n, t);
    });
  } else if (composition) {
    blend_overlay_yuv(planes_of(frame), composition->picture, composition->drawn, s.matrix,
                      s.rows);
  }
  gst_video_frame_unmap(&frame);
  return ran && advanced;
}

// The frame made writable. A frame something upstream still holds (a decoder keeping it as a
// reference picture, a compositor the last frame of a pad) is copied into a frame of the stage's
// own pool, not into a new buffer: a new frame-sized buffer is a fresh mapping whose pages fault in
// one by one.
GstBuffer* writable_frame(PaintStage& s, GstBuffer* buf) {
  if (gst_buffer_is_writable(buf) && gst_buffer_is_all_memory_writable(buf)) return buf;
  if (!s.yuv) return gst_buffer_make_writable(buf);
  if (!s.copies) {
    s.copies = gst_video_buffer_pool_new();
    GstStructure* config = gst_buffer_pool_get_config(s.copies);
    gst_buffer_pool_config_set_params(config, s.caps, static_cast<guint>(GST_VIDEO_INFO_SIZE(&s.info)),
                                      2, 0);
    if (!gst_buffer_pool_set_config(s.copies, config) ||
        !gst_buffer_pool_set_active(s.copies, TRUE)) {
      gst_object_unref(s.copies);
      s.copies = nullptr;
    }
  }
  GstBuffer* out = nullptr;
  if (!s.copies || gst_buffer_pool_acquire_buffer(s.copies, &out, nullptr) != GST_FLOW_OK)
    return gst_buffer_make_writable(buf);
  GstVideoFrame from, to;
  bool copied = false;
  if (gst_video_frame_map(&from, &s.info, buf, GST_MAP_READ)) {
    if (gst_video_frame_map(&to, &s.info, out, GST_MAP_WRITE)) {
      copied = gst_video_frame_copy(&to, &from);
      gst_video_frame_unmap(&to);
    }
    gst_video_frame_unmap(&from);
  }
  if (!copied) {
    gst_buffer_unref(out);
    return gst_buffer_make_writable(buf);
  }
  gst_buffer_copy_into(out, buf,
                       static_cast<GstBufferCopyFlags>(GST_BUFFER_COPY_FLAGS |
                                                       GST_BUFFER_COPY_TIMESTAMPS),
                       0, static_cast<gsize>(-1));
  gst_buffer_unref(buf);
  return out;
}

GstPadProbeReturn paint_export_frame(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* stage = static_cast<PaintStage*>(data);
  GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buf) return GST_PAD_PROBE_OK;
  // The frame's time in the export: a trimmed recording's frames keep their own timestamps,
  // which its segment takes back to the trim's start.
  GstClockTime at = GST_BUFFER_PTS(buf);
  if (GST_CLOCK_TIME_IS_VALID(at)) {
    if (GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0)) {
      const GstSegment* segment = nullptr;
      gst_event_parse_segment(event, &segment);
      if (segment && segment->format == GST_FORMAT_TIME) {
        const GstClockTime running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, at);
        if (GST_CLOCK_TIME_IS_VALID(running)) at = running;
      }
      gst_event_unref(event);
    }
  }
  const double t = GST_CLOCK_TIME_IS_VALID(at) ? at / 1e9 : 0.0;
  const std::uint32_t n = overlay_frame_at(t, stage->rate);
  bool painted = false;
  {
    std::lock_guard lock(stage->mu);
    note_caps(*stage, pad);
    buf = writable_frame(*stage, buf);
    GST_PAD_PROBE_INFO_DATA(info) = buf;
    if (stage->yuv) {
      painted = paint_yuv_frame(*stage, buf, n, t);
    } else {
      const video_rows::RowLayout layout = video_rows::row_layout_of_buffer(buf, stage->width);
      GstMapInfo map;
      if (gst_buffer_map(buf, &map, GST_MAP_READWRITE)) {
        const video_rows::OverlayReader* composition = nullptr;
        bool advanced = true;
        if (stage->reader) {
          advanced = advance_overlay(*stage, n);
          if (advanced) composition = &*stage->reader;
        }
        const bool ran = video_rows::with_tight_rows(
            std::span<std::uint8_t>(map.data, map.size), layout.offset, layout.stride,
            stage->width, stage->height, [&](std::span<std::uint8_t> rows) {
              paint_rgba_rows(*stage, rows, composition, n, t);
            });
        // Webcam clips are laid onto 4:2:0 frames only.
        painted = ran && advanced && stage->cameras.empty();
        gst_buffer_unmap(buf, &map);
      }
    }
  }
  if (!painted && !stage->warned.exchange(true))
    log::warn(kExportLog, "export: a frame went out without its overlay");
  return GST_PAD_PROBE_OK;
}

}  // namespace

std::uint32_t overlay_frame_at(double t, double rate) {
  const double n = std::round(t * rate);
  if (!(n > 0)) return 0;
  return n >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(n);
}

Status install_export_paint_stage(GstElement* pipeline, const std::optional<fs::path>& overlay_path,
                                  std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                  std::shared_ptr<framing::ClipFraming> framing,
                                  const ExportLayout& picture, std::uint32_t picture_width,
                                  std::uint32_t picture_height,
                                  std::vector<std::shared_ptr<CameraLayer>> cameras) {
  auto stage = std::make_unique<PaintStage>();
  stage->cameras = std::move(cameras);
  stage->framed.width = width;
  stage->framed.height = height;
  stage->framed.framing = std::move(framing);
  stage->framed.picture_x = picture.video_x;
  stage->framed.picture_y = picture.video_y;
  stage->framed.picture_width = picture_width;
  stage->framed.picture_height = picture_height;
  // In a framed frame the overlay covers the picture; elsewhere the whole frame.
  const std::uint32_t overlay_width = picture_width > 0 ? picture_width : width;
  const std::uint32_t overlay_height = picture_width > 0 ? picture_height : height;
  stage->width = width;
  stage->height = height;
  stage->rate = std::max<std::uint32_t>(fps, 1);
  if (overlay_path) {
    auto reader = video_rows::open_overlay_reader(*overlay_path);
    if (!reader.ok())
      return reader.error().context("opening the overlay " + overlay_path->string());
    if (reader->picture_width != overlay_width || reader->picture_height != overlay_height) {
      return fail("the overlay is " + std::to_string(reader->picture_width) + "\u00d7" +
                  std::to_string(reader->picture_height) + " and the artifact is " +
                  std::to_string(overlay_width) + "\u00d7" + std::to_string(overlay_height));
    }
    stage->rate = std::max<std::uint32_t>(reader->fps, 1);
    // A framed frame's pointer is drawn over the whole frame, where the picture lies in it.
    if (picture_width > 0)
      reader->pointer_place = {double(picture.video_x), double(picture.video_y)};
    stage->reader = std::move(reader).value();
    stage->rows.assign(stage->reader->picture_height, RowSpan{});
  }
  GstElement* paint = gst_bin_get_by_name(GST_BIN(pipeline), "paint");
  GstPad* src = paint ? gst_element_get_static_pad(paint, "src") : nullptr;
  if (paint) gst_object_unref(paint);
  if (!src) return fail("the export pipeline has no paint stage");
  gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, paint_export_frame, stage.release(),
                    [](gpointer p) { delete static_cast<PaintStage*>(p); });
  gst_object_unref(src);
  return {};
}

}  // namespace orvane::video_export
