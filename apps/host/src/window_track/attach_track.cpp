#include "window_track/attach_track.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>

#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "window_track/attach_hint.hpp"

namespace orvane::window_track {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kAttachTrackLog = "orvane::attach_track";
constexpr auto kFastTick = 16ms;
constexpr auto kSlowTick = 250ms;
constexpr auto kIdleTick = 1000ms;
constexpr auto kMovingFor = 350ms;

struct Seen {
  bool gone = false;
  Rect frame;
  std::optional<std::vector<Rect>> clip;
};

bool bits_equal(const Rect& a, const Rect& b) { return std::memcmp(&a, &b, sizeof(Rect)) == 0; }

bool same_clip(const std::optional<std::vector<Rect>>& a, const std::optional<std::vector<Rect>>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->size() != b->size()) return false;
  for (std::size_t i = 0; i < a->size(); ++i) {
    if (!bits_equal((*a)[i], (*b)[i])) return false;
  }
  return true;
}

struct ScrollWatchSlot {
  std::mutex mu;
  std::function<std::shared_ptr<void>(std::function<void(double, double)>)> watch;
};
ScrollWatchSlot& scroll_watch_slot() {
  static auto* slot = new ScrollWatchSlot();
  return *slot;
}

}  // namespace

json::Value attach_poses_payload(const std::vector<AttachPose>& poses, const std::vector<std::string>& gone) {
  json::Value v = json::Value::object();
  json::Value p = json::Value::array();
  for (const auto& pose : poses) p.push_back(to_json(pose));
  v["poses"] = std::move(p);
  v["gone"] = gone;
  return v;
}

AttachTracker::AttachTracker(ServicesLookup services, AttachTrackHooks hooks)
    : services_(std::move(services)), hooks_(std::move(hooks)) {}

AttachTracker::~AttachTracker() {
  {
    std::lock_guard lock(wake_mu_);
    stopping_ = true;
  }
  wake_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void AttachTracker::bind(const AttachBinder& binder, const std::string& source, const std::vector<std::string>& ids) {
  {
    std::lock_guard lock(bind_mu_);
    if (!ids.empty()) {
      auto it = bindings_.find(binder);
      if (it != bindings_.end() && it->second.first == source && it->second.second == ids) return;
      bindings_[binder] = {source, ids};
    } else if (bindings_.erase(binder) == 0) {
      return;
    }
  }
  binding_generation_.fetch_add(1);
  std::call_once(start_, [this] {
    try {
      thread_ = base::spawn_named("attach-track", [this] { loop(); });
    } catch (const std::system_error& e) {
      log::emit(log::Level::error, kAttachTrackLog, std::string("attach-track: tracker spawn failed: ") + e.what());
    }
  });
  notify();
}

void AttachTracker::unbind(const AttachBinder& binder) {
  {
    std::lock_guard lock(bind_mu_);
    if (bindings_.erase(binder) == 0) return;
  }
  binding_generation_.fetch_add(1);
  notify();
}

void AttachTracker::notify() {
  {
    std::lock_guard lock(wake_mu_);
    ++wake_;
  }
  wake_cv_.notify_all();
}

void AttachTracker::kick() {
  if (!kicked_.exchange(true)) notify();
}

void AttachTracker::content_changed() {
  content_changed_.store(true);
  kick();
}

void AttachTracker::note_scroll(double x, double y) {
  {
    std::lock_guard lock(scroll_mu_);
    scroll_ = std::make_pair(x, y);
  }
  notify();
}

base::BroadcastReceiver<AttachPosesUpdate> AttachTracker::subscribe() { return updates_.subscribe(); }

std::uint64_t AttachTracker::wait(std::uint64_t last, Clock::time_point start, std::chrono::milliseconds timeout) {
  std::unique_lock lock(wake_mu_);
  for (;;) {
    if (stopping_) return wake_;
    const auto elapsed = Clock::now() - start;
    if (elapsed >= timeout) return wake_;
    if (wake_ == last) {
      wake_cv_.wait_for(lock, timeout - elapsed);
      continue;
    }
    if (elapsed >= kFastTick) return wake_;
    wake_cv_.wait_for(lock, kFastTick - elapsed, [&] { return stopping_; });
  }
}

void AttachTracker::loop() {
  std::uint64_t seen_generation = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t last_wake = 0;
  std::optional<Clock::time_point> moving_until;
  std::map<std::string, std::map<std::string, Seen>> cache;
  std::shared_ptr<void> scroll_watch;
  for (;;) {
    {
      std::lock_guard lock(wake_mu_);
      if (stopping_) return;
    }
    const auto start = Clock::now();
    AttachGroups groups;
    {
      std::lock_guard lock(bind_mu_);
      std::map<std::string, std::vector<std::string>> by_source;
      for (const auto& [binder, binding] : bindings_) {
        auto& ids = by_source[binding.first];
        for (const auto& id : binding.second) {
          if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        }
      }
      groups.assign(by_source.begin(), by_source.end());
    }
    const std::uint64_t generation = binding_generation_.load();
    if (generation != seen_generation) {
      cache.clear();
      if (hooks_.hint_targets) hooks_.hint_targets(groups);
      seen_generation = generation;
    }
    if (groups.empty()) {
      kicked_.store(false);
      content_changed_.store(false);
      scroll_watch.reset();
      {
        std::lock_guard lock(scroll_mu_);
        scroll_.reset();
      }
      last_wake = wait(last_wake, start, kIdleTick);
      moving_until.reset();
      continue;
    }
    if (!scroll_watch && hooks_.watch_scrolls) {
      scroll_watch = hooks_.watch_scrolls([this](double x, double y) { note_scroll(x, y); });
    }
    auto s = services_();
    std::optional<std::pair<double, double>> scroll;
    {
      std::lock_guard lock(scroll_mu_);
      scroll = scroll_;
      scroll_.reset();
    }
    bool over_bound = false;
    if (scroll && s && s->list_windows) {
      std::set<std::uint32_t> bound;
      for (const auto& [source, ids] : groups) {
        for (const auto& id : ids) {
          if (auto n = parse_window_source(attach_window_key(id, source))) bound.insert(*n);
        }
      }
      if (!bound.empty()) {
        for (const auto& w : window_rects_for_attach(s->list_windows(60))) {
          if (!w.open) continue;
          if (scroll->first >= w.rect.x && scroll->first < w.rect.x + w.rect.width && scroll->second >= w.rect.y &&
              scroll->second < w.rect.y + w.rect.height) {
            over_bound = bound.count(w.window) != 0;
            break;
          }
        }
      }
    }
    const bool kicked = kicked_.exchange(false);
    const bool content = content_changed_.exchange(false);
    const bool moving = moving_until && start < *moving_until;
    PoseReadTiming timing;
    timing.period = moving ? kFastTick : kSlowTick;
    timing.reuse = moving && !content && !over_bound ? std::chrono::milliseconds(33) : std::chrono::milliseconds(0);
    bool emitted = false;
    for (const auto& [source, ids] : groups) {
      if (!hooks_.read) break;
      const AttachPoseRead read = hooks_.read(source, ids, timing);
      if (read.poses.empty() && read.gone.empty()) continue;
      auto& entries = cache[source];
      std::vector<AttachPose> changed;
      std::vector<std::string> gone;
      for (const auto& p : read.poses) {
        auto it = entries.find(p.id);
        if (it != entries.end() && !it->second.gone && bits_equal(it->second.frame, p.frame) &&
            same_clip(it->second.clip, p.clip)) {
          continue;
        }
        entries[p.id] = Seen{false, p.frame, p.clip};
        changed.push_back(p);
      }
      for (const auto& id : read.gone) {
        auto it = entries.find(id);
        if (it != entries.end() && it->second.gone) continue;
        entries[id] = Seen{true, {}, std::nullopt};
        gone.push_back(id);
      }
      if (changed.empty() && gone.empty()) continue;
      if (auto stale = slots::mark_ax_tree_stale.get()) stale(source);
      if (s && s->emit_to) s->emit_to("overlay:" + source, "overlay:attach-poses", attach_poses_payload(changed, gone));
      updates_.send({source, changed, gone});
      emitted = true;
    }
    const auto now = Clock::now();
    std::chrono::milliseconds pause = kSlowTick;
    if (kicked || emitted || over_bound) {
      moving_until = now + kMovingFor;
      pause = kFastTick;
    } else if (moving_until && now < *moving_until) {
      pause = kFastTick;
    }
    last_wake = wait(last_wake, start, pause);
  }
}

namespace {
std::atomic<AttachTracker*> g_program_tracker{nullptr};
}  // namespace

AttachTracker* program_attach_tracker() { return g_program_tracker.load(); }

AttachTracker& attach_tracker() {
  // The pose reader and the hint worker first: they go after the tracker, whose thread
  // reads through the one and hands targets to the other.
  (void)attach_poses();
  (void)attach_hints();
  struct Holder {
    AttachTracker tracker;
    explicit Holder(AttachTrackHooks hooks) : tracker(&track_services, std::move(hooks)) {
      g_program_tracker.store(&tracker);
    }
    ~Holder() { g_program_tracker.store(nullptr); }
  };
  static Holder holder([] {
    AttachTrackHooks h;
    h.read = [](const std::string& source, const std::vector<std::string>& ids, PoseReadTiming timing) {
      return attach_poses().read(source, ids, timing);
    };
    h.hint_targets = [](const AttachGroups& groups) { attach_hints().set_targets(groups); };
    h.watch_scrolls = [](std::function<void(double, double)> on_scroll) -> std::shared_ptr<void> {
      auto& slot = scroll_watch_slot();
      std::function<std::shared_ptr<void>(std::function<void(double, double)>)> watch;
      {
        std::lock_guard lock(slot.mu);
        watch = slot.watch;
      }
      return watch ? watch(std::move(on_scroll)) : nullptr;
    };
    return h;
  }());
  return holder.tracker;
}

void install_scroll_watch(std::function<std::shared_ptr<void>(std::function<void(double x, double y)> on_scroll)> watch) {
  auto& slot = scroll_watch_slot();
  std::lock_guard lock(slot.mu);
  slot.watch = std::move(watch);
}

}  // namespace orvane::window_track
