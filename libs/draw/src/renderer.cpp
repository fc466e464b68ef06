#include "orvane/draw/renderer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "orvane/canvas/font.hpp"
#include "orvane/draw/freehand.hpp"
#include "orvane/draw/outline.hpp"
#include "vec2_math.hpp"

namespace orvane::draw {

namespace detail {
// Generated at build time from the handwriting font file.
extern const unsigned char kHandwritingFont[];
extern const size_t kHandwritingFontSize;
}  // namespace detail

using canvas::Canvas2d;

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPiOver7 = 0.4487989505128276;
constexpr std::string_view kTextFamilies =
    "\"Patrick Hand\", \"Comic Sans MS\", \"Comic Neue\", \"Chalkboard SE\", \"Comic Relief\", "
    "cursive";
constexpr std::string_view kBadgeFamilies =
    "system-ui, -apple-system, 'Segoe UI', Roboto, Arial, sans-serif";
constexpr uint32_t kCapButt = 0;
constexpr uint32_t kCapRound = 1;
constexpr uint8_t kJoinRound = 1;

// The shortest decimal form of a number, without exponent (24, 13.5).
std::string decimal(double v) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

void apply_transform(Canvas2d& c, const Transform& m) {
  c.transform(m[0], m[1], m[2], m[3], m[4], m[5]);
}

Vec2 unit_or_zero(Vec2 v) {
  const double l = std::hypot(v.x, v.y);
  if (!(l > 0)) return {0, 0};
  return {v.x / l, v.y / l};
}

// Length of the scale of a column of a transform, 1 when not usable.
double column_scale(double p, double q) {
  const double g = std::hypot(p, q);
  return std::isfinite(g) && g > 0 ? g : 1;
}

void draw_stroke(Canvas2d& c, const Transform& view, const Shape& shape) {
  const auto& pts = shape.geometry.points;
  if (pts.empty()) return;
  std::vector<InputPoint> input;
  input.reserve(pts.size());
  bool any_pressure = false;
  for (const Point& p : pts) {
    const Vec2 page = apply(shape.transform, p.x, p.y);
    const Vec2 user = apply(view, page.x, page.y);
    input.push_back(InputPoint{user.x, user.y, p.p.value_or(0.5)});
    any_pressure = any_pressure || p.p.has_value();
  }
  StrokeOptions opts;
  opts.size = shape.style.size * view[0];
  opts.thinning = 0.6;
  opts.smoothing = 0.5;
  opts.streamline = 0.5;
  opts.simulate_pressure = !any_pressure;
  opts.last = true;
  const std::vector<Vec2> outline = freehand_outline(input, opts);
  const size_t n = outline.size();
  if (n == 0) return;
  c.save();
  c.set_fill_style(shape.style.color);
  c.begin_path();
  c.move_to((outline[0].x + outline[n - 1].x) / 2, (outline[0].y + outline[n - 1].y) / 2);
  for (size_t i = 0; i < n; ++i) {
    const Vec2& p = outline[i];
    const Vec2& q = outline[(i + 1) % n];
    c.quadratic_curve_to(p.x, p.y, (p.x + q.x) / 2, (p.y + q.y) / 2);
  }
  c.close_path();
  c.fill();
  c.restore();
}

void stroke_piece(Canvas2d& c, const Transform& view, const std::vector<Point>& pts) {
  if (pts.empty()) return;
  c.begin_path();
  const Vec2 p0 = apply(view, pts[0].x, pts[0].y);
  c.move_to(p0.x, p0.y);
  for (size_t i = 1; i < pts.size(); ++i) {
    const Vec2 p = apply(view, pts[i].x, pts[i].y);
    c.line_to(p.x, p.y);
  }
  c.stroke();
}

bool cut_covers(const std::optional<std::vector<std::array<double, 2>>>& cuts, double at) {
  if (!cuts) return false;
  for (const auto& c : *cuts)
    if (c[0] <= at && at <= c[1]) return true;
  return false;
}

void draw_arrow(Canvas2d& c, const Transform& view, const Shape& shape) {
  const Geometry& g = shape.geometry;
  if (!g.a || !g.b) return;
  const Vec2 A = apply(shape.transform, g.a->x, g.a->y);
  const Vec2 B = apply(shape.transform, g.b->x, g.b->y);
  if (!(std::hypot(B.x - A.x, B.y - A.y) >= 2)) return;
  const double width = shape.style.size * view[0];
  c.set_stroke_style(shape.style.color);
  c.set_fill_style(shape.style.color);
  c.set_line_width(float(width));
  c.set_line_cap(kCapRound);

  const std::optional<Vec2> C = segment_control_point(A, B, g.curve);
  if (!g.cuts || g.cuts->empty()) {
    c.begin_path();
    const Vec2 ta = apply(view, A.x, A.y), tb = apply(view, B.x, B.y);
    c.move_to(ta.x, ta.y);
    if (C) {
      const Vec2 tc = apply(view, C->x, C->y);
      c.quadratic_curve_to(tc.x, tc.y, tb.x, tb.y);
    } else {
      c.line_to(tb.x, tb.y);
    }
    c.stroke();
  } else {
    const OutlinePath path =
        outline_with_params(Point{A.x, A.y, {}, {}}, Point{B.x, B.y, {}, {}}, g.curve);
    double length = 0;
    for (size_t i = 1; i < path.points.size(); ++i)
      length += std::hypot(path.points[i].x - path.points[i - 1].x,
                           path.points[i].y - path.points[i - 1].y);
    const double pad = length > 0 ? shape.style.size * 0.5 / length : 0;
    for (const auto& [s, e] : visible_intervals(*g.cuts)) {
      double from = s, to = e;
      uint32_t cap = kCapRound;
      if (s <= 0 && e >= 1) {
      } else if (s <= 0) {
        to = std::max(s, e - pad);
      } else if (e >= 1) {
        from = std::min(e, s + pad);
      } else {
        cap = kCapButt;
      }
      if (!(to > from)) continue;
      c.set_line_cap(cap);
      stroke_piece(c, view, sub_outline(path, from, to));
    }
  }

  const SegmentMarkers markers =
      shape.style.markers.value_or(SegmentMarkers{Marker::none, Marker::arrow, Marker::none});
  const double M = std::max(3 * width, 10.0);
  auto place = [&](Vec2 q, Vec2 d, Marker kind) {
    d = unit_or_zero(d);
    const Vec2 tq = apply(view, q.x, q.y);
    const Vec2 td = apply(view, q.x + d.x, q.y + d.y);
    draw_marker(c, tq.x, tq.y, std::atan2(td.y - tq.y, td.x - tq.x), M, kind);
  };
  if (markers.a != Marker::none && !cut_covers(g.cuts, 0)) place(A, sub(A, C ? *C : B), markers.a);
  if (markers.b != Marker::none && !cut_covers(g.cuts, 1)) place(B, sub(B, C ? *C : A), markers.b);
  if (markers.mid != Marker::none && !cut_covers(g.cuts, 0.5)) {
    Vec2 q{(A.x + B.x) / 2, (A.y + B.y) / 2};
    if (C) q = {(2 * C->x + A.x + B.x) / 4, (2 * C->y + A.y + B.y) / 4};  // the handle point
    place(q, sub(B, A), markers.mid);
  }
}

void draw_filled_outline_shape(Canvas2d& c, const Transform& view, const Shape& shape) {
  const Style& st = shape.style;
  const double w = shape.geometry.w, h = shape.geometry.h;
  if (st.fill) {
    c.save();
    apply_transform(c, compose(view, shape.transform));
    c.set_fill_style(*st.fill);
    if (shape.type == ShapeType::rect) {
      c.fill_rect(0, 0, w, h);
    } else {
      c.begin_path();
      c.ellipse(w / 2, h / 2, std::abs(w) / 2, std::abs(h) / 2, 0, 0, kTwoPi);
      c.fill();
    }
    c.restore();
  }
  draw_outline(c, view, shape);
}

std::string text_font(double f) {
  return decimal(f) + "px " + std::string(kTextFamilies);
}

void draw_text_shape(Canvas2d& c, const Transform& view, const Shape& shape) {
  const TextLayout layout = text_box_layout(c, shape);
  const double f = layout.font_size;
  apply_transform(c, compose(view, layout.transform));
  c.set_font(text_font(f));
  c.set_text_baseline("alphabetic");
  const canvas::TextMetrics m = c.measure_text_metrics("Mg");
  const double A = std::isfinite(m.font_ascent) ? m.font_ascent : 0.8 * f;
  const double D = std::isfinite(m.font_descent) ? m.font_descent : 0.2 * f;
  const double y0 = A + (1.2 * f - (A + D)) / 2;
  c.set_stroke_style(is_light_color(shape.style.color) ? "#000000" : "#FFFFFF");
  c.set_line_width(float(std::max(0.06 * f, 0.5)));
  c.set_line_join(kJoinRound);
  c.set_miter_limit(2);
  c.set_fill_style(shape.style.color);
  const std::string text = shape.geometry.text.value_or("");
  const auto pieces = split_lines(text);
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (pieces[k].empty()) continue;
    const double y = y0 + 1.2 * f * double(k);
    c.stroke_text(pieces[k], 0, y);
    c.fill_text(pieces[k], 0, y);
  }
}

void draw_image_shape(Canvas2d& c, const Transform& view, const Shape& shape,
                      const ImageSource& images) {
  if (!images) return;
  std::optional<canvas::Image> image = images(shape);
  if (!image || !*image) return;
  const double iw = image->width(), ih = image->height();
  const Transform& S = shape.transform;
  const Geometry& g = shape.geometry;
  Transform placed = S;
  double dw = g.w, dh = g.h, ox = 0, oy = 0;
  if (g.constrained.value_or(false)) {
    const double gs = column_scale(S[0], S[1]), ks = column_scale(S[2], S[3]);
    placed = {S[0] / gs, S[1] / gs, S[2] / ks, S[3] / ks, S[4], S[5]};
    const double bw = g.w * gs, bh = g.h * ks;
    if (iw > 0 && ih > 0 && bw > 0 && bh > 0) {
      const double s = std::min(bw / iw, bh / ih);
      dw = iw * s;
      dh = ih * s;
      ox = (bw - dw) / 2;
      oy = (bh - dh) / 2;
    } else {
      dw = bw;
      dh = bh;
    }
  }
  apply_transform(c, compose(view, placed));
  c.draw_image(*image, 0, 0, iw, ih, ox, oy, dw, dh);
}

void draw_counter(Canvas2d& c, const Transform& view, const Shape& shape) {
  const double r = shape.geometry.r.value_or(0);
  apply_transform(c, compose(view, shape.transform));
  c.begin_path();
  c.arc(r, r, r, 0, kTwoPi);
  c.set_fill_style(shape.style.color);
  c.fill();
  c.set_fill_style(is_light_color(shape.style.color) ? "#111111" : "#FFFFFF");
  c.set_font("bold " + decimal(std::floor(1.15 * r + 0.5)) + "px " + std::string(kBadgeFamilies));
  c.set_text_align("center");
  c.set_text_baseline("alphabetic");
  const std::string label = decimal(shape.geometry.n.value_or(0));
  const canvas::TextMetrics m = c.measure_text_metrics(label);
  c.fill_text(label, r, r + (m.actual_ascent - m.actual_descent) / 2);
}

}  // namespace

void render_draw_scene(Canvas2d& canvas, const Transform& view, std::span<const Shape> shapes,
                       const ImageSource& images, const MosaicSource& mosaic,
                       const ClipSource& clips, ScratchCanvases* scratch) {
  canvas.clear_rect(0, 0, canvas.width(), canvas.height());
  SceneRenderContext ctx;
  ctx.mosaic = mosaic;
  ctx.scratch = scratch;
  if (scratch) {
    ctx.backdrop = std::move(scratch->backdrop);
    ctx.reduced = std::move(scratch->reduced);
    scratch->backdrop.reset();
    scratch->reduced.reset();
  }
  for (const Shape& shape : shapes) {
    std::optional<std::vector<ClipRect>> rects;
    if (clips) rects = clips(shape);
    if (!rects) {
      render_draw_shape(canvas, view, shape, ctx, images);
      continue;
    }
    if (rects->empty()) continue;
    canvas.save();
    canvas.begin_path();
    for (const ClipRect& r : *rects) {
      const Vec2 p = apply(view, r.x, r.y);
      canvas.rect(p.x, p.y, r.w * view[0], r.h * view[0]);
    }
    canvas.clip();
    render_draw_shape(canvas, view, shape, ctx, images);
    canvas.restore();
  }
  if (scratch) {
    scratch->backdrop = std::move(ctx.backdrop);
    scratch->reduced = std::move(ctx.reduced);
  }
}

void render_draw_shape(Canvas2d& canvas, const Transform& view, const Shape& shape,
                       SceneRenderContext& context, const ImageSource& images) {
  canvas.save();
  switch (shape.type) {
    case ShapeType::stroke:
      draw_stroke(canvas, view, shape);
      break;
    case ShapeType::arrow:
      draw_arrow(canvas, view, shape);
      break;
    case ShapeType::rect:
    case ShapeType::ellipse:
      draw_filled_outline_shape(canvas, view, shape);
      break;
    case ShapeType::text:
      draw_text_shape(canvas, view, shape);
      break;
    case ShapeType::highlight:
      apply_transform(canvas, compose(view, shape.transform));
      canvas.set_fill_style(shape.style.color);
      canvas.fill_rect(0, 0, shape.geometry.w, shape.geometry.h);
      break;
    case ShapeType::image:
      draw_image_shape(canvas, view, shape, images);
      break;
    case ShapeType::counter:
      draw_counter(canvas, view, shape);
      break;
    case ShapeType::mosaic:
      render_mosaic_shape(context, canvas, view, shape);
      break;
    case ShapeType::ruler:
      break;
  }
  canvas.restore();
}

void draw_marker(Canvas2d& c, double x, double y, double th, double M, Marker kind) {
  const double cs = std::cos(th), sn = std::sin(th);
  switch (kind) {
    case Marker::none:
      return;
    case Marker::arrow:
      c.begin_path();
      c.move_to(x, y);
      c.line_to(x - M * std::cos(th - kPiOver7), y - M * std::sin(th - kPiOver7));
      c.move_to(x, y);
      c.line_to(x - M * std::cos(th + kPiOver7), y - M * std::sin(th + kPiOver7));
      c.stroke();
      return;
    case Marker::triangle:
      c.begin_path();
      c.move_to(x, y);
      c.line_to(x - 0.9 * M * cs - 0.42 * M * sn, y - 0.9 * M * sn + 0.42 * M * cs);
      c.line_to(x - 0.9 * M * cs + 0.42 * M * sn, y - 0.9 * M * sn - 0.42 * M * cs);
      c.close_path();
      c.fill();
      return;
    case Marker::dot:
      c.begin_path();
      c.arc(x, y, 0.3 * M, 0, kTwoPi);
      c.fill();
      return;
    case Marker::circle:
      c.begin_path();
      c.arc(x, y, 0.3 * M, 0, kTwoPi);
      c.save();
      c.set_fill_style("#ffffff");
      c.fill();
      c.restore();
      c.stroke();
      return;
    case Marker::bar:
      c.begin_path();
      c.move_to(x - 0.45 * M * sn, y + 0.45 * M * cs);
      c.line_to(x + 0.45 * M * sn, y - 0.45 * M * cs);
      c.stroke();
      return;
  }
}

void draw_outline(Canvas2d& c, const Transform& view, const Shape& shape) {
  const auto path = outline_of_shape(shape);
  if (!path || path->points.size() < 2) return;
  c.set_stroke_style(shape.style.color);
  c.set_line_width(float(shape.style.size * view[0]));
  const auto& cuts = shape.geometry.cuts;
  if (!cuts || cuts->empty()) {
    c.begin_path();
    const Vec2 p0 = apply(view, path->points[0].x, path->points[0].y);
    c.move_to(p0.x, p0.y);
    for (size_t i = 1; i + 1 < path->points.size(); ++i) {
      const Vec2 p = apply(view, path->points[i].x, path->points[i].y);
      c.line_to(p.x, p.y);
    }
    c.close_path();
    c.stroke();
    return;
  }
  c.set_line_cap(kCapButt);
  for (const auto& [s, e] : visible_intervals(*cuts))
    stroke_piece(c, view, sub_outline(*path, s, e));
}

double widest_line_width(Canvas2d& c, std::string_view text, double font_size) {
  c.save();
  c.set_font(text_font(font_size));
  double widest = 0;
  for (std::string_view line : split_lines(text)) widest = std::max(widest, c.measure_text(line));
  c.restore();
  return widest;
}

TextLayout text_box_layout(Canvas2d& c, const Shape& shape) {
  TextLayout out;
  double f = shape.style.font_size.value_or(24);
  const Transform& S = shape.transform;
  const Geometry& g = shape.geometry;
  if (shape.type == ShapeType::text && g.constrained.value_or(false)) {
    const double gs = column_scale(S[0], S[1]), ks = column_scale(S[2], S[3]);
    out.transform = {S[0] / gs, S[1] / gs, S[2] / ks, S[3] / ks, S[4], S[5]};
    out.box_w = g.w * gs;
    out.box_h = g.h * ks;
    const std::string_view text = g.text ? std::string_view(*g.text) : std::string_view();
    const double lines = double(split_lines(text).size());
    const double W = widest_line_width(c, text, f);
    double fv = out.box_h / (1.2 * lines);
    fv = std::isnan(fv) ? f : std::min(f, fv);
    double fp = fv;
    if (W > 0) {
      const double fit = f * out.box_w / W;
      fp = std::isnan(fit) ? fv : std::min(fv, fit);
    }
    f = std::max(fp, 2.0);
  } else {
    out.transform = S;
    out.box_w = g.w;
    out.box_h = g.h;
  }
  out.font_size = f;
  return out;
}

std::span<const uint8_t> handwriting_font_data() {
  return {reinterpret_cast<const uint8_t*>(detail::kHandwritingFont), detail::kHandwritingFontSize};
}

bool ensure_handwriting_font() {
  static const bool available = canvas::register_font(handwriting_font_data(), "Patrick Hand");
  return available;
}

}  // namespace orvane::draw
