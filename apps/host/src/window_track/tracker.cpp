#include "window_track/tracker.hpp"

#include <cmath>
#include <future>

#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"

namespace orvane::window_track {
namespace {

constexpr std::string_view kTrackLog = "orvane::window_track";
constexpr std::string_view kHooksLog = "orvane::window_track::imp";
constexpr std::size_t kAboveLimit = 24;
constexpr std::size_t kAboveListed = 60;

bool moved_half(double a, double b) {
  const double d = std::fabs(a - b);
  return std::isnan(d) || d >= 0.5;
}

bool same_clip(const ClipRects& a, const ClipRects& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return *a == *b;
}

// The tracker thread's own state.
struct HookObserver {
  std::optional<std::uint64_t> token;
  bool failure_logged = false;
  std::uint8_t retry_countdown = 0;
};

}  // namespace

std::vector<Rect> windows_above(std::string_view source, const Rect& rect,
                                const std::vector<TopLevelWindow>& windows) {
  std::vector<Rect> out;
  const auto own = parse_window_source(source);
  if (!own) return out;
  for (const auto& w : windows) {
    if (w.window == *own || out.size() >= kAboveLimit) break;
    if (!w.visible) continue;
    if (w.w < 1 || w.h < 1) continue;
    if (overlaps(rect, w.rect())) out.push_back(w.rect());
  }
  return out;
}

json::Value clip_payload(const ClipRects& clip) {
  json::Value v = json::Value::object();
  if (!clip) {
    v["rects"] = nullptr;
    return v;
  }
  json::Value rects = json::Value::array();
  for (const auto& r : *clip) {
    json::Value o = json::Value::object();
    o["x"] = r.x;
    o["y"] = r.y;
    o["w"] = r.w;
    o["h"] = r.h;
    rects.push_back(std::move(o));
  }
  v["rects"] = std::move(rects);
  return v;
}

WindowTracker::WindowTracker(ServicesLookup services, HookStarter hooks)
    : services_(std::move(services)), hook_starter_(std::move(hooks)) {}

WindowTracker::~WindowTracker() {
  {
    std::lock_guard lock(gen_mu_);
    stopping_ = true;
  }
  gen_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::shared_ptr<platform::WindowHookThread> hooks;
  {
    std::lock_guard lock(hooks_mu_);
    hooks = std::move(hooks_);
  }
  hooks.reset();  // joins the hook thread, whose callbacks reach this object
}

void WindowTracker::observe(const std::string& source) {
  {
    std::lock_guard lock(observe_mu_);
    if (observed_ && *observed_ == source) return;
    observed_ = source;
  }
  reobserve_.store(true);
  std::call_once(thread_once_, [this] {
    try {
      thread_ = base::spawn_named("window-track", [this] { loop(); });
    } catch (const std::system_error& e) {
      log::emit(log::Level::error, kTrackLog, std::string("window-track: tracker spawn failed: ") + e.what());
    }
  });
  notify();
}

void WindowTracker::unobserve() {
  {
    std::lock_guard lock(observe_mu_);
    if (!observed_) return;
    observed_.reset();
  }
  {
    std::lock_guard lock(clip_mu_);
    clip_source_.reset();
    clip_rects_.clear();
  }
  notify();
}

ClipRects WindowTracker::clip(std::string_view source) const {
  std::lock_guard lock(clip_mu_);
  if (!clip_source_ || *clip_source_ != source) return std::nullopt;
  return clip_rects_;
}

void WindowTracker::notify() {
  {
    std::lock_guard lock(gen_mu_);
    ++generation_;
  }
  gen_cv_.notify_all();
}

WindowTracker::Wait WindowTracker::wait(std::uint64_t last, std::chrono::milliseconds timeout) {
  std::unique_lock lock(gen_mu_);
  if (generation_ != last) return {generation_, false};
  gen_cv_.wait_for(lock, timeout, [&] { return generation_ != last || stopping_; });
  return {generation_, generation_ == last};
}

// ---- hooks ----

std::shared_ptr<platform::WindowHookThread> WindowTracker::hook_thread() {
  std::lock_guard lock(hooks_mu_);
  if (!hooks_tried_) {
    hooks_tried_ = true;
    if (hook_starter_) {
      platform::HookCallbacks callbacks;
      callbacks.notify = [this] { notify(); };
      callbacks.observed_destroyed = [this] { observed_destroyed_.store(true, std::memory_order_release); };
      callbacks.own_pid = own_process_id();
      auto started = hook_starter_(std::move(callbacks));
      if (started.ok()) {
        hooks_ = std::move(*started);
      } else {
        log::emit(log::Level::error, kHooksLog, "window-track: hook thread spawn failed",
                  {{"error", started.error_text()}});
      }
    }
  }
  return hooks_;
}

void WindowTracker::request_workspace_hooks() {
  std::call_once(workspace_once_, [this] {
    auto hooks = hook_thread();
    if (!hooks) {
      log::emit(log::Level::warn, kHooksLog, "window-track: no workspace hooks; the resync tick carries tracking");
      return;
    }
    platform::HookCommand c;
    c.kind = platform::HookCommand::Kind::rehook;
    (void)hooks->send(std::move(c));
  });
}

std::optional<std::uint64_t> WindowTracker::request_window_hooks(std::string_view source) {
  const auto window = parse_window_source(source);
  if (!window) return std::nullopt;
  auto s = services_();
  if (!s || !s->window_bounds) return std::nullopt;
  const auto bounds = s->window_bounds(source);
  if (!bounds) return std::nullopt;
  auto hooks = hook_thread();
  if (!hooks) return std::nullopt;
  const std::uint64_t token = next_token_.fetch_add(1);
  auto reply = std::make_shared<std::promise<bool>>();
  auto answer = reply->get_future();
  platform::HookCommand c;
  c.kind = platform::HookCommand::Kind::watch;
  c.window = *window;
  c.pid = bounds->process_id;
  c.token = token;
  c.reply = std::move(reply);
  if (!hooks->send(std::move(c))) return std::nullopt;
  if (answer.wait_for(kHookReplyWait) == std::future_status::ready && answer.get()) return token;
  // Nothing hooked, or no answer in time: a late answer must not leave hooks behind.
  release_window_hooks(token);
  return std::nullopt;
}

void WindowTracker::release_window_hooks(std::uint64_t token) {
  std::shared_ptr<platform::WindowHookThread> hooks;
  {
    std::lock_guard lock(hooks_mu_);
    hooks = hooks_;
  }
  if (!hooks) return;
  platform::HookCommand c;
  c.kind = platform::HookCommand::Kind::unwatch;
  c.token = token;
  (void)hooks->send(std::move(c));
}

std::uint32_t WindowTracker::hooked_window() const {
  auto* self = const_cast<WindowTracker*>(this);
  std::lock_guard lock(self->hooks_mu_);
  return hooks_ ? hooks_->observed() : 0;
}

// ---- the tracker thread ----

void WindowTracker::emit_clip(const TrackServices& s, const std::string& source, const ClipRects& clip) {
  if (s.ink_set_clip) (void)s.ink_set_clip(source, clip);
  const json::Value payload = clip_payload(clip);
  if (s.emit_to) s.emit_to("overlay:" + source, "overlay:clip", payload);
  const bool grid_took = s.grid_set_clip && s.grid_set_clip(source, clip);
  if (!grid_took && s.emit_to) s.emit_to("overlay-grid:" + source, "overlay:clip", payload);
}

void WindowTracker::loop() {
  enum class Seen { unknown, visible, hidden };
  std::optional<std::string> previous;
  HookObserver hooks;
  Seen seen = Seen::unknown;
  Rect last_pose{};
  bool pose_valid = false;
  ClipRects last_clip;
  bool settle_pending = false;
  bool publish_next = false;  // the first visible tick after hiding publishes its clip
  std::uint64_t last_generation = 0;

  auto release = [&] {
    if (hooks.token) release_window_hooks(*hooks.token);
    hooks = HookObserver{};
  };
  auto ensure = [&](const std::string& source) {
    if (hooks.token) return;
    if (hooks.retry_countdown > 0) {
      --hooks.retry_countdown;
      return;
    }
    if (auto token = request_window_hooks(source)) {
      hooks.token = token;
      hooks.failure_logged = false;
      log::emit(log::Level::debug, kTrackLog, "window-track: observing " + source + " via notifications");
      return;
    }
    hooks.retry_countdown = kHookRetryTicks;
    if (hooks.failure_logged) return;
    hooks.failure_logged = true;
    log::emit(log::Level::debug, kTrackLog,
              "window-track: no observer for " + source + "; falling back to the resync tick");
  };

  for (;;) {
    {
      std::lock_guard lock(gen_mu_);
      if (stopping_) break;
    }
    std::optional<std::string> source;
    {
      std::lock_guard lock(observe_mu_);
      source = observed_;
    }
    if (!source) {
      release();
      last_generation = wait(last_generation, kTrackIdle).generation;
      previous.reset();
      seen = Seen::unknown;
      pose_valid = false;
      last_clip.reset();
      settle_pending = false;
      publish_next = false;
      continue;
    }
    bool changed_or_again = false;
    if (!previous || *previous != *source) {
      release();
      ensure(*source);
      changed_or_again = true;
    } else if (reobserve_.exchange(false)) {
      changed_or_again = true;
    }
    if (changed_or_again) {
      seen = Seen::unknown;
      pose_valid = false;
      last_clip.reset();
    }
    if (observed_destroyed_.exchange(false, std::memory_order_acq_rel)) {
      release();
      ensure(*source);
    }
    ensure(*source);

    auto s = services_();
    bool pose_changed = false;
    std::optional<WindowBounds> bounds;
    if (s && s->window_bounds) bounds = s->window_bounds(*source);
    if (bounds && bounds->visible) {
      const Rect& r = bounds->rect;
      if (seen != Seen::visible && s->set_overlay_visibility) s->set_overlay_visibility(*source, true);
      if (!pose_valid || moved_half(r.x, last_pose.x) || moved_half(r.y, last_pose.y) ||
          moved_half(r.width, last_pose.width) || moved_half(r.height, last_pose.height)) {
        if (s->follow_window_pose) s->follow_window_pose(*source, r);
        last_pose = r;
        pose_valid = true;
        pose_changed = true;
      }
      std::vector<TopLevelWindow> listed;
      if (s->list_windows) listed = s->list_windows(kAboveListed);
      const auto above = windows_above(*source, r, listed);
      ClipRects clip;
      if (!above.empty()) {
        double scale = 1.0;
        if (s->monitor_scale) {
          auto m = s->monitor_scale(r.x + r.width * 0.5, r.y + r.height * 0.5);
          if (m && *m > 0 && std::isfinite(*m)) scale = *m;
        }
        std::vector<ClipRect> rects;
        for (const auto& v : visible_rects(r, above)) {
          rects.push_back({(v.x - r.x) / scale, (v.y - r.y) / scale, v.width / scale, v.height / scale});
        }
        clip = std::move(rects);
      }
      if (publish_next || !same_clip(clip, last_clip)) {
        publish_next = false;
        last_clip = clip;
        {
          std::lock_guard lock(clip_mu_);
          if (clip) {
            clip_source_ = *source;
            clip_rects_ = *clip;
          } else {
            clip_source_.reset();
            clip_rects_.clear();
          }
        }
        emit_clip(*s, *source, clip);
      }
      seen = Seen::visible;
    } else if (seen != Seen::hidden) {
      last_clip.reset();
      if (s && s->set_overlay_visibility) s->set_overlay_visibility(*source, false);
      pose_valid = false;
      seen = Seen::hidden;
      publish_next = true;
    }

    const Wait w = wait(last_generation, kTrackTick);
    last_generation = w.generation;
    if ((settle_pending || pose_changed) && w.quiet) {
      if (s && s->window_settled) s->window_settled(*source);
      settle_pending = false;
    } else {
      settle_pending = settle_pending || pose_changed;
    }
    previous = source;
  }
  release();
}

WindowTracker& window_tracker() {
  static WindowTracker tracker(&track_services, [](platform::HookCallbacks callbacks) {
    return platform::start_x11_window_hooks(std::move(callbacks));
  });
  return tracker;
}

}  // namespace orvane::window_track
