#include "framing/painted.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "orvane/base/log.hpp"
#include "orvane/pixels/pixels.hpp"

namespace orvane::framing {
namespace {

std::int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= double(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (v >= double(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

std::uint64_t saturate_u64(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

SharedPicture picture_of(std::vector<std::uint8_t> rgba, std::int32_t w, std::int32_t h) {
  auto p = std::make_shared<pixels::RgbaPicture>();
  p->pixels = std::move(rgba);
  p->width = std::uint32_t(std::max(w, 0));
  p->height = std::uint32_t(std::max(h, 0));
  return p;
}

void add_numbers(std::vector<double>& out, std::initializer_list<double> values) {
  out.insert(out.end(), values.begin(), values.end());
}

// What a node declares, without the nodes it holds (those paint on their own levels).
std::string describe_node(const FramingNode& node) {
  FramingTree one;
  one.root = node;
  one.root.children.clear();
  return json::write(write_framing_tree(one));
}

}  // namespace

bool framed_size_allowed(double width, double height) {
  const double w = std::isnan(width) ? 1 : std::max(width, 1.0);
  const double h = std::isnan(height) ? 1 : std::max(height, 1.0);
  return w <= kMaxFramedSide && h <= kMaxFramedSide && w * h <= double(kMaxFramedPixels);
}

BackCanvas::BackCanvas(canvas::Canvas2d canvas) : canvas_(std::move(canvas)) {}

const std::vector<std::uint8_t>* BackCanvas::premultiplied() {
  if (!read_) {
    read_ = true;
    std::vector<std::uint8_t> out(std::size_t(std::max(canvas_.width(), 0)) *
                                  std::size_t(std::max(canvas_.height(), 0)) * 4);
    if (canvas_.read_rgba_premul_into(out)) pixels_ = std::move(out);
  }
  return pixels_ ? &*pixels_ : nullptr;
}

LevelPaintKey level_paint_key(const FramingLevel& level, const FramingPaint& paint) {
  LevelPaintKey key;
  auto& n = key.numbers;
  std::string& t = key.text;
  if (!paint.moment) {
    n.push_back(0);
  } else if (!paint.moment->t) {
    n.push_back(1);
  } else {
    add_numbers(n, {2, *paint.moment->t});
  }
  if (paint.moment) t += json::write(paint.moment->pointer) + "\n";
  for (const LevelBox& b : level.boxes) {
    add_numbers(n, {b.x, b.y, b.width, b.height, b.content_x, b.content_y, b.content_width,
                    b.content_height, double(b.path_index)});
    n.insert(n.end(), b.insets.begin(), b.insets.end());
    n.insert(n.end(), b.inner_radii.begin(), b.inner_radii.end());
    n.insert(n.end(), b.outer_radii.begin(), b.outer_radii.end());
  }
  add_numbers(n, {level.width, level.height, 0, 0, level.content_x, level.content_y,
                  level.content_width, level.content_height, double(level.first_path_index),
                  double(level.last_path_index), level.scale, level.innermost ? 1.0 : 0.0});
  n.insert(n.end(), level.content_radii.begin(), level.content_radii.end());
  if (paint.tree != nullptr) {
    const auto path = paint.tree->picture_path();
    for (const LevelBox& b : level.boxes)
      t += (b.path_index < path.size() ? describe_node(*path[b.path_index]) : "-") + "\n";
    if (level.innermost) {
      FramingTree shadows;
      shadows.root.shadows = paint.tree->picture().shadows;
      t += json::write(write_framing_tree(shadows)) + "\n";
    }
  }
  if (paint.pictures != nullptr) {
    std::vector<std::string> ids;
    for (const auto& [path, image] : paint.pictures->ground)
      ids.push_back(path + "\t" + std::to_string(image.id()));
    std::sort(ids.begin(), ids.end());
    for (auto& s : ids) t += "g " + s + "\n";
    ids.clear();
    for (const auto& [key, image] : paint.pictures->plugin)
      ids.push_back(std::to_string(image.id()));
    std::sort(ids.begin(), ids.end());
    for (auto& s : ids) t += "p " + s + "\n";
    t += paint.pictures->desktop ? "d " + std::to_string(paint.pictures->desktop->id()) : "d -";
  }
  return key;
}

PaintedLevels paint_framing_levels(const FramingLayout& layout, const FramingPaint& paint,
                                   LevelPaintCache* cache) {
  PaintedLevels out;
  std::vector<LevelPaintCache::Entry> fresh;
  for (const FramingLevel& level : layout.levels) {
    out.levels.push_back(level);
    std::optional<LevelPaintKey> key;
    if (cache != nullptr) {
      key = level_paint_key(level, paint);
      auto hit = std::find_if(cache->entries.begin(), cache->entries.end(),
                              [&](const LevelPaintCache::Entry& e) { return e.key == *key; });
      if (hit != cache->entries.end()) {
        PaintedLevelRecord record = std::move(hit->record);
        cache->entries.erase(hit);
        out.records.push_back(record);
        fresh.push_back({std::move(*key), std::move(record)});
        continue;
      }
    }
    PaintedLevelRecord record;
    const std::int32_t w = saturate_i32(level.width);
    const std::int32_t h = saturate_i32(level.height);
    auto back = canvas::Canvas2d::new_raster_canvas_bgra(w, h);
    paint_framing_back(back, level, paint);
    {
      auto front = canvas::Canvas2d::new_raster_canvas_bgra(w, h);
      paint_framing_front(front, level, paint);
      auto rgba = front.read_rgba();
      if (pixels::has_visible_pixels(rgba)) record.front = picture_of(std::move(rgba), w, h);
    }
    if (level_needs_corner_mask(level)) {
      const std::int32_t cw = saturate_i32(level.content_width);
      const std::int32_t ch = saturate_i32(level.content_height);
      auto mask = canvas::Canvas2d::new_raster_canvas_bgra(cw, ch);
      mask_round_corners(mask, level);
      record.mask = picture_of(mask.read_rgba(), cw, ch);
    }
    {
      auto rgba = back.read_rgba();
      if (pixels::has_visible_pixels(rgba)) record.back = picture_of(std::move(rgba), w, h);
    }
    record.cache = std::make_shared<LevelCache>();
    record.back_canvas = std::make_shared<BackCanvas>(std::move(back));
    out.records.push_back(record);
    if (key) fresh.push_back({std::move(*key), std::move(record)});
  }
  if (cache != nullptr) {
    for (auto& e : cache->entries) fresh.push_back(std::move(e));
    if (fresh.size() > kLevelPaintCacheEntries) fresh.resize(kLevelPaintCacheEntries);
    cache->entries = std::move(fresh);
  }
  return out;
}

std::optional<Backdrop> compose_backdrop(const PaintedLevels& painted,
                                         const BackdropRequest& request) {
  const std::size_t count = std::min(painted.levels.size(), painted.records.size());
  if (request.first_level >= count) return std::nullopt;
  const std::uint64_t w64 = saturate_u64(request.width);
  const std::uint64_t h64 = saturate_u64(request.height);
  if (!framed_size_allowed(double(w64), double(h64))) return std::nullopt;
  const std::uint32_t w = std::uint32_t(w64), h = std::uint32_t(h64);
  Backdrop out;
  out.kind = request.level ? BackdropKind::level : BackdropKind::drawing;
  out.width = w;
  out.height = h;
  out.rgba.assign(std::size_t(w) * h * 4, 0);
  if (w == 0 || h == 0) return out;
  const std::size_t row_bytes = std::size_t(w) * 4;
  for (std::size_t i = count; i-- > request.first_level;) {
    const auto* src =
        painted.records[i].back_canvas ? painted.records[i].back_canvas->premultiplied() : nullptr;
    if (src == nullptr) continue;
    const FramingLevel& level = painted.levels[i];
    const std::int64_t lw = saturate_i64(level.width), lh = saturate_i64(level.height);
    const std::int64_t dx = saturate_i64(request.x - level.x);
    const std::int64_t dy = saturate_i64(request.y - level.y);
    if (lw - dx < 0) continue;
    const std::int64_t start = std::max<std::int64_t>(0, std::min<std::int64_t>(-dx, w));
    const std::int64_t end = std::min<std::int64_t>(lw - dx, w);
    if (start >= end) continue;
    const std::size_t level_row = std::size_t(lw) * 4;
    run_row_chunks(out.rgba, row_bytes, [&](std::span<std::uint8_t> row, std::size_t r) {
      const std::int64_t sr = std::int64_t(r) + dy;
      if (sr < 0 || sr >= lh) return;
      const std::size_t at = std::size_t(sr) * level_row + std::size_t(dx + start) * 4;
      const std::size_t n = std::size_t(end - start) * 4;
      if (at + n > src->size()) return;
      pixels::blend_premultiplied_over_packed(row.subspan(std::size_t(start) * 4, n),
                                              std::span(src->data() + at, n));
    });
  }
  return out;
}

std::vector<EffectJob> make_effect_jobs(const std::vector<LayerRef>& effects,
                                        std::uint32_t job_width, std::uint32_t job_height,
                                        const BackdropRequest& request, double scale,
                                        const std::optional<PluginFolders>& plugin_folders,
                                        bool shared_surfaces, const PaintedLevels& painted) {
  std::vector<EffectJob> jobs;
  for (const LayerRef& effect : effects) {
    EffectJob job;
    job.plugin_folders = plugin_folders;
    job.effect = effect;
    job.backdrop = compose_backdrop(painted, request);
    job.width = job_width;
    job.height = job_height;
    job.scale = scale;
    job.shared_surfaces = shared_surfaces;
    job.request = request;
    jobs.push_back(std::move(job));
  }
  return jobs;
}

std::vector<ChangedBackdrop> backdrops_for_changed_levels(
    std::span<const BackdropRequest> requests, const std::vector<bool>& running,
    std::span<const std::size_t> changed_levels, const PaintedLevels& painted) {
  std::vector<ChangedBackdrop> out;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (i >= running.size() || !running[i]) continue;
    const bool touched = std::any_of(changed_levels.begin(), changed_levels.end(),
                                     [&](std::size_t l) { return l >= requests[i].first_level; });
    if (!touched) continue;
    if (auto b = compose_backdrop(painted, requests[i]))
      out.push_back({i, std::move(b->rgba), b->width, b->height});
  }
  return out;
}

void place_painted_level(PaintedLevel& pl, const FramingLayout& layout, const FramingLevel& level,
                         const PaintedLevelRecord& record) {
  pl.content_x = saturate_i64(level.content_x);
  pl.content_y = saturate_i64(level.content_y);
  pl.width = saturate_u32(level.width);
  pl.height = saturate_u32(level.height);
  pl.back = record.back;
  pl.front = record.front;
  pl.mask = record.mask;
  pl.picture_dx = saturate_i64(layout.picture_x - level.x - level.content_x);
  pl.picture_dy = saturate_i64(layout.picture_y - level.y - level.content_y);
}

PaintedFraming paint_laid_out_framing(const json::Value& spec, const FramingTree& tree,
                                      const FramingLayout& layout,
                                      const std::optional<FrameMoment>& moment,
                                      const std::optional<PluginFolders>& plugin_folders,
                                      FramingWorkspace& workspace, const FramingPictures& pictures,
                                      bool shared_surfaces, LevelPaintCache* cache) {
  if (tree.is_bare()) return {};
  // Nothing larger than the size bound is painted: the picture then goes out bare.
  bool fits = framed_size_allowed(layout.width, layout.height);
  for (const FramingLevel& level : layout.levels)
    fits = fits && framed_size_allowed(level.width, level.height);
  if (!fits) {
    log::warn(kNativeLog,
              "framing: the framed picture would be {}x{}, past the largest the program makes, "
              "so the capture is written bare",
              layout.width, layout.height);
    return {};
  }
  const FramingPaint paint{&tree, &pictures, &workspace, moment};
  const PaintedLevels painted = paint_framing_levels(layout, paint, cache);
  const double scale = layout.levels.empty() ? 1 : layout.levels.front().scale;
  const std::uint32_t pw = saturate_u32(layout.picture_width);
  const std::uint32_t ph = saturate_u32(layout.picture_height);
  const BackdropRequest picture_request{
      0, layout.picture_x, layout.picture_y, layout.picture_width, layout.picture_height, true};
  PaintedFraming out;
  out.picture_effects = make_effect_jobs(tree.picture().effects, pw, ph, picture_request, scale,
                                         plugin_folders, shared_surfaces, painted);
  const std::size_t count = std::min(layout.levels.size(), painted.records.size());
  for (std::size_t n = 0; n < count; ++n) {
    const FramingLevel& level = layout.levels[n];
    const PaintedLevelRecord& record = painted.records[n];
    PaintedLevel pl;
    for (const auto& hole : level_drawing_holes(tree, level)) {
      DrawingSlot slot;
      if (hole) {
        slot.drawing_hole = true;
        BackdropRequest r = picture_request;
        r.first_level = n;
        r.level = false;
        slot.effects =
            make_effect_jobs(*hole, pw, ph, r, scale, plugin_folders, shared_surfaces, painted);
      }
      pl.drawing_slots.push_back(std::move(slot));
    }
    const BackdropRequest outer{n + 1, level.x, level.y, level.width, level.height, true};
    pl.level_effects = make_effect_jobs(level_effects(tree, level), saturate_u32(level.width),
                                        saturate_u32(level.height), outer, scale, plugin_folders,
                                        shared_surfaces, painted);
    pl.cache = record.cache;
    place_painted_level(pl, layout, level, record);
    out.levels.push_back(std::move(pl));
  }
  out.placement = true;
  out.x = saturate_i64(layout.picture_x);
  out.y = saturate_i64(layout.picture_y);
  out.width = saturate_u32(layout.width);
  out.height = saturate_u32(layout.height);
  out.spec = spec;
  return out;
}

// ---- the level cache ----

const LevelCache::Cpu& LevelCache::cpu(const PaintedLevel& level) {
  std::call_once(cpu_once_, [&] {
    cpu_.width = std::max(level.width, 1u);
    cpu_.height = std::max(level.height, 1u);
    cpu_.back.assign(std::size_t(cpu_.width) * cpu_.height * 4, 0);
    if (level.back)
      blend_layer_rect(cpu_.back, cpu_.width, cpu_.height,
                       LayerView{level.back->pixels.data(), level.back->pixels.size(),
                                 level.back->width, level.back->height, 0},
                       0, 0);
    if (level.front)
      cpu_.front_spans =
          scan_visible_spans(level.front->pixels, level.front->width, level.front->height);
    if (level.mask)
      cpu_.mask_spans =
          scan_non_opaque_spans(level.mask->pixels, level.mask->width, level.mask->height);
    cpu_built_.store(true);
  });
  return cpu_;
}

Result<const LevelCache::Gpu*> LevelCache::gpu(const gpu::GpuContext& context,
                                               const PaintedLevel& level) {
  const Cpu& c = cpu(level);
  std::call_once(gpu_once_, [&] {
    auto upload = [&](const std::uint8_t* p, std::size_t n, std::uint32_t w,
                      std::uint32_t h) -> std::optional<gpu::Sheet> {
      auto sheet = gpu::Sheet::with_pixels(context, w, h, p, n, std::size_t(w) * 4);
      if (!sheet.ok()) {
        if (!gpu_error_) gpu_error_ = sheet.error_text();
        return std::nullopt;
      }
      return std::move(*sheet);
    };
    gpu_.back = upload(c.back.data(), c.back.size(), c.width, c.height);
    if (level.front)
      gpu_.front = upload(level.front->pixels.data(), level.front->pixels.size(),
                          level.front->width, level.front->height);
    if (level.mask)
      gpu_.mask = upload(level.mask->pixels.data(), level.mask->pixels.size(), level.mask->width,
                         level.mask->height);
    gpu_built_.store(true);
  });
  if (gpu_error_) return fail(*gpu_error_);
  return &gpu_;
}

bool LevelCache::cpu_built() const {
  return cpu_built_.load();
}
bool LevelCache::gpu_built() const {
  return gpu_built_.load();
}

}  // namespace orvane::framing
