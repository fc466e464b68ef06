#include "native_surfaces/grid_render.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "orvane/base/log.hpp"

namespace orvane::native_surfaces {
namespace {

constexpr std::string_view kGridLog = "orvane::grid_surface";
constexpr double kGridPaintSpacingMs = 16;

std::int32_t grid_pixels(double logical, double scale) {
  const double v = std::round(logical * scale);
  return v >= 1 && std::isfinite(v) ? static_cast<std::int32_t>(std::min(v, 1e5)) : 1;
}

bool clip_overlaps(const HintRect& r, const ClipBox& c) {
  return r.x + r.w > c.x && r.x < c.x + c.w && r.y + r.h > c.y && r.y < c.y + c.h;
}

}  // namespace

std::optional<LayerFrame> cut_layer_frame(const HintRect& rect, canvas::Canvas2d& canvas,
                                          std::int32_t pw, std::int32_t ph, double scale,
                                          const ClipList& clip) {
  if (clip) {
    if (std::none_of(clip->begin(), clip->end(),
                     [&](const ClipBox& c) { return clip_overlaps(rect, c); })) {
      return std::nullopt;
    }
    canvas.save();
    canvas.set_transform(1, 0, 0, 1, 0, 0);
    canvas.scale(scale, scale);
    canvas.translate(-rect.x, -rect.y);
    canvas.set_global_composite_operation("destination-out");
    canvas.set_fill_style_rgba(0, 0, 0, 1.0);
    canvas.begin_path();
    canvas.rect(rect.x, rect.y, rect.w, rect.h);
    for (const auto& c : *clip) canvas.rect(c.x, c.y, c.w, c.h);
    canvas.fill("evenodd");
    canvas.restore();
  }
  auto pixels = canvas.get_image_data(0, 0, pw, ph);
  if (pixels.size() < static_cast<std::size_t>(pw) * ph * 4) return std::nullopt;
  return LayerFrame{std::make_shared<std::vector<std::uint8_t>>(std::move(pixels)),
                    rect.x,
                    rect.y,
                    rect.w,
                    rect.h,
                    pw,
                    ph};
}

std::optional<LayerFrame> opaque_grid_frame(const LayerFrame& frame) {
  if (!frame.pixels) return std::nullopt;
  const std::size_t n = static_cast<std::size_t>(frame.width) * frame.height * 4;
  if (frame.width <= 0 || frame.height <= 0 || frame.pixels->size() < n) return std::nullopt;
  constexpr std::uint8_t kShown = 77;  // 0.3 of 255
  std::vector<std::uint8_t> out(n, 0);
  bool any = false;
  const std::uint8_t* in = frame.pixels->data();
  for (std::size_t i = 0; i < n; i += 4) {
    if (in[i + 3] < kShown) continue;
    out[i] = 184;  // rgb(131, 105, 184) as BGRA
    out[i + 1] = 105;
    out[i + 2] = 131;
    out[i + 3] = 255;
    any = true;
  }
  if (!any) return std::nullopt;
  LayerFrame opaque = frame;
  opaque.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(out));
  return opaque;
}

GridRenderer::GridRenderer(std::function<bool(GridFramesJob)> post) : post_(std::move(post)) {}

const GridRenderer::Display* GridRenderer::display(const std::string& source) const {
  auto it = displays_.find(source);
  return it == displays_.end() ? nullptr : &it->second;
}

bool GridRenderer::handle(GridMessage message, double now) {
  using namespace grid_message;
  if (auto* m = std::get_if<Displays>(&message)) {
    for (auto it = displays_.begin(); it != displays_.end();) {
      auto next = m->placements.find(it->first);
      const bool keep = next != m->placements.end() && next->second == it->second.placement;
      it = keep ? std::next(it) : displays_.erase(it);
    }
    for (const auto& [source, p] : m->placements) {
      if (displays_.count(source) != 0) continue;
      Display& d = displays_[source];
      d.placement = p;
      d.width = p.scale > 0 ? p.w / p.scale : p.w;
      d.height = p.scale > 0 ? p.h / p.scale : p.h;
      d.view = {d.width / 1000, 0, 0, d.width / 1000, 0, 0};
    }
    return true;
  }
  if (std::get_if<Stop>(&message) != nullptr) return false;
  if (auto* m = std::get_if<Look>(&message)) {
    if (m->composited == composited_) return true;
    composited_ = m->composited;
    // Every cursor grid is painted again in its new form.
    for (auto& [source, d] : displays_) d.grid_dirty = true;
    return true;
  }
  const std::string* source = nullptr;
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (!std::is_same_v<M, Stop> && !std::is_same_v<M, Displays> &&
                      !std::is_same_v<M, Look>) {
          source = &m.source;
        }
      },
      message);
  auto it = source != nullptr ? displays_.find(*source) : displays_.end();
  if (it == displays_.end()) return true;  // no such display: dropped
  Display& d = it->second;
  if (auto* m = std::get_if<Cursor>(&message)) {
    // The pointer's position comes about 30 times a second whether it moved or not. Only a
    // move (or the pointer coming over the display) is activity: a pointer at rest lets the
    // grid's hold run out and its trail fade, and once it has faded nothing is painted.
    if (m->at && m->at->first >= 0 && m->at->first <= d.width && m->at->second >= 0 &&
        m->at->second <= d.height && d.view[0] > 0) {
      const draw::Vec2 at{m->at->first / d.view[0], m->at->second / d.view[3]};
      if (d.fade.target == 1 && d.fade.pointer == at) return true;
      d.fade.pointer = at;
      d.fade.target = 1;
      d.fade.activity = true;
    } else {
      d.fade.has_last_stamp = false;
      // Gone, and faded out already: nothing left to paint.
      if (d.fade.target == 0 && d.fade.opacity == 0) return true;
      d.fade.target = 0;
    }
    d.grid_dirty = true;
  } else if (auto* m = std::get_if<Hint>(&message)) {
    bool scoped = false;
    if (m->hint && m->hint->rect) {
      const auto& h = *m->hint;
      scoped = h.mark || (h.index < h.rungs.size() && h.rungs[h.index].kind != "screen");
    }
    if (scoped) {
      const auto& r = *m->hint->rect;
      d.fade.set_region(draw::ViewRect{r.x, r.y, r.w, r.h});
    } else {
      d.fade.set_region(std::nullopt);
    }
    d.hint.update(m->hint, now);
    d.grid_dirty = true;
    d.hint_dirty = true;
  } else if (auto* m = std::get_if<Clip>(&message)) {
    d.clip = std::move(m->rects);
    d.frame_pending = true;
    d.grid_dirty = true;
    d.hint_dirty = true;
  }
  return true;
}

void GridRenderer::pass(double now) {
  for (auto& [source, d] : displays_) paint(source, d, now);
}

bool GridRenderer::has_work(double now) const {
  return std::any_of(displays_.begin(), displays_.end(), [&](const auto& entry) {
    const Display& d = entry.second;
    return d.frame_pending || d.grid_dirty || d.grid_animating || d.hint_dirty ||
           d.hint.is_animating(now);
  });
}

void GridRenderer::paint(const std::string& source, Display& d, double now) {
  const bool hint_moving = d.hint.is_animating(now);
  if (!(d.frame_pending || d.grid_dirty || d.grid_animating || d.hint_dirty || hint_moving)) return;
  if (now - d.last_paint < kGridPaintSpacingMs) return;
  if (d.in_flight->load()) return;
  d.last_paint = now;
  const double s = d.placement.scale;
  std::vector<SlotUpdate> updates;
  if (d.frame_pending) {
    d.frame_pending = false;
    const HintRect strips[4] = {{0, 0, d.width, 2},
                                {0, d.height - 2, d.width, 2},
                                {0, 2, 2, d.height - 4},
                                {d.width - 2, 2, 2, d.height - 4}};
    for (std::size_t slot = 0; slot < 4; ++slot) {
      const HintRect& r = strips[slot];
      const std::int32_t pw = grid_pixels(r.w, s), ph = grid_pixels(r.h, s);
      auto c = canvas::Canvas2d::new_raster_canvas_bgra(pw, ph);
      c.set_fill_style_rgba(131, 105, 184, 0.55);
      c.fill_rect(0, 0, pw, ph);
      updates.push_back({slot, cut_layer_frame(r, c, pw, ph, s, d.clip)});
    }
  }
  if (d.grid_dirty || d.grid_animating) {
    d.grid_dirty = false;
    d.grid_animating = d.fade.tick(now);
    std::optional<LayerFrame> frame;
    if (auto plan = d.fade.paint(d.view, s, d.width, d.height)) {
      const double left = std::max(std::floor(plan->min.x), 0.0);
      const double top = std::max(std::floor(plan->min.y), 0.0);
      const double right = std::min(std::ceil(plan->max.x), d.width);
      const double bottom = std::min(std::ceil(plan->max.y), d.height);
      if (right > left && bottom > top) {
        const HintRect r{left, top, right - left, bottom - top};
        const std::int32_t pw = grid_pixels(r.w, s), ph = grid_pixels(r.h, s);
        d.grid_canvas = canvas::Canvas2d::ensure_size(
            std::move(d.grid_canvas), pw, ph, grid_pixels(d.width, s), grid_pixels(d.height, s));
        d.fade.composite(*d.grid_canvas, s, *plan, r.x, r.y, r.w, r.h);
        frame = cut_layer_frame(r, *d.grid_canvas, pw, ph, s, d.clip);
        if (frame && !composited_) frame = opaque_grid_frame(*frame);
      }
    }
    if (frame) {
      updates.push_back({4, std::move(frame)});
      d.grid_shown = true;
    } else if (d.grid_shown) {
      updates.push_back({4, std::nullopt});
      d.grid_shown = false;
    }
  }
  if (d.hint_dirty || hint_moving) {
    d.hint_dirty = false;
    const auto layer = [&](std::optional<PaintedLayer> painted, std::size_t slot, bool& shown) {
      std::optional<LayerFrame> frame;
      if (painted) {
        frame = cut_layer_frame(painted->rect, painted->canvas, painted->canvas.width(),
                                painted->canvas.height(), s, d.clip);
      }
      if (frame) {
        updates.push_back({slot, std::move(frame)});
        shown = true;
      } else if (shown) {
        updates.push_back({slot, std::nullopt});
        shown = false;
      }
    };
    layer(paint_attach_outlines(d.hint, now, s, d.width, d.height), 5, d.outlines_shown);
    layer(paint_attach_panel(d.hint, s, d.width, d.height), 6, d.panel_shown);
  }
  if (updates.empty()) return;
  d.in_flight->store(true);
  if (!post_ || !post_(GridFramesJob{source, std::move(updates), d.in_flight})) {
    d.in_flight->store(false);
  }
}

void run_grid_render_loop(const GridChannel& channel, GridRenderer& renderer) {
  log::emit(log::Level::info, kGridLog, "grid-surface: render thread up");
  const auto start = std::chrono::steady_clock::now();
  const auto now_ms = [&] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  };
  for (;;) {
    auto first = renderer.has_work(now_ms()) ? channel->pop_for(std::chrono::milliseconds(4))
                                             : channel->pop();
    if (!first && channel->closed()) return;
    const double now = now_ms();
    if (first) {
      if (!renderer.handle(std::move(*first), now)) return;
      while (auto more = channel->try_pop()) {
        if (!renderer.handle(std::move(*more), now)) return;
      }
    }
    renderer.pass(now);
  }
}

}  // namespace orvane::native_surfaces
