#include "desk_layout/crossing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace orvane::desk_layout {

namespace {

bool finite(Point p) {
  return std::isfinite(p.x) && std::isfinite(p.y);
}

double fraction(double v, double start, double length) {
  if (!(length > 0)) return 0;
  const double f = (v - start) / length;
  if (!std::isfinite(f)) return 0;
  return std::clamp(f, 0.0, 1.0);
}

CrossingTarget target_on(const std::string& machine, const std::string& screen, const Rect& r,
                         Point p) {
  return CrossingTarget{machine, screen, fraction(p.x, r.x, r.width), fraction(p.y, r.y, r.height),
                        p.x,     p.y};
}

// Proportional mapping of one axis from [from, from + from_len) onto [to, to + to_len); the
// target's start when the source has no length. The fraction is taken first, so screens of
// extreme size never overflow a point that lies on them; a mapping past every double ends at
// the nearer end of the target.
double map_axis(double v, double from, double from_len, double to, double to_len) {
  if (!(from_len > 0)) return to;
  const double mapped = to + (v - from) / from_len * to_len;
  if (std::isfinite(mapped)) return mapped;
  return v < from ? to : to + to_len;
}

const DeskDisplay* home_screen_by_id(const DeskGeometry& g, std::string_view id) {
  for (const auto& s : g.home().screens) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

bool inside_home_screen(const DeskGeometry& g, Point p) {
  return std::any_of(g.home().screens.begin(), g.home().screens.end(),
                     [&](const DeskDisplay& s) { return rect_of(s).contains(p.x, p.y); });
}

// Walks from `start` across side `side` with `point` (start's coordinates), passing over
// machines without live screens, for at most as many hops as there are machines. Answers the
// first live machine reached and the point in its coordinates.
std::optional<std::pair<std::size_t, Point>> walk(const DeskGeometry& g, std::size_t start,
                                                  Side side, Point point) {
  std::size_t position = start;
  for (std::size_t hop = 0; hop < g.machines.size(); ++hop) {
    auto next = hop_across(g, position, side, point);
    if (!next) return std::nullopt;
    position = next->first;
    point = next->second;
    if (g.machines[position].live) return next;
  }
  return std::nullopt;
}

// Whether one of the machine's own screens continues the shown display B on side s.
bool continues(const PlacedMachine& w, const Rect& b, Side s) {
  for (const auto& screen : w.screens) {
    const Rect t = rect_of(screen);
    const bool vertical_overlap = std::min(b.y + b.height, t.y + t.height) > std::max(b.y, t.y);
    const bool horizontal_overlap = std::min(b.x + b.width, t.x + t.width) > std::max(b.x, t.x);
    switch (s) {
      case Side::left:
        if (std::abs(t.x + t.width - b.x) < kContinueTolerance && vertical_overlap) return true;
        break;
      case Side::right:
        if (std::abs(b.x + b.width - t.x) < kContinueTolerance && vertical_overlap) return true;
        break;
      case Side::top:
        if (std::abs(t.y + t.height - b.y) < kContinueTolerance && horizontal_overlap) return true;
        break;
      case Side::bottom:
        if (std::abs(b.y + b.height - t.y) < kContinueTolerance && horizontal_overlap) return true;
        break;
    }
  }
  return false;
}

Landing clamp_onto(const PlacedMachine& w, Point p) {
  auto near = nearest_screen_point(w.screens, w.borrowed, p);
  if (!near) return landing::Nowhere{};
  return CrossingTarget{w.id, near->screen, near->nx, near->ny, near->point.x, near->point.y};
}

}  // namespace

std::vector<ExitProbe> exit_probes(const Rect& s, Point p, Point m) {
  std::vector<ExitProbe> out;
  if (m.x < 0 && p.x - s.x <= kEdgeProximity) {
    out.push_back({std::abs(m.x), {s.x - kProbeDistance, p.y}, Side::left});
  }
  if (m.x > 0 && (s.x + s.width) - p.x <= kEdgeProximity) {
    out.push_back({m.x, {s.x + s.width + kProbeDistance, p.y}, Side::right});
  }
  if (m.y < 0 && p.y - s.y <= kEdgeProximity) {
    out.push_back({std::abs(m.y), {p.x, s.y - kProbeDistance}, Side::top});
  }
  if (m.y > 0 && (s.y + s.height) - p.y <= kEdgeProximity) {
    out.push_back({m.y, {p.x, s.y + s.height + kProbeDistance}, Side::bottom});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ExitProbe& a, const ExitProbe& b) { return a.strength > b.strength; });
  return out;
}

std::vector<Side> exit_sides(const Rect& r, Point p, Point m) {
  std::vector<std::pair<double, Side>> found;
  if (m.x < 0 && p.x < r.x) found.emplace_back(std::abs(m.x), Side::left);
  if (m.x > 0 && p.x >= r.x + r.width) found.emplace_back(m.x, Side::right);
  if (m.y < 0 && p.y < r.y) found.emplace_back(std::abs(m.y), Side::top);
  if (m.y > 0 && p.y >= r.y + r.height) found.emplace_back(m.y, Side::bottom);
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Side> out;
  for (const auto& f : found) out.push_back(f.second);
  return out;
}

std::optional<std::pair<std::size_t, Point>> hop_across(const DeskGeometry& g, std::size_t machine,
                                                        Side side, Point p) {
  if (machine >= g.machines.size()) return std::nullopt;
  const double q = is_vertical_edge(side) ? p.y : p.x;
  for (const auto& c : edge_contacts(g, machine, side)) {
    if (c.from <= q && q < c.to) {
      const PlacedMachine& m = g.machines[machine];
      const PlacedMachine& n = g.machines[c.neighbour];
      return std::make_pair(c.neighbour,
                            Point{p.x + m.offset.x - n.offset.x, p.y + m.offset.y - n.offset.y});
    }
  }
  return std::nullopt;
}

std::optional<CrossingTarget> cross_from_home(const DeskGeometry& g, Point p, Point motion) {
  if (g.machines.empty() || !finite(p) || !finite(motion)) return std::nullopt;
  const auto& screens = g.home().screens;
  auto h = std::find_if(screens.begin(), screens.end(),
                        [&](const DeskDisplay& s) { return rect_of(s).contains(p.x, p.y); });
  if (h == screens.end()) return std::nullopt;
  const Rect hr = rect_of(*h);
  for (const auto& probe : exit_probes(hr, p, motion)) {
    if (inside_home_screen(g, probe.probe)) continue;
    if (g.machines.size() > 1) {
      for (std::size_t i = 1; i < g.machines.size(); ++i) {
        const PlacedMachine& w = g.machines[i];
        auto b = std::find_if(w.borrowed.begin(), w.borrowed.end(),
                              [&](const BorrowedScreen& s) { return s.home_screen == h->id; });
        if (b == w.borrowed.end()) continue;
        const auto towards = side_towards_home(g, w.id);
        if (!w.live || !towards || opposite(*towards) != probe.side) continue;
        const Point mapped{map_axis(p.x, hr.x, hr.width, b->rect.x, b->rect.width),
                           map_axis(p.y, hr.y, hr.height, b->rect.y, b->rect.height)};
        const Point entry = enter_screen_edge(b->rect, opposite(probe.side), mapped);
        return target_on(w.id, b->id, b->rect, entry);
      }
    }
    if (auto reached = walk(g, 0, probe.side, probe.probe)) {
      const Point q = reached->second;
      const Point moved{p.x + q.x - probe.probe.x, p.y + q.y - probe.probe.y};
      Landing l = land_on_machine(g, g.machines[reached->first].id, moved, motion);
      if (auto* t = std::get_if<CrossingTarget>(&l)) return std::move(*t);
    }
  }
  return std::nullopt;
}

std::optional<std::string> eligible_across(const DeskGeometry& g, Point p, Point motion) {
  if (g.machines.empty() || !finite(p) || !finite(motion)) return std::nullopt;
  const auto& screens = g.home().screens;
  auto h = std::find_if(screens.begin(), screens.end(),
                        [&](const DeskDisplay& s) { return rect_of(s).contains(p.x, p.y); });
  if (h == screens.end()) return std::nullopt;
  for (const auto& probe : exit_probes(rect_of(*h), p, motion)) {
    if (inside_home_screen(g, probe.probe)) continue;
    auto next = hop_across(g, 0, probe.side, probe.probe);
    if (!next) continue;
    const PlacedMachine& n = g.machines[next->first];
    if (n.connected && !n.live) return n.id;
  }
  return std::nullopt;
}

Landing land_on_machine(const DeskGeometry& g, std::string_view machine, Point p0, Point motion) {
  auto pos = g.position(machine);
  if (!pos || !finite(p0) || !finite(motion)) return landing::Nowhere{};
  const PlacedMachine& w = g.machines[*pos];
  const Point p{p0.x + motion.x, p0.y + motion.y};
  if (!finite(p)) return landing::Nowhere{};
  for (const auto& t : w.screens) {
    if (rect_of(t).contains(p.x, p.y)) return target_on(w.id, t.id, rect_of(t), p);
  }
  for (const auto& b : w.borrowed) {
    if (b.rect.contains(p.x, p.y)) return target_on(w.id, b.id, b.rect, p);
  }
  auto from = std::find_if(w.borrowed.begin(), w.borrowed.end(),
                           [&](const BorrowedScreen& b) { return b.rect.contains(p0.x, p0.y); });
  const DeskDisplay* h =
      from == w.borrowed.end() ? nullptr : home_screen_by_id(g, from->home_screen);
  if (h) {
    const Rect& b = from->rect;
    const Rect hr = rect_of(*h);
    const std::vector<Side> sides = exit_sides(b, p, motion);
    for (Side s : sides) {
      if (continues(w, b, s)) {
        auto near = nearest_screen_point(w.screens, {}, p);
        if (near) {
          return CrossingTarget{w.id,     near->screen,  near->nx,
                                near->ny, near->point.x, near->point.y};
        }
      }
    }
    const Point mapped{map_axis(p.x, b.x, b.width, hr.x, hr.width),
                       map_axis(p.y, b.y, b.height, hr.y, hr.height)};
    if (auto towards = side_towards_home(g, w.id);
        towards && std::find(sides.begin(), sides.end(), *towards) != sides.end()) {
      const Point entry = enter_screen_edge(hr, opposite(*towards), mapped);
      return landing::Home{entry.x, entry.y};
    }
    for (const auto& h2 : g.home().screens) {
      if (!rect_of(h2).contains(mapped.x, mapped.y)) continue;
      const bool shows =
          std::any_of(w.borrowed.begin(), w.borrowed.end(),
                      [&](const BorrowedScreen& bs) { return bs.home_screen == h2.id; });
      if (!shows) return landing::Home{mapped.x, mapped.y};
      break;
    }
    const PlacedMachine& home = g.home();
    const Rect home_frame{home.origin.x, home.origin.y, home.size.width, home.size.height};
    for (Side s : exit_sides(home_frame, mapped, motion)) {
      if (auto reached = walk(g, 0, s, mapped)) {
        return land_after_hop(g, *pos, reached->first, reached->second);
      }
    }
    return clamp_onto(w, p);
  }
  const Rect own{w.origin.x, w.origin.y, w.size.width, w.size.height};
  for (Side s : exit_sides(own, p, motion)) {
    if (auto reached = walk(g, *pos, s, p)) {
      return land_after_hop(g, *pos, reached->first, reached->second);
    }
  }
  return clamp_onto(w, p);
}

Landing land_after_hop(const DeskGeometry& g, std::size_t from, std::size_t reached, Point q) {
  if (from >= g.machines.size() || reached >= g.machines.size() || !finite(q)) {
    return landing::Nowhere{};
  }
  const PlacedMachine& r = g.machines[reached];
  if (reached == 0) {
    const DeskDisplay* h = nullptr;
    for (const auto& s : r.screens) {
      if (rect_of(s).contains(q.x, q.y)) {
        h = &s;
        break;
      }
    }
    if (!h) {
      auto near = nearest_screen_point(r.screens, {}, q);
      if (!near) return landing::Nowhere{};
      q = near->point;
      h = home_screen_by_id(g, near->screen);
      if (!h) return landing::Nowhere{};
    }
    const PlacedMachine& f = g.machines[from];
    for (const auto& b : f.borrowed) {
      if (b.home_screen != h->id) continue;
      const Rect hr = rect_of(*h);
      const Point mapped{map_axis(q.x, hr.x, hr.width, b.rect.x, b.rect.width),
                         map_axis(q.y, hr.y, hr.height, b.rect.y, b.rect.height)};
      return target_on(f.id, b.id, b.rect, mapped);
    }
    return landing::Home{q.x, q.y};
  }
  for (const auto& s : r.screens) {
    if (rect_of(s).contains(q.x, q.y)) return target_on(r.id, s.id, rect_of(s), q);
  }
  auto near = nearest_screen_point(r.screens, {}, q);
  if (!near) return landing::Nowhere{};
  return CrossingTarget{r.id, near->screen, near->nx, near->ny, near->point.x, near->point.y};
}

Landing land_pinned(const DeskGeometry& g, std::string_view machine, Point p0, Point motion) {
  Landing l = land_on_machine(g, machine, p0, motion);
  if (std::holds_alternative<landing::Nowhere>(l)) return l;
  if (auto* t = std::get_if<CrossingTarget>(&l); t && t->machine == machine) return l;
  const PlacedMachine* w = g.find(machine);
  if (!w) return landing::Nowhere{};
  return clamp_onto(*w, Point{p0.x + motion.x, p0.y + motion.y});
}

Point enter_screen_edge(const Rect& t, Side side, Point p) {
  const double right = t.x + std::max(t.width - 1, 0.0);
  const double bottom = t.y + std::max(t.height - 1, 0.0);
  const double u = std::clamp(p.x, t.x, right);
  const double v = std::clamp(p.y, t.y, bottom);
  switch (side) {
    case Side::left:
      return {t.x, v};
    case Side::right:
      return {right, v};
    case Side::top:
      return {u, t.y};
    case Side::bottom:
      break;
  }
  return {u, bottom};
}

std::optional<ScreenPoint> nearest_screen_point(const std::vector<DeskDisplay>& screens,
                                                const std::vector<BorrowedScreen>& borrowed,
                                                Point p) {
  if (!finite(p)) return std::nullopt;
  const std::string* best_id = nullptr;
  Rect best{};
  double best_distance = std::numeric_limits<double>::infinity();
  auto consider = [&](const std::string& id, const Rect& r) {
    const double dx = std::max({r.x - p.x, 0.0, p.x - (r.x + r.width)});
    const double dy = std::max({r.y - p.y, 0.0, p.y - (r.y + r.height)});
    const double d = dx * dx + dy * dy;
    if (!best_id || d < best_distance) {
      best_id = &id;
      best = r;
      best_distance = d;
    }
  };
  for (const auto& s : screens) consider(s.id, rect_of(s));
  for (const auto& b : borrowed) consider(b.id, b.rect);
  if (!best_id) return std::nullopt;
  const Point clamped{std::clamp(p.x, best.x, best.x + best.width),
                      std::clamp(p.y, best.y, best.y + best.height)};
  return ScreenPoint{*best_id, fraction(clamped.x, best.x, best.width),
                     fraction(clamped.y, best.y, best.height), clamped};
}

std::optional<Point> clamp_to_home(const DeskGeometry& g, Point p) {
  if (g.machines.empty()) return std::nullopt;
  auto near = nearest_screen_point(g.home().screens, {}, p);
  if (!near) return std::nullopt;
  return near->point;
}

std::optional<Point> point_to_home(const DeskGeometry& g, std::string_view machine, Point p) {
  const PlacedMachine* w = g.find(machine);
  if (!w) return std::nullopt;
  for (const auto& b : w->borrowed) {
    if (!b.rect.contains(p.x, p.y)) continue;
    const DeskDisplay* h = home_screen_by_id(g, b.home_screen);
    if (!h) break;
    const Rect hr = rect_of(*h);
    return clamp_to_home(g, Point{map_axis(p.x, b.rect.x, b.rect.width, hr.x, hr.width),
                                  map_axis(p.y, b.rect.y, b.rect.height, hr.y, hr.height)});
  }
  return clamp_to_home(g, Point{p.x + w->offset.x, p.y + w->offset.y});
}

std::optional<Point> normalised_on_screen(const DeskGeometry& g, std::string_view machine,
                                          std::string_view screen, Point p) {
  const PlacedMachine* w = g.find(machine);
  if (!w) return std::nullopt;
  for (const auto& s : w->screens) {
    if (s.id == screen) return Point{fraction(p.x, s.x, s.width), fraction(p.y, s.y, s.height)};
  }
  for (const auto& b : w->borrowed) {
    if (b.id == screen) {
      return Point{fraction(p.x, b.rect.x, b.rect.width), fraction(p.y, b.rect.y, b.rect.height)};
    }
  }
  return std::nullopt;
}

}  // namespace orvane::desk_layout
