#include "displays/watcher.hpp"

#include <atomic>
#include <memory>
#include <optional>

#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"

namespace orvane::displays {

namespace {
constexpr std::string_view kTarget = "orvane::displays";
}

LayoutSnapshot monitor_layout_snapshot(platform::ScreenSystem& screen) {
  return screen.layout();
}

void Reconfiguration::set_refresh_overlay_sources(std::function<void()> step) {
  std::lock_guard lock(mu_);
  refresh_overlay_sources_ = std::move(step);
}
void Reconfiguration::set_refit_hud_windows(std::function<void()> step) {
  std::lock_guard lock(mu_);
  refit_hud_windows_ = std::move(step);
}
void Reconfiguration::set_notify_window_track(std::function<void()> step) {
  std::lock_guard lock(mu_);
  notify_window_track_ = std::move(step);
}
void Reconfiguration::set_hub(std::shared_ptr<hub::Hub> hub) {
  std::lock_guard lock(mu_);
  hub_ = std::move(hub);
}
void Reconfiguration::set_announce_available_sources(std::function<void(hub::Hub&)> step) {
  std::lock_guard lock(mu_);
  announce_available_sources_ = std::move(step);
}
void Reconfiguration::set_keep_lent_display_spot(std::function<void(hub::Hub&)> step) {
  std::lock_guard lock(mu_);
  keep_lent_display_spot_ = std::move(step);
}

void Reconfiguration::on_display_reconfiguration() {
  // The steps take their own locks: run them on copies, with none of ours held.
  std::function<void()> overlays, hud, track;
  std::shared_ptr<hub::Hub> hub;
  std::function<void(hub::Hub&)> announce, lent;
  {
    std::lock_guard lock(mu_);
    overlays = refresh_overlay_sources_;
    hud = refit_hud_windows_;
    track = notify_window_track_;
    hub = hub_;
    announce = announce_available_sources_;
    lent = keep_lent_display_spot_;
  }
  log::info(kTarget, "display reconfiguration: re-fitting windows and revalidating sessions");
  if (overlays) overlays();
  if (hud) hud();
  if (track) track();
  if (!hub) return;
  hub::notify(hub->channels().displays);
  if (announce) announce(*hub);
  if (lent) lent(*hub);
}

namespace {

// One look: keeps the first snapshot, and runs the catch-up for each one that differs
// from the one kept.
void look_at_layout(Reconfiguration& app, const SnapshotFn& snapshot,
                    std::optional<LayoutSnapshot>& kept) {
  LayoutSnapshot now = snapshot();
  if (!kept) {
    kept = std::move(now);
    return;
  }
  if (now == *kept) return;
  kept = std::move(now);
  app.on_display_reconfiguration();
}

}  // namespace

void display_watch_loop(Reconfiguration& app, const SnapshotFn& snapshot,
                        const base::CancelToken& stop, std::chrono::milliseconds period) {
  std::optional<LayoutSnapshot> kept;
  look_at_layout(app, snapshot, kept);
  while (!stop.wait_for(period)) look_at_layout(app, snapshot, kept);
}

runtime::Timer start_display_watcher(const std::shared_ptr<runtime::Runtime>& runtime,
                                     std::shared_ptr<Reconfiguration> app, SnapshotFn snapshot,
                                     std::chrono::milliseconds period) {
  // A reading is a round trip to the display server (a busy one held a worker a fifth of a
  // second): each look runs on the blocking pool, one at a time; a tick that finds the
  // last look still under way lets it be.
  struct Watch {
    std::shared_ptr<Reconfiguration> app;
    SnapshotFn snapshot;
    std::optional<LayoutSnapshot> kept;  // touched by one look at a time
    std::atomic<bool> looking{false};
  };
  auto watch = std::make_shared<Watch>();
  watch->app = std::move(app);
  watch->snapshot = std::move(snapshot);
  return runtime::Timer::every(
      runtime, std::chrono::milliseconds(0), period,
      [watch, weak = std::weak_ptr<runtime::Runtime>(runtime)] {
        auto rt = weak.lock();
        if (!rt || watch->looking.exchange(true, std::memory_order_acq_rel)) return;
        rt->blocking().submit(
            "looking at the displays' layout",
            [watch] { look_at_layout(*watch->app, watch->snapshot, watch->kept); },
            [watch](const Status&) { watch->looking.store(false, std::memory_order_release); });
      });
}

}  // namespace orvane::displays
