#include "draw.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "blur.hpp"

namespace orvane::canvas::detail {
namespace {

bool unbounded(BlendMode m) {
  return m == BlendMode::copy || m == BlendMode::source_in || m == BlendMode::destination_in ||
         m == BlendMode::source_out || m == BlendMode::destination_atop;
}

// Whether drawing in the mode can leave colour where the surface was transparent: the modes
// that keep only what was there (scaled, or replaced where it was) cannot.
bool can_colour_transparent(BlendMode m) {
  return m != BlendMode::destination_in && m != BlendMode::destination_out &&
         m != BlendMode::source_in && m != BlendMode::source_atop;
}

float unit(float v) {
  return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

struct Pattern {
  cairo_pattern_t* p = nullptr;
  Pattern() = default;
  explicit Pattern(cairo_pattern_t* q) : p(q) {}
  Pattern(Pattern&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
  Pattern& operator=(Pattern&& o) noexcept {
    std::swap(p, o.p);
    return *this;
  }
  ~Pattern() {
    if (p) cairo_pattern_destroy(p);
  }
};

Pattern solid(Color c, float alpha) {
  return Pattern(cairo_pattern_create_rgba(unit(c.r), unit(c.g), unit(c.b), unit(c.a) * alpha));
}

struct IRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

IRect intersect(IRect a, IRect b) {
  return IRect{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
               std::min(a.y1, b.y1)};
}

IRect round_out(double x0, double y0, double x1, double y1) {
  // A bound that is not a number (a NaN line width or point) counts as 0.
  auto lo = [](double v) {
    return std::isnan(v) ? 0 : int(std::clamp(std::floor(v), -1.0e7, 1.0e7));
  };
  auto hi = [](double v) {
    return std::isnan(v) ? 0 : int(std::clamp(std::ceil(v), -1.0e7, 1.0e7));
  };
  return IRect{lo(x0), lo(y0), hi(x1), hi(y1)};
}

bool invert(const Transform& t, cairo_matrix_t* out) {
  cairo_matrix_init(out, t.a, t.b, t.c, t.d, t.e, t.f);
  const double det = double(t.a) * t.d - double(t.b) * t.c;
  if (!std::isfinite(det) || det == 0) return false;
  return cairo_matrix_invert(out) == CAIRO_STATUS_SUCCESS;
}

std::vector<ColorStop> sorted_stops(const CanvasGradient& g) {
  std::vector<ColorStop> stops = g.stops;
  std::stable_sort(stops.begin(), stops.end(),
                   [](const ColorStop& a, const ColorStop& b) { return a.offset < b.offset; });
  return stops;
}

// Premultiplied colour of a sorted stop list at t in 0..1, interpolated unpremultiplied.
std::array<float, 4> stop_color(const std::vector<ColorStop>& stops, float t) {
  auto rgba = [](const Color& c) {
    return std::array<float, 4>{unit(c.r), unit(c.g), unit(c.b), unit(c.a)};
  };
  std::array<float, 4> c;
  if (t <= stops.front().offset) {
    c = rgba(stops.front().color);
  } else if (t >= stops.back().offset) {
    c = rgba(stops.back().color);
  } else {
    size_t i = 1;
    while (i < stops.size() && stops[i].offset < t) ++i;
    // Equal offsets make a hard step: the later stop wins from its offset on.
    const ColorStop& a = stops[i - 1];
    const ColorStop& b = stops[i];
    const float span = b.offset - a.offset;
    const float f = span > 0 ? (t - a.offset) / span : 1.0f;
    const auto ca = rgba(a.color), cb = rgba(b.color);
    for (int k = 0; k < 4; ++k) c[k] = ca[k] + (cb[k] - ca[k]) * f;
  }
  return c;
}

// A sweep gradient evaluated at the centre of every pixel of `region` (surface pixels).
Pattern conic_pattern(const CanvasGradient& g, const std::vector<ColorStop>& stops,
                      const Transform& t, float alpha, IRect region) {
  cairo_matrix_t inv;
  if (region.empty() || !invert(t, &inv)) return solid(Color{}, 0);
  auto arg = [&](size_t i) { return i < g.args.size() ? g.args[i] : 0.0; };
  const double angle = double(float(arg(0) * 57.29578)) * M_PI / 180.0;
  const double cx = arg(1), cy = arg(2);
  constexpr int kLut = 1024;
  std::vector<uint32_t> lut(kLut + 1);
  for (int i = 0; i <= kLut; ++i) {
    auto c = stop_color(stops, float(i) / kLut);
    const float a = c[3] * alpha;
    auto byte = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    lut[size_t(i)] = byte(a) << 24 | byte(c[0] * a) << 16 | byte(c[1] * a) << 8 | byte(c[2] * a);
  }
  const int w = region.x1 - region.x0, h = region.y1 - region.y0;
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(img);
    return solid(Color{}, 0);
  }
  cairo_surface_flush(img);
  uint8_t* data = cairo_image_surface_get_data(img);
  const int stride = cairo_image_surface_get_stride(img);
  for (int y = 0; y < h; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
    for (int x = 0; x < w; ++x) {
      double ux = region.x0 + x + 0.5, uy = region.y0 + y + 0.5;
      cairo_matrix_transform_point(&inv, &ux, &uy);
      double a = std::atan2(uy - cy, ux - cx) - angle;
      double turn = a / (2 * M_PI);
      turn -= std::floor(turn);
      row[x] = lut[size_t(std::lround(turn * kLut))];
    }
  }
  cairo_surface_mark_dirty(img);
  Pattern p(cairo_pattern_create_for_surface(img));
  cairo_surface_destroy(img);
  cairo_matrix_t m;
  cairo_matrix_init_translate(&m, -region.x0, -region.y0);
  cairo_pattern_set_matrix(p.p, &m);
  cairo_pattern_set_extend(p.p, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(p.p, CAIRO_FILTER_NEAREST);
  return p;
}

// The Cairo source of a style in surface pixels; `region` bounds where a sweep gradient is
// evaluated.
Pattern source_for(const Canvas2d::Impl& impl, const CanvasStyle& style, IRect region) {
  const CanvasState& s = impl.state;
  const float ga = s.global_alpha;
  if (!style.is_gradient) return solid(style.color, ga);
  const auto it = impl.gradients.find(style.gradient);
  if (it == impl.gradients.end() || it->second.stops.empty()) return solid(Color{}, 0);
  const CanvasGradient& g = it->second;
  const auto stops = sorted_stops(g);
  auto arg = [&](size_t i) { return i < g.args.size() ? g.args[i] : 0.0; };
  for (double v : g.args)
    if (!std::isfinite(v)) return solid(Color{}, 0);
  if (g.kind == GradientKind::conic) return conic_pattern(g, stops, s.transform, ga, region);

  Pattern p;
  if (g.kind == GradientKind::linear) {
    if (arg(0) == arg(2) && arg(1) == arg(3)) return solid(Color{}, 0);
    p = Pattern(cairo_pattern_create_linear(arg(0), arg(1), arg(2), arg(3)));
  } else {
    const double r0 = arg(2), r1 = arg(5);
    if (r0 < 0 || r1 < 0 || (arg(0) == arg(3) && arg(1) == arg(4) && r0 == r1))
      return solid(Color{}, 0);
    p = Pattern(cairo_pattern_create_radial(arg(0), arg(1), r0, arg(3), arg(4), r1));
  }
  for (const ColorStop& st : stops)
    cairo_pattern_add_color_stop_rgba(p.p, st.offset, unit(st.color.r), unit(st.color.g),
                                      unit(st.color.b), unit(st.color.a) * ga);
  cairo_pattern_set_extend(p.p, CAIRO_EXTEND_PAD);
  cairo_matrix_t inv;
  if (!invert(s.transform, &inv)) return solid(Color{}, 0);
  cairo_pattern_set_matrix(p.p, &inv);
  if (cairo_pattern_status(p.p) != CAIRO_STATUS_SUCCESS) return solid(Color{}, 0);
  return p;
}

struct StrokeSetup {
  double width = 1;
  std::vector<double> dash;
};

// Stroke settings in surface pixels; nothing when the width cannot be drawn.
std::optional<StrokeSetup> stroke_setup(const CanvasState& s, double scale) {
  if (!std::isfinite(s.line_width) || s.line_width < 0 || !std::isfinite(scale))
    return std::nullopt;
  StrokeSetup out;
  out.width = s.line_width == 0 ? 1.0 : s.line_width * scale;  // zero is a hairline
  if (!s.line_dash.empty()) {
    double total = 0;
    for (float v : s.line_dash) out.dash.push_back(double(v) * scale), total += double(v) * scale;
    if (!(total > 0) || !std::isfinite(total)) out.dash.clear();
  }
  return out;
}

void apply_stroke(cairo_t* cr, const CanvasState& s, const StrokeSetup& st) {
  cairo_set_line_width(cr, st.width);
  static constexpr cairo_line_cap_t caps[] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND,
                                              CAIRO_LINE_CAP_SQUARE};
  static constexpr cairo_line_join_t joins[] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND,
                                                CAIRO_LINE_JOIN_BEVEL};
  cairo_set_line_cap(cr, s.line_cap < 3 ? caps[s.line_cap] : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, s.line_join < 3 ? joins[s.line_join] : CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr, std::isfinite(s.miter_limit) ? std::max(0.0f, s.miter_limit) : 10.0);
  if (st.dash.empty())
    cairo_set_dash(cr, nullptr, 0, 0);
  else
    cairo_set_dash(cr, st.dash.data(), int(st.dash.size()), 0);
}

// Draws the blurred, offset alpha of the shape in the shadow colour.
void draw_shadow(cairo_t* cr, const Canvas2d::Impl& impl, const Path& path, cairo_pattern_t* src,
                 const StrokeSetup* stroke, bool even_odd, const ShadowGeometry& g,
                 cairo_operator_t op, IRect shape) {
  const int margin = blur_margin(g.sigma);
  // Only the part of the shadow that can land on the surface is rendered.
  const IRect visible = round_out(-g.dx - margin, -g.dy - margin, impl.width - g.dx + margin,
                                  impl.height - g.dy + margin);
  const IRect r = intersect(
      IRect{shape.x0 - margin, shape.y0 - margin, shape.x1 + margin, shape.y1 + margin}, visible);
  if (r.empty()) return;
  // A wide blur leaves no detail finer than a few pixels: its mask is drawn and blurred at a
  // reduced resolution and scaled back up where it lands, which keeps the work of a large
  // blur near that of a small one.
  const int f = blur_reduction(g.sigma);
  const int mw = (r.x1 - r.x0 + f - 1) / f, mh = (r.y1 - r.y0 + f - 1) / f;
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, mw, mh);
  if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(mask);
    return;
  }
  cairo_t* m = cairo_create(mask);
  cairo_scale(m, 1.0 / f, 1.0 / f);
  cairo_translate(m, -r.x0, -r.y0);
  cairo_set_source(m, src);
  path.to_cairo(m);
  cairo_set_fill_rule(m, even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  if (stroke) {
    apply_stroke(m, impl.state, *stroke);
    cairo_stroke(m);
  } else {
    cairo_fill(m);
  }
  cairo_destroy(m);
  cairo_surface_flush(mask);
  blur_alpha(cairo_image_surface_get_data(mask), mw, mh, cairo_image_surface_get_stride(mask),
             g.sigma / float(f));
  cairo_surface_mark_dirty(mask);

  const Color& c = impl.state.shadow_color;
  cairo_save(cr);
  cairo_set_operator(cr, op);
  cairo_set_source_rgba(cr, unit(c.r), unit(c.g), unit(c.b), unit(c.a));
  if (f == 1) {
    cairo_surface_set_device_offset(mask, -r.x0, -r.y0);
    cairo_mask_surface(cr, mask, g.dx, g.dy);
  } else {
    // Surface point s shows the mask at (s - offset - r's origin) / f.
    cairo_pattern_t* scaled = cairo_pattern_create_for_surface(mask);
    cairo_matrix_t to_mask;
    cairo_matrix_init(&to_mask, 1.0 / f, 0, 0, 1.0 / f, -(g.dx + r.x0) / f, -(g.dy + r.y0) / f);
    cairo_pattern_set_matrix(scaled, &to_mask);
    cairo_pattern_set_filter(scaled, CAIRO_FILTER_BILINEAR);
    cairo_mask(cr, scaled);
    cairo_pattern_destroy(scaled);
  }
  cairo_restore(cr);
  cairo_surface_destroy(mask);
}

}  // namespace

cairo_operator_t cairo_operator_of(BlendMode m) {
  static constexpr cairo_operator_t ops[] = {
      CAIRO_OPERATOR_OVER,        CAIRO_OPERATOR_IN,
      CAIRO_OPERATOR_OUT,         CAIRO_OPERATOR_ATOP,
      CAIRO_OPERATOR_DEST_OVER,   CAIRO_OPERATOR_DEST_IN,
      CAIRO_OPERATOR_DEST_OUT,    CAIRO_OPERATOR_DEST_ATOP,
      CAIRO_OPERATOR_ADD,         CAIRO_OPERATOR_SOURCE,
      CAIRO_OPERATOR_XOR,         CAIRO_OPERATOR_MULTIPLY,
      CAIRO_OPERATOR_SCREEN,      CAIRO_OPERATOR_OVERLAY,
      CAIRO_OPERATOR_DARKEN,      CAIRO_OPERATOR_LIGHTEN,
      CAIRO_OPERATOR_COLOR_DODGE, CAIRO_OPERATOR_COLOR_BURN,
      CAIRO_OPERATOR_HARD_LIGHT,  CAIRO_OPERATOR_SOFT_LIGHT,
      CAIRO_OPERATOR_DIFFERENCE,  CAIRO_OPERATOR_EXCLUSION,
      CAIRO_OPERATOR_HSL_HUE,     CAIRO_OPERATOR_HSL_SATURATION,
      CAIRO_OPERATOR_HSL_COLOR,   CAIRO_OPERATOR_HSL_LUMINOSITY};
  return ops[size_t(m)];
}

std::optional<ShadowGeometry> path_shadow(const CanvasState& s) {
  const float blur = std::isnan(s.shadow_blur) ? 0.0f : std::max(0.0f, s.shadow_blur);
  const bool offset = s.shadow_offset_x != 0 || s.shadow_offset_y != 0;
  if (!(s.shadow_color.a > 0) || !(blur > 0 || offset)) return std::nullopt;
  // Geometry that cannot be placed draws no shadow.
  if (!std::isfinite(blur) || !std::isfinite(s.shadow_offset_x) ||
      !std::isfinite(s.shadow_offset_y))
    return std::nullopt;
  // Beyond this the blur is a faint wash; the cap bounds the work area, as raster engines do.
  constexpr float kMaxSigma = 532.0f;
  return ShadowGeometry{s.shadow_offset_x, s.shadow_offset_y, std::min(blur / 2.0f, kMaxSigma)};
}

void draw_path(Canvas2d::Impl& impl, const Path& path, bool stroke, bool even_odd,
               double stroke_scale, std::optional<ShadowGeometry> shadow) {
  const auto b = path.bounds();
  if (!b) return;
  const CanvasState& s = impl.state;
  std::optional<StrokeSetup> st;
  if (stroke) {
    st = stroke_setup(s, stroke_scale);
    if (!st) return;
  }
  // Where the shape can reach: its points, widened by the stroke (miter tips included).
  const double grow =
      stroke ? st->width / 2 *
                       std::max<double>(std::isfinite(s.miter_limit) ? s.miter_limit : 10, 1.5) +
                   2
             : 1;
  const IRect shape = round_out((*b)[0] - grow, (*b)[1] - grow, (*b)[2] + grow, (*b)[3] + grow);
  IRect reach{0, 0, impl.width, impl.height};
  if (shadow) {
    const int pad = blur_margin(shadow->sigma) + 2;
    reach = round_out(std::min(0.0f, -shadow->dx) - pad, std::min(0.0f, -shadow->dy) - pad,
                      impl.width + std::max(0.0f, -shadow->dx) + pad,
                      impl.height + std::max(0.0f, -shadow->dy) + pad);
  }
  const CanvasStyle& style = stroke ? s.stroke_style : s.fill_style;
  Pattern src = source_for(impl, style, intersect(shape, reach));
  if (can_colour_transparent(s.blend_mode)) {
    impl.note_drawn(shape.x0, shape.y0, shape.x1, shape.y1);
    if (shadow) {
      // The shadow's mask reaches the blur's margin past the shape, and a reduced mask one of
      // its own pixels more where it is scaled back up.
      const double m = blur_margin(shadow->sigma) + 2.0 * blur_reduction(shadow->sigma) + 2;
      impl.note_drawn(shape.x0 + shadow->dx - m, shape.y0 + shadow->dy - m,
                      shape.x1 + shadow->dx + m, shape.y1 + shadow->dy + m);
    }
  }

  cairo_t* cr = impl.active();
  const bool layer = unbounded(s.blend_mode);
  const cairo_operator_t op = layer ? CAIRO_OPERATOR_OVER : cairo_operator_of(s.blend_mode);
  if (layer && impl.rec_cr) impl.rec_nested = true;
  cairo_save(cr);
  if (layer) cairo_push_group(cr);
  if (shadow) draw_shadow(cr, impl, path, src.p, st ? &*st : nullptr, even_odd, *shadow, op, shape);
  cairo_new_path(cr);
  path.to_cairo(cr);
  cairo_set_operator(cr, op);
  cairo_set_source(cr, src.p);
  cairo_set_fill_rule(cr, even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  if (st) {
    apply_stroke(cr, s, *st);
    cairo_stroke(cr);
  } else {
    cairo_fill(cr);
  }
  if (layer) {
    cairo_pop_group_to_source(cr);
    cairo_set_operator(cr, cairo_operator_of(s.blend_mode));
    cairo_paint(cr);
  }
  cairo_restore(cr);
  cairo_new_path(cr);
  impl.recover();
}

void draw_image(Canvas2d::Impl& impl, const Image& image, double sx, double sy, double sw,
                double sh, double dx, double dy, double dw, double dh) {
  if (!image) return;
  for (double v : {sx, sy, sw, sh, dx, dy, dw, dh})
    if (!std::isfinite(v)) return;
  if (!(sw > 0) || !(sh > 0) || dw == 0 || dh == 0) return;
  // A source rectangle reaching beyond the image is cut to it, the destination in proportion.
  const double iw = image.width(), ih = image.height();
  const double kx = dw / sw, ky = dh / sh;
  double x0 = std::max(sx, 0.0), y0 = std::max(sy, 0.0);
  double x1 = std::min(sx + sw, iw), y1 = std::min(sy + sh, ih);
  if (x1 <= x0 || y1 <= y0) return;
  dx += (x0 - sx) * kx, dy += (y0 - sy) * ky;
  dw = (x1 - x0) * kx, dh = (y1 - y0) * ky;
  sx = x0, sy = y0, sw = x1 - x0, sh = y1 - y0;

  const CanvasState& s = impl.state;
  const Transform& t = s.transform;
  cairo_matrix_t ctm, check;
  cairo_matrix_init(&ctm, t.a, t.b, t.c, t.d, t.e, t.f);
  if (!invert(t, &check)) return;

  cairo_pattern_t* p = cairo_pattern_create_for_surface(image.data()->surface);
  cairo_matrix_t pm;
  cairo_matrix_init(&pm, sw / dw, 0, 0, sh / dh, sx - dx * sw / dw, sy - dy * sh / dh);
  cairo_pattern_set_matrix(p, &pm);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  cairo_filter_t filter = CAIRO_FILTER_NEAREST;
  if (s.image_smoothing_enabled)
    filter = s.image_smoothing_quality == 0   ? CAIRO_FILTER_BILINEAR
             : s.image_smoothing_quality == 1 ? CAIRO_FILTER_GOOD
                                              : CAIRO_FILTER_BEST;
  cairo_pattern_set_filter(p, filter);

  if (can_colour_transparent(s.blend_mode)) {
    // Where the destination rectangle lands, and a pixel of its edge's smoothing around it.
    const std::array<std::array<double, 2>, 4> corners{
        {{dx, dy}, {dx + dw, dy}, {dx, dy + dh}, {dx + dw, dy + dh}}};
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (auto [ux, uy] : corners) {
      cairo_matrix_transform_point(&ctm, &ux, &uy);
      x0 = std::min(x0, ux), y0 = std::min(y0, uy), x1 = std::max(x1, ux), y1 = std::max(y1, uy);
    }
    impl.note_drawn(x0 - 2, y0 - 2, x1 + 2, y1 + 2);
  }
  cairo_t* cr = impl.active();
  const bool layer = unbounded(s.blend_mode);
  if (layer && impl.rec_cr) impl.rec_nested = true;
  cairo_save(cr);
  cairo_set_matrix(cr, &ctm);
  if (layer) cairo_push_group(cr);
  cairo_set_operator(cr, layer ? CAIRO_OPERATOR_OVER : cairo_operator_of(s.blend_mode));
  cairo_new_path(cr);
  cairo_rectangle(cr, dx, dy, dw, dh);
  cairo_set_source(cr, p);
  if (s.global_alpha >= 1.0f) {
    cairo_fill(cr);
  } else {
    cairo_clip(cr);
    cairo_paint_with_alpha(cr, std::max(0.0f, s.global_alpha));
  }
  if (layer) {
    cairo_pop_group_to_source(cr);
    cairo_set_operator(cr, cairo_operator_of(s.blend_mode));
    cairo_paint(cr);
  }
  cairo_restore(cr);
  cairo_new_path(cr);
  cairo_pattern_destroy(p);
  impl.recover();
}

}  // namespace orvane::canvas::detail
