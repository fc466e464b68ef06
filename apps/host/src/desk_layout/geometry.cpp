#include "desk_layout/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "orvane/base/log.hpp"

namespace orvane::desk_layout {

namespace {

bool finite(double v) {
  return std::isfinite(v);
}

// A screen the layout can use: every number finite, the size not negative and the far
// corner finite too.
bool usable(const DeskDisplay& d) {
  return finite(d.x) && finite(d.y) && finite(d.width) && finite(d.height) && d.width >= 0 &&
         d.height >= 0 && finite(d.x + d.width) && finite(d.y + d.height);
}

// The usable screens, in order, without one that would stretch the screens before it to a
// box whose size is beyond finite numbers (screens far apart at both ends of the range).
std::vector<DeskDisplay> usable_screens(const std::vector<DeskDisplay>& screens) {
  std::vector<DeskDisplay> out;
  out.reserve(screens.size());
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (const auto& s : screens) {
    if (!usable(s)) continue;
    const double nx0 = out.empty() ? s.x : std::min(x0, s.x);
    const double ny0 = out.empty() ? s.y : std::min(y0, s.y);
    const double nx1 = out.empty() ? s.x + s.width : std::max(x1, s.x + s.width);
    const double ny1 = out.empty() ? s.y + s.height : std::max(y1, s.y + s.height);
    if (!finite(nx1 - nx0) || !finite(ny1 - ny0)) continue;
    x0 = nx0, y0 = ny0, x1 = nx1, y1 = ny1;
    out.push_back(s);
  }
  return out;
}

// Origin and size of the bounding box; none for an empty list.
std::optional<std::pair<Point, Size>> bounding_box(const std::vector<DeskDisplay>& screens) {
  if (screens.empty()) return std::nullopt;
  double x0 = screens.front().x, y0 = screens.front().y;
  double x1 = x0 + screens.front().width, y1 = y0 + screens.front().height;
  for (const auto& s : screens) {
    x0 = std::min(x0, s.x);
    y0 = std::min(y0, s.y);
    x1 = std::max(x1, s.x + s.width);
    y1 = std::max(y1, s.y + s.height);
  }
  return std::make_pair(Point{x0, y0}, Size{x1 - x0, y1 - y0});
}

double scale_or_one(double scale) {
  return finite(scale) && scale > 0 ? scale : 1;
}

std::vector<DeskDisplay> scaled(std::vector<DeskDisplay> screens, double scale) {
  scale = scale_or_one(scale);
  if (scale == 1) return screens;
  for (auto& s : screens) {
    s.x *= scale;
    s.y *= scale;
    s.width *= scale;
    s.height *= scale;
  }
  return screens;
}

// The pieces of [from, to) left after taking out `taken`, in order along the edge, pieces of
// length 0 dropped.
std::vector<FreeGap> subtract(FreeGap whole, const std::vector<FreeGap>& taken) {
  std::vector<FreeGap> pieces{whole};
  for (const auto& t : taken) {
    std::vector<FreeGap> next;
    for (const auto& p : pieces) {
      if (t.to <= p.from || t.from >= p.to) {
        next.push_back(p);
        continue;
      }
      if (t.from > p.from) next.push_back({p.from, t.from});
      if (t.to < p.to) next.push_back({t.to, p.to});
    }
    pieces = std::move(next);
  }
  std::erase_if(pieces, [](const FreeGap& g) { return !(g.to - g.from > 0); });
  return pieces;
}

// Places one candidate on its placed parent; none when the numbers do not come out finite.
std::optional<PlacedMachine> place(const DeskMember& member, const Mount& mount,
                                   const PlacedMachine& parent,
                                   const std::vector<DeskDisplay>& home_screens) {
  PlacedMachine m;
  m.id = member.host_id;
  m.name = member.host_name;
  std::vector<DeskDisplay> set_aside;
  for (const auto& s : usable_screens(member.screens)) {
    if (member.borrowed && s.id == member.borrowed->first) {
      set_aside.push_back(s);
    } else {
      m.screens.push_back(s);
    }
  }
  if (member.borrowed) {
    const std::string& peer_display = member.borrowed->first;
    const std::string& home_screen = member.borrowed->second;
    const bool home_has = std::any_of(home_screens.begin(), home_screens.end(),
                                      [&](const DeskDisplay& d) { return d.id == home_screen; });
    auto shown = std::find_if(set_aside.begin(), set_aside.end(),
                              [&](const DeskDisplay& d) { return d.id == peer_display; });
    if (home_has && shown != set_aside.end()) {
      m.borrowed.push_back(BorrowedScreen{shown->id, rect_of(*shown), home_screen});
    }
  }
  if (auto box = bounding_box(m.screens)) {
    m.origin = box->first;
    m.size = box->second;
  } else {
    m.origin = {0, 0};
    m.size = {kDefaultFrameWidth, kDefaultFrameHeight};
  }
  m.mount = mount;
  const Side side = mount.side;
  const double s = parent.desk_start(side);
  const double e = parent.extent(side);
  const double c = m.extent(side);
  const double at = e > 0 ? clamp_at_for_overlap(finite(mount.at) ? mount.at : 0, e, c) : 0;
  const double t = s + e * at;
  const Rect p = parent.desk_frame();
  switch (side) {
    case Side::right:
      m.offset = {p.x + p.width - m.origin.x, t - m.origin.y};
      break;
    case Side::left:
      m.offset = {p.x - (m.origin.x + m.size.width), t - m.origin.y};
      break;
    case Side::bottom:
      m.offset = {t - m.origin.x, p.y + p.height - m.origin.y};
      break;
    case Side::top:
      m.offset = {t - m.origin.x, p.y - (m.origin.y + m.size.height)};
      break;
  }
  m.live = member.live;
  m.connected = member.connected;
  m.has_screens = !m.screens.empty();
  const Rect f = m.desk_frame();
  if (!finite(m.offset.x) || !finite(m.offset.y) || !finite(f.x) || !finite(f.y) ||
      !finite(f.x + f.width) || !finite(f.y + f.height)) {
    return std::nullopt;
  }
  return m;
}

void leave_off(std::string_view host_id) {
  log::emit(log::Level::debug, kDeskLayoutLog,
            "roam: mounted to a machine that isn't on the desk; leaving it off",
            {{"host_id", std::string(host_id)}});
}

}  // namespace

Rect rect_of(const DeskDisplay& d) {
  return {d.x, d.y, d.width, d.height};
}

double PlacedMachine::desk_start(Side side) const {
  return is_vertical_edge(side) ? origin.y + offset.y : origin.x + offset.x;
}

double PlacedMachine::extent(Side side) const {
  return is_vertical_edge(side) ? size.height : size.width;
}

const PlacedMachine* DeskGeometry::find(std::string_view id) const {
  auto pos = position(id);
  return pos ? &machines[*pos] : nullptr;
}

std::optional<std::size_t> DeskGeometry::position(std::string_view id) const {
  auto it = index.find(std::string(id));
  if (it == index.end() || it->second >= machines.size()) return std::nullopt;
  return it->second;
}

double clamp_at_for_overlap(double at, double e, double c) {
  if (!(e > 0)) return 0;
  double m = std::min(kMinimumOverlap, e);
  if (c > 0 && c < m) m = c;
  const double lo = (m - c) / e;
  const double hi = (e - m) / e;
  const double a = std::min(lo, hi), b = std::max(lo, hi);
  if (!finite(at)) return a;
  return std::clamp(at, a, b);
}

std::vector<DeskMember> build_desk_members(const std::vector<Peer>& peers,
                                           const std::map<std::string, DeskPeer>& entries,
                                           double scale) {
  std::vector<DeskMember> out;
  out.reserve(peers.size());
  for (const auto& peer : peers) {
    DeskMember m;
    m.host_id = peer.host_id;
    m.host_name = peer.host_name;
    auto it = entries.find(peer.host_id);
    const DeskPeer* entry = it == entries.end() ? nullptr : &it->second;
    if (entry && !entry->live_screens.empty()) {
      m.screens = entry->live_screens;
      m.live = true;
    } else {
      m.screens = scaled(peer.screens, scale);
    }
    m.connected = entry && entry->connected;
    if (entry && entry->loan && entry->lent_source) {
      m.borrowed = std::make_pair(*entry->lent_source, entry->loan->screen);
    }
    out.push_back(std::move(m));
  }
  return out;
}

DeskGeometry layout_desk(const std::vector<DeskDisplay>& displays, const Layout& layout,
                         const std::vector<DeskMember>& members) {
  DeskGeometry g;
  PlacedMachine home;
  home.id = std::string(kHome);
  home.screens = usable_screens(displays);
  if (auto box = bounding_box(home.screens)) {
    home.origin = box->first;
    home.size = box->second;
  }
  home.has_screens = !home.screens.empty();
  g.machines.push_back(std::move(home));
  g.index.emplace(std::string(kHome), 0);

  std::vector<const DeskMember*> left;
  for (const auto& m : members) {
    if (layout.mounts.contains(m.host_id) && !g.index.contains(m.host_id)) left.push_back(&m);
  }
  bool placed_any = true;
  while (placed_any && !left.empty()) {
    placed_any = false;
    std::vector<const DeskMember*> next;
    for (const DeskMember* m : left) {
      const Mount& mount = layout.mounts.at(m->host_id);
      auto parent = g.index.find(mount.to);
      if (parent == g.index.end() || g.index.contains(m->host_id)) {
        next.push_back(m);
        continue;
      }
      auto machine = place(*m, mount, g.machines[parent->second], g.machines.front().screens);
      if (!machine) {
        // Numbers that do not come out finite: left off, not retried.
        log::emit(log::Level::debug, kDeskLayoutLog,
                  "roam: that machine's screens don't fit on the desk; leaving it off",
                  {{"host_id", m->host_id}});
        continue;
      }
      g.index.emplace(machine->id, g.machines.size());
      g.machines.push_back(std::move(*machine));
      placed_any = true;
    }
    left = std::move(next);
  }
  for (const DeskMember* m : left) leave_off(m->host_id);
  return g;
}

std::optional<Side> side_towards_home(const DeskGeometry& g, std::string_view id) {
  if (id == kHome) return std::nullopt;
  const PlacedMachine* m = g.find(id);
  if (!m) return std::nullopt;
  if (m->mount && m->mount->to == kHome) return opposite(m->mount->side);
  const Rect a = g.home().desk_frame();
  const Rect b = m->desk_frame();
  const double dx = (a.x + a.width / 2) - (b.x + b.width / 2);
  const double dy = (a.y + a.height / 2) - (b.y + b.height / 2);
  if (!finite(dx) || !finite(dy)) return std::nullopt;
  if (std::abs(dx) >= std::abs(dy)) return dx >= 0 ? Side::right : Side::left;
  return dy >= 0 ? Side::bottom : Side::top;
}

std::vector<std::size_t> edge_neighbours(const DeskGeometry& g, std::size_t machine, Side side) {
  std::vector<std::size_t> out;
  if (machine >= g.machines.size()) return out;
  const PlacedMachine& m = g.machines[machine];
  if (m.mount && side == opposite(m.mount->side)) {
    if (auto parent = g.position(m.mount->to)) out.push_back(*parent);
  }
  std::vector<std::size_t> children;
  for (std::size_t i = 0; i < g.machines.size(); ++i) {
    const auto& c = g.machines[i];
    if (c.mount && c.mount->to == m.id && c.mount->side == side) children.push_back(i);
  }
  std::stable_sort(children.begin(), children.end(), [&](std::size_t a, std::size_t b) {
    return g.machines[a].desk_start(side) < g.machines[b].desk_start(side);
  });
  out.insert(out.end(), children.begin(), children.end());
  return out;
}

std::vector<EdgeContact> edge_contacts(const DeskGeometry& g, std::size_t machine, Side side) {
  std::vector<EdgeContact> out;
  if (machine >= g.machines.size()) return out;
  const PlacedMachine& m = g.machines[machine];
  const bool vertical = is_vertical_edge(side);
  const double a = vertical ? m.origin.y : m.origin.x;
  const double e = m.extent(side);
  const double own_offset = vertical ? m.offset.y : m.offset.x;
  std::vector<FreeGap> claimed;
  for (std::size_t n : edge_neighbours(g, machine, side)) {
    const PlacedMachine& nb = g.machines[n];
    const double b = nb.desk_start(side) - own_offset;
    const double f = nb.extent(side);
    const FreeGap overlap{std::max(a, b), std::min(a + e, b + f)};
    if (!(overlap.to - overlap.from > 0)) continue;
    const std::vector<FreeGap> pieces = subtract(overlap, claimed);
    if (pieces.empty()) continue;
    const FreeGap* best = &pieces.front();
    for (const auto& p : pieces) {
      if (p.to - p.from >= best->to - best->from) best = &p;
    }
    claimed.push_back(*best);
    out.push_back(EdgeContact{n, best->from, best->to});
  }
  return out;
}

FreeGaps free_gaps(const DeskGeometry& g, std::string_view id,
                   std::optional<std::string_view> excluded) {
  FreeGaps out;
  auto pos = g.position(id);
  if (!pos) return out;
  const PlacedMachine& m = g.machines[*pos];
  for (Side side : kSides) {
    const double s = m.desk_start(side);
    const double e = m.extent(side);
    if (!(e > 0)) continue;
    std::vector<FreeGap> occupied;
    for (std::size_t n : edge_neighbours(g, *pos, side)) {
      const PlacedMachine& nb = g.machines[n];
      if (excluded && nb.id == *excluded) continue;
      occupied.push_back({nb.desk_start(side), nb.desk_start(side) + nb.extent(side)});
    }
    const double shortest = std::min(e, kMinimumOverlap);
    for (const auto& piece : subtract({s, s + e}, occupied)) {
      if (piece.to - piece.from >= shortest) out[static_cast<std::size_t>(side)].push_back(piece);
    }
  }
  return out;
}

double seam_length(const DeskGeometry& g, std::string_view id) {
  auto pos = g.position(id);
  if (!pos) return 0;
  const PlacedMachine& m = g.machines[*pos];
  if (!m.mount) return 0;
  for (const auto& c : edge_contacts(g, *pos, opposite(m.mount->side))) {
    if (g.machines[c.neighbour].id == m.mount->to) return std::max(c.to - c.from, 0.0);
  }
  return 0;
}

double place_at(const DeskGeometry& g, std::string_view child, std::string_view parent, Side side,
                double c, double r) {
  const PlacedMachine* p = g.find(parent);
  if (!p) return r;
  const double e = p->extent(side);
  if (!(e > 0)) return 0;
  const double s = p->desk_start(side);
  double b = s + (finite(r) ? r : 0) * e;
  const auto gaps = free_gaps(g, parent, child)[static_cast<std::size_t>(side)];
  if (!gaps.empty() && finite(c)) {
    const double centre = b + c / 2;
    const FreeGap* best = nullptr;
    double best_distance = std::numeric_limits<double>::infinity();
    for (const auto& gap : gaps) {
      const double d = std::abs((gap.from + gap.to) / 2 - centre);
      if (!best || d < best_distance) {
        best = &gap;
        best_distance = d;
      }
    }
    if (best->to - best->from >= c) b = std::clamp(b, best->from, best->to - c);
  }
  return clamp_at_for_overlap((b - s) / e, e, c);
}

bool Layout::unhang(const DeskGeometry& g, std::string_view id) {
  auto it = mounts.find(std::string(id));
  if (it == mounts.end()) return false;
  const Mount removed = it->second;
  std::vector<std::string> hanging;
  for (const auto& [child, m] : mounts) {
    if (m.to == id) hanging.push_back(child);
  }
  mounts.erase(it);
  const PlacedMachine* p = g.find(removed.to);
  for (const auto& child : hanging) {
    const PlacedMachine* c = g.find(child);
    double at = removed.at;
    if (p && c && p->extent(removed.side) > 0) {
      const double e = p->extent(removed.side);
      at = clamp_at_for_overlap((c->desk_start(removed.side) - p->desk_start(removed.side)) / e, e,
                                c->extent(removed.side));
    }
    (void)mount(child, removed.to, removed.side, at);
  }
  return true;
}

bool home_screen_touches(const DeskGeometry& g, std::string_view home_screen,
                         std::string_view machine) {
  if (machine == kHome) return false;
  const auto& screens = g.home().screens;
  auto screen = std::find_if(screens.begin(), screens.end(),
                             [&](const DeskDisplay& d) { return d.id == home_screen; });
  const PlacedMachine* m = g.find(machine);
  if (screen == screens.end() || !m) return false;
  const double a = screen->x, b = screen->x + screen->width;
  const double gy = screen->y, h = screen->y + screen->height;
  const Rect f = m->desk_frame();
  const double c = f.x, d = f.x + f.width, e = f.y, ff = f.y + f.height;
  const bool vertical =
      std::abs(b - c) < kHomeTouchTolerance || std::abs(d - a) < kHomeTouchTolerance;
  const bool horizontal =
      std::abs(h - e) < kHomeTouchTolerance || std::abs(ff - gy) < kHomeTouchTolerance;
  return (vertical && std::min(h, ff) > std::max(gy, e)) ||
         (horizontal && std::min(b, d) > std::max(a, c));
}

bool loan_touches(const DeskGeometry& g, std::string_view home_screen, std::string_view borrower) {
  const PlacedMachine* m = g.find(borrower);
  if (m && m->has_screens && !m->borrowed.empty()) {
    for (const auto& bs : m->borrowed) {
      if (bs.home_screen != home_screen) continue;
      const Rect& B = bs.rect;
      for (const auto& t : m->screens) {
        const Rect T = rect_of(t);
        const bool xo = std::min(B.x + B.width, T.x + T.width) > std::max(B.x, T.x);
        const bool yo = std::min(B.y + B.height, T.y + T.height) > std::max(B.y, T.y);
        const bool touch = (xo && (std::abs(T.y + T.height - B.y) < kLoanTouchTolerance ||
                                   std::abs(B.y + B.height - T.y) < kLoanTouchTolerance)) ||
                           (yo && (std::abs(T.x + T.width - B.x) < kLoanTouchTolerance ||
                                   std::abs(B.x + B.width - T.x) < kLoanTouchTolerance));
        if (touch) return true;
      }
    }
  }
  return home_screen_touches(g, home_screen, borrower);
}

Size saved_screens_size(const std::vector<DeskDisplay>& screens, double scale) {
  auto box = bounding_box(usable_screens(scaled(screens, scale)));
  if (!box) return {kDefaultFrameWidth, kDefaultFrameHeight};
  return box->second;
}

std::vector<MachineRowFacts> desk_view_rows(const DeskGeometry& g, const Layout& layout,
                                            const std::vector<Peer>& peers, double scale) {
  std::vector<MachineRowFacts> out;
  out.reserve(peers.size());
  for (const auto& peer : peers) {
    MachineRowFacts row;
    if (const PlacedMachine* m = g.find(peer.host_id)) {
      row.placed = true;
      row.frame = m->desk_frame();
      row.size = m->size;
      row.has_screens = m->has_screens;
      for (const auto& s : m->screens) {
        row.screens.push_back({s.id, s.x + m->offset.x, s.y + m->offset.y, s.width, s.height});
      }
      row.free = free_gaps(g, peer.host_id);
    } else {
      row.size = saved_screens_size(peer.screens, scale);
      row.has_screens = !peer.screens.empty();
    }
    if (auto it = layout.mounts.find(peer.host_id); it != layout.mounts.end()) {
      row.mount = it->second;
    }
    row.seam = seam_length(g, peer.host_id);
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<LoanRowFacts> loan_view_rows(const DeskGeometry& g, const Layout& layout) {
  std::vector<LoanRowFacts> out;
  out.reserve(layout.loans.size());
  for (const auto& loan : layout.loans) {
    LoanRowFacts row;
    if (const PlacedMachine* m = g.find(loan.to)) {
      for (const auto& b : m->borrowed) {
        if (b.home_screen != loan.screen) continue;
        row.display = DeskDisplay{b.id, b.rect.x + m->offset.x, b.rect.y + m->offset.y,
                                  b.rect.width, b.rect.height};
        break;
      }
    }
    row.touches = loan_touches(g, loan.screen, loan.to);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace orvane::desk_layout
