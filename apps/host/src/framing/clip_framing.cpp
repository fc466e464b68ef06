#include "framing/clip_framing.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>

#include "framing/painter_cache.hpp"
#include "framing/still_painter.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/gpu/context.hpp"
#include "orvane/gpu/sheet.hpp"

namespace orvane::framing {

using Clock = std::chrono::steady_clock;

class EditorPainterState {
 public:
  std::optional<PluginFolders> folders;
  bool has_workspace = false;
  LevelPaintCache level_cache;
  std::optional<std::string> fingerprint;
  Clock::time_point checked{};
  std::unique_ptr<FramingWorkspace> workspace = new_framing_workspace();
  PictureCache pictures;
};

namespace {

std::atomic<std::int64_t> g_answer_wait_ms{10000};

std::uint32_t clamp_size(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

std::int32_t canvas_side(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

bool has_visible_pixels(const std::vector<std::uint8_t>& rgba) {
  for (std::size_t i = 3; i < rgba.size(); i += 4) {
    if (rgba[i] != 0) return true;
  }
  return false;
}

SharedPicture visible_picture(const canvas::Canvas2d& canvas) {
  std::vector<std::uint8_t> rgba = canvas.read_rgba();
  if (!has_visible_pixels(rgba)) return nullptr;
  return std::make_shared<const pixels::RgbaPicture>(
      pixels::RgbaPicture{std::move(rgba), static_cast<std::uint32_t>(canvas.width()),
                          static_cast<std::uint32_t>(canvas.height())});
}

std::unique_ptr<FramingWorkspace> workspace_for(const std::optional<PluginFolders>& folders) {
  if (folders) return plugin_framing_workspace(*folders);
  return new_framing_workspace();
}

bool same_folders(const std::optional<PluginFolders>& a, const std::optional<PluginFolders>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->index() != b->index()) return false;
  if (const auto* pa = std::get_if<std::filesystem::path>(&*a)) {
    return pa->lexically_normal() == std::get<std::filesystem::path>(*b).lexically_normal();
  }
  const auto& ma = std::get<1>(*a);
  const auto& mb = std::get<1>(*b);
  if (ma.size() != mb.size()) return false;
  for (const auto& [id, folder] : ma) {
    auto it = mb.find(id);
    if (it == mb.end() || it->second.lexically_normal() != folder.lexically_normal()) return false;
  }
  return true;
}

// Keeps the state's workspace when its plugins did not change, else makes a new one.
void choose_workspace(EditorPainterState& s, const std::optional<PluginFolders>& folders) {
  bool keep = s.has_workspace && same_folders(s.folders, folders) && s.fingerprint.has_value();
  if (keep && Clock::now() - s.checked >= std::chrono::seconds(2)) {
    s.checked = Clock::now();
    keep = plugins_fingerprint() == *s.fingerprint;
  }
  if (keep) return;
  if (s.has_workspace) reset_painter_slot();
  s.workspace = workspace_for(folders);
  s.has_workspace = true;
  s.folders = folders;
  s.fingerprint = plugins_fingerprint();
  s.checked = Clock::now();
  s.level_cache.entries.clear();
  s.pictures.entries.clear();
}

struct EffectPlan {
  std::vector<BackdropRequest> requests;
  std::vector<bool> running;
  std::vector<std::shared_ptr<EffectSurface>> surfaces;
};

void prepare(std::vector<EffectJob>& jobs, const ClipFramingJob& job, EffectPlan& plan) {
  for (EffectJob& e : jobs) {
    std::shared_ptr<EffectSurface> surface;
    std::optional<std::filesystem::path> folder;
    if (job.plugin_folders) folder = plugin_folder_for_ref(*job.plugin_folders, e.effect.id);
    if (folder) {
      if (job.effect_surfaces) {
        surface = shared_effect_surface(*job.effect_surfaces, *folder, e.effect, e.width, e.height,
                                        e.scale, e.backdrop);
      } else {
        surface = make_export_surface(*folder, e.effect, e.width, e.height, e.scale,
                                      e.backdrop ? &*e.backdrop : nullptr);
      }
    }
    e.prepared = PreparedEffect{surface, e.width, e.height};
    plan.requests.push_back(e.request);
    plan.running.push_back(surface != nullptr);
    plan.surfaces.push_back(std::move(surface));
  }
}

}  // namespace

std::shared_ptr<ClipChannels> make_clip_channels() {
  return std::make_shared<ClipChannels>();
}

std::vector<std::size_t> live_level_indices(const FramingTree& tree, const FramingLayout& layout,
                                            FramingWorkspace& workspace) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < layout.levels.size(); ++i) {
    if (level_is_live(tree, layout.levels[i], workspace)) out.push_back(i);
  }
  return out;
}

void frame_clip(ClipFramingJob job, ClipChannels& channels, EditorPainterState* state) {
  const FramingTree tree = read_framing_tree(job.spec);
  if (tree.is_bare()) {
    channels.ready.push(std::nullopt);
    return;
  }
  std::unique_ptr<FramingWorkspace> own;
  FramingWorkspace* ws = nullptr;
  if (state) {
    choose_workspace(*state, job.plugin_folders);
    ws = state->workspace.get();
  } else {
    own = workspace_for(job.plugin_folders);
    ws = own.get();
  }
  const FramingLayout layout =
      lay_out_framing(tree, job.picture_width, job.picture_height, job.scale, 2, *ws);
  const std::uint32_t lw = clamp_size(layout.width), lh = clamp_size(layout.height);
  if (lw != job.frame_width || lh != job.frame_height) {
    log::warn(kClipLog, "the framing was laid out for {}x{} and the frame is {}x{}", lw, lh,
              job.frame_width, job.frame_height);
  }
  const FramingPictures pictures = load_framing_pictures(
      tree, layout, [&] { return job.desktop_picture; }, *ws,
      [&](const std::filesystem::path& path, double side) {
        return state ? cached_ground_picture(state->pictures, path, side)
                     : decode_ground_picture(path, side);
      });
  const std::vector<std::size_t> live = live_level_indices(tree, layout, *ws);
  const double span = pointer_history_span(tree, *ws);
  const PictureRect rect{layout.picture_x, layout.picture_y, layout.picture_width,
                         layout.picture_height};

  PaintedLevels levels = paint_framing_levels(layout, FramingPaint{&tree, &pictures, ws, {}},
                                              state ? &state->level_cache : nullptr);
  const double scale0 = layout.levels.empty() ? job.scale : layout.levels.front().scale;
  const std::uint32_t pw = job.picture_width, ph = job.picture_height;
  const BackdropRequest picture_request{
      0, layout.picture_x, layout.picture_y, layout.picture_width, layout.picture_height, true};
  ClipPainted out;
  EffectPlan plan;
  PaintedFraming& painted = out.painted;
  painted.placement = true;
  painted.x = saturate_i64(layout.picture_x);
  painted.y = saturate_i64(layout.picture_y);
  painted.width = lw;
  painted.height = lh;
  painted.spec = job.spec;
  painted.picture_effects = make_effect_jobs(tree.picture().effects, pw, ph, picture_request,
                                             scale0, job.plugin_folders, false, levels);
  prepare(painted.picture_effects, job, plan);
  const std::size_t n = std::min(layout.levels.size(), levels.records.size());
  for (std::size_t i = 0; i < n; ++i) {
    const FramingLevel& level = layout.levels[i];
    const PaintedLevelRecord& record = levels.records[i];
    PaintedLevel pl;
    for (const auto& hole : level_drawing_holes(tree, level)) {
      DrawingSlot slot;
      if (hole) {
        slot.drawing_hole = true;
        slot.effects =
            make_effect_jobs(*hole, pw, ph,
                             BackdropRequest{i, layout.picture_x, layout.picture_y,
                                             layout.picture_width, layout.picture_height, false},
                             scale0, job.plugin_folders, false, levels);
        prepare(slot.effects, job, plan);
      }
      pl.drawing_slots.push_back(std::move(slot));
    }
    pl.level_effects = make_effect_jobs(
        level_effects(tree, level), saturate_u32(level.width), saturate_u32(level.height),
        BackdropRequest{i + 1, level.x, level.y, level.width, level.height, true}, scale0,
        job.plugin_folders, false, levels);
    prepare(pl.level_effects, job, plan);
    pl.cache = record.cache ? record.cache : std::make_shared<LevelCache>();
    place_painted_level(pl, layout, level, record);
    painted.levels.push_back(std::move(pl));
  }
  out.surfaces = plan.surfaces;
  out.live = !live.empty();
  if (!channels.ready.push(std::move(out))) return;
  if (live.empty()) return;

  for (;;) {
    std::optional<std::uint32_t> frame = channels.frames.pop();
    if (!frame) return;
    FrameMoment moment;
    if (job.moment_source) moment = job.moment_source(*frame, span, rect);
    const FramingPaint paint{&tree, &pictures, ws, moment};
    ClipUpdates updates;
    for (std::size_t index : live) {
      if (index >= levels.levels.size() || index >= levels.records.size()) continue;
      const FramingLevel& level = levels.levels[index];
      const std::int32_t w = canvas_side(level.width), h = canvas_side(level.height);
      canvas::Canvas2d back = canvas::Canvas2d::new_raster_canvas_bgra(w, h);
      paint_framing_back(back, level, paint);
      canvas::Canvas2d front = canvas::Canvas2d::new_raster_canvas_bgra(w, h);
      paint_framing_front(front, level, paint);
      LevelUpdate update{visible_picture(back), index, visible_picture(front)};
      levels.records[index].back_canvas = std::make_shared<BackCanvas>(std::move(back));
      updates.levels.push_back(std::move(update));
    }
    for (ChangedBackdrop& b :
         backdrops_for_changed_levels(plan.requests, plan.running, live, levels)) {
      updates.backdrops.push_back(BackdropUpdate{
          b.job, Backdrop{BackdropKind::level, std::move(b.rgba), b.width, b.height}});
    }
    if (!channels.updates.push(std::move(updates))) return;
  }
}

// ---- the handle ----

ClipFraming::ClipFraming(ClipPainted painted, std::uint32_t picture_width,
                         std::uint32_t picture_height, std::shared_ptr<ClipChannels> channels,
                         std::thread painter)
    : painted_(std::move(painted.painted)),
      channels_(painted.live ? std::move(channels) : nullptr),
      surfaces_(std::move(painted.surfaces)),
      picture_x_(painted_.x),
      picture_y_(painted_.y),
      laid_width_(painted_.width),
      laid_height_(painted_.height),
      picture_width_(picture_width),
      picture_height_(picture_height),
      effect_count_(count_framing_effects(painted_)),
      painter_(std::move(painter)) {
  if (!channels_ && channels) {
    channels->frames.close();
    channels->updates.close();
  }
}

ClipFraming::~ClipFraming() {
  stop_channels();
  if (painter_.joinable()) painter_.join();
}

void ClipFraming::set_answer_wait(std::chrono::milliseconds wait) {
  g_answer_wait_ms.store(wait.count());
}

void ClipFraming::stop_channels() {
  if (!channels_) return;
  channels_->frames.close();
  channels_->updates.close();
  channels_.reset();
}

void ClipFraming::warn_unframed(const std::string& reason) {
  if (warned_.exchange(true)) return;
  log::warn(kClipLog, "export: {}, so frames go out unframed", reason);
}

std::optional<ClipFraming::Advanced> ClipFraming::advance_to(std::size_t frame_length,
                                                             std::uint32_t width,
                                                             std::uint32_t height,
                                                             std::uint32_t frame) {
  std::unique_lock lock(mu_);
  if (broken_.load()) return std::nullopt;
  if (channels_ && asked_ != frame) {
    asked_ = frame;
    std::optional<ClipUpdates> answer;
    if (channels_->frames.push(frame)) {
      answer = channels_->updates.pop_for(std::chrono::milliseconds(g_answer_wait_ms.load()));
    }
    if (!answer) {
      log::warn(kClipLog, "export: the framing stopped moving at frame {}", frame);
      stop_channels();
    } else {
      for (LevelUpdate& u : answer->levels) {
        if (u.index >= painted_.levels.size()) continue;
        PaintedLevel& level = painted_.levels[u.index];
        level.back = std::move(u.back);
        level.front = std::move(u.front);
        level.cache = std::make_shared<LevelCache>();
      }
      for (BackdropUpdate& b : answer->backdrops) {
        if (b.effect >= surfaces_.size() || !surfaces_[b.effect]) continue;
        feed_export_surface(*surfaces_[b.effect], b.backdrop);
      }
    }
  }
  const bool fits = width == laid_width_ && height == laid_height_ && picture_x_ >= 0 &&
                    picture_y_ >= 0 &&
                    picture_x_ + std::int64_t(picture_width_) <= std::int64_t(width) &&
                    picture_y_ + std::int64_t(picture_height_) <= std::int64_t(height) &&
                    frame_length == std::size_t(width) * height * 4;
  if (!fits) {
    warn_unframed(fmt::format("the framing was laid out for {}x{} and the frame is {}x{}",
                              laid_width_, laid_height_, width, height));
    return std::nullopt;
  }
  return Advanced{std::move(lock), picture_x_, picture_y_};
}

void ClipFraming::compose_on_cpu(const PaintedFraming& painted, std::span<std::uint8_t> frame,
                                 std::uint32_t width, std::uint32_t height, std::int64_t x,
                                 std::int64_t y, std::uint32_t picture_width,
                                 std::uint32_t picture_height, const DrawingPainter* painter,
                                 const std::optional<EffectTime>& moment, ClipFraming* warn_on) {
  std::vector<std::uint8_t> picture(std::size_t(picture_width) * picture_height * 4);
  const std::size_t row = std::size_t(picture_width) * 4, stride = std::size_t(width) * 4;
  for (std::uint32_t r = 0; r < picture_height; ++r) {
    std::memcpy(&picture[r * row], &frame[(std::size_t(y) + r) * stride + std::size_t(x) * 4], row);
  }
  Picture composed =
      compose_framing(painted, std::move(picture), picture_width, picture_height, painter, moment);
  if (composed.width != width || composed.height != height ||
      composed.pixels.size() != frame.size()) {
    if (warn_on) {
      warn_on->warn_unframed(fmt::format("the framing composed {}x{} for a frame of {}x{}",
                                         composed.width, composed.height, width, height));
    }
    return;
  }
  std::memcpy(frame.data(), composed.pixels.data(), frame.size());
}

namespace {

// What the GPU composes of one chained frame, read under the handle's lock.
struct ChainedOnGpu {
  const gpu::GpuContext& gpu;
  const PaintedFraming& painted;
  std::span<const std::uint8_t> frame;
  std::uint32_t width, height;
  std::int64_t picture_x, picture_y;
  std::uint32_t picture_width, picture_height;
  const DrawingPainter* painter;
  const std::optional<EffectTime>& moment;
};

// The framing laid around the frame's picture on the GPU, a sheet of the frame's size; none
// after the fallback warning when the GPU did not do it.
std::optional<gpu::Sheet> lay_chained_frame(const ChainedOnGpu& in) {
  const std::size_t stride = std::size_t(in.width) * 4;
  const std::size_t at = std::size_t(in.picture_y) * stride + std::size_t(in.picture_x) * 4;
  std::string reason;
  auto picture = gpu::Sheet::with_pixels(in.gpu, in.picture_width, in.picture_height,
                                         in.frame.data() + at, in.frame.size() - at, stride);
  if (!picture.ok()) {
    reason = picture.error_text();
  } else {
    auto laid = lay_framing_layers(in.painted, in.gpu, std::move(*picture), in.painter, in.moment);
    if (!laid.ok()) {
      reason = laid.error_text();
    } else if (laid->width() != in.width || laid->height() != in.height) {
      reason = fmt::format("it composed {}x{} for a frame of {}x{}", laid->width(), laid->height(),
                           in.width, in.height);
    } else {
      return std::move(*laid);
    }
  }
  warn_gpu_compose_fallback(std::move(reason));
  return std::nullopt;
}

// The chained frame composed on the GPU with its read-back started.
std::optional<PendingChainedFrame> compose_chained_on_gpu(const ChainedOnGpu& in) {
  auto sheet = lay_chained_frame(in);
  if (!sheet) return std::nullopt;
  auto reading = gpu::begin_sheet_readback(in.gpu, *sheet);
  if (!reading.ok()) {
    warn_gpu_compose_fallback(reading.error_text());
    return std::nullopt;
  }
  return PendingChainedFrame{std::move(*reading), in.width, in.height};
}

// Moves the handle to the frame and composes it: `on_gpu` is tried on the GPU compose_gpu
// gives (a drawing painter, at least `fewest_effects` effects, a device: one rendering in
// software only when `even_software`), and answers whether the GPU took the frame;
// otherwise the frame is composed in place on the CPU. False when refused.
template <typename OnGpu>
bool chain_frame(ClipFraming& handle, std::span<std::uint8_t> frame, std::uint32_t width,
                 std::uint32_t height, const DrawingPainter* painter, std::uint32_t frame_number,
                 double t, double dt, std::size_t fewest_effects, bool even_software,
                 OnGpu&& on_gpu) {
  auto advanced = handle.advance_to(frame.size(), width, height, frame_number);
  if (!advanced) return false;
  const std::optional<EffectTime> moment = EffectTime{t, dt};
  try {
    bool done = false;
    if (auto gpu = compose_gpu(painter, handle.effect_count(), fewest_effects, even_software)) {
      done = on_gpu(ChainedOnGpu{*gpu, handle.painted(), frame, width, height, advanced->picture_x,
                                 advanced->picture_y, handle.picture_width(),
                                 handle.picture_height(), painter, moment});
    }
    if (!done) {
      ClipFraming::compose_on_cpu(handle.painted(), frame, width, height, advanced->picture_x,
                                  advanced->picture_y, handle.picture_width(),
                                  handle.picture_height(), painter, moment, &handle);
    }
  } catch (...) {
    // The lock is still held: the handle refuses every later frame.
    handle.mark_broken();
    return false;
  }
  return true;
}

}  // namespace

bool read_back_frame(PendingChainedFrame pending, std::span<std::uint8_t> frame,
                     std::uint32_t width, std::uint32_t height) {
  if (pending.width != width || pending.height != height ||
      frame.size() != std::size_t(width) * height * 4) {
    warn_gpu_compose_fallback(fmt::format("it was read back for a frame of {}x{}", width, height));
    return false;
  }
  auto read = gpu::finish_sheet_readback(std::move(pending.reading), frame.data(), frame.size(),
                                         std::size_t(width) * 4);
  if (!read.ok()) {
    warn_gpu_compose_fallback(read.error_text());
    return false;
  }
  return true;
}

bool compose_chained_frame(ClipFraming& handle, std::span<std::uint8_t> frame, std::uint32_t width,
                           std::uint32_t height, const DrawingPainter* painter,
                           std::uint32_t frame_number, double t, double dt) {
  return chain_frame(handle, frame, width, height, painter, frame_number, t, dt, 2, false,
                     [&](const ChainedOnGpu& in) {
                       auto pending = compose_chained_on_gpu(in);
                       return pending && read_back_frame(std::move(*pending), frame, width, height);
                     });
}

std::optional<PendingChainedFrame> begin_chained_frame(ClipFraming& handle,
                                                       std::span<std::uint8_t> frame,
                                                       std::uint32_t width, std::uint32_t height,
                                                       const DrawingPainter* painter,
                                                       std::uint32_t frame_number, double t,
                                                       double dt, bool* accepted) {
  std::optional<PendingChainedFrame> pending;
  const bool took = chain_frame(handle, frame, width, height, painter, frame_number, t, dt, 2,
                                false, [&](const ChainedOnGpu& in) {
                                  pending = compose_chained_on_gpu(in);
                                  return pending.has_value();
                                });
  if (accepted) *accepted = took;
  if (!took) pending.reset();
  return pending;
}

std::optional<gpu::Sheet> compose_chained_frame_sheet(ClipFraming& handle,
                                                      std::span<std::uint8_t> frame,
                                                      std::uint32_t width, std::uint32_t height,
                                                      const DrawingPainter* painter,
                                                      std::uint32_t frame_number, double t,
                                                      double dt, bool* accepted) {
  std::optional<gpu::Sheet> sheet;
  // The caller wants the frame as a sheet, so the GPU lays it even when it renders in software.
  const bool took = chain_frame(handle, frame, width, height, painter, frame_number, t, dt, 1,
                                true, [&](const ChainedOnGpu& in) {
                                  sheet = lay_chained_frame(in);
                                  return sheet.has_value();
                                });
  if (accepted) *accepted = took;
  if (!took) sheet.reset();
  return sheet;
}

// ---- the painters ----

std::shared_ptr<ClipFraming> start_clip_framing_thread(ClipFramingJob job) {
  auto channels = make_clip_channels();
  const std::uint32_t pw = job.picture_width, ph = job.picture_height;
  std::thread painter;
  try {
    painter = base::spawn_named("clip-framing", [channels, job = std::move(job)]() mutable {
      frame_clip(std::move(job), *channels, nullptr);
      channels->ready.close();  // a painter that ended without answering is seen at once
    });
  } catch (const std::system_error& e) {
    log::error(kClipLog, "framing: no thread to paint the clip's framing on ({})", e.what());
    return nullptr;
  }
  std::optional<ClipReady> ready = channels->ready.pop();
  if (!ready || !*ready) {
    channels->frames.close();
    channels->updates.close();
    painter.join();
    return nullptr;
  }
  const bool live = (*ready)->live;
  auto handle = std::make_shared<ClipFraming>(std::move(**ready), pw, ph, channels,
                                              live ? std::move(painter) : std::thread());
  if (painter.joinable()) painter.join();
  return handle;
}

std::shared_ptr<EditorPainter> EditorPainter::start() {
  std::shared_ptr<EditorPainter> painter(new EditorPainter());
  try {
    painter->thread_ = base::spawn_named("clip-framing", [p = painter.get()] {
      auto state = std::make_unique<EditorPainterState>();
      while (auto next = p->jobs_.pop()) {
        auto channels = next->channels;
        {
          std::lock_guard lock(p->current_mu_);
          p->current_ = channels;
          if (p->stopping_) {
            channels->frames.close();
            channels->updates.close();
          }
        }
        try {
          frame_clip(std::move(next->job), *channels, state.get());
        } catch (...) {
          state = std::make_unique<EditorPainterState>();
        }
        channels->ready.close();
      }
    });
  } catch (const std::system_error& e) {
    log::error(kClipLog, "framing: no thread to paint the editor's framing on ({})", e.what());
    return nullptr;
  }
  return painter;
}

EditorPainter::~EditorPainter() {
  jobs_.close();
  {
    // A framing still served ends with its painter.
    std::lock_guard lock(current_mu_);
    stopping_ = true;
    if (current_) {
      current_->frames.close();
      current_->updates.close();
    }
  }
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<ClipFraming> EditorPainter::hand_framing(ClipFramingJob job) {
  auto channels = make_clip_channels();
  const std::uint32_t pw = job.picture_width, ph = job.picture_height;
  if (!jobs_.push(Job{channels, std::move(job)})) return nullptr;
  std::optional<ClipReady> ready = channels->ready.pop_for(std::chrono::seconds(10));
  if (!ready) {
    channels->frames.close();
    channels->updates.close();
    log::warn(kClipLog, "framing: the editor's painter did not take the framing");
    return nullptr;
  }
  if (!*ready) return nullptr;
  return std::make_shared<ClipFraming>(std::move(**ready), pw, ph, channels, std::thread());
}

}  // namespace orvane::framing
