// Grounds (the fills of mats: colours, gradients, presets and pictures) and the two shadow
// painters.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "orvane/framing/paint.hpp"

namespace orvane::framing {

using plugin_api::PaintStop;

namespace {

struct Preset {
  double angle;
  std::vector<PaintStop> stops;
};

const Preset& preset_of(BuiltinGround g) {
  static const Preset kPresets[] = {
      {160, {{"#3b3f46", 0}, {"#191b1f", 1}}},
      {145, {{"#2b3a8f", 0}, {"#5b3fa8", 0.55}, {"#8a2f7b", 1}}},
      {150, {{"#f2673f", 0}, {"#d92b6a", 0.6}, {"#8b1e63", 1}}},
      {155, {{"#7fe3c4", 0}, {"#1e8f9c", 1}}},
      {0, {{"#1b1d26", 0}, {"#101118", 1}}},
      {165, {{"#f7f4ee", 0}, {"#e6e0d5", 1}}},
      {165, {{"#f7f7f9", 0}, {"#e9e9ee", 1}}},
      {165, {{"#1d1f27", 0}, {"#12131a", 1}}},
  };
  return kPresets[size_t(g)];
}

struct MeshLight {
  double fx, fy, fr;
  const char* color;
};
constexpr MeshLight kMeshLights[] = {
    {0.18, 0.16, 0.5, "#4f46e5cc"},
    {0.86, 0.24, 0.42, "#db2777aa"},
    {0.5, 0.95, 0.55, "#0891b2aa"},
};

// Grid and dot positions: from the middle of the span outwards, every `step`.
std::vector<double> marks(double start, double length, double step) {
  std::vector<double> out;
  if (!(step > 0) || !std::isfinite(start) || !std::isfinite(length) || length < 0) return out;
  const double first = (start + length / 2) - std::ceil((length / 2) / step) * step;
  for (double v = first; v <= start + length; v += step) out.push_back(v);
  return out;
}

// The largest side of a softening canvas: pictures beyond it cannot be shown whole anyway.
constexpr double kMaxSoftenSide = 16384;

// Shadow amounts beyond this many pixels past the extent look the same, so they are held
// there: a shadow of any size paints in bounded time and memory.
double shadow_limit(double extent_width, double extent_height) {
  const double w = std::isfinite(extent_width) ? std::abs(extent_width) : 0;
  const double h = std::isfinite(extent_height) ? std::abs(extent_height) : 0;
  return std::min(4 * (w + h) + 8192, 1.0e5);
}

struct ShadowPixels {
  double blur, spread, dx, dy, margin;
};

ShadowPixels shadow_pixels(const Shadow& s, double extent_width, double extent_height,
                           double scale) {
  const double limit = shadow_limit(extent_width, extent_height);
  auto held = [limit](double v) { return std::isfinite(v) ? std::clamp(v, -limit, limit) : 0.0; };
  ShadowPixels p;
  p.blur = held(std::max(s.blur, 0.0) * scale);
  p.spread = held(s.spread * scale);
  p.dx = held(s.offset_x * scale);
  p.dy = held(s.offset_y * scale);
  p.margin = std::abs(p.blur) + std::abs(p.spread) + std::abs(p.dx) + std::abs(p.dy) + 8;
  return p;
}

// The shape that casts a shadow is drawn `away` pixels to the right, beyond the clip, and the
// shadow is brought back by as much: only the shadow shows, in its own colour, spread ring
// included (a shape filled in place would show black wherever the spread moves its edge).
double away_distance(double extent_width, double extent_height, double margin) {
  const double w = std::isfinite(extent_width) ? std::abs(extent_width) : 0;
  const double h = std::isfinite(extent_height) ? std::abs(extent_height) : 0;
  return std::floor(w + h + 4 * margin + 64);
}

void set_shadow(canvas::Canvas2d& canvas, const Shadow& s, const ShadowPixels& p, double away) {
  canvas.set_shadow_color(s.color);
  canvas.set_shadow_blur(float(p.blur));
  canvas.set_shadow_offset_x(float(p.dx - away));
  canvas.set_shadow_offset_y(float(p.dy));
}

void grown_shape_path(canvas::Canvas2d& canvas, const ShadowShape& shape, double p) {
  const Radii& r = shape.radii;
  rounded_rect_path(canvas, shape.x - p, shape.y - p, shape.width + 2 * p, shape.height + 2 * p,
                    Radii{std::max(r[0] + p, 0.0), std::max(r[1] + p, 0.0), std::max(r[2] + p, 0.0),
                          std::max(r[3] + p, 0.0)});
}

void paint_image_ground(canvas::Canvas2d& canvas, double w, double h, double scale,
                        const Fill& fill, const canvas::Image* picture) {
  canvas.set_fill_style(fill.tint);
  canvas.fill_rect(0, 0, w, h);
  if (picture == nullptr || !*picture || picture->width() <= 0 || picture->height() <= 0) return;
  const double pw = picture->width(), ph = picture->height();
  const canvas::Image shown = soften_picture(*picture, std::max(fill.blur, 0.0) * scale, w, h);
  canvas.save();
  canvas.begin_path();
  canvas.rect(0, 0, w, h);
  canvas.clip();
  canvas.set_image_smoothing_enabled(true);
  canvas.set_image_smoothing_quality(2);
  const double iw = shown.width(), ih = shown.height();
  if (fill.fit == ImageFit::tile) {
    const double tw = std::max(std::floor(pw * scale + 0.5), 1.0);
    const double th = std::max(std::floor(ph * scale + 0.5), 1.0);
    for (double ty = 0; ty < h; ty += th)
      for (double tx = 0; tx < w; tx += tw) canvas.draw_image(shown, 0, 0, iw, ih, tx, ty, tw, th);
  } else {
    const bool by_height = fill.fit == ImageFit::cover ? iw / ih > w / h : iw / ih < w / h;
    const double dw = by_height ? h * iw / ih : w;
    const double dh = by_height ? h : w * ih / iw;
    canvas.draw_image(shown, 0, 0, iw, ih, (w - dw) / 2, (h - dh) / 2, dw, dh);
  }
  if (fill.dim > 0) {
    canvas.set_global_alpha(std::min(fill.dim, 1.0));
    canvas.set_fill_style(fill.tint);
    canvas.fill_rect(0, 0, w, h);
    canvas.set_global_alpha(1);
  }
  canvas.restore();
}

}  // namespace

canvas::Image soften_picture(const canvas::Image& picture, double b, double w, double h) {
  const double pw = picture.width(), ph = picture.height();
  if (!(b >= 1) || std::max(pw, ph) < 2 || pw <= 0) return picture;
  const double S = std::max({w, h, 1.0});
  const double U = std::max(std::floor(S / b + 0.5), 512.0);
  const double v = std::max(std::min({std::max(pw, ph), S, U}), 2.0);
  const double W = std::max(std::floor(v / std::max(b * v / S, 1.0) + 0.5), 1.0);
  std::vector<double> widths;
  for (double y = W; y < v; y *= 2) widths.push_back(y);
  widths.push_back(v);
  canvas::Image current = picture;
  for (double y : widths) {
    const double width = std::min(y, kMaxSoftenSide);
    const double height = std::min(std::max(std::floor(ph / pw * y + 0.5), 1.0), kMaxSoftenSide);
    auto c = canvas::Canvas2d::new_raster_canvas_bgra(int32_t(width), int32_t(height));
    c.set_image_smoothing_enabled(true);
    c.set_image_smoothing_quality(2);
    c.draw_image(current, 0, 0, current.width(), current.height(), 0, 0, width, height);
    current = c.snapshot();
  }
  return current;
}

void fill_linear_ramp(canvas::Canvas2d& canvas, const Box& box, double angle,
                      std::span<const PaintStop> stops) {
  const uint32_t handle = linear_gradient_across(canvas, box, angle);
  for (const auto& s : stops) canvas.add_color_stop(handle, s.offset, s.color);
  canvas.set_fill_style_gradient(handle);
  canvas.fill_rect(box.x, box.y, box.w, box.h);
}

void paint_preset_ground(canvas::Canvas2d& canvas, const ResolvedGround& kind,
                         const GroundContext& c) {
  if (kind.plugin) {
    kind.plugin->paint_ground(canvas, c);
    return;
  }
  if (!kind.builtin) return;
  const double x = c.x, y = c.y, w = c.width, h = c.height, s = c.scale;
  const Preset& preset = preset_of(*kind.builtin);
  fill_linear_ramp(canvas, Box{x, y, w, h}, preset.angle, preset.stops);
  switch (*kind.builtin) {
    case BuiltinGround::mesh:
      for (const auto& light : kMeshLights) {
        const double cx = x + light.fx * w, cy = y + light.fy * h;
        const double r = light.fr * std::hypot(w, h);
        const uint32_t handle = next_gradient_handle();
        const double args[] = {cx, cy, 0, cx, cy, r};
        canvas.create_gradient(handle, canvas::GradientKind::radial, args);
        canvas.add_color_stop(handle, 0, light.color);
        canvas.add_color_stop(handle, 1, "#00000000");
        canvas.set_fill_style_gradient(handle);
        canvas.fill_rect(x, y, w, h);
      }
      break;
    case BuiltinGround::grid: {
      canvas.save();
      canvas.set_stroke_style("#00000014");
      canvas.set_line_width(float(std::max(s, 1.0)));
      canvas.begin_path();
      const double step = std::max(24 * s, 4.0);
      for (double X : marks(x, w, step)) {
        canvas.move_to(X, y);
        canvas.line_to(X, y + h);
      }
      for (double Y : marks(y, h, step)) {
        canvas.move_to(x, Y);
        canvas.line_to(x + w, Y);
      }
      canvas.stroke();
      canvas.restore();
      break;
    }
    case BuiltinGround::dots: {
      canvas.save();
      canvas.set_fill_style("#ffffff1f");
      const double step = std::max(22 * s, 4.0);
      const double rd = std::max(1.5 * s, 1.0);
      const auto columns = marks(x, w, step);
      canvas.begin_path();
      for (double Y : marks(y, h, step)) {
        for (double X : columns) {
          canvas.move_to(X + rd, Y);
          canvas.arc(X, Y, rd, 0, 2 * std::numbers::pi);
        }
      }
      canvas.fill();
      canvas.restore();
      break;
    }
    default:
      break;
  }
}

void paint_mat_fill(canvas::Canvas2d& canvas, const GroundGeometry& g, const Fill& fill,
                    const canvas::Image* picture, const FramingPictures* pictures,
                    const std::optional<FrameMoment>& moment, FramingWorkspace& workspace) {
  const double w = g.width, h = g.height;
  switch (fill.kind) {
    case FillKind::none:
      return;
    case FillKind::solid:
      canvas.set_fill_style(fill.color);
      canvas.fill_rect(0, 0, w, h);
      return;
    case FillKind::gradient: {
      const auto stops = plugin_api::gradientStops(fill.gradient);
      canvas.set_fill_style_gradient(gradient_on_canvas(canvas, Box{0, 0, w, h},
                                                        fill.gradient.angle, fill.gradient.shape,
                                                        fill.gradient.origin, stops));
      canvas.fill_rect(0, 0, w, h);
      return;
    }
    case FillKind::preset: {
      const ResolvedGround kind = resolve_ground_kind(fill.preset.id, workspace);
      if (!kind) return;
      GroundContext context;
      context.values = fill.preset.values;
      context.pictures = pictures ? &pictures->plugin : nullptr;
      context.width = w;
      context.height = h;
      context.scale = g.scale;
      context.moment = moment;
      paint_preset_ground(canvas, kind, context);
      return;
    }
    case FillKind::image:
      paint_image_ground(canvas, w, h, g.scale, fill, picture);
      return;
  }
}

void paint_outset_shadow(canvas::Canvas2d& canvas, const ShadowShape& shape, const Shadow& shadow,
                         double extent_width, double extent_height, double scale) {
  const ShadowPixels p = shadow_pixels(shadow, extent_width, extent_height, scale);
  const double m = p.margin;
  canvas.save();
  canvas.begin_path();
  canvas.rect(-m, -m, extent_width + 2 * m, extent_height + 2 * m);
  rounded_rect_path(canvas, shape.x, shape.y, shape.width, shape.height, shape.radii);
  canvas.clip("evenodd");
  const double away = away_distance(extent_width, extent_height, m);
  set_shadow(canvas, shadow, p, away);
  canvas.set_fill_style("#000");
  canvas.translate(away, 0);
  canvas.begin_path();
  grown_shape_path(canvas, shape, p.spread);
  canvas.fill();
  canvas.restore();
}

void paint_inset_shadow(canvas::Canvas2d& canvas, const ShadowShape& shape, const Shadow& shadow,
                        double extent_width, double extent_height, double scale) {
  const ShadowPixels p = shadow_pixels(shadow, extent_width, extent_height, scale);
  const double m = p.margin;
  canvas.save();
  canvas.begin_path();
  rounded_rect_path(canvas, shape.x, shape.y, shape.width, shape.height, shape.radii);
  canvas.clip();
  const double away = away_distance(extent_width, extent_height, m);
  set_shadow(canvas, shadow, p, away);
  canvas.set_fill_style("#000");
  canvas.translate(away, 0);
  canvas.begin_path();
  canvas.rect(-m, -m, extent_width + 2 * m, extent_height + 2 * m);
  grown_shape_path(canvas, shape, -p.spread);
  canvas.fill("evenodd");
  canvas.restore();
}

}  // namespace orvane::framing
