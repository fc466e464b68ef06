#include "framing/compose.hpp"

#include "orvane/gpu/lay.hpp"
#include "orvane/pixels/pixels.hpp"

namespace orvane::framing {
namespace {

using gpu::LayBlend;
using gpu::Sheet;

}  // namespace

bool rows_have_visible_pixels(std::size_t* row, std::size_t rows, const PlacedLayer& layer,
                              std::size_t bytes_per_row) {
  const std::uint8_t* data = layer.data();
  const std::size_t length = layer.length();
  const std::size_t stride = layer.stride ? layer.stride : bytes_per_row;
  for (; *row < rows; ++*row) {
    const std::size_t at = *row * stride;
    if (at >= length) return false;
    const std::size_t n = std::min(bytes_per_row, length - at);
    if (pixels::has_visible_pixels(std::span(data + at, n))) {
      ++*row;
      return true;
    }
  }
  return false;
}

Result<std::optional<Sheet>> drawing_sheet(const gpu::GpuContext& gpu,
                                           const DrawingPainter& painter, std::uint32_t width,
                                           std::uint32_t height) {
  {
    auto layers = painter.layers(width, height);
    if (layers.size() == 1 && layers[0].premultiplied && layers[0].x == 0 && layers[0].y == 0 &&
        layers[0].width == width && layers[0].height == height) {
      const PlacedLayer& l = layers[0];
      std::size_t row = 0;
      if (!rows_have_visible_pixels(&row, height, l, std::size_t(width) * 4))
        return std::optional<Sheet>();
      const std::size_t stride = l.stride ? l.stride : std::size_t(width) * 4;
      auto up = Sheet::with_pixels(gpu, width, height, l.data(), l.length(), stride);
      if (!up.ok()) return up.error();
      auto straight = gpu::lay_onto_sheet(gpu, *up, *up, 0, 0, LayBlend::straightened);
      if (!straight.ok()) return straight.error();
      return std::optional<Sheet>(std::move(*straight));
    }
  }
  auto p = painter.render(width, height);
  if (!p) return std::optional<Sheet>();
  auto up = Sheet::with_pixels(gpu, p->width, p->height, p->pixels.data(), p->pixels.size(),
                               std::size_t(p->width) * 4);
  if (!up.ok()) return up.error();
  return std::optional<Sheet>(std::move(*up));
}

Result<Sheet> lay_picture_on_sheet(const gpu::GpuContext& gpu, const Sheet& sheet,
                                   const Picture& picture, std::int64_t x, std::int64_t y) {
  auto up = Sheet::with_pixels(gpu, picture.width, picture.height, picture.pixels.data(),
                               picture.pixels.size(), std::size_t(picture.width) * 4);
  if (!up.ok()) return up.error();
  return gpu::lay_onto_sheet(gpu, sheet, *up, x, y, LayBlend::straight);
}

Result<Sheet> lay_placed_layers_on_sheet(const gpu::GpuContext& gpu, Sheet sheet,
                                         const std::vector<PlacedLayer>& layers) {
  for (const PlacedLayer& l : layers) {
    if (l.width == 0 || l.height == 0) continue;
    const std::size_t stride = l.stride ? l.stride : std::size_t(l.width) * 4;
    auto up = Sheet::with_pixels(gpu, l.width, l.height, l.data(), l.length(), stride);
    if (!up.ok()) return up.error();
    auto laid = gpu::lay_onto_sheet(gpu, sheet, *up, l.x, l.y,
                                    l.premultiplied ? LayBlend::marks : LayBlend::straight);
    if (!laid.ok()) return laid.error();
    sheet = std::move(*laid);
  }
  return sheet;
}

SheetEffectResult apply_effect_on_sheet_with_drawing(const EffectJob& effect,
                                                     const gpu::GpuContext& gpu, const Sheet& sheet,
                                                     const DrawingContext& drawing,
                                                     const std::optional<EffectTime>& time) {
  const auto [w, h] = sheet.size();
  auto surface = effect_surface_for(effect, w, h);
  if (!surface) return {};
  const bool takes = surface->reads_drawing() && !surface->failed();
  std::optional<Picture> picture;
  if (takes && drawing.painter != nullptr)
    picture = render_drawing_at(*drawing.painter, drawing.picture_width, drawing.picture_height,
                                drawing.canvas_width, drawing.canvas_height, drawing.x, drawing.y);
  SheetEffectResult out;
  out.sheet =
      run_export_surface_on_sheet(*surface, gpu, sheet, picture ? &*picture : nullptr, time);
  out.keeps_drawing = !takes;
  return out;
}

std::optional<Sheet> apply_effect_on_sheet(const EffectJob& effect, const gpu::GpuContext& gpu,
                                           const Sheet& sheet,
                                           const std::optional<EffectTime>& time) {
  const auto [w, h] = sheet.size();
  auto surface = effect_surface_for(effect, w, h);
  if (!surface) return std::nullopt;
  return run_export_surface_on_sheet(*surface, gpu, sheet, nullptr, time);
}

Result<Sheet> lay_framing_layers(const PaintedFraming& framing, const gpu::GpuContext& gpu,
                                 Sheet picture, const DrawingPainter* painter,
                                 const std::optional<EffectTime>& time) {
  const auto [width, height] = picture.size();
  std::optional<Sheet> current(std::move(picture));
  bool pending = painter != nullptr;

  for (const EffectJob& job : framing.picture_effects) {
    const auto [cw, ch] = current->size();
    auto r = apply_effect_on_sheet_with_drawing(job, gpu, *current,
                                                {painter, width, height, cw, ch, 0, 0}, time);
    if (r.sheet) current = std::move(r.sheet);
    if (!r.keeps_drawing) pending = false;
  }

  std::uint32_t cw = current->width(), ch = current->height();
  for (const PaintedLevel& level : framing.levels) {
    std::optional<Sheet> b;
    for (const DrawingSlot& slot : level.drawing_slots) {
      if (!slot.drawing_hole) {
        if (!current) continue;
        if (b) {
          auto laid = gpu::lay_onto_sheet(gpu, *b, *current, 0, 0, LayBlend::straight);
          if (!laid.ok()) return laid.error();
          b = std::move(*laid);
        } else {
          b = std::move(current);
        }
        current.reset();
        continue;
      }
      if (!pending) continue;
      if (!b) {
        auto cleared = Sheet::cleared(gpu, cw, ch);
        if (!cleared.ok()) return cleared.error();
        b = std::move(*cleared);
      }
      if (!slot.effects.empty() || level.picture_dx != 0 || level.picture_dy != 0 || cw != width ||
          ch != height) {
        auto d = drawing_sheet(gpu, *painter, width, height);
        if (!d.ok()) return d.error();
        if (*d) {
          Sheet drawn = std::move(**d);
          for (const EffectJob& job : slot.effects)
            if (auto next = apply_effect_on_sheet(job, gpu, drawn, time)) drawn = std::move(*next);
          auto laid = gpu::lay_onto_sheet(gpu, *b, drawn, level.picture_dx, level.picture_dy,
                                          LayBlend::straight);
          if (!laid.ok()) return laid.error();
          b = std::move(*laid);
        }
      } else {
        auto laid = lay_placed_layers_on_sheet(gpu, std::move(*b), painter->layers(width, height));
        if (!laid.ok()) return laid.error();
        b = std::move(*laid);
      }
      pending = false;
    }
    if (b) {
      current = std::move(b);
    } else if (!current) {
      auto cleared = Sheet::cleared(gpu, cw, ch);
      if (!cleared.ok()) return cleared.error();
      current = std::move(*cleared);
    }

    auto sheets = level.cache->gpu(gpu, level);
    if (!sheets.ok()) return sheets.error();
    const LevelCache::Gpu& parts = **sheets;
    if (!parts.back) return fail("the level's back was not on the GPU");
    auto laid = gpu::lay_onto_sheet(gpu, *parts.back, *current, level.content_x, level.content_y,
                                    LayBlend::straight, parts.mask ? &*parts.mask : nullptr);
    if (!laid.ok()) return laid.error();
    Sheet level_sheet = std::move(*laid);
    if (parts.front) {
      auto fronted = gpu::lay_onto_sheet(gpu, level_sheet, *parts.front, 0, 0, LayBlend::straight);
      if (!fronted.ok()) return fronted.error();
      level_sheet = std::move(*fronted);
    }
    for (const EffectJob& job : level.level_effects) {
      const auto [lw, lh] = level_sheet.size();
      auto r = apply_effect_on_sheet_with_drawing(
          job, gpu, level_sheet,
          {painter, width, height, lw, lh, level.content_x + level.picture_dx,
           level.content_y + level.picture_dy},
          time);
      if (r.sheet) level_sheet = std::move(*r.sheet);
      if (!r.keeps_drawing) pending = false;
    }
    current = std::move(level_sheet);
    cw = current->width();
    ch = current->height();
  }

  if (pending) {
    const std::int64_t ox = framing.placement ? framing.x : 0;
    const std::int64_t oy = framing.placement ? framing.y : 0;
    if (cw == width && ch == height && ox == 0 && oy == 0)
      return lay_placed_layers_on_sheet(gpu, std::move(*current), painter->layers(width, height));
    if (auto p = painter->render(width, height))
      return lay_picture_on_sheet(gpu, *current, *p, ox, oy);
  }
  return std::move(*current);
}

}  // namespace orvane::framing
