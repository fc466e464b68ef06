#include "app/overlay_relay.hpp"

#include <charconv>
#include <mutex>

#include "hub/channels.hpp"
#include "hub/hub.hpp"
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

std::shared_ptr<runtime::Timer> start_overlay_relay(const std::shared_ptr<hub::Hub>& hub,
                                                    std::function<void(const StaleMark&)> mark) {
  struct State {
    std::mutex mu;
    OverlayRelay relay;
    base::BroadcastReceiver<std::string> tracked;
    base::BroadcastReceiver<std::optional<std::vector<std::string>>> arrangement;
  };
  auto state = std::make_shared<State>();
  state->tracked = hub->channels().tracked_window.subscribe();
  state->arrangement = hub->channels().arrangement.subscribe();
  // The channels are read every 50 ms; the marks go out at most every 250 ms.
  return std::make_shared<runtime::Timer>(
      runtime::Timer::every(hub->runtime(), std::chrono::milliseconds(50),
                            std::chrono::milliseconds(50), [state, mark = std::move(mark)] {
                              std::vector<StaleMark> due;
                              {
                                std::lock_guard lock(state->mu);
                                for (;;) {
                                  auto got = state->tracked.try_recv();
                                  if (got.kind == base::Received<std::string>::Kind::value) {
                                    state->relay.tracked_window(std::move(*got.value));
                                  } else {
                                    if (got.kind == base::Received<std::string>::Kind::lagged)
                                      state->relay.lagged();
                                    if (got.kind != base::Received<std::string>::Kind::lagged)
                                      break;
                                  }
                                }
                                using Arr = base::Received<std::optional<std::vector<std::string>>>;
                                for (;;) {
                                  auto got = state->arrangement.try_recv();
                                  if (got.kind == Arr::Kind::value) {
                                    state->relay.arrangement(*got.value);
                                  } else {
                                    if (got.kind == Arr::Kind::lagged) state->relay.lagged();
                                    if (got.kind != Arr::Kind::lagged) break;
                                  }
                                }
                                due = state->relay.take_due(OverlayRelay::Clock::now());
                              }
                              for (const auto& m : due) mark(m);
                            }));
}

}  // namespace orvane::app
