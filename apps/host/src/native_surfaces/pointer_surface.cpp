#include "native_surfaces/pointer_surface.hpp"

#include <exception>

#include "native_surfaces/pointer_config.hpp"
#include "orvane/base/log.hpp"

namespace orvane::native_surfaces {
namespace {

constexpr std::string_view kPointerSurfaceLog = "orvane::pointer_surface";

std::string string_at(const json::Value& v, const char* pointer) {
  try {
    const auto& at = v.at(json::Value::json_pointer(pointer));
    return at.is_string() ? at.get<std::string>() : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

std::mutex& installed_mu() {
  static std::mutex mu;
  return mu;
}
std::weak_ptr<PointerSurface>& installed() {
  static std::weak_ptr<PointerSurface> surface;
  return surface;
}

}  // namespace

void install_pointer_surface(std::shared_ptr<PointerSurface> surface) {
  std::lock_guard lock(installed_mu());
  installed() = surface;
}

std::shared_ptr<PointerSurface> installed_pointer_surface() {
  std::lock_guard lock(installed_mu());
  return installed().lock();
}

PointerSurface::PointerSurface(PointerSurfaceConfig config) : config_(std::move(config)) {}

PointerSurface::~PointerSurface() {
  stop();
}

bool PointerSurface::running() const {
  std::lock_guard lock(mu_);
  return state_.has_value();
}

bool PointerSurface::send_locked(PointerMessage message) {
  return state_ && state_->channel->try_push(std::move(message));
}

std::map<std::string, DisplayPlacement> PointerSurface::placements_locked(
    const InkRects& rects) const {
  std::map<std::string, DisplayPlacement> out;
  for (const auto& [source, r] : rects) {
    auto w = state_->windows.find(source);
    if (w == state_->windows.end()) continue;
    out.emplace(source, DisplayPlacement{r.x, r.y, r.width, r.height, w->second->dpi_scale()});
  }
  return out;
}

bool PointerSurface::start(const InkRects& displays) {
  if (displays.empty()) {
    stop();
    return false;
  }
  {
    std::lock_guard lock(mu_);
    if (!state_) {
      std::shared_ptr<PointerPlugins> plugins = config_.plugins ? config_.plugins() : nullptr;
      if (!plugins) {
        // Nothing could draw the pointer: the pages keep drawing it.
        log::emit(log::Level::debug, kPointerSurfaceLog,
                  "pointer-surface: no cursor renderer; the webviews stay");
        return false;
      }
      const json::Value payload =
          config_.overlay_pointer_payload ? config_.overlay_pointer_payload() : json::Value();
      PointerRenderInputs inputs;
      inputs.plugins = std::move(plugins);
      if (payload.is_object()) {
        auto p = payload.find("pointer");
        if (p != payload.end() && p->is_string()) inputs.style = p->get<std::string>();
        inputs.color = string_at(payload, "/style/color");
      }
      const PointerConfigSnapshot config = pointer_config();
      inputs.root = config.plugins_root;
      inputs.values_text = config.values_text;
      inputs.disabled = config.disabled;
      state_.emplace();
      state_->channel = std::make_shared<base::Queue<PointerMessage>>();
      std::weak_ptr<PointerSurface> weak = weak_from_this();
      auto run_on_main = config_.services.run_on_main;
      PointerPosts posts;
      posts.present = post_frames_to_main(weak, run_on_main, &PointerSurface::present_frame);
      posts.erase = [weak, run_on_main](const std::string& source) {
        return run_on_main && run_on_main("the pointer surface's sprite erasing", [weak, source] {
                 if (auto self = weak.lock()) self->erase_sprite(source);
               });
      };
      posts.capture_exclusion = [weak, run_on_main] {
        return run_on_main && run_on_main("the pointer surface's capture exclusion", [weak] {
                 if (auto self = weak.lock()) self->sync_capture_exclusion();
               });
      };
      state_->sets = std::make_shared<PointerFeedSets>();
      try {
        state_->thread = base::OwnedThread(
            "pointer-surface", [channel = state_->channel, inputs = std::move(inputs), sets = state_->sets,
                                posts = std::move(posts)](const base::CancelToken&) {
              const auto began = std::chrono::steady_clock::now();
              PointerRenderer renderer(inputs, sets, posts);
              const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - began)
                                  .count();
              log::emit(log::Level::info, kPointerSurfaceLog,
                        "pointer-surface: render thread up in " + std::to_string(ms) + "ms, " +
                            std::to_string(renderer.loaded_cursors()) + " plugin cursor(s)");
              run_pointer_render_loop(channel, renderer);
            });
      } catch (const std::exception& e) {
        // Without its thread nothing would paint the windows: the pages stay.
        log::emit(log::Level::error, kPointerSurfaceLog,
                  std::string("pointer-surface: no render thread: ") + e.what());
        state_.reset();
        return false;
      }
    }
    Running& s = *state_;
    if (s.rects == displays && s.windows.size() == displays.size()) {
      (void)send_locked(pointer_message::Displays{placements_locked(displays)});
      sync_capture_exclusion_locked();
      return true;
    }
    for (auto it = s.windows.begin(); it != s.windows.end();) {
      auto wanted = displays.find(it->first);
      auto had = s.rects.find(it->first);
      const bool keep = wanted != displays.end() && had != s.rects.end() &&
                        wanted->second == had->second;
      if (keep) {
        ++it;
        continue;
      }
      if (config_.note) config_.note(it->first, std::nullopt);
      it = s.windows.erase(it);
    }
    std::uint64_t made_now = 0;
    for (const auto& [source, rect] : displays) {
      if (s.windows.count(source) != 0) continue;
      auto made = NativeSurface::create(config_.services, rect, {kStackingKey, 1, false});
      if (!made.ok()) {
        log::emit(log::Level::warn, kPointerSurfaceLog,
                  "pointer-surface: no window over " + source);
        continue;
      }
      if (config_.note) config_.note(source, std::nullopt);
      s.windows.emplace(source, std::move(*made));
      ++made_now;
    }
    (void)send_locked(pointer_message::Displays{placements_locked(displays)});
    sync_capture_exclusion_locked();
    s.rects = displays;
    // Counted once mouse events reach the new windows: the pointer HUD that sees the count
    // change hands the pointer's place to them.
    windows_made_.fetch_add(made_now);
    if (s.windows.size() == displays.size()) return true;
    log::emit(log::Level::warn, kPointerSurfaceLog,
              "pointer-surface: not every display got a window; the webviews stay");
  }
  stop();
  return false;
}

void PointerSurface::stop() {
  std::optional<Running> taken;
  {
    std::lock_guard lock(mu_);
    if (!state_) return;
    taken.swap(state_);
  }
  (void)taken->channel->try_push(pointer_message::Stop{});
  taken->channel->close();
  // The render thread may still be loading the plugin cursors: it ends on the Stop (or the
  // closed channel) by itself, and the caller, often the main loop, does not wait for it.
  // Its feed sets go with it, as they are: the next run starts with sets of its own.
  taken->thread.let_go();
  for (auto& [source, window] : taken->windows) {
    window.reset();
    if (config_.note) config_.note(source, std::nullopt);
  }
}

bool PointerSurface::mouse_event(std::string_view source,
                                 const std::optional<json::Value>& payload) {
  std::optional<MousePayload> read;
  if (payload) read = read_mouse_payload(*payload);  // one that does not read counts as none
  std::lock_guard lock(mu_);
  if (!state_ || state_->rects.find(source) == state_->rects.end()) return false;
  return send_locked(pointer_message::Mouse{std::string(source), std::move(read)});
}

void PointerSurface::apply_style_control(const json::Value& control) {
  if (!control.is_object()) return;
  auto kind = control.find("kind");
  if (kind == control.end() || !kind->is_string()) return;
  const std::string k = kind->get<std::string>();
  std::lock_guard lock(mu_);
  if (k == "style" || k == "styleSelection") {
    try {
      const auto& color = control.at(json::Value::json_pointer("/style/color"));
      if (color.is_string()) (void)send_locked(pointer_message::Color{color.get<std::string>()});
    } catch (const std::exception&) {
    }
  } else if (k == "pointer") {
    auto p = control.find("pointer");
    if (p != control.end() && p->is_string()) {
      (void)send_locked(pointer_message::Pointer{p->get<std::string>()});
    }
  }
}

bool PointerSurface::set_values(std::map<std::string, json::Value> values) {
  std::lock_guard lock(mu_);
  return send_locked(pointer_message::Values{std::move(values)});
}

bool PointerSurface::set_disabled(std::vector<std::string> ids) {
  std::lock_guard lock(mu_);
  return send_locked(pointer_message::Disabled{std::move(ids)});
}

std::optional<std::uint32_t> PointerSurface::window_of(std::string_view source) const {
  std::lock_guard lock(mu_);
  if (!state_) return std::nullopt;
  auto it = state_->windows.find(source);
  if (it == state_->windows.end()) return std::nullopt;
  return it->second->window_id();
}

std::shared_ptr<PointerFeedSets> PointerSurface::feed_sets() const {
  std::lock_guard lock(mu_);
  return state_ ? state_->sets : nullptr;
}

void PointerSurface::sync_capture_exclusion_locked() {
  PointerFeedSets& sets = *state_->sets;
  const std::set<std::string> wanted = sets.backdrop_copy();
  std::set<std::string> excluded;
  for (auto& [source, window] : state_->windows) {
    const bool backdrop = wanted.count(source) != 0;
    const bool forced =
        backdrop || (config_.shared_source_running && config_.shared_source_running(source));
    if (backdrop) excluded.insert(source);
    if (forced != window->excluded_by_owner) {
      window->excluded_by_owner = forced;
      window->apply_capture_policy();
    }
  }
  std::lock_guard lock(sets.excluded_mu);
  sets.excluded = std::move(excluded);
}

void PointerSurface::sync_capture_exclusion() {
  std::lock_guard lock(mu_);
  if (state_) sync_capture_exclusion_locked();
}

void PointerSurface::present_frame(PointerFrameJob job) {
  {
    std::lock_guard lock(mu_);
    if (state_) {
      if (auto it = state_->windows.find(job.source); it != state_->windows.end()) {
        it->second->present_frame_at(0, job.frame);
      }
    }
  }
  if (job.in_flight) job.in_flight->store(false);
}

void PointerSurface::erase_sprite(const std::string& source) {
  std::lock_guard lock(mu_);
  if (!state_) return;
  if (auto it = state_->windows.find(source); it != state_->windows.end()) {
    it->second->clear_layer(0);
  }
}

}  // namespace orvane::native_surfaces
