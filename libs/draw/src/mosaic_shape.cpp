// Mosaic shapes: a redaction area of the drawing. Its box is made transparent, then filled
// with the backdrop (the picture beneath the drawing) reduced to blocks, blurred or cut into
// honeycomb cells, so that none of the backdrop's own pixels show through.
#include <algorithm>
#include <cmath>

#include "orvane/draw/renderer.hpp"
#include "vec2_math.hpp"

namespace orvane::draw {

using canvas::Canvas2d;

namespace {

constexpr std::string_view kFlatGrey = "#8A8A8A";
constexpr std::string_view kScrimColor = "#F6F2EC";
constexpr int32_t kMaxReducedSide = 640;
// The smallest reductions, in canvas pixels per block, that still hide what they cover.
constexpr double kLeastBlockFactor = 2;
constexpr double kLeastBlurFactor = 3;
constexpr double kHexRadiusFactor = 0.6204;
constexpr double kMaxHexagons = 20000;
constexpr double kHalfSqrt3 = 0.8660254037844386;

MosaicEffect effect_of(const Style& s) {
  return s.mosaic ? s.mosaic->effect : MosaicEffect::mosaic;
}

// Block base in page units: 3 × strength, at least 8 for a blur and 4 otherwise.
double base_of(const Style& s) {
  const double m = s.mosaic ? s.mosaic->strength : s.size;
  const double minimum = effect_of(s) == MosaicEffect::blur ? 8 : 4;
  const double b = 3 * m;
  return std::isnan(b) ? minimum : std::max(minimum, b);
}

std::optional<double> scrim_of(const Style& s) {
  if (!s.mosaic || !s.mosaic->scrim || !std::isfinite(*s.mosaic->scrim)) return std::nullopt;
  return std::clamp(*s.mosaic->scrim, 0.0, 1.0);
}

void draw_honeycomb(SceneRenderContext& ctx, Canvas2d& c, const Transform& M, const Transform& K,
                    double w, double h, double block) {
  const Canvas2d& reduced = *ctx.reduced;
  const int32_t bw = reduced.width(), bh = reduced.height();
  if (!ctx.reduced_pixels) ctx.reduced_pixels = reduced.read_bgra();
  const std::vector<uint8_t>& px = *ctx.reduced_pixels;
  if (px.size() < size_t(bw) * size_t(bh) * 4) return;
  const double cw = c.width(), ch = c.height();

  double lx = INFINITY, ly = INFINITY, hx = -INFINITY, hy = -INFINITY;
  for (auto [u, v] : {std::pair{0.0, 0.0}, {w, 0.0}, {w, h}, {0.0, h}}) {
    const Vec2 p = apply(M, u, v);
    const Vec2 q = apply(K, p.x, p.y);
    lx = std::min(lx, q.x), hx = std::max(hx, q.x);
    ly = std::min(ly, q.y), hy = std::max(hy, q.y);
  }
  const double x0 = std::max(0.0, lx), x1 = std::min(cw, hx);
  const double y0 = std::max(0.0, ly), y1 = std::min(ch, hy);
  if (!(x1 - x0 > 0) || !(y1 - y0 > 0)) return;

  const double r0 = std::max(block * kHexRadiusFactor, 1.0);
  const double n = ((x1 - x0) / (1.5 * r0)) * ((y1 - y0) / (kSqrt3 * r0));
  const double R = n > kMaxHexagons ? r0 * std::sqrt(n / kMaxHexagons) : r0;
  if (!std::isfinite(R) || !(R > 0)) return;
  const double col = 1.5 * R, row = kSqrt3 * R, rd = 1.02 * R;
  for (int64_t k = int64_t(std::floor(x0 / col)) - 1; col * double(k) <= x1 + col; ++k) {
    const double x = col * double(k);
    const double offset = double(((k % 2) + 2) % 2) * row / 2;
    for (int64_t j = int64_t(std::floor((y0 - offset) / row)) - 1;
         row * double(j) + offset <= y1 + row; ++j) {
      const double y = row * double(j) + offset;
      const int64_t sx = std::clamp<int64_t>(int64_t(std::floor(x * bw / cw)), 0, bw - 1);
      const int64_t sy = std::clamp<int64_t>(int64_t(std::floor(y * bh / ch)), 0, bh - 1);
      const uint8_t* p = &px[size_t(sy * bw + sx) * 4];
      c.set_fill_style_rgba(p[2], p[1], p[0], 1);
      c.begin_path();
      c.move_to(x + rd, y);
      c.line_to(x + rd / 2, y + kHalfSqrt3 * rd);
      c.line_to(x - rd / 2, y + kHalfSqrt3 * rd);
      c.line_to(x - rd, y);
      c.line_to(x - rd / 2, y - kHalfSqrt3 * rd);
      c.line_to(x + rd / 2, y - kHalfSqrt3 * rd);
      c.close_path();
      c.fill();
    }
  }
}

}  // namespace

Canvas2d& reuse_or_new_canvas(std::optional<Canvas2d>& slot, int32_t w, int32_t h) {
  if (slot && slot->width() == w && slot->height() == h) {
    slot->reset();
  } else {
    slot.reset();
    slot.emplace(Canvas2d::new_raster_canvas_bgra(w, h));
  }
  return *slot;
}

bool paint_backdrop_image(const canvas::Image* image, Canvas2d& c) {
  if (!image || !*image) return false;
  const auto K = c.get_transform();
  c.draw_image(*image, 0, 0, image->width(), image->height(), 0, 0, c.width() / K[0],
               c.height() / K[3]);
  return true;
}

void render_mosaic_shape(SceneRenderContext& ctx, Canvas2d& c, const Transform& view,
                         const Shape& shape) {
  const double w = shape.geometry.w, h = shape.geometry.h;
  if (w == 0 || h == 0 || std::isnan(w) || std::isnan(h)) return;
  const Transform M = compose(view, shape.transform);
  const auto K = c.get_transform();
  const int32_t cw = c.width(), ch = c.height();

  c.save();
  c.begin_path();
  const Vec2 p0 = apply(M, 0, 0), p1 = apply(M, w, 0), p2 = apply(M, w, h), p3 = apply(M, 0, h);
  c.move_to(p0.x, p0.y);
  c.line_to(p1.x, p1.y);
  c.line_to(p2.x, p2.y);
  c.line_to(p3.x, p3.y);
  c.close_path();
  c.clip();
  c.set_transform(1, 0, 0, 1, 0, 0);
  c.clear_rect(0, 0, cw, ch);
  if (ctx.mosaic.mode == MosaicSource::kHolesOnly) {
    c.restore();
    return;
  }
  c.set_global_alpha(1);
  c.set_global_composite_operation("source-over");

  const Style& st = shape.style;
  const MosaicEffect effect = effect_of(st);
  const double block = view[0] * base_of(st) * K[0];
  // A block always spans several canvas pixels: on a view scaled down (a preview, a
  // thumbnail) the reduction would otherwise come out at 1 and draw the backdrop back as it is.
  const double least = effect == MosaicEffect::blur ? kLeastBlurFactor : kLeastBlockFactor;
  double factor = std::round(effect == MosaicEffect::blur ? block / 3 : block);
  if (!(factor >= least)) factor = least;

  if (ctx.backdrop_state == 0) {
    ctx.backdrop_state = 1;
    if (ctx.mosaic.mode == MosaicSource::kBackdropPainter && cw > 0 && ch > 0) {
      Canvas2d& backdrop = reuse_or_new_canvas(ctx.backdrop, cw, ch);
      backdrop.set_transform(K[0], K[1], K[2], K[3], K[4], K[5]);
      if (ctx.mosaic.painter && ctx.mosaic.painter(backdrop)) ctx.backdrop_state = 2;
    }
  }

  if (ctx.backdrop_state != 2 || !ctx.backdrop) {
    c.set_fill_style(kFlatGrey);
    c.fill_rect(0, 0, cw, ch);
  } else {
    if (!ctx.reduced || ctx.reduced_factor != factor) {
      const Canvas2d& backdrop = *ctx.backdrop;
      const int32_t w1 = backdrop.width(), h1 = backdrop.height();
      const int32_t rw = int32_t(std::clamp(std::round(w1 / factor), 1.0, double(kMaxReducedSide)));
      const int32_t rh = int32_t(std::clamp(std::round(h1 / factor), 1.0, double(kMaxReducedSide)));
      const canvas::Image snap = backdrop.snapshot();
      Canvas2d& reduced = reuse_or_new_canvas(ctx.reduced, rw, rh);
      reduced.set_image_smoothing_enabled(true);
      // Every backdrop pixel of a block counts towards it (area averaging), rather than a few
      // sampled ones whose exact values would then show in the blocks.
      reduced.set_image_smoothing_quality(1);
      reduced.draw_image(snap, 0, 0, w1, h1, 0, 0, rw, rh);
      ctx.reduced_factor = factor;
      ctx.reduced_pixels.reset();
    }
    const int32_t bw = ctx.reduced->width(), bh = ctx.reduced->height();
    c.set_image_smoothing_enabled(effect == MosaicEffect::blur);
    c.draw_image(ctx.reduced->snapshot(), 0, 0, bw, bh, 0, 0, cw, ch);
    if (effect == MosaicEffect::honeycomb) draw_honeycomb(ctx, c, M, K, w, h, block);
  }

  if (auto s = scrim_of(st); s && *s > 0) {
    c.set_global_alpha(*s);
    c.set_fill_style(st.background ? std::string_view(*st.background) : kScrimColor);
    c.fill_rect(0, 0, cw, ch);
    c.set_global_alpha(1);
  }
  c.restore();
}

std::optional<ShapeMosaicRegion> mosaic_region_of_shape(const Shape& shape, std::string_view id) {
  if (shape.type != ShapeType::mosaic) return std::nullopt;
  ShapeMosaicRegion r;
  r.scrim_alpha = scrim_of(shape.style).value_or(0);
  r.scrim_present = r.scrim_alpha > 0;
  if (r.scrim_present) r.scrim_color = shape.style.background.value_or(std::string(kScrimColor));
  r.id = std::string(id);
  const double w = shape.geometry.w, h = shape.geometry.h;
  const Transform& S = shape.transform;
  r.corners = {apply(S, 0, 0), apply(S, w, 0), apply(S, w, h), apply(S, 0, h)};
  r.base = base_of(shape.style);
  if (!shape.style.mosaic) {
    r.effect = 3;
  } else {
    switch (shape.style.mosaic->effect) {
      case MosaicEffect::blur:
        r.effect = 1;
        break;
      case MosaicEffect::honeycomb:
        r.effect = 2;
        break;
      case MosaicEffect::mosaic:
        r.effect = 3;
        break;
    }
  }
  return r;
}

}  // namespace orvane::draw
