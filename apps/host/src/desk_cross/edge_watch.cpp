// The raw-input edge watch: for every movement of this machine's own mouse, whether it
// pushes through an edge of this machine's screens onto a live peer.
#include "desk_cross/desk.hpp"
#include "local_input/mouse_tap.hpp"

namespace orvane::desk_cross {
namespace {

constexpr std::uint32_t kDowns = 0x0001 | 0x0004 | 0x0010;
constexpr std::uint32_t kUps = 0x0002 | 0x0008 | 0x0020;
constexpr auto kAskEvery = std::chrono::seconds(5);

}  // namespace

std::optional<RawMotion> raw_mouse_motion(
    const platform::RawMouseRecord& r, EdgeWatchState& state,
    const std::function<std::optional<std::pair<std::int32_t, std::int32_t>>()>& cursor) {
  const bool held_before = state.held;
  const bool went_down = (r.buttons & kDowns) != 0;
  if (went_down) {
    state.held = true;
  } else if ((r.buttons & kUps) != 0) {
    state.held = false;
  }
  Point motion;
  if ((r.flags & 1) != 0) {
    if (state.previous_absolute) {
      motion = {static_cast<double>(r.dx - state.previous_absolute->first),
                static_cast<double>(r.dy - state.previous_absolute->second)};
    }
    state.previous_absolute = std::pair{r.dx, r.dy};
  } else {
    motion = {r.dx * state.speed, r.dy * state.speed};
  }
  if (!went_down && motion.x == 0 && motion.y == 0) return std::nullopt;
  auto at = cursor();
  if (!at) return std::nullopt;
  RawMotion m;
  m.cursor = {static_cast<double>(at->first), static_cast<double>(at->second)};
  m.motion = motion;
  m.button_down = went_down;
  m.held_before = held_before;
  m.injected = r.no_device || !local_input::is_local_hand(r);
  return m;
}

std::unique_ptr<platform::RawInputWatch> start_edge_watch(std::shared_ptr<platform::RawInput> input,
                                                          GeometrySource geometry,
                                                          std::shared_ptr<std::atomic<bool>> pause,
                                                          DeskSender sender) {
  struct Watch {
    EdgeWatchState state;
    std::mutex ask_mu;
    std::optional<Clock::time_point> last_ask;
  };
  auto watch = std::make_shared<Watch>();
  // A button already down when the watch starts (a drag begun before a peer came up) counts
  // as held until its release is seen.
  watch->state.held = input->mouse_button_held();
  platform::RawInput* raw = input.get();
  return input->subscribe_mouse(
      "roam-border", [watch, input, raw, geometry = std::move(geometry), pause = std::move(pause),
                      sender = std::move(sender)](const platform::RawMouseRecord& r) {
        auto m = raw_mouse_motion(r, watch->state, [raw] { return raw->cursor_position(); });
        if (!m || m->injected || pause->load()) return;
        auto map = geometry ? geometry() : nullptr;
        if (!map) return;
        if (auto target = desk_layout::cross_from_home(*map, m->cursor, m->motion)) {
          pause->store(true);
          (void)post_desk_event(sender, desk_event::EdgeCrossing{*target, Clock::now(), m->cursor.x,
                                                                 m->cursor.y, m->held_before});
          return;
        }
        if (auto host = desk_layout::eligible_across(*map, m->cursor, m->motion)) {
          std::lock_guard lock(watch->ask_mu);
          const auto now = Clock::now();
          if (!watch->last_ask || now - *watch->last_ask >= kAskEvery) {
            watch->last_ask = now;
            (void)post_desk_event(sender, desk_event::AskPermission{*host});
          }
        }
      });
}

}  // namespace orvane::desk_cross
