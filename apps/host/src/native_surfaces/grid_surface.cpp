#include "native_surfaces/grid_surface.hpp"

#include <exception>

#include "orvane/base/log.hpp"

namespace orvane::native_surfaces {
namespace {

constexpr std::string_view kGridSurfaceLog = "orvane::grid_surface";

}  // namespace

GridSurface::GridSurface(GridSurfaceConfig config) : config_(std::move(config)) {}

GridSurface::~GridSurface() {
  close();
}

NativeSurfaceOptions GridSurface::options() {
  const std::uint8_t holds = config_.overlay_lowering ? config_.overlay_lowering() : 0;
  const bool capturable = config_.surfaces_may_be_captured && config_.surfaces_may_be_captured();
  // A compositing manager that comes or goes changes how the cursor grid is drawn.
  auto look_changed = [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->follow_look();
  };
  return {holds == 0 ? 25 : 0, kGridSlots, !capturable, std::move(look_changed)};
}

void GridSurface::follow_look() {
  std::lock_guard lock(mu_);
  if (!state_ || state_->windows.empty()) return;
  (void)send_locked(grid_message::Look{state_->windows.begin()->second->composited()});
}

bool GridSurface::send_locked(GridMessage message) {
  return state_ && state_->channel->try_push(std::move(message));
}

std::map<std::string, DisplayPlacement> GridSurface::placements_locked(
    const InkRects& rects) const {
  std::map<std::string, DisplayPlacement> out;
  for (const auto& [source, r] : rects) {
    auto w = state_->windows.find(source);
    if (w == state_->windows.end()) continue;
    out.emplace(source, DisplayPlacement{r.x, r.y, r.width, r.height, w->second->dpi_scale()});
  }
  return out;
}

bool GridSurface::running() const {
  std::lock_guard lock(mu_);
  return state_.has_value();
}

bool GridSurface::sync(const InkRects& displays) {
  if (displays.empty()) {
    close();
    return false;
  }
  {
    std::lock_guard lock(mu_);
    if (!state_) {
      state_.emplace();
      state_->channel = std::make_shared<base::Queue<GridMessage>>();
      auto post = post_frames_to_main(weak_from_this(), config_.services.run_on_main,
                                      &GridSurface::present_frames);
      try {
        state_->thread = base::OwnedThread(
            "grid-surface", [channel = state_->channel, post](const base::CancelToken&) {
              GridRenderer renderer(post);
              run_grid_render_loop(channel, renderer);
            });
      } catch (const std::exception& e) {
        // Without its thread nothing would paint the windows: the web pages stay.
        log::emit(log::Level::error, kGridSurfaceLog,
                  std::string("grid-surface: no render thread: ") + e.what());
        state_.reset();
        return false;
      }
    }
    Running& s = *state_;
    if (s.rects == displays && s.windows.size() == displays.size()) {
      (void)send_locked(grid_message::Displays{placements_locked(displays)});
      return true;
    }
    for (auto it = s.windows.begin(); it != s.windows.end();) {
      auto wanted = displays.find(it->first);
      auto had = s.rects.find(it->first);
      const bool keep = wanted != displays.end() && had != s.rects.end() &&
                        wanted->second == had->second;
      it = keep ? std::next(it) : s.windows.erase(it);
    }
    const NativeSurfaceOptions o = options();
    std::vector<std::string> fresh;
    for (const auto& [source, rect] : displays) {
      if (s.windows.count(source) != 0) continue;
      auto made = NativeSurface::create(config_.services, rect, o);
      if (!made.ok()) {
        log::emit(log::Level::warn, kGridSurfaceLog, "grid-surface: no window over " + source);
        continue;
      }
      s.windows.emplace(source, std::move(*made));
      fresh.push_back(source);
    }
    if (!s.windows.empty()) {
      (void)send_locked(grid_message::Look{s.windows.begin()->second->composited()});
    }
    (void)send_locked(grid_message::Displays{placements_locked(displays)});
    for (const auto& source : fresh) {
      (void)send_locked(grid_message::Hint{
          source, config_.attach_hint_of ? config_.attach_hint_of(source) : std::nullopt});
      (void)send_locked(grid_message::Clip{
          source, config_.window_track_clip ? config_.window_track_clip(source) : std::nullopt});
    }
    s.rects = displays;
    if (s.windows.size() == displays.size()) return true;
    log::emit(log::Level::warn, kGridSurfaceLog,
              "grid-surface: not every display got a window; the webviews stay");
  }
  close();
  return false;
}

void GridSurface::move(const std::string& source, const base::RealRect& rect) {
  {
    std::lock_guard lock(mu_);
    if (!state_) return;
    auto had = state_->rects.find(source);
    if (had == state_->rects.end() || had->second == rect) return;
    state_->windows.erase(source);
    auto made = NativeSurface::create(config_.services, rect, options());
    if (made.ok()) {
      state_->windows.emplace(source, std::move(*made));
      had->second = rect;
      (void)send_locked(grid_message::Displays{placements_locked(state_->rects)});
      (void)send_locked(grid_message::Hint{
          source, config_.attach_hint_of ? config_.attach_hint_of(source) : std::nullopt});
      (void)send_locked(grid_message::Clip{
          source, config_.window_track_clip ? config_.window_track_clip(source) : std::nullopt});
      return;
    }
    log::emit(log::Level::warn, kGridSurfaceLog,
              "grid-surface: no window over " + source + " after a move; the webviews take over");
  }
  close();
  if (config_.refresh_overlay_sources) config_.refresh_overlay_sources();
}

void GridSurface::close() {
  std::optional<Running> taken;
  {
    std::lock_guard lock(mu_);
    if (!state_) return;
    taken.swap(state_);
  }
  (void)taken->channel->try_push(grid_message::Stop{});
  taken->channel->close();
  taken->thread.stop();
  taken->windows.clear();
}

void GridSurface::show(std::string_view source, bool visible) {
  std::lock_guard lock(mu_);
  if (!state_) return;
  if (auto it = state_->windows.find(source); it != state_->windows.end()) {
    it->second->set_visible(visible);
  }
}

void GridSurface::stack(std::string_view source, std::uint32_t anchor) {
  std::lock_guard lock(mu_);
  if (!state_ || anchor == 0) return;
  if (auto it = state_->windows.find(source); it != state_->windows.end()) {
    it->second->order_below(anchor);
  }
}

void GridSurface::register_layers(std::int64_t key) {
  std::lock_guard lock(mu_);
  if (!state_) return;
  for (auto& [source, window] : state_->windows) window->register_layer(key);
}

bool GridSurface::follow_pose(std::string_view source, ClipList rects) {
  std::lock_guard lock(mu_);
  if (!state_ || state_->rects.find(source) == state_->rects.end()) return false;
  return send_locked(grid_message::Clip{std::string(source), std::move(rects)});
}

bool GridSurface::attach_hint(std::string_view source,
                              std::optional<surface::AttachHintPayload> hint) {
  std::lock_guard lock(mu_);
  if (!state_ || state_->rects.find(source) == state_->rects.end()) return false;
  return send_locked(grid_message::Hint{std::string(source), std::move(hint)});
}

bool GridSurface::cursor(std::string_view source, std::optional<std::pair<double, double>> at) {
  std::lock_guard lock(mu_);
  if (!state_ || state_->rects.find(source) == state_->rects.end()) return false;
  return send_locked(grid_message::Cursor{std::string(source), at});
}

void GridSurface::apply_capture_policy() {
  std::lock_guard lock(mu_);
  if (!state_) return;
  const bool capturable = config_.surfaces_may_be_captured && config_.surfaces_may_be_captured();
  for (auto& [source, window] : state_->windows) {
    window->excluded_by_policy = !capturable;
    window->apply_capture_policy();
  }
}

void GridSurface::present_frames(GridFramesJob job) {
  {
    std::lock_guard lock(mu_);
    if (state_) {
      if (auto it = state_->windows.find(job.source); it != state_->windows.end()) {
        for (auto& u : job.updates) {
          if (u.frame) {
            it->second->present_frame_at(u.slot, *u.frame);
          } else {
            it->second->clear_layer(u.slot);
          }
        }
      }
    }
  }
  if (job.in_flight) job.in_flight->store(false);
}

}  // namespace orvane::native_surfaces
