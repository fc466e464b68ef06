// The compositor's pads of an export: the recording's place and each webcam clip's source,
// time offset, stacking and, frame by frame, its shape, corner, size and opacity.
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "capture_shot/regions.hpp"
#include "orvane/base/log.hpp"
#include "orvane/pixels/pixels.hpp"
#include "video_export/audio.hpp"

namespace orvane::video_export {

namespace {

std::int32_t sat32(double v) {
  if (std::isnan(v)) return 0;
  v = std::round(v);
  if (v >= std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (v <= std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

gint64 sat64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<gint64>::max();
  if (v <= -9.2e18) return std::numeric_limits<gint64>::min();
  return static_cast<gint64>(v);
}

int corner_index(const std::string& corner) {
  if (corner == "top-left") return 0;
  if (corner == "top-right") return 1;
  if (corner == "bottom-left") return 2;
  return 3;
}

struct CameraState {
  ExportCameraClip clip;
  std::uint32_t w = 0, h = 0;
  std::optional<captures::NormRect> crop;
  double k = 1.0;
  std::int32_t px = 0, py = 0;
};

void mask_frame(GstBuffer* buf, const ExportCameraClip& clip,
                const recording::WebcamOverlayConfig& c) {
  std::size_t offset = 0;
  gint stride = static_cast<gint>(clip.width) * 4;
  if (GstVideoMeta* meta = gst_buffer_get_video_meta(buf)) {
    offset = meta->offset[0];
    if (meta->stride[0] > 0) stride = meta->stride[0];
  }
  const std::size_t tight = static_cast<std::size_t>(clip.width) * 4;
  const std::size_t need = offset + tight * clip.height;
  // Only frames whose rows follow each other without padding are shaped here.
  if (static_cast<std::size_t>(stride) != tight) return;
  GstMapInfo map;
  if (!gst_buffer_map(buf, &map, GST_MAP_READWRITE)) return;
  if (map.size >= need) {
    pixels::CameraMask mask;
    mask.shape = c.shape;
    mask.aspect = c.aspect;
    mask.radius_ratio = c.radius;
    pixels::apply_camera_mask(mask, clip.width, clip.height,
                              std::span<std::uint8_t>(map.data + offset, tight * clip.height));
  }
  gst_buffer_unmap(buf, &map);
}

GstPadProbeReturn place_camera_pad(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* s = static_cast<CameraState*>(data);
  GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buf) return GST_PAD_PROBE_OK;
  const double m = (GST_BUFFER_PTS_IS_VALID(buf) ? GST_BUFFER_PTS(buf) / 1e9 : 0.0) +
                   s->clip.start_secs + 0.000001;
  const recording::CameraPlacement* placement = active_placement(s->clip, m);
  if (!placement) return GST_PAD_PROBE_DROP;
  buf = gst_buffer_make_writable(buf);
  GST_PAD_PROBE_INFO_DATA(info) = buf;
  mask_frame(buf, s->clip, placement->config);
  const PadRect r =
      camera_pad_rect(s->clip, placement->config, s->w, s->h, s->crop, s->k, s->px, s->py);
  g_object_set(pad, "xpos", r.x, "ypos", r.y, "width", r.width, "height", r.height, "alpha",
               static_cast<double>(placement->config.opacity), nullptr);
  return GST_PAD_PROBE_OK;
}

struct ZoomState {
  ExportSpec spec;  // its crop, frame size and zoom events
  GstElement* area = nullptr;
  ~ZoomState() {
    if (area) gst_object_unref(area);
  }
};

GstPadProbeReturn move_zoom_crop(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* s = static_cast<ZoomState*>(data);
  GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buf || !GST_BUFFER_PTS_IS_VALID(buf)) return GST_PAD_PROBE_OK;
  const CropMargins m = zoom_crop_margins(s->spec, GST_BUFFER_PTS(buf) / 1e9);
  // Setting a margin renegotiates the crop: margins that stay are left alone.
  gint left = 0, top = 0, right = 0, bottom = 0;
  g_object_get(s->area, "left", &left, "top", &top, "right", &right, "bottom", &bottom, nullptr);
  if (left == static_cast<gint>(m.left) && top == static_cast<gint>(m.top) &&
      right == static_cast<gint>(m.right) && bottom == static_cast<gint>(m.bottom))
    return GST_PAD_PROBE_OK;
  g_object_set(s->area, "left", static_cast<gint>(m.left), "top", static_cast<gint>(m.top), "right",
               static_cast<gint>(m.right), "bottom", static_cast<gint>(m.bottom), nullptr);
  return GST_PAD_PROBE_OK;
}

void install_zoom(GstElement* pipeline, const ExportSpec& spec) {
  GstElement* area = gst_bin_get_by_name(GST_BIN(pipeline), "area");
  GstPad* sink = area ? gst_element_get_static_pad(area, "sink") : nullptr;
  if (!sink) {
    if (area) gst_object_unref(area);
    log::warn(kExportLog, "export: a zoomed recording has no crop to move");
    return;
  }
  auto* state = new ZoomState{};
  state->spec.crop = spec.crop;
  state->spec.frame_width = spec.frame_width;
  state->spec.frame_height = spec.frame_height;
  state->spec.zoom_events = spec.zoom_events;
  state->area = area;
  gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, move_zoom_crop, state,
                    [](gpointer p) { delete static_cast<ZoomState*>(p); });
  gst_object_unref(sink);
}

}  // namespace

CropMargins zoom_crop_margins(const ExportSpec& spec, double t) {
  const video_rows::ZoomView z = video_rows::zoom_state_at(spec.zoom_events, t);
  const captures::NormRect base = spec.crop ? *spec.crop : captures::NormRect{0, 0, 1, 1};
  const captures::NormRect view{base.x + base.width * z.x, base.y + base.height * z.y,
                                base.width * z.width, base.height * z.height};
  return crop_margins(view, spec.frame_width, spec.frame_height);
}

const recording::CameraPlacement* active_placement(const ExportCameraClip& clip, double m) {
  if (clip.placements.empty()) return nullptr;
  const recording::CameraPlacement* active = &clip.placements.front();
  for (const auto& p : clip.placements)
    if (p.at_secs <= m) active = &p;
  return active;
}

std::pair<std::uint32_t, std::uint32_t> visible_camera_part(const recording::WebcamOverlayConfig& c,
                                                            std::uint32_t o, std::uint32_t d) {
  if (o == 0 || d == 0) return {o, d};
  const float g = static_cast<float>(o) / static_cast<float>(d);
  std::optional<float> a;
  if (c.shape == "circle")
    a = 1.0f;
  else if (c.aspect)
    a = std::clamp(*c.aspect, std::min(g, 1.0f), std::max(g, 1.0f));
  if (!a) return {o, d};
  std::uint32_t u = o, t = d;
  if (g <= *a)
    t = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::round(o / *a)), d);
  else
    u = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::round(*a * d)), o);
  return {std::max<std::uint32_t>(u, 1), std::max<std::uint32_t>(t, 1)};
}

PadRect camera_pad_rect(const ExportCameraClip& clip, const recording::WebcamOverlayConfig& c,
                        std::uint32_t fw, std::uint32_t fh,
                        const std::optional<captures::NormRect>& crop, double k, std::int32_t px,
                        std::int32_t py) {
  const std::uint32_t o = clip.width, d = clip.height;
  const auto [u, t] = visible_camera_part(c, o, d);
  std::optional<capture_shot::Region> region;
  if (crop) region = capture_shot::Region{crop->x, crop->y, crop->width, crop->height};
  const capture_shot::InsetRect in = capture_shot::place_rect_px(
      fw, fh, capture_shot::InsetPlacement{c.size, corner_index(c.corner)}, region, u, t);
  double x = in.x, y = in.y, w = in.width, h = in.height;
  if (u != 0 && t != 0 && (u != o || t != d)) {
    const double sx = w / u, sy = h / t;
    x = sat32(x - sx * std::floor((o - u) / 2.0));
    y = sat32(y - sy * std::floor((d - t) / 2.0));
    w = sat32(sx * o);
    h = sat32(sy * d);
  }
  const CropMargins m = crop_margins(crop, fw, fh);
  const double left = m.active ? m.left : 0, top = m.active ? m.top : 0;
  return {sat32((x - left) * k) + px, sat32((y - top) * k) + py, sat32(w * k), sat32(h * k)};
}

Status place_export_pads(GstElement* pipeline, const ExportSpec& spec, std::int32_t x,
                         std::int32_t y, std::uint32_t w, std::uint32_t h, double k) {
  GstElement* comp = gst_bin_get_by_name(GST_BIN(pipeline), "comp");
  if (comp) {
    if (GstPad* pad = gst_element_get_static_pad(comp, "sink_0")) {
      g_object_set(pad, "xpos", x, "ypos", y, "width", static_cast<gint>(w), "height",
                   static_cast<gint>(h), "zorder", 0u, nullptr);
      gst_object_unref(pad);
    }
    gst_object_unref(comp);
  }
  if (!spec.zoom_events.empty()) install_zoom(pipeline, spec);
  for (std::size_t i = 0; i < spec.camera_placements.size(); ++i) {
    const ExportCameraClip& clip = spec.camera_placements[i];
    const std::string n = std::to_string(i);
    GstElement* q = gst_bin_get_by_name(GST_BIN(pipeline), ("camq" + n).c_str());
    if (!q) return fail("export pipeline has no camq" + n);
    GstPad* src = gst_element_get_static_pad(q, "src");
    gst_object_unref(q);
    GstPad* peer = src ? gst_pad_get_peer(src) : nullptr;
    if (src) gst_object_unref(src);
    if (!peer) return fail("camq" + n + " is not linked to the compositor");
    GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), ("camin" + n).c_str());
    if (!in) {
      gst_object_unref(peer);
      return fail("export pipeline has no camin" + n);
    }
    g_object_set(in, "location", clip.path.c_str(), nullptr);
    gst_object_unref(in);
    const double t0 = spec.trim ? std::max(spec.trim->first, 0.0) : 0.0;
    gst_pad_set_offset(peer, sat64((std::max(clip.start_secs, 0.0) - t0) * 1e9));
    g_object_set(peer, "zorder", static_cast<guint>(i + 1), nullptr);
    auto* state = new CameraState{clip, spec.frame_width, spec.frame_height, spec.crop, k, x, y};
    gst_pad_add_probe(peer, GST_PAD_PROBE_TYPE_BUFFER, place_camera_pad, state,
                      [](gpointer p) { delete static_cast<CameraState*>(p); });
    gst_object_unref(peer);
  }
  return {};
}

}  // namespace orvane::video_export
