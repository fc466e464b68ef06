// The paint stage of a composited export: a probe on "paint" lays the painted overlay
// (mosaics, then the overlay picture, then the framing around the picture) over every
// composited frame before it is encoded, reading the overlay file forward in step with the
// frames' times; a frame whose overlay carries a pointer record gets the shader cursor last,
// over everything, from the export's pointer thread.
#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "orvane/base/log.hpp"
#include "video_export/export.hpp"
#include "video_export/framed_frame.hpp"
#include "video_rows/video_rows.hpp"

namespace orvane::video_export {

namespace {

struct PaintStage {
  double rate = 1;
  std::mutex mu;
  std::optional<video_rows::OverlayReader> reader;
  std::uint32_t width = 0, height = 0;
  // Where the picture lies in a framed frame and the framing around it (a picture width of 0
  // when the frame is not framed); the overlay covers the picture alone there.
  FramedFrame framed;
  // The shader cursor's thread, started on the first frame with a pointer record.
  std::optional<native_surfaces::ExportPointerChannel> pointer;
  std::atomic<bool> warned{false};
};

GstPadProbeReturn paint_export_frame(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* stage = static_cast<PaintStage*>(data);
  GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buf) return GST_PAD_PROBE_OK;
  const double t = GST_BUFFER_PTS_IS_VALID(buf) ? GST_BUFFER_PTS(buf) / 1e9 : 0.0;
  const std::uint32_t n = overlay_frame_at(t, stage->rate);
  buf = gst_buffer_make_writable(buf);
  GST_PAD_PROBE_INFO_DATA(info) = buf;
  const video_rows::RowLayout layout = video_rows::row_layout_of_buffer(buf, stage->width);
  bool painted = false;
  {
    std::lock_guard lock(stage->mu);
    GstMapInfo map;
    if (gst_buffer_map(buf, &map, GST_MAP_READWRITE)) {
      const video_rows::OverlayReader* composition = nullptr;
      bool advanced = true;
      if (stage->reader) {
        advanced = stage->reader->advance_to(n).ok();
        if (advanced) composition = &*stage->reader;
      }
      const bool ran = video_rows::with_tight_rows(
          std::span<std::uint8_t>(map.data, map.size), layout.offset, layout.stride, stage->width,
          stage->height, [&](std::span<std::uint8_t> rows) {
            if (stage->framed.picture_width > 0) {
              paint_framed_frame(stage->framed, stage->pointer, rows, composition, n, t,
                                 1.0 / stage->rate);
            } else {
              video_rows::render_video_row_frame(rows, stage->width, stage->height, composition);
              draw_frame_pointer(stage->pointer, rows, stage->width, stage->height, composition);
            }
          });
      painted = ran && advanced;
      gst_buffer_unmap(buf, &map);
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
                                  std::uint32_t picture_height) {
  auto stage = std::make_unique<PaintStage>();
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
