#include "app/overlay_relay.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>

#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timer.hpp"

namespace orvane::app {

namespace {

std::optional<std::uint32_t> relay_window_id(std::string_view text) {
  if (text.substr(0, 7) == "window:") text.remove_prefix(7);
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

}  // namespace

void OverlayRelay::arrangement(const std::optional<std::vector<std::string>>& windows) {
  if (!windows) {
    all_ = true;
    return;
  }
  for (const auto& w : *windows) {
    if (auto id = relay_window_id(w)) windows_.insert(*id);
  }
}

std::vector<StaleMark> OverlayRelay::take_due(Clock::time_point now) {
  std::vector<StaleMark> marks;
  if (!pending()) return marks;
  if (last_flush_ && now - *last_flush_ < kSpacing) return marks;
  if (all_) {
    marks.push_back(StaleMark{});
  } else {
    for (const auto& s : sources_) marks.push_back(StaleMark{s, std::nullopt});
    if (!windows_.empty()) {
      marks.push_back(
          StaleMark{std::nullopt, std::vector<std::uint32_t>(windows_.begin(), windows_.end())});
    }
  }
  all_ = false;
  sources_.clear();
  windows_.clear();
  last_flush_ = now;
  return marks;
}

std::optional<OverlayRelay::Clock::time_point> OverlayRelay::due_at(Clock::time_point now) const {
  if (!pending()) return std::nullopt;
  if (!last_flush_ || now - *last_flush_ >= kSpacing) return now;
  return *last_flush_ + kSpacing;
}

namespace {

struct RelayState {
  std::shared_ptr<runtime::Runtime> runtime;
  std::function<void(const StaleMark&)> mark;
  std::mutex mu;
  OverlayRelay relay;
  base::BroadcastReceiver<std::string> tracked;
  base::BroadcastReceiver<std::optional<std::vector<std::string>>> arrangement;
  // A look at the channels is posted and has not started yet.
  std::atomic<bool> posted{false};
  // The wake-up for marks the spacing held back; `held_armed` while it is to come.
  runtime::Timer held;
  bool held_armed = false;
  std::shared_ptr<void> tracked_listener;
  std::shared_ptr<void> arrangement_listener;
};

void drain_relay_channels(RelayState& s) {
  for (;;) {
    auto got = s.tracked.try_recv();
    if (got.kind == base::Received<std::string>::Kind::value) {
      s.relay.tracked_window(std::move(*got.value));
    } else if (got.kind == base::Received<std::string>::Kind::lagged) {
      s.relay.lagged();
    } else {
      break;
    }
  }
  using Arr = base::Received<std::optional<std::vector<std::string>>>;
  for (;;) {
    auto got = s.arrangement.try_recv();
    if (got.kind == Arr::Kind::value) {
      s.relay.arrangement(*got.value);
    } else if (got.kind == Arr::Kind::lagged) {
      s.relay.lagged();
    } else {
      break;
    }
  }
}

// Reads what was sent, hands on what is due and, when marks wait for the spacing, arms one
// wake-up for the moment they may go.
void pump_relay(const std::weak_ptr<RelayState>& weak, bool from_held) {
  auto s = weak.lock();
  if (!s) return;
  std::vector<StaleMark> due;
  {
    std::lock_guard lock(s->mu);
    s->posted.store(false);
    if (from_held) s->held_armed = false;
    drain_relay_channels(*s);
    const auto now = OverlayRelay::Clock::now();
    due = s->relay.take_due(now);
    if (auto at = s->relay.due_at(now); at && !s->held_armed) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*at - now);
      s->held_armed = true;
      s->held = runtime::Timer::after(s->runtime, std::max(wait, std::chrono::milliseconds(1)),
                                      [weak] { pump_relay(weak, true); });
    }
  }
  for (const auto& m : due) s->mark(m);
}

}  // namespace

std::shared_ptr<void> start_overlay_relay(const std::shared_ptr<hub::Hub>& hub,
                                          std::function<void(const StaleMark&)> mark) {
  auto state = std::make_shared<RelayState>();
  state->runtime = hub->runtime();
  state->mark = std::move(mark);
  state->tracked = hub->channels().tracked_window.subscribe();
  state->arrangement = hub->channels().arrangement.subscribe();
  std::weak_ptr<RelayState> weak = state;
  auto look = [weak] {
    auto s = weak.lock();
    if (!s || s->posted.exchange(true)) return;
    if (!s->runtime->post("overlay-relay", [weak] { pump_relay(weak, false); })) {
      s->posted.store(false);
    }
  };
  state->tracked_listener = hub->channels().tracked_window.on_send(look);
  state->arrangement_listener = hub->channels().arrangement.on_send(look);
  return state;
}

}  // namespace orvane::app
