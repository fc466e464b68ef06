#include "window_track/arrangement.hpp"

#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"

namespace orvane::window_track {
namespace {

constexpr std::string_view kArrangementLog = "orvane::arrangement";
constexpr std::size_t kArrangementListed = 60;

}  // namespace

std::vector<ArrangementEntry> arrangement_fingerprint(const std::vector<TopLevelWindow>& windows) {
  std::vector<ArrangementEntry> out;
  for (const auto& w : windows) {
    if (!w.visible || w.shell) continue;
    out.push_back({std::to_string(w.window), round_saturated_64(w.x * 2),
                   round_saturated_64(w.y * 2), round_saturated_64(w.w * 2),
                   round_saturated_64(w.h * 2), w.opacity > 0.01});
  }
  return out;
}

std::vector<ArrangedWindow> arranged_windows(const std::vector<TopLevelWindow>& windows) {
  std::vector<ArrangedWindow> out;
  for (const auto& w : windows) {
    if (!w.visible || w.shell) continue;
    out.push_back({w.rect(), w.window, w.opacity > 0.01});
  }
  return out;
}

ArrangementWatcher::ArrangementWatcher(ServicesLookup services, std::chrono::milliseconds park,
                                       SignalOpener open_signal)
    : services_(std::move(services)), park_(park), open_signal_(std::move(open_signal)) {}

ArrangementWatcher::~ArrangementWatcher() {
  {
    std::lock_guard lock(wake_mu_);
    stopping_ = true;
    if (signal_) signal_->interrupt();
  }
  wake_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ArrangementWatcher::poke() {
  const auto now = std::chrono::steady_clock::now();
  bool wake = false;
  {
    std::lock_guard lock(poke_mu_);
    const bool parked = last_poke_ && now - *last_poke_ >= park_;
    wake = !last_poke_ || parked;
    if (parked) {
      // Trees read before the park may predate changes nobody saw, and the caller reads
      // right after this, sooner than the woken watcher compares the desktop. Under the
      // lock, so that a concurrent poker's read waits for it too.
      if (auto refresh = slots::start_ax_refresh.get()) refresh();
    }
    last_poke_ = now;
  }
  std::call_once(start_, [this] {
    try {
      thread_ = base::spawn_named("arrangement", [this] { loop(); });
    } catch (const std::system_error& e) {
      log::emit(log::Level::error, kArrangementLog,
                std::string("arrangement: watcher spawn failed: ") + e.what());
    }
  });
  if (wake) {
    {
      std::lock_guard lock(wake_mu_);
      ++wake_;
      if (signal_) signal_->interrupt();
    }
    wake_cv_.notify_all();
  }
}

std::uint64_t ArrangementWatcher::wait(std::uint64_t last, std::chrono::milliseconds timeout) {
  std::unique_lock lock(wake_mu_);
  if (wake_ == last && !stopping_) {
    wake_cv_.wait_for(lock, timeout, [&] { return wake_ != last || stopping_; });
  }
  return wake_;
}

bool ArrangementWatcher::wait_for_change(std::uint64_t& last) {
  std::shared_ptr<platform::DesktopSignal> signal;
  {
    std::lock_guard lock(wake_mu_);
    if (wake_ != last || stopping_) {
      last = wake_;
      return false;
    }
    signal = signal_;
  }
  if (!signal) {
    last = wait(last, kArrangementQuiet);
    return false;
  }
  // A wake that comes after the check above interrupts this wait (or the next one).
  const auto woken = signal->wait(kArrangementBackstop);
  {
    std::lock_guard lock(wake_mu_);
    last = wake_;
    if (woken == platform::DesktopSignal::Woken::lost) {
      log::emit(log::Level::info, kArrangementLog,
                "arrangement: the desktop's signal ended; sampling on a clock");
      signal_.reset();
    }
  }
  return woken == platform::DesktopSignal::Woken::changed;
}

bool ArrangementWatcher::active() {
  std::lock_guard lock(poke_mu_);
  return last_poke_ && std::chrono::steady_clock::now() - *last_poke_ < park_;
}

std::vector<TopLevelWindow> ArrangementWatcher::read(const TrackServices& s) {
  return s.list_windows ? s.list_windows(kArrangementListed) : std::vector<TopLevelWindow>{};
}

void ArrangementWatcher::loop() {
  using Clock = std::chrono::steady_clock;
  std::optional<std::vector<ArrangementEntry>> last_fingerprint;
  std::vector<ArrangedWindow> settled;
  Clock::time_point moving_since{};
  bool moving = false;
  std::uint64_t last_wake = 0;
  {
    auto signal = open_signal_ ? open_signal_() : nullptr;
    std::lock_guard lock(wake_mu_);
    signal_ = std::move(signal);
    last_wake = wake_;  // the poke that started the thread
  }
  Clock::time_point last_read{};
  for (;;) {
    {
      std::lock_guard lock(wake_mu_);
      if (stopping_) return;
    }
    if (!active()) {
      last_fingerprint.reset();
      moving = false;
      last_wake = wait(last_wake, park_);
      continue;
    }
    auto s = services_();
    if (!s) {
      last_wake = wait(last_wake, kArrangementQuiet);
      continue;
    }
    if (!last_fingerprint && !settled.empty()) {
      auto current = arranged_windows(read(*s));
      auto changed = changed_windows(current, settled);
      if (!changed.empty()) {
        if (s->windows_changed) {
          if (auto shifts = translated_windows(current, settled); shifts && s->windows_translated) {
            s->windows_translated(*shifts);
          }
          if (auto refresh = slots::start_ax_refresh.get()) refresh();
          log::emit(log::Level::trace, kArrangementLog,
                    "arrangement: " + std::to_string(changed.size()) +
                        " window(s) changed while parked; trees are stale");
          s->windows_changed(changed);
        }
        settled = std::move(current);
      }
    }
    // Changes come in bursts (a window's frame, then its stacking): read no more often
    // than while the windows move.
    if (const auto since = Clock::now() - last_read; since < kArrangementMoving) {
      last_wake =
          wait(last_wake,
               std::chrono::duration_cast<std::chrono::milliseconds>(kArrangementMoving - since));
    }
    last_read = Clock::now();
    auto fingerprint = arrangement_fingerprint(read(*s));
    const bool changed = last_fingerprint && *last_fingerprint != fingerprint;
    last_fingerprint = std::move(fingerprint);
    if (changed && !moving) {
      moving = true;
      moving_since = Clock::now();
    }
    std::optional<std::chrono::milliseconds> pause;  // none: until the desktop changes
    if (moving) {
      const bool expired = Clock::now() - moving_since >= kArrangementLongest;
      if (changed && !expired) {
        pause = kArrangementMoving;
      } else {
        moving = false;
        if (s->windows_changed) {
          auto current = arranged_windows(read(*s));
          if (auto shifts = translated_windows(current, settled)) {
            log::emit(log::Level::trace, kArrangementLog,
                      "arrangement: " + std::to_string(shifts->size()) + " window(s) translated");
            if (s->windows_translated) s->windows_translated(*shifts);
          }
          std::optional<std::vector<std::uint32_t>> stale;
          if (!settled.empty()) stale = changed_windows(current, settled);
          settled = std::move(current);
          if (auto refresh = slots::start_ax_refresh.get()) refresh();
          log::emit(log::Level::trace, kArrangementLog,
                    std::string("arrangement: windows ") + (expired ? "still moving" : "settled") +
                        "; trees are stale");
          s->windows_changed(stale);
        }
      }
    }
    if (pause) {
      last_wake = wait(last_wake, *pause);
    } else {
      (void)wait_for_change(last_wake);
    }
  }
}

ArrangementWatcher& arrangement_watcher() {
  static ArrangementWatcher watcher(&track_services, kArrangementPark, [] {
    return platform::x11_desktop_signal_or_none(platform::DesktopChange::arrangement,
                                                kArrangementLog, "arrangement");
  });
  return watcher;
}

}  // namespace orvane::window_track
