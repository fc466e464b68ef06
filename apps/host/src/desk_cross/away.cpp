// The input-hold handler while the pointer is away: it runs on the hold's thread for every
// held event, reads the published geometry, moves the shared pointer and posts desk events.
// It never waits on the desk: no I/O, one lock at a time, at most two posts.
#include "desk_cross/desk.hpp"

namespace orvane::desk_cross {
namespace {

using namespace desk_event::grabbed;
using desk_event::GrabbedInput;

void post(const DeskSender& sender, DeskEvent e) {
  (void)post_desk_event(sender, std::move(e));
}

std::optional<desk_layout::Rect> sized_screen(const DeskGeometry& map, const std::string& host,
                                              const std::string& screen) {
  auto s = find_screen(map, host, screen);
  if (!s || !(s->width > 0) || !(s->height > 0)) return std::nullopt;
  return s;
}

std::uint8_t handle(const local_input::GrabEvent& ev, const DeskGeometry* map, PointerShare& p,
                    const DeskSender& sender) {
  using Kind = local_input::GrabEvent::Kind;
  if (p.drag_state == 1) return 2;
  if (p.drag_state == 0) {
    if (ev.kind == Kind::move && map != nullptr) {
      const Point moved{p.home_position.x + ev.dx, p.home_position.y + ev.dy};
      if (!map->machines.empty()) {
        if (auto at = desk_layout::nearest_screen_point(map->home().screens, {}, moved)) {
          p.home_position = at->point;
        }
      }
    } else if (ev.kind == Kind::button && ev.button == 1 && !ev.down) {
      p.button_released = 1;
    }
    return 0;
  }
  switch (ev.kind) {
    case Kind::key:
      if (!ev.key) {
        count_key_swallowed();
        return 0;
      }
      post(sender, GrabbedInput{Key{p.away_host, *ev.key, ev.down}});
      return 0;
    case Kind::button: {
      if (ev.button < 1 || ev.button > 3 || map == nullptr) return 0;
      auto n = desk_layout::normalised_on_screen(*map, p.away_host, p.away_screen, p.away_position);
      if (!n) return 0;
      const auto bit = static_cast<std::uint16_t>(1u << (ev.button - 1));
      std::uint8_t change = 0;
      if (ev.down) {
        p.buttons |= bit;
      } else {
        p.buttons &= static_cast<std::uint16_t>(~bit);
        change = 2;
        if (ev.button == 1) post(sender, GrabbedInput{ButtonUp{}});
      }
      post(sender, GrabbedInput{
                       PointerOn{p.away_host, p.away_screen, n->x, n->y, 0, 0, p.buttons, change}});
      return 0;
    }
    case Kind::scroll: {
      if (map == nullptr) return 0;
      auto screen = sized_screen(*map, p.away_host, p.away_screen);
      auto n = desk_layout::normalised_on_screen(*map, p.away_host, p.away_screen, p.away_position);
      if (!screen || !n) return 0;
      post(sender, GrabbedInput{Scroll{p.away_host, p.away_screen, n->x, n->y,
                                       ev.dx / screen->width, ev.dy / screen->height}});
      return 0;
    }
    case Kind::move: {
      if (map == nullptr) return 0;
      const Point motion{ev.dx, ev.dy};
      const desk_layout::Landing landing =
          p.locked ? desk_layout::land_pinned(*map, p.away_host, p.away_position, motion)
                   : desk_layout::land_on_machine(*map, p.away_host, p.away_position, motion);
      if (std::holds_alternative<desk_layout::landing::Nowhere>(landing)) {
        post(sender, GrabbedInput{NowhereLeft{}});
        return 2;
      }
      if (const auto* home = std::get_if<desk_layout::landing::Home>(&landing)) {
        post(sender, GrabbedInput{BackHome{home->x, home->y}});
        if ((p.buttons & 1) == 0) return 2;
        p.home_position = {home->x, home->y};
        p.drag_state = 0;
        p.button_released = 0;
        return 0;
      }
      {
        {
          const CrossingTarget& t = std::get<CrossingTarget>(landing);
          Point sent{0, 0};
          if (auto screen = sized_screen(*map, t.machine, t.screen)) {
            sent = {ev.dx / screen->width, ev.dy / screen->height};
          }
          p.away_host = t.machine;
          p.away_screen = t.screen;
          p.away_position = {t.x, t.y};
          post(sender, GrabbedInput{PointerOn{t.machine, t.screen, t.nx, t.ny, sent.x, sent.y,
                                              p.buttons, 1}});
          return 0;
        }
      }
    }
  }
  return 0;
}

}  // namespace

local_input::GrabSink away_input_handler(GeometrySource geometry,
                                         std::shared_ptr<SharedPointer> pointer,
                                         DeskSender sender) {
  return [geometry = std::move(geometry), pointer = std::move(pointer),
          sender = std::move(sender)](const local_input::GrabEvent& ev) -> std::uint8_t {
    auto map = geometry ? geometry() : nullptr;  // the slot's lock only for the copy
    std::lock_guard lock(pointer->mu);
    return handle(ev, map.get(), pointer->share, sender);
  };
}

}  // namespace orvane::desk_cross
