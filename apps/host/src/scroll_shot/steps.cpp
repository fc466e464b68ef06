#include "scroll_shot/steps.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "capture_shot/text_reading.hpp"
#include "orvane/base/log.hpp"
#include "platform/scroll_access/scroll_access.hpp"

namespace orvane::scroll_shot {

namespace {

using namespace std::chrono_literals;
using screen_capture::SourceRect;
using stitch::Overlap;
using stitch::OverlapMiss;

constexpr std::string_view kStepsLog = "orvane::scroll_shot";

std::int32_t clamp_i32(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(
      std::clamp(v, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                 static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

double intersection_area(const SourceRect& a, const SourceRect& b) {
  const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  if (w <= 0 || h <= 0) return 0;
  return w * h;
}

platform::ScreenRect to_screen_rect(const SourceRect& r) {
  return {clamp_i32(std::round(r.x)), clamp_i32(std::round(r.y)), clamp_i32(std::round(r.width)),
          clamp_i32(std::round(r.height))};
}

platform::ScrollAxis platform_axis(Axis axis) {
  return axis == Axis::Vertical ? platform::ScrollAxis::vertical : platform::ScrollAxis::horizontal;
}

platform::PointerPoint centre_of(const SourceRect& r) {
  return {clamp_i32(std::round(r.x + r.width * 0.5)), clamp_i32(std::round(r.y + r.height * 0.5))};
}

std::string_view miss_text(OverlapMiss miss) {
  return stitch::miss_name(miss);
}

ScrollGuide base_guide(const StepContext& ctx, const stitch::Stitcher& stitcher,
                       std::optional<double> position) {
  ScrollGuide g;
  g.region = ctx.area;
  g.axis = ctx.axis;
  g.position = position;
  if (stitcher.started()) {
    g.sticky_top = percent_of(stitcher.sticky_top(), ctx.viewport);
    g.sticky_bottom = percent_of(stitcher.sticky_bottom(), ctx.viewport);
  }
  return g;
}

double covered_percent(double rows, double viewport) {
  if (viewport <= 0) return 0;
  return std::clamp(std::round(rows / viewport * 100.0), 0.0, 100.0);
}

}  // namespace

std::uint32_t percent_of(std::uint32_t rows, std::uint32_t viewport) {
  return static_cast<std::uint32_t>(covered_percent(rows, viewport));
}

// ---- the window behind the area ----

WindowBehind window_behind_area(const SourceRect& area, const std::vector<VisibleWindow>& windows) {
  const double size = area.width * area.height;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const double share =
        size > 0 ? std::min(1.0, intersection_area(area, windows[i].rect) / size) : 0.0;
    if (share < 0.9) continue;
    WindowBehind w;
    w.found = true;
    w.window = windows[i].id;
    w.rect = windows[i].rect;
    std::vector<platform::ScreenRect> above;
    for (std::size_t j = 0; j < i; ++j) above.push_back(to_screen_rect(windows[j].rect));
    double uncovered = 0;
    for (const auto& piece : capture_shot::visible_rects(to_screen_rect(area), above)) {
      uncovered += static_cast<double>(std::max(piece.width, 0)) * std::max(piece.height, 0);
    }
    w.uncovered = size > 0 ? uncovered / size : 0.0;
    return w;
  }
  return WindowBehind{};
}

std::optional<WindowBehind> find_window_behind(ScrollSystem& sys, const std::string& source,
                                               const SourceRect& area) {
  if (!sys.display_windows) return std::nullopt;
  auto windows = sys.display_windows(source);
  if (!windows) return std::nullopt;
  return window_behind_area(area, *windows);
}

bool window_moved(const WindowBehind& start, const std::optional<WindowBehind>& now) {
  if (!now) return false;  // cannot be computed now: skip the check
  if (start.found != now->found) return true;
  if (start.found) {
    if (start.window != now->window) return true;
    const auto off = [](double a, double b) { return std::abs(a - b) > 1.0; };
    if (off(start.rect.x, now->rect.x) || off(start.rect.y, now->rect.y) ||
        off(start.rect.width, now->rect.width) || off(start.rect.height, now->rect.height)) {
      return true;
    }
  }
  return start.uncovered - now->uncovered > 0.02;
}

// ---- reading positions ----

std::optional<double> read_position(ScrollSystem& sys, platform::PointerPoint centre, Axis axis,
                                    PositionReader& reader) {
  if (reader.phase == 2) return std::nullopt;
  std::optional<double> got;
  if (sys.scroll_access)
    got = sys.scroll_access->position_at(centre.x, centre.y, platform_axis(axis));
  if (reader.phase == 0 && !got) {
    if (reader.tries > 1) {
      --reader.tries;
    } else {
      log::debug(kStepsLog, "scroll shot: nothing at ({}, {}) says where in the document it is",
                 centre.x, centre.y);
      reader.phase = 2;
    }
    return std::nullopt;
  }
  reader.phase = 1;
  return got;
}

// ---- moving the document ----

std::shared_ptr<ScrollWheel> ScrollWheel::create(ScrollSystem& sys) {
  if (!sys.pointer_input) {
    log::warn(kStepsLog,
              "the scroll wheel is unavailable: the input synthesis layer could not "
              "start: no input layer");
    return nullptr;
  }
  auto input = sys.pointer_input();
  if (!input.ok()) {
    log::warn(kStepsLog,
              "the scroll wheel is unavailable: the input synthesis layer could not start: {}",
              input.error_text());
    return nullptr;
  }
  return std::make_shared<ScrollWheel>(std::move(*input));
}

bool ScrollWheel::scroll_at(std::int32_t x, std::int32_t y, std::int32_t notches, bool horizontal) {
  if (auto moved = input_->move_pointer({x, y}); !moved.ok()) {
    log::debug(kStepsLog, "moving the pointer for the wheel failed: {}", moved.error_text());
    return false;
  }
  if (notches == 0) return true;
  if (auto turned = input_->turn_wheel(notches, horizontal); !turned.ok()) {
    log::debug(kStepsLog, "wheel scroll failed: {}", turned.error_text());
    return false;
  }
  return true;
}

void ScrollWheel::move_back(std::int32_t x, std::int32_t y) {
  if (auto moved = input_->move_pointer({x, y}); !moved.ok()) {
    log::debug(kStepsLog, "moving the pointer back after the wheel failed: {}", moved.error_text());
  }
}

Result<WheelDriver> make_wheel_driver(ScrollSystem& sys, const SourceRect& display,
                                      const NormArea& area, Axis axis) {
  auto wheel = ScrollWheel::create(sys);
  if (!wheel) return fail("no way to post a scroll wheel on this machine");
  WheelDriver d;
  d.wheel = wheel;
  d.axis = axis;
  if (auto at = wheel->input().pointer_position(); at.ok()) d.pointer = *at;
  d.centre = {clamp_i32(std::round(display.x + (area.x + area.width * 0.5) * display.width)),
              clamp_i32(std::round(display.y + (area.y + area.height * 0.5) * display.height))};
  return d;
}

// ---- the viewport reader ----

void ViewportReader::read_next(ScrollSystem& sys) {
  if (std::chrono::duration_cast<std::chrono::seconds>(spent_).count() > 19) {
    reads_.emplace_back();
    return;
  }
  const auto start = sys.clock->now();
  std::optional<json::Value> tree;
  if (sys.read_viewport) tree = sys.read_viewport(source_, width_, height_);
  spent_ += sys.clock->now() - start;
  reads_.push_back(std::move(tree));
}

// ---- grabbing ----

Result<Tile> grab_tile(ScrollSystem& sys, const std::string& source, const PixelCrop& crop,
                       bool horizontal) {
  auto frame = sys.grab(source);
  if (!frame.ok()) return frame.error();
  const auto& f = frame.value();
  const auto w = static_cast<std::uint64_t>(std::max(f.width, 0));
  const auto h = static_cast<std::uint64_t>(std::max(f.height, 0));
  if (f.layout != screen_capture::ScreenFrame::Layout::Bgra || f.data.size() != w * h * 4 ||
      crop.width == 0 || crop.height == 0 || crop.x + std::uint64_t(crop.width) > w ||
      crop.y + std::uint64_t(crop.height) > h) {
    return fail("the grab was not BGRA");
  }
  Tile t;
  t.width = crop.width;
  t.height = crop.height;
  t.pixels.resize(static_cast<std::size_t>(crop.width) * crop.height * 4);
  for (std::uint32_t r = 0; r < crop.height; ++r) {
    const std::uint8_t* src = f.data.data() + ((crop.y + r) * w + crop.x) * 4;
    std::uint8_t* dst = t.pixels.data() + static_cast<std::size_t>(r) * crop.width * 4;
    for (std::uint32_t x = 0; x < crop.width; ++x) {
      dst[x * 4 + 0] = src[x * 4 + 2];
      dst[x * 4 + 1] = src[x * 4 + 1];
      dst[x * 4 + 2] = src[x * 4 + 0];
      dst[x * 4 + 3] = src[x * 4 + 3];
    }
  }
  if (horizontal) {
    t.pixels = stitch::transpose_rgba(t.pixels, t.width, t.height);
    std::swap(t.width, t.height);
  }
  return t;
}

// ---- the automatic loop ----

namespace {

enum class Retake { Smaller, OffBeat };

// One move of the document by the driver's step; answers the size of the step, or none
// when the move failed.
std::optional<double> move_forward(ScrollSystem& sys, ScrollDriver& driver) {
  if (auto* w = std::get_if<WheelDriver>(&driver)) {
    const std::int32_t notches = std::max(1, clamp_i32(std::round(w->step)));
    if (!w->wheel->scroll_at(w->centre.x, w->centre.y, notches, w->axis == Axis::Horizontal)) {
      return std::nullopt;
    }
    w->net_notches += notches;
    return notches;
  }
  auto& a = std::get<AxDriver>(driver);
  const double next = std::min(1.0, a.position + a.step);
  if (!sys.scroll_access ||
      !sys.scroll_access->set_position(a.window, a.path, next, platform_axis(a.axis))) {
    log::warn(kStepsLog, "scroll shot: the scroll bar stopped taking values");
    return std::nullopt;
  }
  a.position = next;
  return a.step;
}

void undo_move(ScrollSystem& sys, ScrollDriver& driver, double l) {
  if (auto* w = std::get_if<WheelDriver>(&driver)) {
    const std::int32_t back = clamp_i32(std::round(l));
    if (back > 0 &&
        w->wheel->scroll_at(w->centre.x, w->centre.y, -back, w->axis == Axis::Horizontal)) {
      w->net_notches -= back;
    }
    return;
  }
  auto& a = std::get<AxDriver>(driver);
  a.position = std::max(0.0, a.position - l);
  if (sys.scroll_access) {
    (void)sys.scroll_access->set_position(a.window, a.path, a.position, platform_axis(a.axis));
  }
}

// Changes the step for a retake; false when it cannot change any more.
template <class D>
bool adjust_step(D& d, Retake why) {
  if (why == Retake::Smaller) {
    if (d.step <= d.min_step) return false;
    d.step = std::max(d.step * 0.5, d.min_step);
    return true;
  }
  double c = std::max(d.step * 0.618, d.min_step);
  if (c < d.step) {
    d.step = c;
    return true;
  }
  c = std::min(d.step / 0.618, d.max_step);
  if (c > d.step) {
    d.step = c;
    return true;
  }
  return false;
}

// The end of the run a push of a placed frame gives: the picture is full, or the frame no
// longer fits where its peek placed it; none when the picture grew.
std::optional<RunEnd> end_of_push(const stitch::PushOutcome& pushed) {
  if (pushed.kind == stitch::PushOutcome::Kind::Full) return RunEnd::Full;
  if (pushed.kind == stitch::PushOutcome::Kind::Grew) return std::nullopt;
  log::warn(kStepsLog, "scroll shot: push disagreed with peek ({})",
            stitch::outcome_name(pushed.kind));
  return RunEnd::Lost;
}

template <class D>
void tune(D& d, std::optional<double>& estimate, double l, std::uint32_t shift,
          std::uint32_t viewport) {
  if (!(l > 0) || shift == 0) return;
  double p = shift / l;
  if (estimate) p = 0.4 * p + 0.6 * *estimate;
  estimate = p;
  const double lo = std::max(d.step * 0.5, d.min_step);
  const double hi = std::min(d.step * 2.0, d.max_step);
  d.step = std::min(std::max(0.75 * viewport / p, lo), hi);
}

}  // namespace

RunEnd run_auto_steps(ScrollSystem& sys, const std::string& source, const StepContext& ctx,
                      stitch::Stitcher& stitcher, Running& running, ScrollDriver& driver,
                      ViewportReader& reader) {
  Clock& clock = *sys.clock;
  const bool horizontal = ctx.axis == Axis::Horizontal;
  const auto entry = clock.now();
  std::uint32_t tiles_tried = 1;
  std::uint32_t retries = 0;
  std::optional<float> quality;
  for (;;) {
    if (tiles_tried > 39) return RunEnd::Limit;
    if (running.is_stopping()) return RunEnd::Cancelled;
    const auto active = clock.now() - entry - reader.spent();
    if (std::chrono::duration_cast<std::chrono::seconds>(active).count() > 29) {
      return RunEnd::Limit;
    }
    ++tiles_tried;

    const int e = static_cast<int>(std::min<std::uint32_t>(retries, 2));
    const auto settle = std::chrono::milliseconds(400) * (1 << e);
    const auto wait_limit = std::chrono::milliseconds(1200) * (1 << e);

    std::optional<Overlap> accepted;
    Tile frame;
    double l = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
      auto step = move_forward(sys, driver);
      if (!step) return RunEnd::Lost;
      l = *step;

      const auto deadline = clock.now() + wait_limit;
      auto mark = clock.now();
      auto grabbed = grab_tile(sys, source, ctx.crop, horizontal);
      if (!grabbed.ok()) return RunEnd::Lost;
      frame = std::move(*grabbed);

      std::optional<std::uint32_t> previous;  // the shift of the previous check
      std::optional<OverlapMiss> miss;
      for (;;) {
        auto check = stitcher.peek(view_of(frame));
        const auto now = clock.now();
        const Overlap* o = std::get_if<Overlap>(&check);
        if (o == nullptr) {
          mark = now;
          previous.reset();
        } else if (previous && *previous == o->shift) {
          if (o->shift > 0 || now - mark >= settle) {
            accepted = *o;
            break;
          }
        } else {
          previous = o->shift;
          mark = now;
        }
        if (running.is_stopping() || now >= deadline) {
          if (o != nullptr) {
            accepted = *o;
          } else {
            miss = std::get<OverlapMiss>(check);
          }
          break;
        }
        clock.sleep(40ms);
        auto again = grab_tile(sys, source, ctx.crop, horizontal);
        if (!again.ok()) return RunEnd::Lost;
        frame = std::move(*again);
      }
      if (accepted) break;

      if (*miss == OverlapMiss::Unreadable) return RunEnd::Lost;
      const Retake why = *miss == OverlapMiss::Ambiguous ? Retake::OffBeat : Retake::Smaller;
      if (attempt == 3) return RunEnd::Lost;
      undo_move(sys, driver, l);
      const bool changed = std::visit(
          [&](auto& d) -> bool {
            if constexpr (std::is_same_v<std::decay_t<decltype(d)>, ManualDriver>) {
              return false;
            } else {
              return adjust_step(d, why);
            }
          },
          driver);
      if (!changed) return RunEnd::Lost;
      log::debug(kStepsLog, "scroll shot: {}, retaking the step ({})", miss_text(*miss),
                 why == Retake::Smaller ? "Smaller" : "OffBeat");
    }

    if (ctx.behind && window_moved(*ctx.behind, find_window_behind(sys, source, ctx.area_rect))) {
      return RunEnd::Moved;
    }

    auto* ax = std::get_if<AxDriver>(&driver);
    auto* wheel = std::get_if<WheelDriver>(&driver);
    if (accepted->shift == 0) {
      if (wheel != nullptr) {
        wheel->net_notches = std::max(0, wheel->net_notches - clamp_i32(std::round(l)));
      }
      if (ax != nullptr && ax->position >= 1.0) return RunEnd::End;
      if (retries < 2) {
        ++retries;
        log::debug(kStepsLog, "scroll shot: nothing moved, stepping again ({})", retries);
        continue;
      }
      return RunEnd::End;
    }

    retries = 0;
    const auto pushed = push_tile(stitcher, std::move(frame));
    if (const auto end = end_of_push(pushed)) return *end;
    if (ax != nullptr) tune(*ax, ax->px_per_unit, l, pushed.shift, ctx.viewport);
    if (wheel != nullptr) tune(*wheel, wheel->px_per_notch, l, pushed.shift, ctx.viewport);

    quality = quality ? std::min(*quality, accepted->score) : accepted->score;
    std::optional<double> position;
    if (ax != nullptr) {
      position = std::clamp(ax->position, 0.0, 1.0);
    } else if (wheel != nullptr) {
      position = read_position(sys, wheel->centre, ctx.axis, wheel->reader);
    }
    running.update(stitcher, position, quality);
    sys.surfaces->refresh_hud();
    sys.surfaces->emit_guide(base_guide(ctx, stitcher, position));
    reader.read_next(sys);
    if (ax != nullptr && ax->position >= 1.0) return RunEnd::End;
  }
}

// ---- the manual loop ----

RunEnd run_manual_steps(ScrollSystem& sys, const std::string& source, const StepContext& ctx,
                        stitch::Stitcher& stitcher, Running& running) {
  Clock& clock = *sys.clock;
  const bool horizontal = ctx.axis == Axis::Horizontal;
  const std::uint32_t L = ctx.viewport;
  const auto commit_distance = static_cast<std::uint32_t>(0.6 * L);
  const auto hold_distance = static_cast<std::uint32_t>(0.3 * L);
  const platform::PointerPoint centre = centre_of(ctx.area_rect);
  const auto entry = clock.now();
  std::optional<double> position;
  std::optional<std::chrono::steady_clock::time_point> read_at;
  PositionReader reader;
  std::optional<std::pair<std::uint32_t, std::chrono::steady_clock::time_point>> pending;
  // The view of the pending shift, while it waits to be held long enough. A round that
  // comes late (a busy machine, a slow grab) can find the view moved on further than a
  // frame can be placed against the picture; this view, which placed, then goes in first
  // and the late one is placed against it, so that the rows between are not lost.
  struct PendingView {
    Tile tile;
    stitch::Overlap overlap;
  };
  std::optional<PendingView> pending_view;
  std::optional<float> quality;

  auto hint = [&](std::optional<Hint> h) {
    if (!running.set_hint(h)) return;
    log::debug(kStepsLog, "scroll shot: the hint is now {}", h ? wire_name(*h) : "none");
    sys.surfaces->refresh_hud();
  };
  auto forget_pending = [&] {
    pending.reset();
    pending_view.reset();
  };
  // Adds a placed view to the picture; the end of the run when it cannot be.
  auto commit_view = [&](Tile&& tile, const stitch::Overlap& overlap) -> std::optional<RunEnd> {
    if (const auto end = end_of_push(push_tile(stitcher, std::move(tile)))) return end;
    quality = quality ? std::min(*quality, overlap.score) : overlap.score;
    running.update(stitcher, position, quality);
    sys.surfaces->refresh_hud();
    forget_pending();
    return std::nullopt;
  };

  for (;;) {
    if (running.is_stopping()) return RunEnd::Cancelled;
    if (std::chrono::duration_cast<std::chrono::seconds>(clock.now() - entry).count() > 299 ||
        stitcher.tiles() > 199) {
      return RunEnd::Limit;
    }
    auto grabbed = grab_tile(sys, source, ctx.crop, horizontal);
    if (!grabbed.ok()) return RunEnd::Lost;
    Tile frame = std::move(*grabbed);

    if (ctx.behind && window_moved(*ctx.behind, find_window_behind(sys, source, ctx.area_rect))) {
      hint(Hint::Moved);
      forget_pending();
      clock.sleep(150ms);
      continue;
    }

    stitch::Placement place = stitcher.peek_back(view_of(frame));
    if (place.kind == stitch::Placement::Kind::Unknown && pending_view) {
      const auto on = stitch::overlap_between(view_of(pending_view->tile), view_of(frame));
      if (on && on->shift > 0) {
        log::debug(kStepsLog,
                   "scroll shot: the view moved on past the picture; the view before it goes in "
                   "first");
        PendingView caught = std::move(*pending_view);
        if (auto end = commit_view(std::move(caught.tile), caught.overlap)) return *end;
        place = stitcher.peek_back(view_of(frame));
      }
    }
    const auto now = clock.now();
    if (!read_at || now - *read_at >= 500ms) {
      position = read_position(sys, centre, ctx.axis, reader);
      read_at = now;
    }

    ScrollGuide guide = base_guide(ctx, stitcher, position);
    const double Ld = L;
    switch (place.kind) {
      case stitch::Placement::Kind::Forward: {
        const double s = place.overlap.shift;
        guide.covered = covered_percent(std::max(Ld - s, 0.0), Ld);
        guide.go = place.overlap.shift < hold_distance ? Go::Down : Go::Hold;
        break;
      }
      case stitch::Placement::Kind::Back:
        guide.covered_from_bottom = true;
        guide.covered = place.back < L ? covered_percent(Ld - place.back, Ld) : 100.0;
        guide.go = Go::Down;
        break;
      case stitch::Placement::Kind::Unknown:
        guide.go = Go::Up;
        break;
    }
    sys.surfaces->emit_guide(guide);

    bool commit = false;
    if (place.kind == stitch::Placement::Kind::Back) {
      hint(Hint::TooFarBack);
      forget_pending();
    } else if (place.kind == stitch::Placement::Kind::Unknown) {
      hint(Hint::TooFar);
      forget_pending();
    } else if (place.overlap.shift < 8) {
      hint(Hint::Scroll);
      forget_pending();
    } else {
      hint(std::nullopt);
      const std::uint32_t s = place.overlap.shift;
      if (!pending || pending->first != s) {
        pending = std::make_pair(s, now);
        commit = s >= commit_distance;
        if (!commit) pending_view = PendingView{frame, place.overlap};
      } else if (now - pending->second >= 250ms) {
        commit = true;
      }
    }

    if (commit) {
      if (auto end = commit_view(std::move(frame), place.overlap)) return *end;
    }
    clock.sleep(150ms);
  }
}

// ---- the restores ----

void restore_driver(ScrollSystem& sys, ScrollDriver& driver) {
  if (auto* a = std::get_if<AxDriver>(&driver)) {
    if (sys.scroll_access) {
      (void)sys.scroll_access->set_position(a->window, a->path, a->start_position,
                                            platform_axis(a->axis));
    }
    return;
  }
  auto* w = std::get_if<WheelDriver>(&driver);
  if (w == nullptr) return;
  while (w->net_notches > 0) {
    const std::int32_t c = std::min(w->net_notches, 10);
    if (!w->wheel->scroll_at(w->centre.x, w->centre.y, -c, w->axis == Axis::Horizontal)) break;
    sys.clock->sleep(16ms);
    w->net_notches -= c;
  }
  if (w->pointer) w->wheel->move_back(w->pointer->x, w->pointer->y);
}

void restore_first_screen(ScrollSystem& sys, const std::string& source, const StepContext& ctx,
                          const Tile& first, ScrollDriver& driver) {
  auto* w = std::get_if<WheelDriver>(&driver);
  if (w == nullptr) return;
  std::optional<std::int64_t> previous;
  for (int pass = 0; pass < 3; ++pass) {
    auto current = grab_tile(sys, source, ctx.crop, ctx.axis == Axis::Horizontal);
    if (!current.ok()) return;
    auto a = stitch::overlap_between(view_of(first), view_of(*current));
    auto b = stitch::overlap_between(view_of(*current), view_of(first));
    std::int64_t t = 0;
    if (a && b && b->shift == 0) {
      t = 0;
    } else if (a) {
      t = a->shift;
    } else if (b) {
      t = -static_cast<std::int64_t>(b->shift);
    } else {
      log::debug(kStepsLog, "scroll shot: the area no longer places against its first screen");
      return;
    }
    const std::int64_t distance = std::llabs(t);
    if (distance < 5) {
      log::debug(kStepsLog, "scroll shot: back within {}px of where the operator had it", distance);
      return;
    }
    if (previous && distance >= *previous) {
      log::debug(kStepsLog, "scroll shot: the restore stopped closing, {}px out", distance);
      return;
    }
    if (!w->px_per_notch || !(*w->px_per_notch > 0)) return;
    std::int32_t notches =
        std::max(1, clamp_i32(std::round(static_cast<double>(distance) / *w->px_per_notch)));
    if (t > 0) notches = -notches;
    if (!w->wheel->scroll_at(w->centre.x, w->centre.y, notches, w->axis == Axis::Horizontal)) {
      return;
    }
    sys.clock->sleep(16ms);
    previous = distance;
  }
}

}  // namespace orvane::scroll_shot
