#include "native_surfaces/ink_render.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "orvane/base/log.hpp"

namespace orvane::native_surfaces {
namespace {

constexpr std::string_view kInkPanelLog = "orvane::ink_surface::panel";
constexpr double kInkPaintSpacingMs = 16;
constexpr double kInkBackdropSpacingMs = 1000;

std::int32_t ink_pixel_size(double logical, double scale) {
  const double v = std::round(logical * scale);
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(v);
}

bool has_mosaic(const std::vector<draw::Shape>& shapes) {
  for (const auto& s : shapes) {
    if (s.type == draw::ShapeType::mosaic) return true;
  }
  return false;
}

}  // namespace

BackdropPicture reduce_backdrop_bgra(const std::uint8_t* bgra, std::int32_t width,
                                     std::int32_t height) {
  BackdropPicture out;
  if (bgra == nullptr || width < 1 || height < 1) return out;
  constexpr std::int32_t kLongest = 640;
  const std::int32_t longest = std::max(width, height);
  std::int32_t ow = width, oh = height;
  if (longest > kLongest) {
    ow = std::max<std::int32_t>(
        1, static_cast<std::int32_t>(std::lround(static_cast<double>(width) * kLongest / longest)));
    oh = std::max<std::int32_t>(
        1,
        static_cast<std::int32_t>(std::lround(static_cast<double>(height) * kLongest / longest)));
  }
  out.width = static_cast<std::uint32_t>(ow);
  out.height = static_cast<std::uint32_t>(oh);
  out.rgba.resize(static_cast<std::size_t>(ow) * oh * 4);
  for (std::int32_t oy = 0; oy < oh; ++oy) {
    const std::int32_t y0 = static_cast<std::int32_t>(static_cast<std::int64_t>(oy) * height / oh);
    const std::int32_t y1 = std::max(
        y0 + 1, static_cast<std::int32_t>(static_cast<std::int64_t>(oy + 1) * height / oh));
    for (std::int32_t ox = 0; ox < ow; ++ox) {
      const std::int32_t x0 = static_cast<std::int32_t>(static_cast<std::int64_t>(ox) * width / ow);
      const std::int32_t x1 = std::max(
          x0 + 1, static_cast<std::int32_t>(static_cast<std::int64_t>(ox + 1) * width / ow));
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (std::int32_t y = y0; y < y1; ++y) {
        const std::uint8_t* p = bgra + (static_cast<std::size_t>(y) * width + x0) * 4;
        for (std::int32_t x = x0; x < x1; ++x, p += 4) {
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
        }
      }
      const std::uint64_t n = static_cast<std::uint64_t>(y1 - y0) * (x1 - x0);
      std::uint8_t* q = out.rgba.data() + (static_cast<std::size_t>(oy) * ow + ox) * 4;
      q[0] = static_cast<std::uint8_t>((sum[2] + n / 2) / n);
      q[1] = static_cast<std::uint8_t>((sum[1] + n / 2) / n);
      q[2] = static_cast<std::uint8_t>((sum[0] + n / 2) / n);
      q[3] = static_cast<std::uint8_t>((sum[3] + n / 2) / n);
    }
  }
  return out;
}

void answer_ink_waiters(std::vector<InkAnswer>& waiters, bool value) {
  for (auto& w : waiters) {
    if (w) (void)w->give(value);
  }
  waiters.clear();
}

InkRenderer::InkRenderer(InkRendererHooks hooks) : hooks_(std::move(hooks)) {
  pictures_ = InkPictureSource(hooks_.pictures_folder ? hooks_.pictures_folder() : std::nullopt);
  draw::ensure_handwriting_font();
  log::emit(log::Level::info, kInkPanelLog, "ink-surface: render thread up");
}

const InkRenderer::Display* InkRenderer::display(const std::string& source) const {
  auto it = displays_.find(source);
  return it == displays_.end() ? nullptr : &it->second;
}

void InkRenderer::answer_all_false() {
  for (auto& [source, d] : displays_) answer_ink_waiters(d.waiters, false);
}

bool InkRenderer::handle(InkMessage message, double now) {
  using namespace ink_message;
  if (auto* m = std::get_if<Displays>(&message)) {
    for (auto it = displays_.begin(); it != displays_.end();) {
      it = m->sizes.count(it->first) == 0 ? displays_.erase(it) : std::next(it);
    }
    for (const auto& [source, size] : m->sizes) {
      auto it = displays_.find(source);
      if (it == displays_.end()) {
        displays_[source].size = size;
        continue;
      }
      Display& d = it->second;
      if (!(d.size == size)) {
        d.size = size;
        d.canvas.reset();
        d.dirty = true;
        d.shown = false;
      }
    }
  } else if (auto* m = std::get_if<Scene>(&message)) {
    auto it = displays_.find(m->source);
    if (it == displays_.end()) {
      if (m->answer) (void)m->answer->give(false);
      return true;
    }
    Display& d = it->second;
    if (m->scene) {
      d.shapes = draw::read_ink_shapes(m->scene->shapes);
      d.clips = m->scene->clips;
    } else {
      d.shapes.clear();
      d.clips = {};
    }
    d.view = m->view;
    d.needs_backdrop = has_mosaic(d.shapes);
    if (!d.needs_backdrop) {
      d.backdrop.reset();
      d.backdrop_time = -std::numeric_limits<double>::infinity();
    }
    d.dirty = true;
    if (m->answer) d.waiters.push_back(m->answer);
  } else if (auto* m = std::get_if<Clip>(&message)) {
    if (auto it = displays_.find(m->source); it != displays_.end()) {
      it->second.clip = std::move(m->rects);
      it->second.dirty = true;
    }
  } else if (auto* m = std::get_if<Backdrop>(&message)) {
    if (auto it = displays_.find(m->source); it != displays_.end()) {
      Display& d = it->second;
      d.backdrop_requested = false;
      d.backdrop_time = now;
      if (m->picture && d.needs_backdrop) {
        auto image = canvas::image_from_rgba(static_cast<std::int32_t>(m->picture->width),
                                             static_cast<std::int32_t>(m->picture->height),
                                             m->picture->rgba, false);
        if (image) {
          d.backdrop = std::move(*image);
          d.dirty = true;
        }
      }
    }
  } else if (auto* m = std::get_if<Repaint>(&message)) {
    if (auto it = displays_.find(m->source); it != displays_.end()) {
      it->second.dirty = true;
      it->second.shown = false;
    }
  } else if (std::get_if<Pictures>(&message) != nullptr) {
    pictures_ = InkPictureSource(hooks_.pictures_folder ? hooks_.pictures_folder() : std::nullopt);
    for (auto& [source, d] : displays_) d.dirty = true;
  } else if (std::get_if<Stop>(&message) != nullptr) {
    answer_all_false();
    return false;
  }
  return true;
}

void InkRenderer::pass(double now) {
  for (auto& [source, d] : displays_) {
    backdrop_step(source, d, now);
    paint_step(source, d, now);
  }
}

bool InkRenderer::has_work() const {
  return std::any_of(displays_.begin(), displays_.end(), [](const auto& entry) {
    const Display& d = entry.second;
    return d.dirty || (d.needs_backdrop && !d.backdrop_requested);
  });
}

void InkRenderer::backdrop_step(const std::string& source, Display& d, double now) {
  if (!d.needs_backdrop || d.backdrop_requested || now - d.backdrop_time < kInkBackdropSpacingMs) {
    return;
  }
  d.backdrop_requested = true;
  if (!hooks_.start_backdrop || !hooks_.start_backdrop(source)) {
    if (hooks_.send_self) hooks_.send_self(ink_message::Backdrop{source, std::nullopt});
  }
}

std::optional<LayerFrame> InkRenderer::paint(Display& d) {
  const double scale = d.size.scale;
  const std::int32_t w = ink_pixel_size(d.size.width, scale);
  const std::int32_t h = ink_pixel_size(d.size.height, scale);
  if (w < 1 || h < 1) return std::nullopt;
  const auto started = std::chrono::steady_clock::now();
  if (!d.canvas || d.canvas->width() != w || d.canvas->height() != h) {
    d.canvas.emplace(canvas::Canvas2d::new_raster_canvas_bgra(w, h));
  }
  canvas::Canvas2d& c = *d.canvas;
  c.clear_rect(0, 0, w, h);
  c.save();
  c.scale(scale, scale);
  if (d.clip) {
    c.begin_path();
    for (const auto& r : *d.clip) c.rect(r.x, r.y, r.w, r.h);
    c.clip("nonzero");
  }
  draw::MosaicSource mosaic;
  if (d.needs_backdrop) {
    mosaic.mode = draw::MosaicSource::kBackdropPainter;
    const canvas::Image* backdrop = d.backdrop ? &*d.backdrop : nullptr;
    mosaic.painter = [backdrop](canvas::Canvas2d& target) {
      return draw::paint_backdrop_image(backdrop, target);
    };
  }
  draw::render_draw_scene(c, d.view, d.shapes, pictures_.images(), mosaic, ink_clip_lookup(d.clips),
                          &d.scratch);
  c.restore();
  const std::vector<std::uint8_t> all = c.get_image_data(0, 0, w, h);
  if (all.size() < static_cast<std::size_t>(w) * h * 4) return std::nullopt;
  // The bounding box of the pixels that are not fully transparent.
  std::int32_t top = -1, bottom = -1, left = w, right = -1;
  const std::size_t stride = static_cast<std::size_t>(w) * 4;
  for (std::int32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = all.data() + y * stride;
    bool any = false;
    for (std::int32_t x = 0; x < w; ++x) {
      if (row[x * 4 + 3] != 0) {
        any = true;
        left = std::min(left, x);
        break;
      }
    }
    if (!any) continue;
    for (std::int32_t x = w - 1; x >= 0; --x) {
      if (row[x * 4 + 3] != 0) {
        right = std::max(right, x);
        break;
      }
    }
    if (top < 0) top = y;
    bottom = y;
  }
  if (top < 0) return std::nullopt;
  const std::int32_t cw = right - left + 1;
  const std::int32_t ch = bottom - top + 1;
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(cw) * ch * 4);
  for (std::int32_t y = 0; y < ch; ++y) {
    std::memcpy(pixels->data() + static_cast<std::size_t>(y) * cw * 4,
                all.data() + (top + y) * stride + static_cast<std::size_t>(left) * 4,
                static_cast<std::size_t>(cw) * 4);
  }
  const auto ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
  log::emit(log::Level::debug, kInkPanelLog,
            "ink-surface: painted " + std::to_string(cw) + "x" + std::to_string(ch) + " of " +
                std::to_string(w) + "x" + std::to_string(h) + " in " + std::to_string(ms.count()) +
                "ms",
            {{"shapes", std::to_string(d.shapes.size())}});
  return LayerFrame{std::move(pixels), left / scale, top / scale, cw / scale, ch / scale, cw, ch};
}

void InkRenderer::paint_step(const std::string& source, Display& d, double now) {
  if (!d.dirty || now - d.last_paint < kInkPaintSpacingMs || d.in_flight->load()) return;
  d.dirty = false;
  d.last_paint = now;
  std::optional<LayerFrame> frame;
  if (!d.shapes.empty()) frame = paint(d);
  if (!frame) {
    if (!d.shown) {
      answer_ink_waiters(d.waiters, true);  // nothing to show and nothing shown
      return;
    }
    d.shown = false;
  } else {
    d.shown = true;
  }
  InkFrameJob job{source, std::move(d.waiters), d.in_flight, std::move(frame)};
  d.waiters.clear();
  d.in_flight->store(true);
  if (!hooks_.post || !hooks_.post(std::move(job))) d.in_flight->store(false);
}

void run_ink_render_loop(const InkChannel& channel, InkRenderer& renderer) {
  const auto start = std::chrono::steady_clock::now();
  const auto now_ms = [&] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  };
  for (;;) {
    auto first =
        renderer.has_work() ? channel->pop_for(std::chrono::milliseconds(4)) : channel->pop();
    if (!first && channel->closed()) return;  // every sender is gone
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
