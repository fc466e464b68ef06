#include "native_surfaces/outline_surface.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

#include "orvane/base/log.hpp"

namespace orvane::native_surfaces {
namespace {

constexpr std::string_view kOutlineLog = "orvane::outline_surface";

double snap(double v, double s) {
  return s > 0 ? std::round(v * s) / s : v;
}

HintRect snapped(double x, double y, double w, double h, double s) {
  const double x0 = snap(x, s), y0 = snap(y, s);
  return {x0, y0, snap(x + w, s) - x0, snap(y + h, s) - y0};
}

OutlinePiece outline_piece(std::uint8_t kind, const HintRect& r) {
  OutlinePiece p;
  p.kind = kind;
  p.x = r.x;
  p.y = r.y;
  p.w = r.w;
  p.h = r.h;
  return p;
}

// The ping-pong ease of the badge over a period.
double badge_wave(double d, double period) {
  double u = std::fmod(d, period) / period;
  if (u < 0) u += 1;
  return u < 0.5 ? cubic_bezier_ease(0.42, 0, 0.58, 1, 2 * u)
                 : 1 - cubic_bezier_ease(0.42, 0, 0.58, 1, 2 * u - 1);
}

void outline_hatch(canvas::Canvas2d& c, const HintRect& clip, const HintRect& anchor, double w,
                   double p, double alpha, bool second) {
  const double r2 = std::sqrt(2.0);
  const double ax = anchor.x, ar = anchor.x + anchor.w, ab = anchor.y + anchor.h;
  c.save();
  c.begin_path();
  c.rect(clip.x, clip.y, clip.w, clip.h);
  c.clip();
  c.set_fill_style_rgba(131, 105, 184, alpha);
  c.begin_path();
  double lo = INFINITY, hi = -INFINITY;
  for (auto [x, y] :
       {std::pair{clip.x, clip.y}, std::pair{clip.x + clip.w, clip.y},
        std::pair{clip.x, clip.y + clip.h}, std::pair{clip.x + clip.w, clip.y + clip.h}}) {
    const double v = second ? ((ar - x) + (ab - y)) / r2 : ((x - ax) - (y - ab)) / r2;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  const double top = clip.y - 1, bottom = clip.y + clip.h + 1;
  for (double i = std::floor(lo / p); i <= std::ceil(hi / p); ++i) {
    if (!second) {
      // Between x − y = k0 and x − y = k1.
      const double k0 = (ax - ab) + i * p * r2, k1 = (ax - ab) + (w + i * p) * r2;
      c.move_to(k0 + top, top);
      c.line_to(k1 + top, top);
      c.line_to(k1 + bottom, bottom);
      c.line_to(k0 + bottom, bottom);
    } else {
      // Between x + y = k0 and x + y = k1.
      const double k0 = (ar + ab) - i * p * r2, k1 = (ar + ab) - (w + i * p) * r2;
      c.move_to(k0 - top, top);
      c.line_to(k1 - top, top);
      c.line_to(k1 - bottom, bottom);
      c.line_to(k0 - bottom, bottom);
    }
    c.close_path();
  }
  c.fill();
  c.restore();
}

void outline_guide_line(canvas::Canvas2d& c, double w, double h, std::uint8_t edge, bool dashed) {
  c.set_stroke_style_rgba(131, 105, 184, 0.85);
  c.set_line_width(2);
  const double dash[] = {6, 6};
  if (dashed) c.set_line_dash(dash);
  c.begin_path();
  switch (edge) {
    case 0:
      c.move_to(0, 1);
      c.line_to(w, 1);
      break;
    case 1:
      c.move_to(0, h - 1);
      c.line_to(w, h - 1);
      break;
    case 2:
      c.move_to(1, 0);
      c.line_to(1, h);
      break;
    default:
      c.move_to(w - 1, 0);
      c.line_to(w - 1, h);
      break;
  }
  c.stroke();
  c.set_line_dash({});
}

bool same_piece_shape(const OutlinePiece& a, const OutlinePiece& b) {
  if (a.kind != b.kind || a.w != b.w || a.h != b.h) return false;
  switch (a.kind) {
    case 0:
      return a.alpha == b.alpha;
    case 1:
    case 2:
      return a.detail == b.detail;
    case 3:
      return a.detail == b.detail && a.icon == b.icon && a.rotate == b.rotate;
    default:
      return true;
  }
}

void set_transition(Transition& t, std::optional<double> value, double now, double duration) {
  if (!value || *value <= 0) {
    t.active = false;
    return;
  }
  if (!t.active) {
    t = {true, *value, *value, now, duration};
  } else if (t.to != *value) {
    t = {true, t.at(now), *value, now, duration};
  }
}

std::optional<double> position_percent(const std::optional<double>& position) {
  if (!position) return std::nullopt;
  return std::clamp(std::round(*position * 100), 0.0, 100.0);
}

std::optional<double> covered_percent(const std::optional<std::uint32_t>& covered) {
  if (!covered) return std::nullopt;
  return std::min<double>(*covered, 100);
}

}  // namespace

double Transition::at(double now) const {
  if (duration <= 0) return to;
  return from + (to - from) * std::clamp((now - start) / duration, 0.0, 1.0);
}

std::optional<ScrollGuide> read_scroll_guide(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  ScrollGuide g;
  auto number = [&](const char* key) -> std::optional<double> {
    auto it = v.find(key);
    return it != v.end() && it->is_number() ? std::optional<double>(it->get<double>())
                                            : std::nullopt;
  };
  auto region = v.find("region");
  if (region == v.end() || !region->is_object()) return std::nullopt;
  for (const char* k : {"x", "y", "width", "height"}) {
    auto it = region->find(k);
    if (it == region->end() || !it->is_number()) return std::nullopt;
  }
  g.region = {(*region)["x"].get<double>(), (*region)["y"].get<double>(),
              (*region)["width"].get<double>(), (*region)["height"].get<double>()};
  g.position = number("position");
  if (auto c = number("covered"); c && *c >= 0) g.covered = static_cast<std::uint32_t>(*c);
  g.sticky_top = static_cast<std::uint32_t>(std::max(0.0, number("stickyTop").value_or(0)));
  g.sticky_bottom = static_cast<std::uint32_t>(std::max(0.0, number("stickyBottom").value_or(0)));
  // The guide's words ("horizontal", "bottom", "down"...) as the surface counts them; the
  // counts themselves are taken too.
  auto word = [&](const char* key, std::initializer_list<const char*> words,
                  double otherwise) -> double {
    auto it = v.find(key);
    if (it == v.end()) return otherwise;
    if (it->is_number()) return it->get<double>();
    if (!it->is_string()) return otherwise;
    double n = 0;
    for (const char* w : words) {
      if (it->get<std::string>() == w) return n;
      ++n;
    }
    return otherwise;
  };
  g.axis = word("axis", {"vertical", "horizontal"}, 0) == 1 ? 1 : 0;
  g.covered_from = word("coveredFrom", {"top", "bottom"}, 0) == 1 ? 1 : 0;
  const double go = word("go", {"down", "hold", "up"}, 3);
  g.go = go >= 0 && go <= 3 ? static_cast<std::uint8_t>(go) : 3;
  return g;
}

std::array<OutlinePiece, 9> build_outline_pieces(const OutlineEntry& e, double now, double s) {
  std::array<OutlinePiece, 9> out;
  const double x0 = snap(e.region.x, s), y0 = snap(e.region.y, s);
  const double x1 = snap(e.region.x + e.region.w, s), y1 = snap(e.region.y + e.region.h, s);
  const double W = x1 - x0, H = y1 - y0;
  const HintRect bars[4] = {
      {x0, y0, W, 2}, {x0, y1 - 2, W, 2}, {x0, y0 + 2, 2, H - 4}, {x0 + W - 2, y0 + 2, 2, H - 4}};
  for (int i = 0; i < 4; ++i) {
    out[i] = outline_piece(0, bars[i]);
    out[i].alpha = 0.7;
  }
  if (!e.scroll) return out;
  const double ix = x0 + 2, iy = y0 + 2, iw = std::max(W - 4, 0.0), ih = std::max(H - 4, 0.0);
  const double ib = iy + ih;
  const bool across = e.axis == 1;
  const double K = across ? iw : ih;
  if (e.covered.active) {
    const double len = std::max(std::min(e.covered.at(now), 100.0) * K / 100, 2.0);
    if (!across) {
      out[4] = e.covered_from == 1 ? outline_piece(1, snapped(ix, ib - len, iw, len, s))
                                   : outline_piece(1, snapped(ix, iy, iw, len, s));
      out[4].detail = e.covered_from == 1 ? 0 : 1;
    } else {
      out[4] = e.covered_from == 1 ? outline_piece(1, snapped(ix + iw - len, iy, len, ih, s))
                                   : outline_piece(1, snapped(ix, iy, len, ih, s));
      out[4].detail = e.covered_from == 1 ? 2 : 3;
    }
  }
  if (e.position.active) {
    const double f = e.position.at(now) / 100;
    out[5] = across ? outline_piece(0, snapped(ix, ib - 4, f * iw, 4, s))
                    : outline_piece(0, snapped(ix, iy, 4, f * ih, s));
    out[5].alpha = 0.85;
  }
  if (e.sticky_top != 0) {
    const double len = std::max(std::min<double>(e.sticky_top, 100) * K / 100, 2.0);
    out[6] = across ? outline_piece(2, snapped(ix, iy, len, ih, s))
                    : outline_piece(2, snapped(ix, iy, iw, len, s));
    out[6].detail = across ? 3 : 1;
  }
  if (e.sticky_bottom != 0) {
    const double len = std::max(std::min<double>(e.sticky_bottom, 100) * K / 100, 2.0);
    out[7] = across ? outline_piece(2, snapped(ix + iw - len, iy, len, ih, s))
                    : outline_piece(2, snapped(ix, ib - len, iw, len, s));
    out[7].detail = across ? 2 : 0;
  }
  if (e.go != 3) {
    const double d = now - e.badge_start;
    const double x = ix + iw / 2 - 17;
    double y = 0;
    std::uint8_t alpha = 255;
    if (e.go == 1) {
      const double w = badge_wave(d, 1800);
      y = ib - 50;
      alpha = static_cast<std::uint8_t>(std::clamp(std::round((1 - 0.45 * w) * 255), 0.0, 255.0));
    } else if (e.go == 2) {
      y = iy + 16 - 6 * badge_wave(d, 1400);
    } else {
      y = ib - 50 + 6 * badge_wave(d, 1400);
    }
    out[8] = outline_piece(3, snapped(x, y, 34, 34, s));
    out[8].detail = alpha;
    out[8].icon = e.go;
    out[8].rotate = across ? 1 : 0;
  }
  return out;
}

LayerFrame paint_outline_piece(const OutlinePiece& p, double s) {
  const auto pixels_of = [](double v) {
    const double r = std::round(v);
    return std::isfinite(r) && r >= 1 ? static_cast<std::int32_t>(std::min(r, 1e5)) : 1;
  };
  const std::int32_t pw = pixels_of(p.w * s), ph = pixels_of(p.h * s);
  auto c = canvas::Canvas2d::new_raster_canvas_bgra(pw, ph);
  c.scale(s, s);
  if (p.kind == 0) {
    c.set_fill_style_rgba(131, 105, 184, p.alpha);
    c.fill_rect(0, 0, p.w, p.h);
  } else if (p.kind == 1 || p.kind == 2) {
    const HintRect whole{0, 0, p.w, p.h};
    HintRect anchor = whole;
    switch (p.detail) {
      case 0:
        anchor = {0, 2, p.w, p.h - 2};
        break;
      case 1:
        anchor = {0, 0, p.w, p.h - 2};
        break;
      case 2:
        anchor = {2, 0, p.w - 2, p.h};
        break;
      default:
        anchor = {0, 0, p.w - 2, p.h};
        break;
    }
    if (p.kind == 1) {
      outline_hatch(c, whole, anchor, 6, 14, 0.16, false);
    } else {
      outline_hatch(c, whole, anchor, 4, 9, 0.2, false);
      outline_hatch(c, whole, anchor, 4, 9, 0.2, true);
    }
    outline_guide_line(c, p.w, p.h, p.detail, p.kind == 1);
  } else if (p.kind == 3) {
    c.set_fill_style_rgba(131, 105, 184, 0.92);
    c.begin_path();
    c.arc(17, 17, 17, 0, 2 * M_PI);
    c.fill();
    c.save();
    c.translate(17, 17);
    if (p.rotate != 0) c.rotate(-M_PI / 2);
    if (p.icon == 1) {
      c.scale(2.0 / 3.0, 2.0 / 3.0);
      c.translate(-12, -12);
      c.set_fill_style_rgba(255, 255, 255, 1);
      c.begin_path();
      c.round_rect(6, 5, 4, 14, 1.5);
      c.round_rect(14, 5, 4, 14, 1.5);
      c.fill();
    } else {
      c.scale(0.75, 0.75);
      c.translate(-12, -12);
      c.set_stroke_style_rgba(255, 255, 255, 1);
      c.set_line_width(3);
      c.set_line_cap(1);
      c.set_line_join(1);
      c.begin_path();
      if (p.icon == 0) {
        c.move_to(6, 9);
        c.line_to(12, 15);
        c.line_to(18, 9);
      } else {
        c.move_to(6, 15);
        c.line_to(12, 9);
        c.line_to(18, 15);
      }
      c.stroke();
    }
    c.restore();
    if (p.detail != 255) {
      c.set_global_composite_operation("destination-in");
      c.set_fill_style_rgba(0, 0, 0, p.detail / 255.0);
      c.fill_rect(0, 0, p.w, p.h);
    }
  }
  return LayerFrame{std::make_shared<std::vector<std::uint8_t>>(c.get_image_data(0, 0, pw, ph)),
                    p.x,
                    p.y,
                    p.w,
                    p.h,
                    pw,
                    ph};
}

bool OutlineRenderer::handle(OutlineMessage message, double now) {
  using namespace outline_message;
  if (auto* m = std::get_if<Set>(&message)) {
    OutlineEntry& e = entries_[m->label];
    const ScrollGuide& g = m->spec.guide;
    e.scroll = m->spec.scroll;
    const HintRect& r = m->spec.scroll ? g.region : m->spec.region;
    e.width = m->width;
    e.height = m->height;
    e.region = {r.x * m->width, r.y * m->height, r.w * m->width, r.h * m->height};
    e.sticky_top = g.sticky_top;
    e.sticky_bottom = g.sticky_bottom;
    e.axis = g.axis;
    e.covered_from = g.covered_from;
    e.go = m->spec.scroll ? g.go : 3;
    e.covered.active = false;
    e.position.active = false;
    if (m->spec.scroll) {
      set_transition(e.covered, covered_percent(g.covered), now, 120);
      set_transition(e.position, position_percent(g.position), now, 300);
    }
    e.badge_start = e.go != 3 ? now : 0;
    if (e.scale != m->scale) e.repaint_all = true;
    e.scale = m->scale;
  } else if (auto* m = std::get_if<Guide>(&message)) {
    for (auto& [label, e] : entries_) {
      if (!e.scroll) continue;
      const ScrollGuide& g = m->guide;
      e.region = {g.region.x * e.width, g.region.y * e.height, g.region.w * e.width,
                  g.region.h * e.height};
      e.sticky_top = g.sticky_top;
      e.sticky_bottom = g.sticky_bottom;
      e.axis = g.axis;
      e.covered_from = g.covered_from;
      if (g.go != e.go) e.badge_start = now;
      e.go = g.go;
      set_transition(e.covered, covered_percent(g.covered), now, 120);
      set_transition(e.position, position_percent(g.position), now, 300);
    }
  } else if (auto* m = std::get_if<Remove>(&message)) {
    entries_.erase(m->label);
  } else {
    return false;
  }
  return true;
}

void OutlineRenderer::pass(double now) {
  for (auto& [label, e] : entries_) {
    if (now - e.last_paint < 16 || e.in_flight->load()) continue;
    const auto pieces = build_outline_pieces(e, now, e.scale);
    std::vector<SlotUpdate> updates;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const OutlinePiece& next = pieces[i];
      const OutlinePiece& old = e.pieces[i];
      if (next.kind == 4) {
        if (old.kind != 4) updates.push_back({i, std::nullopt});
        e.images[i].reset();
      } else if (!e.repaint_all && e.images[i] && same_piece_shape(next, old)) {
        if (next.x != old.x || next.y != old.y) {
          LayerFrame moved = *e.images[i];
          moved.x = next.x;
          moved.y = next.y;
          e.images[i] = moved;
          updates.push_back({i, moved});
        }
      } else {
        e.images[i] = paint_outline_piece(next, e.scale);
        updates.push_back({i, e.images[i]});
      }
      e.pieces[i] = next;
    }
    e.repaint_all = false;
    if (updates.empty()) continue;
    e.last_paint = now;
    e.in_flight->store(true);
    if (!post_ || !post_(OutlineFramesJob{label, std::move(updates), e.in_flight})) {
      e.in_flight->store(false);
    }
  }
}

const OutlineEntry* OutlineRenderer::entry(const std::string& label) const {
  auto it = entries_.find(label);
  return it == entries_.end() ? nullptr : &it->second;
}

OutlineSurface::OutlineSurface(OutlineSurfaceConfig config) : config_(std::move(config)) {}

OutlineSurface::~OutlineSurface() {
  close();
}

bool OutlineSurface::has(std::string_view label) const {
  std::lock_guard lock(mu_);
  return windows_.find(label) != windows_.end();
}

bool OutlineSurface::start(const std::string& label, const base::RealRect& display,
                           const OutlineSpec& spec) {
  std::unique_lock lock(mu_);
  if (!channel_) {
    auto channel = std::make_shared<base::Queue<OutlineMessage>>();
    auto post = post_frames_to_main(weak_from_this(), config_.services.run_on_main,
                                    &OutlineSurface::present_frames);
    try {
      thread_ = base::OwnedThread("outline-surface", [channel, post](const base::CancelToken&) {
        log::emit(log::Level::info, kOutlineLog, "outline-surface: render thread up");
        OutlineRenderer renderer(post);
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
          auto first = channel->pop_for(std::chrono::milliseconds(4));
          if (!first && channel->closed()) return;
          const double now =
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
          if (first) {
            if (!renderer.handle(std::move(*first), now)) return;
            while (auto more = channel->try_pop()) {
              if (!renderer.handle(std::move(*more), now)) return;
            }
          }
          renderer.pass(now);
        }
      });
    } catch (const std::exception& e) {
      // Nothing would paint the windows: the web windows draw the outlines.
      log::emit(log::Level::error, kOutlineLog,
                std::string("outline-surface: no render thread: ") + e.what());
      return false;
    }
    channel_ = std::move(channel);
  }
  auto it = windows_.find(label);
  if (it != windows_.end() && !(it->second.rect == display)) {
    windows_.erase(it);
    (void)channel_->try_push(outline_message::Remove{label});
    it = windows_.end();
  }
  if (it == windows_.end()) {
    const bool capturable = config_.surfaces_may_be_captured && config_.surfaces_may_be_captured();
    auto made = NativeSurface::create(config_.services, display, {25, 9, !capturable});
    if (!made.ok()) {
      log::emit(log::Level::warn, kOutlineLog,
                "outline-surface: no window for " + label + "; the webview stays");
      if (windows_.empty()) {
        lock.unlock();
        close();
      }
      return false;
    }
    it = windows_.emplace(label, Window{std::move(*made), display}).first;
  }
  const double scale = it->second.surface->dpi_scale();
  const double w = scale > 0 ? display.width / scale : display.width;
  const double h = scale > 0 ? display.height / scale : display.height;
  (void)channel_->try_push(outline_message::Set{spec, label, w, h, scale});
  return true;
}

void OutlineSurface::remove(std::string_view prefix) {
  bool empty = false;
  {
    std::lock_guard lock(mu_);
    for (auto it = windows_.begin(); it != windows_.end();) {
      if (it->first.size() >= prefix.size() && it->first.compare(0, prefix.size(), prefix) == 0) {
        if (channel_) (void)channel_->try_push(outline_message::Remove{it->first});
        it = windows_.erase(it);
      } else {
        ++it;
      }
    }
    empty = windows_.empty();
  }
  if (empty) close();
}

void OutlineSurface::close() {
  std::shared_ptr<base::Queue<OutlineMessage>> channel;
  base::OwnedThread thread;
  std::map<std::string, Window, std::less<>> windows;
  {
    std::lock_guard lock(mu_);
    channel.swap(channel_);
    thread = std::move(thread_);
    windows.swap(windows_);
  }
  if (channel) {
    (void)channel->try_push(outline_message::Stop{});
    channel->close();
  }
  thread.stop();
}

void OutlineSurface::scroll_guide(const ScrollGuide& guide) {
  std::lock_guard lock(mu_);
  if (channel_) (void)channel_->try_push(outline_message::Guide{guide});
}

void OutlineSurface::apply_capture_policy() {
  std::lock_guard lock(mu_);
  const bool capturable = config_.surfaces_may_be_captured && config_.surfaces_may_be_captured();
  for (auto& [label, w] : windows_) {
    w.surface->excluded_by_policy = !capturable;
    w.surface->apply_capture_policy();
  }
}

void OutlineSurface::present_frames(OutlineFramesJob job) {
  {
    std::lock_guard lock(mu_);
    if (auto it = windows_.find(job.label); it != windows_.end()) {
      for (auto& u : job.updates) {
        if (u.frame) {
          it->second.surface->present_frame_at(u.slot, *u.frame);
        } else {
          it->second.surface->clear_layer(u.slot);
        }
      }
    }
  }
  if (job.in_flight) job.in_flight->store(false);
}

}  // namespace orvane::native_surfaces
