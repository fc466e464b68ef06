#include "cursor/capture_picture.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <variant>

#include "cursor/sprites.hpp"
#include "orvane/pixels/png.hpp"

namespace orvane::cursor {

namespace {

double finite_or(double v, double fallback) {
  return std::isfinite(v) ? v : fallback;
}

void fade(std::vector<std::uint8_t>& rgba, double opacity) {
  if (opacity >= 1) return;
  for (std::size_t i = 3; i < rgba.size(); i += 4) {
    rgba[i] = static_cast<std::uint8_t>(std::min(255.0, std::round(rgba[i] * opacity)));
  }
}

// The registered picture of `key`, resampled to its size in points × `factor`.
std::optional<CursorBitmap> registered_picture(const CursorRegistry& registry,
                                               const std::string& key, const Meta& meta,
                                               double factor, double opacity) {
  auto png = registry.read_shape_file(key);
  if (!png) return std::nullopt;
  auto picture = pixels::decode_png(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
  if (!picture || picture->width == 0 || picture->height == 0) return std::nullopt;
  const double w = std::max(1.0, std::round(meta.size_pt[0] * factor));
  const double h = std::max(1.0, std::round(meta.size_pt[1] * factor));
  if (!(w <= kMaxCapturePointerSide && h <= kMaxCapturePointerSide)) return std::nullopt;
  const auto dw = static_cast<std::uint32_t>(w), dh = static_cast<std::uint32_t>(h);
  auto pixels = resample_rgba_bilinear(picture->pixels, picture->width, picture->height, dw, dh);
  if (!pixels) return std::nullopt;
  fade(*pixels, opacity);
  return CursorBitmap{std::move(*pixels), dw, dh, meta.hotspot[0] * w, meta.hotspot[1] * h};
}

// A pointer plugin's sprite at `scale` pixels per point, its hotspot where the renderer put
// it; drawn at the pointer's place over the picture under it when there is one.
std::optional<CursorBitmap> plugin_picture(const std::string& cursor, double scale, double size,
                                           double opacity, const PictureUnderPointer* under) {
  const PointerSpriteRenderer render = slots::pointer_sprite_renderer.get();
  if (!render) return std::nullopt;
  const double x = under ? under->x : 0, y = under ? under->y : 0;
  auto tile = render(cursor, x, y, scale, size, 0, under ? &under->picture : nullptr);
  if (!tile || tile->side == 0 || tile->rgba.size() < std::size_t(tile->side) * tile->side * 4) {
    return std::nullopt;
  }
  tile->rgba.resize(std::size_t(tile->side) * tile->side * 4);
  CursorBitmap out = crop_to_content(CursorBitmap{std::move(tile->rgba), tile->side, tile->side,
                                                  x - double(tile->x), y - double(tile->y)});
  if (out.width == 0 || out.height == 0) return std::nullopt;
  fade(out.rgba, opacity);
  return out;
}

}  // namespace

std::optional<CursorBitmap> capture_cursor_picture(const CursorRegistry& registry,
                                                   const CapturedPointer& pointer,
                                                   double picture_scale,
                                                   const PictureUnderPointer* under) {
  if (pointer.off) return std::nullopt;
  const double size = std::clamp(finite_or(pointer.size, 1.0), 0.5, 4.0);
  const double opacity = std::clamp(finite_or(pointer.opacity, 1.0), 0.05, 1.0);
  const double s = std::max(finite_or(picture_scale, 0.1), 0.1);
  const double drawn = kNominalHeightPt * size * s;  // pixels per nominal cursor height

  TextureChoice picked = resolve_cursor_texture(registry, pointer.shape, pointer.texture);
  // A shape the registry does not know is still drawn by its keyword when it has one.
  if (std::holds_alternative<choice::Default>(picked) && pointer.name &&
      build_cursor_shape(*pointer.name)) {
    picked = choice::Procedural{*pointer.name};
  }
  std::optional<CursorBitmap> out;
  if (const auto* captured = std::get_if<choice::Captured>(&picked)) {
    const double m =
        pointer.shape_scale && std::isfinite(*pointer.shape_scale) && *pointer.shape_scale > 0.05
            ? *pointer.shape_scale
            : 1.0;
    out = registered_picture(registry, captured->key, captured->meta, s * std::min(size, 2.0) * m,
                             opacity);
  } else if (const auto* keyword = std::get_if<choice::Procedural>(&picked)) {
    out = draw_cursor_sprite(pointer.texture, opacity, keyword->keyword, drawn);
  } else if (const auto* plugin = std::get_if<choice::Plugin>(&picked)) {
    out = plugin_picture(plugin->cursor, s, size, opacity, under);
  }
  if (!out) out = draw_cursor_sprite(pointer.texture, opacity, "default", drawn);
  return out;
}

}  // namespace orvane::cursor
