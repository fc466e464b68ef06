#include "native_surfaces/ink_surface.hpp"

#include <cmath>
#include <exception>

#include "orvane/base/log.hpp"

namespace orvane::native_surfaces {
namespace {

constexpr std::string_view kInkSurfaceLog = "orvane::ink_surface::panel";
constexpr std::int64_t kInkRaisedKey = 25;
constexpr std::int64_t kInkLoweredKey = 0;

// Exact comparison; a NaN counts as different.
bool same_ink_rect(const base::RealRect& a, const base::RealRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

InkSurface::InkSurface(InkSurfaceConfig config) : config_(std::move(config)) {}

InkSurface::~InkSurface() {
  close();
  std::lock_guard lock(backdrop_mu_);
  backdrop_workers_.clear();
}

std::int64_t InkSurface::stacking_key() const {
  const std::uint8_t holds = config_.overlay_lowering ? config_.overlay_lowering() : 0;
  return holds == 0 ? kInkRaisedKey : kInkLoweredKey;
}

bool InkSurface::send_locked(InkMessage message) {
  if (!state_ || !state_->channel) return false;
  if (!state_->thread.running()) return false;  // nobody reads the channel
  return state_->channel->try_push(std::move(message));
}

std::map<std::string, InkDisplaySize> InkSurface::display_sizes_locked() const {
  std::map<std::string, InkDisplaySize> out;
  if (!state_) return out;
  for (const auto& [source, rect] : state_->rects) {
    auto w = state_->windows.find(source);
    if (w == state_->windows.end()) continue;
    const double scale = w->second->dpi_scale();
    InkDisplaySize size{rect.width, rect.height, scale};
    if (scale > 0) {
      size.width = rect.width / scale;
      size.height = rect.height / scale;
    }
    out.emplace(source, size);
  }
  return out;
}

bool InkSurface::start_backdrop(const std::string& source) {
  if (!config_.grab_backdrop) return false;
  InkChannel channel;
  {
    std::lock_guard lock(mu_);
    if (!state_) return false;
    channel = state_->channel;
  }
  auto grab = config_.grab_backdrop;
  try {
    base::OwnedThread worker("ink-surface-backdrop",
                             [channel, grab, source](const base::CancelToken&) {
                               (void)channel->try_push(ink_message::Backdrop{source, grab(source)});
                             });
    std::lock_guard lock(backdrop_mu_);
    backdrop_workers_[source] = std::move(worker);  // joins the one before, long done
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void InkSurface::start_locked() {
  state_.emplace();
  state_->channel = std::make_shared<base::Queue<InkMessage>>();
  InkChannel channel = state_->channel;
  std::weak_ptr<InkSurface> weak = weak_from_this();
  InkRendererHooks hooks;
  hooks.post = post_frames_to_main(weak, config_.services.run_on_main, &InkSurface::present_frame);
  hooks.start_backdrop = [weak](const std::string& source) {
    auto self = weak.lock();
    return self && self->start_backdrop(source);
  };
  hooks.pictures_folder = config_.pictures_folder;
  hooks.send_self = [channel](InkMessage m) { (void)channel->try_push(std::move(m)); };
  try {
    state_->thread = base::OwnedThread("ink-surface", [channel, hooks](const base::CancelToken&) {
      InkRenderer renderer(hooks);
      run_ink_render_loop(channel, renderer);
    });
  } catch (const std::exception& e) {
    log::emit(log::Level::warn, kInkSurfaceLog,
              std::string("ink-surface: no render thread: ") + e.what());
  }
}

void InkSurface::sync(const InkRects& sources) {
  if (sources.empty()) {
    close();
    return;
  }
  std::lock_guard lock(mu_);
  if (!state_) start_locked();
  Running& s = *state_;
  for (auto it = s.windows.begin(); it != s.windows.end();) {
    auto wanted = sources.find(it->first);
    auto had = s.rects.find(it->first);
    if (wanted != sources.end() && had != s.rects.end() &&
        same_ink_rect(wanted->second, had->second)) {
      ++it;
      continue;
    }
    if (had != s.rects.end()) s.rects.erase(had);
    it = s.windows.erase(it);  // destroys the window
  }
  const std::int64_t key = stacking_key();
  std::vector<std::string> fresh;
  for (const auto& [source, rect] : sources) {
    if (s.windows.count(source) != 0) continue;
    auto made = NativeSurface::create(config_.services, rect, {key, 1, false});
    if (!made.ok()) {
      log::emit(log::Level::error, kInkSurfaceLog,
                "ink-surface: no window under " + source + "; the overlay paints");
      continue;
    }
    s.windows.emplace(source, std::move(*made));
    s.rects[source] = rect;
    fresh.push_back(source);
  }
  for (auto& [source, window] : s.windows) {
    const bool shared = config_.shared_source_running && config_.shared_source_running(source);
    if (shared != window->excluded_by_owner) {
      window->excluded_by_owner = shared;
      window->apply_capture_policy();
    }
  }
  (void)send_locked(ink_message::Displays{display_sizes_locked()});
  for (const auto& source : fresh) {
    (void)send_locked(ink_message::Repaint{source});
    ClipList clip = config_.window_track_clip ? config_.window_track_clip(source) : std::nullopt;
    (void)send_locked(ink_message::Clip{source, std::move(clip)});
  }
}

void InkSurface::move(const std::string& source, const base::RealRect& rect) {
  {
    std::lock_guard lock(mu_);
    if (!state_) return;
    auto had = state_->rects.find(source);
    if (had == state_->rects.end() || same_ink_rect(had->second, rect)) return;
    state_->windows.erase(source);
    auto made = NativeSurface::create(config_.services, rect, {stacking_key(), 1, false});
    if (made.ok()) {
      state_->windows.emplace(source, std::move(*made));
      had->second = rect;
      (void)send_locked(ink_message::Displays{display_sizes_locked()});
      (void)send_locked(ink_message::Repaint{source});
      return;
    }
    log::emit(log::Level::warn, kInkSurfaceLog,
              "ink-surface: no window under " + source + " after a move; the overlay paints");
    state_->rects.erase(had);
    (void)send_locked(ink_message::Displays{display_sizes_locked()});
  }
  if (config_.refresh_overlay_sources) config_.refresh_overlay_sources();
}

std::uint32_t InkSurface::stack(std::string_view source, std::uint32_t anchor) {
  std::lock_guard lock(mu_);
  if (!state_ || anchor == 0) return 0;
  if (auto it = state_->windows.find(source); it != state_->windows.end()) {
    it->second->order_below(anchor);
    return it->second->window_id();
  }
  return 0;
}

void InkSurface::show(std::string_view source, bool visible) {
  std::lock_guard lock(mu_);
  if (!state_) return;
  if (auto it = state_->windows.find(source); it != state_->windows.end()) {
    it->second->set_visible(visible);
  }
}

bool InkSurface::follow_pose(std::string_view source, ClipList rects) {
  std::lock_guard lock(mu_);
  if (!state_ || state_->windows.find(source) == state_->windows.end()) return false;
  return send_locked(ink_message::Clip{std::string(source), std::move(rects)});
}

InkSurface::Handover InkSurface::present_scene(std::string_view source,
                                               std::optional<InkScene> scene,
                                               const draw::Transform& view) {
  Handover out{std::make_shared<base::AnswerSlot<bool>>(), 0};
  std::lock_guard lock(mu_);
  out.ticket = ++tickets_[std::string(source)];
  if (!state_ || state_->windows.find(source) == state_->windows.end()) {
    (void)out.answer->give(false);
    return out;
  }
  if (!send_locked(ink_message::Scene{out.answer, std::string(source), std::move(scene), view})) {
    (void)out.answer->give(false);
  }
  return out;
}

void InkSurface::withdraw(std::string_view source, std::uint64_t ticket) {
  std::lock_guard lock(mu_);
  auto t = tickets_.find(source);
  if (t == tickets_.end() || t->second != ticket) return;  // a later scene came since
  if (!state_ || state_->windows.find(source) == state_->windows.end()) return;
  (void)send_locked(
      ink_message::Scene{nullptr, std::string(source), std::nullopt, draw::kIdentity});
}

void InkSurface::document_changed() {
  std::lock_guard lock(mu_);
  (void)send_locked(ink_message::Pictures{});
}

bool InkSurface::active(std::string_view source) const {
  std::lock_guard lock(mu_);
  return state_ && state_->windows.find(source) != state_->windows.end();
}

void InkSurface::register_layers(std::int64_t key) {
  std::lock_guard lock(mu_);
  if (!state_) return;
  for (auto& [source, window] : state_->windows) window->register_layer(key);
}

void InkSurface::close() {
  std::optional<Running> taken;
  {
    std::lock_guard lock(mu_);
    if (!state_) return;
    taken.swap(state_);
  }
  (void)taken->channel->try_push(ink_message::Stop{});
  taken->channel->close();
  taken->thread.stop();  // the loop ends on Stop; its posted jobs find no window
  taken->windows.clear();
}

void InkSurface::present_frame(InkFrameJob job) {
  {
    std::lock_guard lock(mu_);
    if (state_) {
      if (auto it = state_->windows.find(job.source); it != state_->windows.end()) {
        if (job.frame) {
          it->second->present_frame_at(0, *job.frame);
        } else {
          it->second->clear_layer(0);
        }
      }
    }
  }
  if (job.in_flight) job.in_flight->store(false);
  answer_ink_waiters(job.waiters, true);
}

}  // namespace orvane::native_surfaces
