// The desk laid out from screens and mounts as peers could report and save them, then asked
// every question of the geometry and of the crossing: nothing may crash, loop or come out
// not finite where a place on the desk is answered.
//
// Input: byte 0 the number of home screens (0..3), byte 1 the number of peers (0..5); then
// per home screen 4 doubles; per peer: a byte of screen count (0..3), a byte naming its
// parent (0 home, k: peer k - 1), a byte of side, a flag byte (live, connected, borrowed),
// the saved at (a double) and 4 doubles per screen; then pointer points and motions (pairs
// of doubles) until the input ends. Doubles are taken raw, so NaN, infinities and extremes
// come in as they would from a peer.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "desk_layout/crossing.hpp"
#include "desk_layout/geometry.hpp"
#include "orvane/base/log.hpp"

namespace {

using namespace orvane;
using namespace orvane::desk_layout;

struct Bytes {
  const std::uint8_t* p;
  std::size_t left;
  std::uint8_t byte() {
    if (left == 0) return 0;
    --left;
    return *p++;
  }
  double number() {
    double d = 0;
    if (left < sizeof d) {
      left = 0;
      return 0;
    }
    std::memcpy(&d, p, sizeof d);
    p += sizeof d;
    left -= sizeof d;
    return d;
  }
};

void check(bool ok) {
  if (!ok) std::abort();
}

bool finite_point(Point p) {
  return std::isfinite(p.x) && std::isfinite(p.y);
}

void check_landing(const Landing& l) {
  if (const auto* t = std::get_if<CrossingTarget>(&l)) {
    check(std::isfinite(t->x) && std::isfinite(t->y));
    check(t->nx >= 0 && t->nx <= 1 && t->ny >= 0 && t->ny <= 1);
  } else if (const auto* h = std::get_if<landing::Home>(&l)) {
    check(std::isfinite(h->x) && std::isfinite(h->y));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (log::set_filter(log::Filter::parse_lenient("off")), true);
  (void)quiet;
  Bytes in{data, size};
  std::vector<DeskDisplay> home;
  const int home_count = in.byte() % 4;
  const int peer_count = in.byte() % 6;
  for (int i = 0; i < home_count; ++i) {
    home.push_back({"h" + std::to_string(i), in.number(), in.number(), in.number(), in.number()});
  }
  Layout layout;
  std::vector<DeskMember> members;
  for (int i = 0; i < peer_count; ++i) {
    DeskMember m;
    m.host_id = "p" + std::to_string(i);
    const int screens = in.byte() % 4;
    const int parent = in.byte() % (peer_count + 1);
    const Side side = kSides[in.byte() % 4];
    const std::uint8_t flags = in.byte();
    const double at = in.number();
    for (int s = 0; s < screens; ++s) {
      m.screens.push_back(
          {"s" + std::to_string(s), in.number(), in.number(), in.number(), in.number()});
    }
    m.live = flags & 1;
    m.connected = flags & 2;
    if ((flags & 4) && !m.screens.empty() && !home.empty()) {
      m.borrowed = std::make_pair(m.screens.back().id, home.front().id);
    }
    layout.mounts[m.host_id] =
        Mount{parent == 0 ? std::string(kHome) : "p" + std::to_string(parent - 1), side, at};
    members.push_back(std::move(m));
  }
  const DeskGeometry g = layout_desk(home, layout, members);
  for (const auto& m : g.machines) {
    const Rect f = m.desk_frame();
    check(std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.x + f.width) &&
          std::isfinite(f.y + f.height));
    const FreeGaps gaps = free_gaps(g, m.id);
    for (Side s : kSides) {
      for (const auto& gap : gaps[static_cast<std::size_t>(s)]) {
        check(std::isfinite(gap.from) && std::isfinite(gap.to) && gap.from < gap.to);
      }
      (void)edge_contacts(g, *g.position(m.id), s);
      const double at = place_at(g, "new", m.id, s, 500, 0.5);
      check(std::isfinite(at));
    }
    check(std::isfinite(seam_length(g, m.id)));
    (void)side_towards_home(g, m.id);
    for (const auto& h : home) (void)loan_touches(g, h.id, m.id);
  }
  for (const auto& m : members) {
    Layout edited = layout;
    (void)edited.unhang(g, m.host_id);
    (void)edited.mount(m.host_id, kHome, Side::left, 0.5);
  }
  while (in.left >= 4 * sizeof(double)) {
    const Point p{in.number(), in.number()};
    const Point motion{in.number(), in.number()};
    if (auto t = cross_from_home(g, p, motion)) check_landing(*t);
    (void)eligible_across(g, p, motion);
    for (const auto& m : g.machines) {
      check_landing(land_on_machine(g, m.id, p, motion));
      const Landing pinned = land_pinned(g, m.id, p, motion);
      check_landing(pinned);
      if (const auto* t = std::get_if<CrossingTarget>(&pinned)) check(t->machine == m.id);
      if (auto q = point_to_home(g, m.id, p)) check(finite_point(*q));
    }
    if (auto q = clamp_to_home(g, p)) check(finite_point(*q));
  }
  return 0;
}
