#include "capture_shot/sampler.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "orvane/base/log.hpp"

namespace orvane::capture_shot {
namespace {

constexpr std::string_view kTarget = "orvane::sampler::imp";
constexpr std::int32_t kSampled = 17;
constexpr std::chrono::milliseconds kTick{200};

void frame_rect(std::span<std::uint8_t> px, std::int32_t w, std::int32_t h, std::int32_t x0,
                std::int32_t y0, std::int32_t x1, std::int32_t y1, std::uint8_t v) {
  auto put = [&](std::int32_t x, std::int32_t y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
    p[0] = p[1] = p[2] = v;
    p[3] = 255;
  };
  // One pixel wide, inside the rectangle [x0, x1) × [y0, y1).
  for (std::int32_t x = x0; x < x1; ++x) {
    put(x, y0);
    put(x, y1 - 1);
  }
  for (std::int32_t y = y0; y < y1; ++y) {
    put(x0, y);
    put(x1 - 1, y);
  }
}

using Rect = platform::SamplerRect;

Rect loupe_rect(const LoupeGeometry& g) {
  return {g.lx - 2, g.ly - 2, g.side + 4, g.side + 4};
}

// The run over an open window: the loupe follows the pointer over `frame_`, a copy of the
// snapshot with the loupe drawn in; only what changes is painted again.
class SamplerRun {
 public:
  SamplerRun(platform::SamplerWindow& window, SamplerSnapshot snap)
      : window_(window), snap_(std::move(snap)), frame_(snap_.bgrx) {
    cell_ = loupe_cell(window_.dpi());
  }

  std::optional<std::string> run(std::uint32_t id, const SamplerOptions& options) {
    using Kind = platform::SamplerEvent::Kind;
    if (auto at = window_.pointer()) move_to(at->x, at->y);
    bool shown = false;
    bool focused = false;
    auto last_tick = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    for (;;) {
      if (options.stopped && options.stopped()) return std::nullopt;
      if (std::chrono::steady_clock::now() - last_tick >= kTick) {
        last_tick = std::chrono::steady_clock::now();
        window_.keep_in_front();
      }
      const auto e = window_.next_event(kTick);
      if (!e) continue;
      switch (e->kind) {
        case Kind::shown:
          if (!shown) {
            shown = true;
            window_.keep_in_front();
            if (options.on_shown) options.on_shown(id);
          }
          break;
        case Kind::exposed:
          put(e->area);
          break;
        case Kind::moved:
          move_to(snap_.origin_x + e->at.x, snap_.origin_y + e->at.y);
          break;
        case Kind::pressed:
          if (e->button == 1) return colour_at(snap_, e->at.x, e->at.y);
          if (e->button == 3) return std::nullopt;
          break;
        case Kind::escape:
          return std::nullopt;
        case Kind::focused:
          focused = true;
          break;
        case Kind::focus_lost:
          if (focused) {
            log::debug(kTarget, "sampler: another app came forward; the loupe stands down");
            return std::nullopt;
          }
          break;
        case Kind::ended:
          log::warn(kTarget, "sampler: the loupe window went away");
          return std::nullopt;
      }
    }
  }

 private:
  void put(Rect r) { window_.paint(frame_, r); }

  void restore(Rect r) {
    for (std::int32_t y = std::max(r.y, 0); y < std::min(r.y + r.h, snap_.height); ++y) {
      const std::int32_t x0 = std::max(r.x, 0), x1 = std::min(r.x + r.w, snap_.width);
      if (x1 <= x0) continue;
      const std::size_t at = (std::size_t(y) * snap_.width + x0) * 4;
      std::memcpy(&frame_[at], &snap_.bgrx[at], std::size_t(x1 - x0) * 4);
    }
  }

  void move_to(std::int32_t screen_x, std::int32_t screen_y) {
    const std::int32_t dx = screen_x - snap_.origin_x, dy = screen_y - snap_.origin_y;
    const LoupeGeometry g = loupe_geometry(dx, dy, snap_.width, snap_.height, cell_);
    if (loupe_) {
      restore(loupe_rect(*loupe_));
      put(loupe_rect(*loupe_));
    }
    draw_loupe(snap_, g, frame_);
    put(loupe_rect(g));
    loupe_ = g;
  }

  platform::SamplerWindow& window_;
  SamplerSnapshot snap_;
  std::vector<std::uint8_t> frame_;  // the snapshot with the loupe drawn in
  std::int32_t cell_ = 8;
  std::optional<LoupeGeometry> loupe_;
};

}  // namespace

std::optional<std::string> colour_at(const SamplerSnapshot& s, std::int32_t x, std::int32_t y) {
  if (x < 0 || y < 0 || x >= s.width || y >= s.height) return std::nullopt;
  const std::size_t at = (std::size_t(y) * s.width + x) * 4;
  if (at + 3 >= s.bgrx.size()) return std::nullopt;
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", s.bgrx[at + 2], s.bgrx[at + 1], s.bgrx[at]);
  return std::string(text);
}

std::int32_t loupe_cell(std::optional<std::int32_t> dpi) {
  if (!dpi) return 8;
  const std::int32_t cell = *dpi / 12;
  return cell < 9 ? std::max(cell, 8) : cell;
}

LoupeGeometry loupe_geometry(std::int32_t dx, std::int32_t dy, std::int32_t width,
                             std::int32_t height, std::int32_t cell) {
  LoupeGeometry g;
  g.cell = cell;
  g.side = kSampled * cell;
  g.sx = dx - 8 < 0 ? 0 : std::min(dx - 8, width - kSampled);
  g.sy = dy - 8 < 0 ? 0 : std::min(dy - 8, height - kSampled);
  g.lx = dx + 19 * cell <= width ? dx + 2 * cell : dx - 19 * cell;
  if (g.lx <= 0) g.lx = 0;
  g.ly = dy + 19 * cell <= height ? dy + 2 * cell : dy - 19 * cell;
  if (g.ly <= 0) g.ly = 0;
  g.marker_x = g.lx + (dx - g.sx) * cell;
  g.marker_y = g.ly + (dy - g.sy) * cell;
  return g;
}

void draw_loupe(const SamplerSnapshot& s, const LoupeGeometry& g, std::span<std::uint8_t> px) {
  const std::int32_t w = s.width, h = s.height;
  if (px.size() < std::size_t(w) * h * 4) return;
  for (std::int32_t oy = 0; oy < g.side; ++oy) {
    const std::int32_t y = g.ly + oy;
    if (y < 0 || y >= h) continue;
    const std::int32_t srow = std::min(g.sy + oy / g.cell, h - 1);
    for (std::int32_t ox = 0; ox < g.side; ++ox) {
      const std::int32_t x = g.lx + ox;
      if (x < 0 || x >= w) continue;
      const std::int32_t scol = std::min(g.sx + ox / g.cell, w - 1);
      std::memcpy(&px[(std::size_t(y) * w + x) * 4], &s.bgrx[(std::size_t(srow) * w + scol) * 4],
                  4);
    }
  }
  frame_rect(px, w, h, g.lx - 2, g.ly - 2, g.lx + g.side + 2, g.ly + g.side + 2, 0);
  frame_rect(px, w, h, g.lx - 1, g.ly - 1, g.lx + g.side + 1, g.ly + g.side + 1, 255);
  frame_rect(px, w, h, g.marker_x - 1, g.marker_y - 1, g.marker_x + g.cell + 1,
             g.marker_y + g.cell + 1, 0);
  frame_rect(px, w, h, g.marker_x, g.marker_y, g.marker_x + g.cell, g.marker_y + g.cell, 255);
}

std::optional<std::string> run_colour_sampler(platform::SamplerWindow& window,
                                              const SamplerOptions& options) {
  auto snap = window.read_desktop();
  if (!snap.ok() || !(snap->width > 16 && snap->height > 16) ||
      snap->bgrx.size() < std::size_t(snap->width) * snap->height * 4) {
    log::warn(kTarget, "sampler: the desktop could not be read");
    return std::nullopt;
  }
  auto id = window.show(*snap, "Orvane colour sampler", kSamplerClass);
  if (!id.ok()) {
    log::error(kTarget, "sampler: the loupe window could not be created");
    return std::nullopt;
  }
  return SamplerRun(window, std::move(*snap)).run(*id, options);
}

std::optional<std::string> run_colour_sampler(const SamplerOptions& options) {
  auto window = platform::x11_sampler_window();
  if (!window.ok()) {
    log::warn(kTarget, "sampler: the desktop could not be read");
    return std::nullopt;
  }
  return run_colour_sampler(**window, options);
}

}  // namespace orvane::capture_shot
