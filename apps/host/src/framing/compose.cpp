#include "framing/compose.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

#include "orvane/base/log.hpp"

namespace orvane::framing {
namespace {

std::atomic<bool> g_fallback_warned{false};
std::atomic<bool> g_cpu_path_told{false}, g_gpu_path_told{false};
std::atomic<bool> g_software_gpu_composes{false};

// Says once per process and path which one composes framings.
void tell_compose_path(bool on_gpu, std::size_t effects, std::string_view why = {}) {
  if (!(on_gpu ? g_gpu_path_told : g_cpu_path_told).exchange(true))
    log::info(kChainedLog, "framing: a framing with {} effect(s) is composed on the {}{}", effects,
              on_gpu ? "GPU" : "CPU", why);
}

LayerView view_of(const pixels::RgbaPicture& p) {
  return {p.pixels.data(), p.pixels.size(), p.width, p.height, 0};
}

LayerView view_of(const std::vector<std::uint8_t>& bytes, std::uint32_t w, std::uint32_t h) {
  return {bytes.data(), bytes.size(), w, h, 0};
}

}  // namespace

std::vector<PlacedLayer> LayeredDrawing::layers(std::uint32_t, std::uint32_t) const {
  std::vector<PlacedLayer> out;
  auto borrow = [&](const pixels::RgbaPicture& p, std::int64_t x, std::int64_t y) {
    PlacedLayer l;
    l.borrowed = p.pixels.data();
    l.borrowed_length = p.pixels.size();
    l.stride = std::size_t(p.width) * 4;
    l.width = p.width;
    l.height = p.height;
    l.x = x;
    l.y = y;
    out.push_back(std::move(l));
  };
  if (first) borrow(*first, x - std::int64_t(origin_x), y - std::int64_t(origin_y));
  if (second) borrow(*second, -std::int64_t(origin_x), -std::int64_t(origin_y));
  return out;
}

std::optional<pixels::RgbaPicture> render_layered_drawing(const LayeredDrawing& drawing,
                                                          std::uint32_t width,
                                                          std::uint32_t height) {
  if (!drawing.first && !drawing.second) return std::nullopt;
  if (!framed_size_allowed(width, height)) return std::nullopt;
  pixels::RgbaPicture out;
  out.width = width;
  out.height = height;
  out.pixels.assign(std::size_t(width) * height * 4, 0);
  blend_placed_layers(out.pixels, width, height, drawing.layers(width, height));
  return out;
}

std::optional<pixels::RgbaPicture> LayeredDrawing::render(std::uint32_t width,
                                                          std::uint32_t height) const {
  return render_layered_drawing(*this, width, height);
}

void warn_gpu_compose_fallback(std::string message) {
  if (!g_fallback_warned.exchange(true))
    log::warn(kChainedLog, "framing: the compose did not run on the GPU ({}), so it runs here",
              message);
}

bool gpu_compose_fallback_warned() {
  return g_fallback_warned.load();
}

std::optional<Picture> render_drawing_at(const DrawingPainter& painter, std::uint32_t picture_width,
                                         std::uint32_t picture_height, std::uint32_t canvas_width,
                                         std::uint32_t canvas_height, std::int64_t x,
                                         std::int64_t y) {
  auto p = painter.render(picture_width, picture_height);
  if (!p) return std::nullopt;
  if (x == 0 && y == 0 && p->width == canvas_width && p->height == canvas_height) return p;
  if (!framed_size_allowed(canvas_width, canvas_height)) return std::nullopt;
  Picture out;
  out.width = canvas_width;
  out.height = canvas_height;
  out.pixels.assign(std::size_t(canvas_width) * canvas_height * 4, 0);
  blend_layer_rect(out.pixels, canvas_width, canvas_height, view_of(*p), x, y);
  return out;
}

bool apply_effects_with_drawing(std::span<const EffectJob> effects, std::span<std::uint8_t> pixels,
                                std::uint32_t width, std::uint32_t height,
                                const DrawingContext& drawing,
                                const std::optional<EffectTime>& time) {
  struct Run {
    std::shared_ptr<EffectSurface> surface;
    bool takes = false;
  };
  std::vector<Run> runs;
  bool keeps = true;
  for (const EffectJob& job : effects)
    if (auto surface = effect_surface_for(job, width, height)) {
      const bool takes = surface->reads_drawing() && !surface->failed();
      keeps = keeps && !takes;
      runs.push_back({std::move(surface), takes});
    }
  auto drawing_of = [&](const Run& run) -> std::optional<Picture> {
    if (!run.takes || drawing.painter == nullptr) return std::nullopt;
    return render_drawing_at(*drawing.painter, drawing.picture_width, drawing.picture_height,
                             drawing.canvas_width, drawing.canvas_height, drawing.x, drawing.y);
  };
  auto through_memory = [&] {
    for (const Run& run : runs) {
      const auto picture = drawing_of(run);
      run_export_surface(*run.surface, pixels, width, height, picture ? &*picture : nullptr, time);
    }
  };
  const auto gpu = runs.size() >= 2 ? gpu::plugin_gpu() : nullptr;
  const std::size_t row = std::size_t(width) * 4;
  if (!gpu || pixels.size() < row * height) {
    through_memory();
    return keeps;
  }
  auto up = gpu::Sheet::with_pixels(*gpu, width, height, pixels.data(), pixels.size(), row);
  if (!up.ok()) {
    through_memory();
    return keeps;
  }
  gpu::Sheet sheet = std::move(*up);
  bool changed = false;
  for (const Run& run : runs) {
    const auto picture = drawing_of(run);
    if (auto next = run_export_surface_on_sheet(*run.surface, *gpu, sheet,
                                                picture ? &*picture : nullptr, time)) {
      sheet = std::move(*next);
      changed = true;
    }
  }
  // A read-back that fails writes nothing: the effects run once more through memory, where a
  // device that is gone stops each surface with its warning.
  if (changed && !gpu::read_sheet_pixels(*gpu, sheet, pixels.data(), pixels.size(), row).ok())
    through_memory();
  return keeps;
}

bool apply_effect_with_drawing(const EffectJob& effect, std::span<std::uint8_t> pixels,
                               std::uint32_t width, std::uint32_t height,
                               const DrawingContext& drawing,
                               const std::optional<EffectTime>& time) {
  return apply_effects_with_drawing(std::span(&effect, 1), pixels, width, height, drawing, time);
}

std::size_t count_framing_effects(const PaintedFraming& framing) {
  std::size_t n = framing.picture_effects.size();
  for (const PaintedLevel& level : framing.levels) {
    n += level.level_effects.size();
    for (const DrawingSlot& slot : level.drawing_slots)
      if (slot.drawing_hole) n += slot.effects.size();
  }
  return n;
}

Picture compose_framing_on_cpu(const PaintedFraming& framing, std::vector<std::uint8_t> picture,
                               std::uint32_t width, std::uint32_t height,
                               const DrawingPainter* painter,
                               const std::optional<EffectTime>& time) {
  // Every level is allocated at its size: a framing past the bound leaves the picture bare.
  for (const PaintedLevel& level : framing.levels)
    if (!framed_size_allowed(level.width, level.height)) {
      log::warn(kNativeLog,
                "framing: a level of {}x{} is past the largest the program makes, so the "
                "picture is left bare",
                level.width, level.height);
      // Bare, but with the drawing on it.
      if (painter != nullptr) blend_placed_layers(picture, width, height, painter->layers(width, height));
      return {std::move(picture), width, height};
    }
  std::optional<std::vector<std::uint8_t>> canvas(std::move(picture));
  std::uint32_t cw = width, ch = height;
  bool pending = painter != nullptr;

  // The levels' backs do not hang on the picture: while the picture's effects run on the
  // device, another thread copies the first two into their levels' canvases (two, since the
  // compose holds two levels' canvases at once anyway).
  constexpr std::size_t kBacksCopiedAhead = 2;
  std::vector<std::optional<std::vector<std::uint8_t>>> backs(
      std::min(framing.levels.size(), kBacksCopiedAhead));
  if (painter != nullptr && !framing.picture_effects.empty()) {
    std::jthread copier;
    if (!backs.empty()) {
      try {
        copier = std::jthread([&] {
          for (std::size_t i = 0; i < backs.size(); ++i) {
            const PaintedLevel& level = framing.levels[i];
            backs[i] = level.cache->cpu(level).back;
          }
        });
      } catch (const std::system_error&) {
        // no thread to be had: each level copies its back itself
      }
    }
    if (!apply_effects_with_drawing(framing.picture_effects, *canvas, cw, ch,
                                    {painter, width, height, width, height, 0, 0}, time))
      pending = false;
  }

  for (std::size_t index = 0; index < framing.levels.size(); ++index) {
    const PaintedLevel& level = framing.levels[index];
    // The children of the innermost node, in order: the content and the drawing hole.
    std::optional<std::vector<std::uint8_t>> b;
    // The drawing's layers, laid on `b` as the level is composed unless `b` is used before.
    std::optional<std::vector<PlacedLayer>> drawing;
    bool skip_holes = false;
    for (const DrawingSlot& slot : level.drawing_slots) {
      if (!slot.drawing_hole) {
        skip_holes = false;
        if (!canvas) continue;
        if (b) {
          if (drawing) blend_placed_layers(*b, cw, ch, *std::exchange(drawing, std::nullopt));
          blend_layer_rect(*b, cw, ch, view_of(*canvas, cw, ch), 0, 0);
        } else {
          b = std::move(*canvas);
        }
        canvas.reset();
        continue;
      }
      if (!pending || skip_holes) {
        skip_holes = true;
        continue;
      }
      if (!b) b.emplace(std::size_t(cw) * ch * 4, 0);
      if (!slot.effects.empty() || level.picture_dx != 0 || level.picture_dy != 0 || cw != width ||
          ch != height) {
        if (auto p = painter->render(width, height)) {
          (void)apply_effects_with_drawing(slot.effects, p->pixels, width, height, {}, time);
          blend_layer_rect(*b, cw, ch, view_of(*p), level.picture_dx, level.picture_dy);
        }
      } else {
        drawing = painter->layers(width, height);
      }
      pending = false;
    }
    if (b) canvas = std::move(b);

    LevelCache& cache = *level.cache;
    const LevelCache::Cpu& parts = cache.cpu(level);
    const std::uint32_t lw = parts.width, lh = parts.height;
    std::vector<std::uint8_t> level_canvas =
        index < backs.size() && backs[index] ? std::move(*backs[index]) : parts.back;
    // In bands of the level's rows, each on one thread: the drawing laid on the content's rows
    // the band shows, the content laid through the mask, and the front along its runs. Each
    // content row lands on one level row, so the bands share no pixel and every pixel sees the
    // passes in the order one pass over the whole level after the other gives.
    std::optional<LayerView> mask;
    if (level.mask) mask = view_of(*level.mask);
    const std::size_t level_row = std::size_t(lw) * 4, content_row = std::size_t(cw) * 4;
    run_row_bands(lh, level_row, [&](std::size_t first, std::size_t count) {
      const auto band = std::span(level_canvas).subspan(first * level_row, count * level_row);
      const std::int64_t top = std::int64_t(first);
      if (canvas) {
        const std::int64_t c0 = std::clamp<std::int64_t>(top - level.content_y, 0, ch);
        const std::int64_t c1 =
            std::clamp<std::int64_t>(top + std::int64_t(count) - level.content_y, 0, ch);
        if (drawing && c0 < c1) {
          std::vector<PlacedLayer> rows;
          for (const PlacedLayer& l : *drawing) {
            PlacedLayer r;
            r.borrowed = l.data();
            r.borrowed_length = l.length();
            r.stride = l.stride;
            r.width = l.width;
            r.height = l.height;
            r.x = l.x;
            r.y = l.y - c0;
            r.premultiplied = l.premultiplied;
            rows.push_back(std::move(r));
          }
          blend_placed_layers(
              std::span(*canvas).subspan(std::size_t(c0) * content_row,
                                         std::size_t(c1 - c0) * content_row),
              cw, std::uint32_t(c1 - c0), rows);
        }
        blend_layer_rect_masked(band, lw, std::uint32_t(count), view_of(*canvas, cw, ch),
                                level.content_x, level.content_y - top, mask ? &*mask : nullptr,
                                parts.mask_spans);
      }
      if (level.front && first < level.front->height) {
        const pixels::RgbaPicture& front = *level.front;
        const std::size_t front_row = std::size_t(front.width) * 4;
        if (first * front_row >= front.pixels.size()) return;
        const auto from = std::lower_bound(
            parts.front_spans.begin(), parts.front_spans.end(), first,
            [](const AlphaSpan& s, std::size_t r) { return s.row < r; });
        std::vector<AlphaSpan> spans;
        for (auto it = from; it != parts.front_spans.end() && it->row < first + count; ++it)
          spans.push_back({std::uint32_t(it->row - first), it->x0, it->x1});
        blend_layer_spans(band, lw, std::uint32_t(count),
                          LayerView{front.pixels.data() + first * front_row,
                                    front.pixels.size() - first * front_row, front.width,
                                    std::uint32_t(front.height - first), front_row},
                          spans);
      }
    });
    if (painter != nullptr &&
        !apply_effects_with_drawing(level.level_effects, level_canvas, lw, lh,
                                    {painter, width, height, lw, lh,
                                     level.content_x + level.picture_dx,
                                     level.content_y + level.picture_dy},
                                    time))
      pending = false;
    canvas = std::move(level_canvas);
    cw = lw;
    ch = lh;
  }

  if (!canvas) canvas.emplace(std::size_t(cw) * ch * 4, 0);
  if (pending) {
    const std::int64_t ox = framing.placement ? framing.x : 0;
    const std::int64_t oy = framing.placement ? framing.y : 0;
    if (cw == width && ch == height && ox == 0 && oy == 0) {
      blend_placed_layers(*canvas, cw, ch, painter->layers(width, height));
    } else if (auto p = painter->render(width, height)) {
      blend_layer_rect(*canvas, cw, ch, view_of(*p), ox, oy);
    }
  }
  return {std::move(*canvas), cw, ch};
}

std::shared_ptr<gpu::GpuContext> compose_gpu(const DrawingPainter* painter, std::size_t effects,
                                             std::size_t fewest, bool even_software) {
  if (painter == nullptr || effects < fewest) return nullptr;
  auto gpu = gpu::plugin_gpu();
  if (!gpu || even_software || g_software_gpu_composes.load() || !gpu->software_adapter())
    return gpu;
  tell_compose_path(false, effects,
                    fmt::format(": the GPU ({}) renders in software, slower than the CPU path",
                                gpu->adapter_name()));
  return nullptr;
}

void compose_on_software_gpus(bool on) {
  g_software_gpu_composes.store(on);
}

Picture compose_framing(const PaintedFraming& framing, std::vector<std::uint8_t> picture,
                        std::uint32_t width, std::uint32_t height, const DrawingPainter* painter,
                        const std::optional<EffectTime>& time) {
  const std::size_t effects = count_framing_effects(framing);
  {
    if (auto gpu = compose_gpu(painter, effects, 2, false)) {
      std::optional<std::string> error;
      auto sheet = gpu::Sheet::with_pixels(*gpu, width, height, picture.data(), picture.size(),
                                           std::size_t(width) * 4);
      if (!sheet.ok()) {
        error = sheet.error_text();
      } else {
        auto laid = lay_framing_layers(framing, *gpu, std::move(*sheet), painter, time);
        if (!laid.ok()) {
          error = laid.error_text();
        } else {
          const auto [w, h] = laid->size();
          if (!framed_size_allowed(w, h)) {
            error = "the artifact would be " + std::to_string(w) + "x" + std::to_string(h);
          } else {
            std::vector<std::uint8_t> out(std::size_t(w) * h * 4, 0);
            auto read =
                gpu::read_sheet_pixels(*gpu, *laid, out.data(), out.size(), std::size_t(w) * 4);
            if (read.ok()) {
              tell_compose_path(true, effects);
              return {std::move(out), w, h};
            }
            error = read.error_text();
          }
        }
      }
      warn_gpu_compose_fallback(std::move(*error));
    }
  }
  tell_compose_path(false, effects);
  return compose_framing_on_cpu(framing, std::move(picture), width, height, painter, time);
}

}  // namespace orvane::framing
