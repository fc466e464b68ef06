#include "surface/host.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>

#include <nlohmann/json.hpp>

#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/stall_watch.hpp"
#include "orvane/screen_capture/displays.hpp"
#include "orvane/screen_capture/source_ids.hpp"
#include "platform/shell/shell.hpp"
#include "platform/surface_stack/surface_stack.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "surface/drawing_notes.hpp"
#include "surface/layers.hpp"
#include "surface/neighbours.hpp"
#include "surface/window_work.hpp"

namespace orvane::surface {

namespace shell = platform::shell;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kOverlayTarget = "orvane::overlay";
// The poller's turns that find nothing changed before it reads the pointer less often; how
// often then while drawing is on (a pointer moved by a device wakes it at once; one warped
// by a program, which no event tells of, is found at the next read); and how often the host
// drawing's sync runs while the pointer rests or drawing is off, which is also how often
// the pointer is read while it rests with drawing off.
constexpr int kPollerStillTurns = 3;
constexpr auto kPollerRestingRead = std::chrono::milliseconds(150);
constexpr auto kPollerRestingSync = std::chrono::seconds(5);
// With drawing off and no panel following the pointer, the longest sleep between turns.
constexpr auto kPollerOffWait = std::chrono::seconds(1);
constexpr std::string_view kSurfaceTarget = "orvane::surface";

constexpr std::string_view kOverlayPrefix = "overlay:";
constexpr std::string_view kGridPrefix = "overlay-grid:";
constexpr std::string_view kPointerPrefix = "overlay-pointer:";
constexpr std::string_view kRecordPrefix = "record-outline:";
constexpr std::string_view kScrollPrefix = "scroll-outline:";

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}
bool is_window_id(std::string_view id) {
  return id.size() >= 7 && starts_with(id, "window:");
}

json::Value number_or_null(double v) {
  return std::isfinite(v) ? json::Value(v) : json::Value(nullptr);
}

}  // namespace

SourceSet overlay_source_set(const OverlayInputs& in, const BoundsLookup& bounds) {
  SourceSet out;
  auto insert = [&](const std::string& id) {
    if (auto rect = bounds(id)) out[id] = *rect;
  };
  const bool all_displays = in.state != HostDrawState::off || in.pointer_style != "os";
  const bool viewed_window = in.viewed && starts_with(*in.viewed, "window:");
  if (all_displays && !viewed_window) {
    for (const auto& id : in.displays) insert(id);
  }
  if (in.viewed) insert(*in.viewed);
  if (!viewed_window) {
    for (const auto& id : in.drawing_sources) {
      if (starts_with(id, "display:")) insert(id);
    }
  }
  for (const auto& id : in.leased) insert(id);
  return out;
}

std::shared_ptr<SurfaceHost> SurfaceHost::create(SurfaceHostConfig config) {
  auto host = std::shared_ptr<SurfaceHost>(new SurfaceHost(std::move(config)));
  *host->self_ = host;
  return host;
}

SurfaceHost::SurfaceHost(SurfaceHostConfig config) : config_(std::move(config)) {
  layers_ = std::make_shared<SurfaceLayerRegistry>(config_.stacking);
  SurfacesConfig sc;
  sc.shell = config_.shell;
  sc.origin = config_.origin;
  sc.runtime = config_.runtime;
  sc.layers = layers_;
  sc.readiness_timeout = config_.readiness_timeout;
  sc.native_replaced = [self = self_](std::uint32_t before, std::uint32_t now) {
    if (auto host = self->lock()) host->follow_native_replacement(before, now);
  };
  surfaces_ = std::make_shared<Surfaces>(std::move(sc));
  work_ = std::make_unique<WindowWork>(config_.shell, [] { return Surfaces::creating(); });
}

SurfaceHost::~SurfaceHost() {
  poller_.stop();
  work_->stop();
}

Status SurfaceHost::post_window_work(base::stall::JobName name, std::function<void()> job) {
  return work_->post(name, std::move(job));
}

std::shared_ptr<hub::Hub> SurfaceHost::hub() const {
  return config_.hub ? config_.hub() : nullptr;
}

HostDrawing* SurfaceHost::drawing() const {
  auto h = hub();
  return h ? &h->area<HostDrawing>() : nullptr;
}

void SurfaceHost::emit(const std::string& label, std::string_view event,
                       const json::Value& payload) {
  config_.shell->emit_to(label, event, payload.dump());
}

// ---- rectangles ----

std::optional<SourceRect> SurfaceHost::display_bounds_of_source(std::string_view source) const {
  if (!config_.displays) return std::nullopt;
  return config_.displays->display_bounds_of_source(source);
}

std::optional<SourceRect> SurfaceHost::window_bounds_of_source(std::string_view source) const {
  if (!config_.displays) return std::nullopt;
  auto w = config_.displays->window_bounds_of_source(source);
  if (!w) return std::nullopt;
  return w->rect;
}

std::optional<SourceRect> SurfaceHost::bounds_of_source(std::string_view source) const {
  return is_window_id(source) ? window_bounds_of_source(source) : display_bounds_of_source(source);
}

std::vector<std::string> SurfaceHost::display_ids() const {
  std::vector<std::string> out;
  if (!config_.displays) return out;
  for (const auto& m : config_.displays->enumerate_monitors()) {
    std::string id = config_.displays->display_id_of_monitor(m.handle);
    if (starts_with(id, "display:") && std::find(out.begin(), out.end(), id) == out.end()) {
      out.push_back(std::move(id));
    }
  }
  return out;
}

std::optional<std::string> SurfaceHost::primary_display_id() const {
  if (!config_.displays) return std::nullopt;
  for (const auto& m : config_.displays->enumerate_monitors()) {
    const auto& r = m.rect;
    if (0 >= r.x && 0 < r.x + r.width && 0 >= r.y && 0 < r.y + r.height) {
      auto number = config_.displays->display_number_of_monitor(m.handle);
      if (!number) return std::nullopt;
      return screen_capture::display_source_id(*number);
    }
  }
  return std::nullopt;
}

// ---- capture policy ----

bool SurfaceHost::surfaces_may_be_captured() const {
  const char* env = std::getenv("ORVANE_CAPTURES_RECORD");
  if (env != nullptr && std::string_view(env) == "1") return true;
  auto h = hub();
  if (!h) return false;
  return h->read_setting("capturable_windows") == std::optional<std::string>("true");
}

void SurfaceHost::apply_surface_capture_policy(shell::Window& window, std::string_view name) {
  const bool may = surfaces_may_be_captured();
  if (may) {
    log::emit(log::Level::warn, kSurfaceTarget,
              std::string(name) + ": content protection OFF, recordable");
  }
  set_surface_capture_exclusion(window, !may);
}

void SurfaceHost::set_surface_capture_exclusion(shell::Window& window, bool exclude) {
  const std::uint32_t id = window.native_id();
  if (id == 0 || !config_.exclude_from_capture) return;
  {
    std::lock_guard lock(excluded_mu_);
    if (exclude) {
      excluded_.insert(id);
    } else {
      excluded_.erase(id);
    }
  }
  config_.exclude_from_capture(id, exclude);
}

void SurfaceHost::follow_native_replacement(std::uint32_t before, std::uint32_t now) {
  bool excluded = false;
  {
    std::lock_guard lock(excluded_mu_);
    excluded = excluded_.erase(before) != 0;
    if (excluded) excluded_.insert(now);
  }
  if (excluded && config_.exclude_from_capture) {
    config_.exclude_from_capture(before, false);
    config_.exclude_from_capture(now, true);
  }
  // The native ink and grid keep their places below the overlay by its id.
  refresh_overlay_sources();
}

// ---- overlay windows ----

std::int64_t SurfaceHost::overlay_key() const {
  const std::uint8_t elsewhere = config_.overlay_lowering ? config_.overlay_lowering() : 0;
  return (lowering_.load() | elsewhere) != 0 ? kLoweredKey : kOverlayKey;
}

void SurfaceHost::register_layer(shell::Window& window, std::int64_t key) {
  const std::uint32_t id = window.native_id();
  if (id != 0) layers_->register_layer(id, key);
}

std::shared_ptr<shell::Window> SurfaceHost::build_surface(const std::string& label,
                                                          const std::string& page,
                                                          const std::string& title,
                                                          const SourceRect& rect,
                                                          std::string_view log_prefix) {
  shell::WindowOptions o = surfaces_->create_surface_webview(label, page);
  o.title = title;
  o.focus = false;
  // An overlay or grid made while the overlays are lowered starts lowered: the lowering is
  // applied to the windows there are as it begins and ends, and one mapped above the others
  // would stand over the HUDs and the focused capture window.
  if ((starts_with(label, kOverlayPrefix) || starts_with(label, kGridPrefix)) &&
      overlay_key() == kLoweredKey) {
    o.always_on_top = false;
  }
  for (const auto& script : config_.surface_scripts) o.init_scripts.push_back(script);
  const PlacedRect r = placed_rect(rect);
  o.x = r.x;
  o.y = r.y;
  o.width = r.width;
  o.height = r.height;
  auto built = surfaces_->begin_webview_creation(o);
  if (!built.ok()) {
    log::emit(log::Level::error, kOverlayTarget,
              std::string(log_prefix) + ": failed to create " + label + ": " + built.error_text());
    return nullptr;
  }
  return *built;
}

void SurfaceHost::refresh_overlay_sources() {
  {
    // A poller asleep while the pointer rests or drawing is off takes a turn for the change.
    std::lock_guard lock(poller_signal_mu_);
    if (poller_signal_) poller_signal_->interrupt();
    ++poller_wakes_;
    poller_wake_cv_.notify_all();
  }
  std::shared_ptr<runtime::LatestJob> job;
  {
    std::lock_guard lock(overlay_refresh_mu_);
    if (!overlay_refresh_) {
      overlay_refresh_ = runtime::LatestJob::create(
          config_.runtime ? config_.runtime->blocking_pool() : nullptr, "overlay sources refresh",
          [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->refresh_overlay_sources_now();
          });
    }
    job = overlay_refresh_;
  }
  job->ask();
}

void SurfaceHost::refresh_overlay_sources_now() {
  auto h = hub();
  if (!h) return;
  HostDrawing& d = h->area<HostDrawing>();
  OverlayInputs in;
  in.state = d.state();
  in.pointer_style = d.pointer_style();
  in.viewed = viewed_source();
  in.displays = display_ids();
  in.drawing_sources = h->area<SourceDrawingNotes>().sources_with_drawing();
  {
    std::lock_guard lock(holds_mu_);
    for (const auto& [id, count] : hold_counts_) in.leased.push_back(id);
  }
  SourceSet sources =
      overlay_source_set(in, [this](std::string_view id) { return bounds_of_source(id); });
  if (auto follow = slots::follow_overlay_window.get()) {
    std::optional<std::string> window;
    if (in.viewed && in.viewed->starts_with("window:")) {
      window = in.viewed;
    } else {
      for (const auto& [id, rect] : sources) {
        if (id.starts_with("window:")) {
          window = id;
          break;
        }
      }
    }
    follow(window);
  }
  std::weak_ptr<SurfaceHost> weak = weak_from_this();
  (void)post_window_work("the overlay windows' sync", [weak, sources = std::move(sources)] {
    auto self = weak.lock();
    if (!self) return;
    bool editable = false, armed = false, pointer = false;
    if (HostDrawing* dd = self->drawing()) {
      const HostDrawState st = dd->state();
      editable = armed = st != HostDrawState::off && st != HostDrawState::idle;
      pointer = dd->pointer_style() != "os";
    }
    if (self->input_holds_.load() > 0) editable = false;
    self->sync_overlay_windows(sources, editable, armed, pointer);
  });
  if (config_.start_poller) {
    // The thread is joined by the destructor before anything it uses goes.
    std::call_once(poller_once_, [this] {
      poller_ = base::OwnedThread("overlay-active",
                                  [this](const base::CancelToken& stop) { run_poller(stop); });
    });
  }
}

void SurfaceHost::sync_overlay_windows(const SourceSet& sources, bool editable, bool armed,
                                       bool pointer) {
  shell::Shell& sh = *config_.shell;
  // 0. The native grid over the displays while drawing is armed; where it runs the grid
  // pages of the displays go.
  SourceSet grid_displays;
  bool native_grid = false;
  if (armed && config_.sync_native_grid) {
    for (const auto& [source, rect] : sources) {
      if (starts_with(source, "display:")) grid_displays.emplace(source, rect);
    }
    native_grid = config_.sync_native_grid(grid_displays);
  } else if (config_.close_native_grid) {
    config_.close_native_grid();
  }
  const auto grid_is_native = [&](const std::string& source) {
    return native_grid && grid_displays.count(source) != 0;
  };
  // 0b. The native pointer over the displays while the pointer style asks for one; where it
  // runs the pointer pages of the displays go.
  SourceSet pointer_displays;
  bool native_pointer = false;
  if (pointer && config_.start_native_pointer) {
    for (const auto& [source, rect] : sources) {
      if (starts_with(source, "display:")) pointer_displays.emplace(source, rect);
    }
    native_pointer = config_.start_native_pointer(pointer_displays);
  } else if (config_.stop_native_pointer) {
    config_.stop_native_pointer();
  }
  const auto pointer_is_native = [&](const std::string& source) {
    return native_pointer && pointer_displays.count(source) != 0;
  };
  // 1. Windows no longer wanted are destroyed.
  for (const auto& label : sh.window_labels()) {
    auto window = sh.window(label);
    if (!window) continue;
    if (starts_with(label, kOverlayPrefix)) {
      const std::string source = label.substr(kOverlayPrefix.size());
      if (sources.count(source) != 0) continue;
      set_surface_capture_exclusion(*window, false);
      if (Status st = window->close(); !st.ok()) {
        log::emit(log::Level::warn, kOverlayTarget,
                  "overlay: destroy " + label + " failed: " + st.error().text());
      }
      {
        std::lock_guard lock(sent_editable_mu_);
        sent_editable_.erase(label);
      }
      {
        std::lock_guard lock(sent_native_ink_mu_);
        sent_native_ink_.erase(label);
      }
      ink_put_away_.erase(source);
      if (auto h = hub()) h->area<SourceDrawingNotes>().forget_source_drawing(source);
    } else if (starts_with(label, kPointerPrefix)) {
      const std::string pointer_source = label.substr(kPointerPrefix.size());
      if (pointer && sources.count(pointer_source) != 0 && !pointer_is_native(pointer_source))
        continue;
      set_surface_capture_exclusion(*window, false);
      if (Status st = window->close(); !st.ok()) {
        log::emit(log::Level::warn, kOverlayTarget,
                  "overlay-pointer: destroy " + label + " failed: " + st.error().text());
      }
    } else if (starts_with(label, kGridPrefix)) {
      const std::string grid_source = label.substr(kGridPrefix.size());
      if (armed && sources.count(grid_source) != 0 && !grid_is_native(grid_source)) continue;
      log::emit(
          log::Level::debug, kOverlayTarget,
          "overlay-grid: destroying " + label + " (armed=" + (armed ? "true" : "false") + ")");
      set_surface_capture_exclusion(*window, false);
      if (Status st = window->close(); !st.ok()) {
        log::emit(log::Level::warn, kOverlayTarget,
                  "overlay-grid: destroy " + label + " failed: " + st.error().text());
      }
    }
  }
  // 2. The native ink windows follow the sources; where one is missing the overlay page
  // paints its ink.
  if (config_.sync_native_ink) config_.sync_native_ink(sources);
  // 3. The family of each source.
  for (const auto& [source, rect] : sources) {
    ensure_source_overlay(source, rect);
    const std::string overlay_label = std::string(kOverlayPrefix) + source;
    if (auto overlay = sh.window(overlay_label)) {
      put_ink_away(source, editable);
      const bool turned = set_click_through_once(overlay, !editable);
      if (editable && turned) layers_->restack();
      bool send = false;
      {
        std::lock_guard lock(sent_editable_mu_);
        auto it = sent_editable_.find(overlay_label);
        send = it == sent_editable_.end() || it->second != editable;
        sent_editable_[overlay_label] = editable;
      }
      if (send) emit(overlay_label, "overlay:editable", json::Value{{"on", editable}});
    }
    if (armed && !grid_is_native(source)) {
      const std::string grid_label = std::string(kGridPrefix) + source;
      auto grid = sh.window(grid_label);
      if (!grid) {
        grid = build_surface(grid_label, "overlay-grid.html", "Orvane Grid", rect, "overlay-grid");
        if (grid) {
          log::emit(log::Level::debug, kOverlayTarget, "overlay-grid: created " + grid_label);
          (void)set_click_through_once(grid, true);
          apply_surface_capture_policy(*grid, "overlay-grid");
        }
      }
      if (grid) place_and_show(grid, rect, overlay_key());
    }
    std::uint32_t ink_window = 0;
    if (auto overlay = sh.window(overlay_label)) {
      const bool native_ink = config_.native_ink_active && config_.native_ink_active(source);
      if (native_ink && config_.stack_native_ink) {
        ink_window = config_.stack_native_ink(source, overlay->native_id());
      }
      bool send = false;
      {
        std::lock_guard lock(sent_native_ink_mu_);
        auto it = sent_native_ink_.find(overlay_label);
        send = it == sent_native_ink_.end() || it->second != native_ink;
        sent_native_ink_[overlay_label] = native_ink;
      }
      if (send) emit(overlay_label, "overlay:native-ink", json::Value{{"on", native_ink}});
      // The native grid directly below the native ink, where there is one: each asked for
      // the place directly below the overlay, the two took it in turns, and every sync
      // restacked all our windows twice.
      if (armed && grid_is_native(source) && config_.stack_native_grid) {
        config_.stack_native_grid(source, ink_window != 0 ? ink_window : overlay->native_id());
      }
    }
    if (pointer && !pointer_is_native(source)) {
      const std::string pointer_label = std::string(kPointerPrefix) + source;
      auto window = sh.window(pointer_label);
      const bool built = !window;
      if (!window) {
        window = build_surface(pointer_label, "overlay-pointer.html", "Orvane Pointer", rect,
                               "overlay-pointer");
        if (!window) continue;
        log::emit(log::Level::debug, kOverlayTarget, "overlay-pointer: created " + pointer_label);
      }
      (void)set_click_through_once(window, true);
      place_and_show(window, rect, kPointerKey);
      if (built) keep_above_overlays();
      if (auto h = hub()) {
        h->area<SourceDrawingNotes>().note_pointer_surface(source, std::nullopt);
        set_surface_capture_exclusion(
            *window, config_.shared_source_running && config_.shared_source_running(source));
      }
    }
  }
  // 4. The set now in place.
  std::lock_guard lock(sources_mu_);
  overlay_sources_ = sources;
}

// An overlay that takes the pointer shows its page over the screen as it was when it began
// to take it (without a compositing manager it covers the screen whole), and its page
// paints the ink meanwhile: the ink window goes away first, so that the picture holds none
// of it and an ink undone or erased later does not stay behind.
void SurfaceHost::put_ink_away(const std::string& source, bool away) {
  if (!config_.show_native_ink) return;
  if (away) {
    if (ink_put_away_.count(source) != 0) return;
    if (config_.native_ink_active && config_.native_ink_active(source)) {
      config_.show_native_ink(source, false);
      ink_put_away_.insert(source);
    }
    return;
  }
  if (auto it = ink_put_away_.find(source); it != ink_put_away_.end()) {
    ink_put_away_.erase(it);
    config_.show_native_ink(source, true);
  }
}

SurfaceHost::Applied& SurfaceHost::applied_to(const std::shared_ptr<shell::Window>& window) {
  Applied& a = applied_[window->label()];
  if (a.window.lock() != window) a = Applied{window, std::nullopt, std::nullopt};
  return a;
}

bool SurfaceHost::set_click_through_once(const std::shared_ptr<shell::Window>& window, bool on) {
  Applied& a = applied_to(window);
  if (a.click_through == on && window->is_visible()) return false;
  // A transparent window reads its painted shape again on each call: only a change asks.
  if (window->set_click_through(on).ok()) {
    a.click_through = on;
  } else {
    a.click_through.reset();
  }
  return true;
}

void SurfaceHost::place_and_show(const std::shared_ptr<shell::Window>& window,
                                 const SourceRect& rect, std::int64_t key) {
  Applied& a = applied_to(window);
  const PlacedRect r = placed_rect(rect);
  // A shown window placed at this rectangle by an earlier pass is left alone.
  if (a.rect == r && window->is_visible()) {
    register_layer(*window, key);
    return;
  }
  place_surface_window(*window, rect);
  surfaces_->show_surface_when_ready(*window, SurfaceShow::quiet);
  register_layer(*window, key);
  place_surface_window(*window, rect);
  if (window->is_visible()) {
    a.rect = r;
  } else {
    a.rect.reset();
  }
}

void SurfaceHost::ensure_source_overlay(const std::string& source, const SourceRect& rect) {
  const std::string label = std::string(kOverlayPrefix) + source;
  auto window = config_.shell->window(label);
  if (!window) {
    window = build_surface(label, "overlay.html", "Orvane Overlay", rect, "overlay");
    if (!window) return;
    (void)set_click_through_once(window, true);
  }
  place_and_show(window, rect, overlay_key());
  keep_above_overlays();
  if (auto h = hub()) {
    h->area<SourceDrawingNotes>().clear_source_overlay_note(source);
    set_surface_capture_exclusion(
        *window, config_.shared_source_running && config_.shared_source_running(source));
  }
}

SourceSet SurfaceHost::overlay_sources() const {
  std::lock_guard lock(sources_mu_);
  return overlay_sources_;
}

SurfaceHost::OverlayHold::~OverlayHold() {
  auto host = host_.lock();
  if (!host) return;
  std::lock_guard lock(host->holds_mu_);
  auto it = host->hold_counts_.find(source_);
  if (it != host->hold_counts_.end() && --it->second == 0) host->hold_counts_.erase(it);
}

std::unique_ptr<SurfaceHost::OverlayHold> SurfaceHost::acquire_source_overlay(
    const std::string& source, std::function<void()> made) {
  bool queue = false;
  {
    std::lock_guard lock(holds_mu_);
    ++hold_counts_[source];
    auto [it, fresh] = overlays_making_.try_emplace(source);
    if (made) it->second.push_back(std::move(made));
    queue = fresh;
  }
  auto hold = std::make_unique<OverlayHold>(weak_from_this(), source);
  if (!queue) return hold;
  std::weak_ptr<SurfaceHost> weak = weak_from_this();
  if (!post_window_work("a held overlay's window", [weak, source] {
         if (auto self = weak.lock()) self->make_held_overlay(source, true);
       }).ok()) {
    make_held_overlay(source, false);  // the program is ending: no window is made
  }
  return hold;
}

void SurfaceHost::make_held_overlay(const std::string& source, bool make) {
  bool held = false;
  {
    std::lock_guard lock(holds_mu_);
    held = hold_counts_.contains(source);
  }
  // Work left to run once every hold has gone makes no window.
  if (make && held) {
    if (auto rect = bounds_of_source(source)) {
      ensure_source_overlay(source, *rect);
      std::lock_guard lock(sources_mu_);
      overlay_sources_[source] = *rect;
    }
  }
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lock(holds_mu_);
    auto it = overlays_making_.find(source);
    if (it != overlays_making_.end()) {
      waiting = std::move(it->second);
      overlays_making_.erase(it);
    }
  }
  for (auto& call : waiting) call();
}

std::optional<std::string> SurfaceHost::display_id_at_rect_center(const SourceRect& rect) const {
  auto cx = rect.x + rect.width * 0.5, cy = rect.y + rect.height * 0.5;
  if (std::isnan(cx)) cx = 0;
  if (std::isnan(cy)) cy = 0;
  const PlacedRect centre = placed_rect({cx, cy, 0, 0});
  if (!config_.displays) return std::nullopt;
  for (const auto& m : config_.displays->enumerate_monitors()) {
    const auto& r = m.rect;
    if (centre.x >= r.x && centre.x < r.x + r.width && centre.y >= r.y &&
        centre.y < r.y + r.height) {
      return config_.displays->display_id_of_monitor(m.handle);
    }
  }
  return std::nullopt;
}

void SurfaceHost::follow_tracked_window(const std::string& source, const SourceRect& rect) {
  const std::string overlay_label = std::string(kOverlayPrefix) + source;
  auto overlay = config_.shell->window(overlay_label);
  if (!overlay) return;
  std::optional<SourceRect> previous;
  {
    std::lock_guard lock(sources_mu_);
    auto it = overlay_sources_.find(source);
    if (it != overlay_sources_.end()) previous = it->second;
  }
  const bool display_changed =
      !previous || display_id_at_rect_center(*previous) != display_id_at_rect_center(rect);
  auto follow = [&](shell::Window& w) {
    place_surface_window(w, rect);
    // The next sync places it again where its source then is.
    if (auto it = applied_.find(w.label()); it != applied_.end()) it->second.rect.reset();
    if (display_changed) {
      register_layer(w, overlay_key());
      place_surface_window(w, rect);
    }
  };
  follow(*overlay);
  {
    std::lock_guard lock(sources_mu_);
    overlay_sources_[source] = rect;
  }
  if (auto grid = config_.shell->window(std::string(kGridPrefix) + source)) follow(*grid);
  if (config_.native_overlay_move) {
    config_.native_overlay_move(source, rect);
    if (config_.stack_native_ink) config_.stack_native_ink(source, overlay->native_id());
  }
}

void SurfaceHost::show_tracked_window_overlays(const std::string& source, bool visible) {
  for (const auto& label :
       {std::string(kOverlayPrefix) + source, std::string(kGridPrefix) + source}) {
    auto window = config_.shell->window(label);
    if (!window) continue;
    if (visible) {
      surfaces_->show_surface_when_ready(*window, SurfaceShow::quiet);
    } else {
      surfaces_->track_surface_window(*window);
    }
  }
  if (config_.native_overlay_show) config_.native_overlay_show(source, visible);
}

void SurfaceHost::set_overlay_lowered(std::uint8_t bits, bool on) {
  std::uint8_t before = 0;
  if (on) {
    before = lowering_.fetch_or(bits);
  } else {
    before = lowering_.fetch_and(static_cast<std::uint8_t>(~bits));
  }
  const std::uint8_t after = lowering_.load();
  if ((before == 0) == (after == 0)) return;
  std::weak_ptr<SurfaceHost> weak = weak_from_this();
  (void)config_.shell->run_on_main("the overlays' lowering", [weak, topmost = after == 0] {
    if (auto self = weak.lock()) self->apply_overlay_lowering(topmost);
  });
}

void SurfaceHost::hold_overlay_input(bool on) {
  if (on) {
    input_holds_.fetch_add(1);
  } else if (input_holds_.fetch_sub(1) <= 0) {
    input_holds_.fetch_add(1);  // more releases than holds: nothing was held
    return;
  }
  refresh_overlay_sources();
  // Window work runs in posting order: once this job ran, the overlays follow the hold.
  auto done = std::make_shared<std::promise<void>>();
  auto followed = done->get_future();
  if (post_window_work("the overlays' input hold", [done] { done->set_value(); }).ok())
    (void)followed.wait_for(1s);
}

void SurfaceHost::apply_overlay_lowering(bool topmost) {
  for (const auto& label : config_.shell->window_labels()) {
    if (!starts_with(label, kOverlayPrefix) && !starts_with(label, kGridPrefix)) continue;
    auto window = config_.shell->window(label);
    if (!window) continue;
    (void)window->set_always_on_top(topmost);
    register_layer(*window, overlay_key());
  }
  if (config_.native_overlay_layers) config_.native_overlay_layers(overlay_key());
  keep_above_overlays();
}

void SurfaceHost::keep_above_overlays() {
  struct Placed {
    std::string label;
    shell::Position at;
    shell::Size size;
  };
  std::vector<Placed> overlays;
  std::vector<std::shared_ptr<shell::Window>> above;
  const auto entries = layers_->entries();
  const auto key_of = [&](std::uint32_t id) -> std::optional<std::int64_t> {
    for (const auto& e : entries) {
      if (e.window == id) return e.key;
    }
    return std::nullopt;
  };
  const bool lowered = overlay_key() == kLoweredKey;
  for (const auto& label : config_.shell->window_labels()) {
    auto window = config_.shell->window(label);
    if (!window) continue;
    if (starts_with(label, kOverlayPrefix)) {
      auto at = window->outer_position();
      auto size = window->outer_size();
      if (at.ok() && size.ok()) overlays.push_back({label, *at, *size});
      continue;
    }
    // The HUDs, and the crop and pointer windows, which stand above the overlay as they do.
    const auto key = key_of(window->native_id());
    if (key && (*key == kHudKey || *key == kCropKey || *key == kPointerKey))
      above.push_back(std::move(window));
  }
  for (const auto& window : above) {
    std::optional<std::string> overlay;
    if (!lowered && !overlays.empty()) {
      overlay = overlays.front().label;
      // The overlay of the display that holds the window's top left corner.
      if (auto at = window->outer_position(); at.ok()) {
        for (const auto& o : overlays) {
          const auto right = static_cast<std::int64_t>(o.at.x) + o.size.width;
          const auto bottom = static_cast<std::int64_t>(o.at.y) + o.size.height;
          if (at->x >= o.at.x && at->y >= o.at.y && at->x < right && at->y < bottom) {
            overlay = o.label;
            break;
          }
        }
      }
    }
    (void)window->set_stays_above(overlay);
  }
}

// ---- events and controls ----

void SurfaceHost::emit_overlay_control(const json::Value& payload) {
  if (payload.is_object() && payload.value("kind", json::Value()) == "style" &&
      payload.contains("style")) {
    std::lock_guard lock(style_mu_);
    last_pointer_style_ = payload["style"];
  }
  if (config_.native_pointer_control) config_.native_pointer_control(payload);
  auto send = [weak = weak_from_this(), payload] {
    auto self = weak.lock();
    if (!self) return;
    for (const auto& label : self->config_.shell->window_labels()) {
      if (starts_with(label, kOverlayPrefix) || starts_with(label, kPointerPrefix)) {
        self->emit(label, "overlay:control", payload);
      }
    }
  };
  if (config_.shell->on_main_thread()) {
    send();
  } else {
    (void)config_.shell->run_on_main("an overlay control's delivery", std::move(send));
  }
}

std::optional<std::string> SurfaceHost::viewed_source() const {
  auto viewed = slots::viewed_source.get();
  return viewed ? viewed() : std::nullopt;
}

void SurfaceHost::send_control_to_drawing_overlay(const json::Value& payload) {
  std::optional<std::string> target;
  if (HostDrawing* d = drawing()) target = d->source();
  if (!target) target = viewed_source();
  if (!target) target = primary_display_id();
  if (!target) return;
  emit(std::string(kOverlayPrefix) + *target, "overlay:control", payload);
}

json::Value SurfaceHost::overlay_pointer_payload() const {
  json::Value out = json::Value::object();
  HostDrawing* d = drawing();
  out["pointer"] = d != nullptr ? d->pointer_style() : std::string();
  std::lock_guard lock(style_mu_);
  out["style"] = last_pointer_style_ ? *last_pointer_style_ : json::Value(nullptr);
  return out;
}

std::optional<std::string> SurfaceHost::source_under_cursor() const {
  if (!config_.stacking || !hub()) return std::nullopt;
  auto at = config_.stacking->pointer();
  if (!at) return std::nullopt;
  for (const auto& id : display_ids()) {
    auto r = bounds_of_source(id);
    if (r && at->x >= r->x && at->x < r->x + r->width && at->y >= r->y &&
        at->y < r->y + r->height) {
      return id;
    }
  }
  return std::nullopt;
}

std::optional<json::Value> SurfaceHost::scroll_guide_payload() const {
  std::lock_guard lock(outline_mu_);
  return scroll_guide_;
}

void SurfaceHost::emit_scroll_guide(const json::Value& guide) {
  {
    std::lock_guard lock(outline_mu_);
    if (!scroll_guide_ || *scroll_guide_ == guide) return;
    scroll_guide_ = guide;
  }
  if (config_.native_outline_guide) config_.native_outline_guide(guide);
  std::weak_ptr<SurfaceHost> weak = weak_from_this();
  (void)config_.shell->run_on_main("the scroll guide", [weak, guide] {
    auto self = weak.lock();
    if (!self) return;
    for (const auto& label : self->config_.shell->window_labels()) {
      if (starts_with(label, kScrollPrefix)) self->emit(label, "overlay-grid:scroll-guide", guide);
    }
  });
}

// ---- outlines ----

void SurfaceHost::show_record_outline(const std::string& source, const json::Value& frame) {
  {
    std::lock_guard lock(outline_mu_);
    record_frame_ = frame;
  }
  auto rect = display_bounds_of_source(source);
  if (!rect || is_window_id(source)) return;
  std::weak_ptr<SurfaceHost> weak = weak_from_this();
  (void)post_window_work("the recording outline's window", [weak, source, rect = *rect] {
    if (auto self = weak.lock()) self->open_outline(true, source, rect);
  });
}

void SurfaceHost::show_scroll_outline(const std::string& source, const json::Value& guide) {
  {
    std::lock_guard lock(outline_mu_);
    scroll_guide_ = guide;
  }
  auto rect = display_bounds_of_source(source);
  if (!rect || is_window_id(source)) return;
  std::weak_ptr<SurfaceHost> weak = weak_from_this();
  (void)post_window_work("the scrolling capture's outline window", [weak, source, rect = *rect] {
    if (auto self = weak.lock()) self->open_outline(false, source, rect);
  });
}

void SurfaceHost::open_outline(bool record, const std::string& source, const SourceRect& rect) {
  base::stall::JobScope job(record ? "opening the recording outline"
                                   : "opening the scroll outline");
  // What to show is read now: a close that came after the show cleared it, and then no
  // outline opens.
  std::optional<json::Value> payload;
  {
    std::lock_guard lock(outline_mu_);
    payload = record ? record_frame_ : scroll_guide_;
  }
  if (!payload) return;
  const std::string_view prefix = record ? kRecordPrefix : kScrollPrefix;
  const std::string label = std::string(prefix) + source;
  const std::string name = record ? "record-outline" : "scroll-outline";
  // The native outline surface draws it where it can; otherwise the web window does.
  if (config_.start_native_outline && config_.start_native_outline(label, rect, record, *payload)) {
    if (auto web = config_.shell->window(label)) {
      set_surface_capture_exclusion(*web, false);
      (void)web->close();
    }
    return;
  }
  auto window = config_.shell->window(label);
  if (!window) {
    window =
        build_surface(label, "overlay-grid.html",
                      record ? "Orvane Recording Area" : "Orvane Scrolling Capture", rect, name);
    if (!window) return;
  }
  (void)window->set_click_through(true);
  apply_surface_capture_policy(*window, name);
  place_surface_window(*window, rect);
  surfaces_->show_surface_when_ready(*window, SurfaceShow::quiet);
  register_layer(*window, kOverlayKey);
  place_surface_window(*window, rect);
  emit(label, record ? "overlay-grid:record-frame" : "overlay-grid:scroll-guide", *payload);
}

void SurfaceHost::close_outline_windows(std::string_view prefix) {
  if (config_.remove_native_outlines) config_.remove_native_outlines(prefix);
  for (const auto& label : config_.shell->window_labels()) {
    if (label.size() < prefix.size() || !starts_with(label, prefix)) continue;
    if (auto window = config_.shell->window(label)) {
      set_surface_capture_exclusion(*window, false);
      (void)window->close();
    }
  }
}

void SurfaceHost::close_record_outline() {
  {
    std::lock_guard lock(outline_mu_);
    record_frame_.reset();
  }
  std::weak_ptr<SurfaceHost> weak = weak_from_this();
  (void)config_.shell->run_on_main("the recording outline's closing", [weak] {
    if (auto self = weak.lock()) self->close_outline_windows(kRecordPrefix);
  });
}

void SurfaceHost::close_scroll_outline() {
  {
    std::lock_guard lock(outline_mu_);
    scroll_guide_.reset();
  }
  std::weak_ptr<SurfaceHost> weak = weak_from_this();
  (void)config_.shell->run_on_main("the scrolling capture's outline closing", [weak] {
    if (auto self = weak.lock()) self->close_outline_windows(kScrollPrefix);
  });
}

std::optional<json::Value> SurfaceHost::record_frame() const {
  std::lock_guard lock(outline_mu_);
  return record_frame_;
}

// ---- crop windows and attach targets ----

void SurfaceHost::deselect_other_crop_windows(const std::string& crop_label) {
  for (const auto& label : config_.shell->window_labels()) {
    if (label.size() >= 5 && starts_with(label, "crop:") && label != crop_label) {
      config_.shell->emit_to(label, "crop:deselect", "null");
    }
  }
}

json::Value SurfaceHost::pull_attach_targets(const std::string& source) {
  log::emit(log::Level::trace, kOverlayTarget, "attach: ladder pulled for " + source);
  if (auto poke = slots::poke_arrangement_watcher.get()) poke();
  if (auto forget = slots::forget_attach_cache.get()) forget(source);
  std::optional<AttachWindowRead> read;
  if (auto reader = slots::read_attach_window.get()) read = reader(source, true);
  json::Value out = json::Value::object();
  const auto rect = bounds_of_source(source);
  if (rect) {
    out["captureRect"] =
        json::Value::array({number_or_null(rect->x), number_or_null(rect->y),
                            number_or_null(rect->width), number_or_null(rect->height)});
  } else {
    out["captureRect"] = nullptr;
  }
  out["root"] = read ? read->root : json::Value(nullptr);
  out["axReady"] = read && read->ax_ready;
  return out;
}

// ---- attach hints ----

void SurfaceHost::store_attach_hint(const std::string& source,
                                    std::optional<AttachHintPayload> hint) {
  {
    std::lock_guard lock(hints_mu_);
    if (hint) {
      hints_[source] = *hint;
    } else {
      hints_.erase(source);
    }
  }
  // The native grid takes it where it runs; otherwise the grid page gets it.
  if (config_.native_grid_hint && config_.native_grid_hint(source, hint)) return;
  emit(std::string(kGridPrefix) + source, "overlay-grid:attach",
       hint ? to_json(*hint) : json::Value(nullptr));
}

std::optional<AttachHintPayload> SurfaceHost::attach_hint_of(const std::string& source) const {
  std::lock_guard lock(hints_mu_);
  auto it = hints_.find(source);
  if (it == hints_.end()) return std::nullopt;
  return it->second;
}

void SurfaceHost::mark_attach_stale(std::optional<std::string> source,
                                    std::optional<std::vector<std::uint32_t>> windows) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(sources_mu_);
    for (const auto& [id, rect] : overlay_sources_) {
      if (!source || *source == id) ids.push_back(id);
    }
  }
  log::emit(
      log::Level::trace, kOverlayTarget,
      "attach: ladder marked stale on " + std::to_string(ids.size()) + " overlay(s) (" +
          (source ? *source : std::string("every source")) + ", " +
          (windows ? std::to_string(windows->size()) + " window(s)" : std::string("every window")) +
          ")");
  json::Value payload = json::Value::object();
  if (windows) {
    json::Value list = json::Value::array();
    for (auto w : *windows) list.push_back("window:" + std::to_string(w));
    payload["windows"] = std::move(list);
  } else {
    payload["windows"] = nullptr;
  }
  for (const auto& id : ids)
    emit(std::string(kOverlayPrefix) + id, "overlay:attach-stale", payload);
}

// ---- host drawing control ----

void SurfaceHost::sync_host_drawing() {
  refresh_overlay_sources();
  // The controls HUD shows the tool, the pointer style and whether drawing is on.
  if (const auto panels_of = slots::hud_panels.get()) {
    if (const auto panels = panels_of()) panels->refresh_controls_hud();
  }
  if (HostDrawing* d = drawing()) {
    if (auto hide = slots::hide_pointer_for_drawing.get()) hide(d->pointer_style() != "os");
    if (auto tell = slots::recording_pointer_style.get()) tell(d->pointer_style());
  }
  if (config_.after_drawing_sync)
    (void)config_.shell->run_on_main("the host drawing's sync", config_.after_drawing_sync);
}

void SurfaceHost::apply_draw_tool(const std::string& tool) {
  HostDrawing* d = drawing();
  if (d == nullptr || !d->set_tool(tool)) return;
  sync_host_drawing();
  json::Value payload = json::Value::object();
  payload["kind"] = "tool";
  payload["tool"] = tool;
  emit_overlay_control(payload);
}

void SurfaceHost::forward_draw_control(const json::Value& payload) {
  if (payload.is_object() && payload.contains("kind") && payload["kind"].is_string()) {
    const std::string kind = payload["kind"].get<std::string>();
    if (kind == "tool" || kind == "style") {
      emit_overlay_control(payload);
      return;
    }
  }
  send_control_to_drawing_overlay(payload);
}

json::Value SurfaceHost::list_hud_displays() const {
  json::Value out = json::Value::array();
  const auto primary = primary_display_id();
  for (const auto& id : display_ids()) {
    auto r = display_bounds_of_source(id);
    if (!r) continue;
    json::Value d = json::Value::object();
    d["id"] = id;
    d["primary"] = primary && *primary == id;
    d["x"] = number_or_null(r->x);
    d["y"] = number_or_null(r->y);
    d["w"] = number_or_null(r->width);
    d["h"] = number_or_null(r->height);
    out.push_back(std::move(d));
  }
  return out;
}

void SurfaceHost::clear_all_host_ink() {
  std::size_t n = 0;
  if (auto clear = slots::clear_all_drawings.get()) n = clear().size();
  // The drawings are marked empty here, before their pages report it: the overlays kept
  // only for their ink go now, while drawing is off.
  if (HostDrawing* d = drawing(); d != nullptr && d->state() == HostDrawState::off) {
    refresh_overlay_sources();
  }
  if (auto h = hub()) emit_drawing_changed(*h);
  log::emit(log::Level::info, kOverlayTarget,
            "cleared all ink (" + std::to_string(n) + " source(s) had a drawing)");
}

namespace {
json::Value control_record(std::string_view kind, const std::string& value) {
  json::Value record = json::Value::object();
  record["kind"] = kind;
  record[std::string(kind)] = value;
  return record;
}
}  // namespace

void emit_drawing_changed(hub::Hub& hub) {
  hub.emit_if_ready("drawing:changed",
                    json::Value{{"enabled", hub.settings().host_switch(hub::HostSwitch::drawing)}});
}

void SurfaceHost::begin_host_drawing() {
  auto h = hub();
  if (!h) return;
  HostDrawing& d = h->area<HostDrawing>();
  d.start();
  if (auto under = source_under_cursor()) d.set_source(*under);
  sync_host_drawing();
  emit_overlay_control(control_record("tool", d.tool()));
  emit_drawing_changed(*h);
  log::emit(log::Level::info, kOverlayTarget, "host drawing on",
            {{"source", d.source().value_or(std::string())}});
}

void SurfaceHost::end_host_drawing() {
  auto h = hub();
  if (!h) return;
  HostDrawing& d = h->area<HostDrawing>();
  d.stop();
  d.set_source(std::nullopt);
  sync_host_drawing();
  emit_drawing_changed(*h);
  log::emit(log::Level::info, kOverlayTarget, "host drawing off");
}

void SurfaceHost::toggle_host_drawing_pen() {
  HostDrawing* d = drawing();
  if (d == nullptr) return;
  switch (d->state()) {
    case HostDrawState::idle:
      if (d->set_tool("pen")) {
        sync_host_drawing();
        emit_overlay_control(control_record("tool", d->tool()));
      }
      return;
    case HostDrawState::off:
      begin_host_drawing();
      return;
    case HostDrawState::drawing:
    case HostDrawState::text_editing:
      end_host_drawing();
      return;
  }
}

void SurfaceHost::toggle_host_drawing_on_off() {
  HostDrawing* d = drawing();
  if (d == nullptr) return;
  if (d->state() == HostDrawState::off) {
    begin_host_drawing();
  } else {
    end_host_drawing();
  }
}

void SurfaceHost::close_host_drawing() {
  if (HostDrawing* d = drawing()) (void)d->set_pointer_style("os");
  end_host_drawing();
}

void SurfaceHost::discard_host_drawing() {
  clear_all_host_ink();
  end_host_drawing();
}

void SurfaceHost::set_draw_pointer(const std::string& pointer) {
  HostDrawing* d = drawing();
  if (d == nullptr || !d->set_pointer_style(pointer)) return;
  sync_host_drawing();
  emit_overlay_control(control_record("pointer", d->pointer_style()));
  emit_overlay_control(control_record("tool", d->tool()));
}

// ---- the "overlay-active" poller ----

std::optional<double> SurfaceHost::monitor_scale_at_point(double x, double y) const {
  if (!config_.displays) return std::nullopt;
  auto scale = config_.displays->screen().scale_at(std::round(x), std::round(y));
  if (!scale || !(*scale > 0) || !std::isfinite(*scale)) return std::nullopt;
  return scale;
}

std::optional<std::string> SurfaceHost::display_id_at_point(double x, double y) const {
  if (!config_.displays) return std::nullopt;
  const PlacedRect at = placed_rect({x, y, 0, 0});
  for (const auto& m : config_.displays->enumerate_monitors()) {
    const auto& r = m.rect;
    if (at.x >= r.x && at.x < r.x + r.width && at.y >= r.y && at.y < r.y + r.height) {
      return config_.displays->display_id_of_monitor(m.handle);
    }
  }
  return std::nullopt;
}

void SurfaceHost::run_poller(const base::CancelToken& stop) {
  PollerState state;
  std::shared_ptr<platform::DesktopSignal> pointer_moves =
      config_.pointer_signal ? config_.pointer_signal() : nullptr;
  if (pointer_moves) {
    {
      std::lock_guard lock(poller_signal_mu_);
      poller_signal_ = pointer_moves;
    }
    stop.on_cancel([weak = std::weak_ptr<platform::DesktopSignal>(pointer_moves)] {
      if (auto s = weak.lock()) s->interrupt();
    });
  }
  stop.on_cancel([this] {
    std::lock_guard lock(poller_signal_mu_);
    ++poller_wakes_;
    poller_wake_cv_.notify_all();
  });
  while (!stop.cancelled()) {
    std::uint64_t wakes = 0;
    {
      std::lock_guard lock(poller_signal_mu_);
      wakes = poller_wakes_;
    }
    const std::chrono::milliseconds pause = poller_turn(state);
    // Drawing off and no panel following the pointer: nothing to read until the overlays
    // change (drawing turned on among them), or the host drawing's sync is due.
    if (state.off) {
      std::unique_lock lock(poller_signal_mu_);
      poller_wake_cv_.wait_for(lock, kPollerOffWait, [&] { return poller_wakes_ != wakes; });
      continue;
    }
    // The pointer at rest with nothing else changed for a few turns: read it less often,
    // and sooner when a device moves it or presses a button (the order is then put back at
    // once) or the overlays change. With drawing off only panels that follow the pointer
    // keep the poller awake, and they have nothing to do until the pointer moves: it then
    // sleeps until it does, or the resting sync is due.
    if (state.still_turns >= kPollerStillTurns && pause <= kPollerRestingRead) {
      if (!pointer_moves) {
        if (stop.wait_for(kPollerRestingRead)) return;
        continue;
      }
      const auto woken =
          pointer_moves->wait(state.drawing ? kPollerRestingRead : kPollerRestingSync);
      if (woken == platform::DesktopSignal::Woken::lost) {
        pointer_moves.reset();
        std::lock_guard lock(poller_signal_mu_);
        poller_signal_.reset();
      }
      if (woken == platform::DesktopSignal::Woken::changed) state.still_turns = 0;
      continue;
    }
    if (stop.wait_for(pause)) return;
  }
}

std::chrono::milliseconds SurfaceHost::poller_turn(PollerState& s) {
  auto h = hub();
  if (!h) return 200ms;
  HostDrawing& d = h->area<HostDrawing>();
  const bool drawing_on = d.state() != HostDrawState::off;
  // The host drawing's sync, in case something changed that nobody told of: every second
  // while drawing is on and the pointer moves, less often while it rests or drawing is off.
  const auto now = std::chrono::steady_clock::now();
  const bool resting = !drawing_on || s.still_turns >= kPollerStillTurns;
  if (now - s.last_sync >= (resting ? kPollerRestingSync : 1s)) {
    s.last_sync = now;
    sync_host_drawing();
  }
  const auto hud_fn = slots::hud_panels.get();
  const std::shared_ptr<HudPanels> panels = hud_fn ? hud_fn() : nullptr;
  const std::vector<HudWindowState> states =
      panels ? panels->window_states() : std::vector<HudWindowState>{};
  const bool any_always = std::any_of(states.begin(), states.end(), [](const HudWindowState& w) {
    return w.follow == PanelFollow::always;
  });
  s.off = !any_always && !drawing_on;
  s.drawing = drawing_on;
  if (s.off) {
    s.still_turns = 0;
    s.followed.reset();
    s.placed.clear();
    s.rested.reset();
    cursor_grid_ = -1;  // read again when drawing comes back
    return 200ms;
  }
  const auto sleep = [&] {
    const bool dragging = panels && panels->drag_following_count() != 0;
    return drawing_on || dragging ? 33ms : 150ms;
  };

  // 1. The pointer; a failed read skips the turn.
  const std::optional<platform::PointerReading> reading =
      config_.stacking ? config_.stacking->pointer_reading() : std::nullopt;
  // A drawing overlay the window manager raised over the HUDs (openbox does on a press)
  // would take the presses meant for their buttons: the order is put back at once.
  if (drawing_on) {
    const bool pressed = reading && reading->buttons.pressed;
    (void)layers_->restore_order(pressed && !s.pressed);
    s.pressed = pressed;
  } else {
    s.pressed = false;
  }
  if (!reading) {
    s.still_turns = 0;
    return sleep();
  }
  const std::optional<platform::PointerSpot> at = reading->at;
  const double x = at->x, y = at->y;
  const std::optional<std::string> viewed = viewed_source();
  const SourceSet sources = overlay_sources();

  // At rest: the pointer where it was and nothing else changed since the last full turn.
  // Nothing is read of the displays or the settings, and the pages are told nothing.
  if (cursor_grid_ < 0) {
    cursor_grid_ = h->read_setting("cursor_grid") != std::optional<std::string>("false") ? 1 : 0;
  }
  PollerState::Inputs inputs{x,      y,         viewed,     sources,
                             states, d.state(), d.source(), cursor_grid_ == 1};
  if (s.rested == inputs) {
    ++s.still_turns;
    return sleep();
  }
  s.still_turns = 0;
  s.rested = std::move(inputs);

  // 2. The display under the pointer: an overlaid display first, then the monitor there,
  // then the primary display.
  std::optional<std::string> display;
  for (const auto& [id, r] : sources) {
    if (starts_with(id, "display:") && x >= r.x && x < r.x + r.width && y >= r.y &&
        y < r.y + r.height) {
      display = id;
      break;
    }
  }
  if (!display) display = display_id_at_point(x, y);
  if (!display) display = primary_display_id();

  // 3. The source drawing follows: a viewed window stays put, else the pointer's display.
  std::optional<std::string> source;
  if (viewed && starts_with(*viewed, "window:")) {
    source = viewed;
  } else {
    source = display ? display : viewed;
  }

  // 4. Following HUD panels go to the pointer's display.
  auto follows_now = [&](PanelFollow f) {
    return f == PanelFollow::always || (f == PanelFollow::drawing && drawing_on);
  };
  if (panels && display) {
    for (const auto& w : states) {
      if (!follows_now(w.follow)) continue;
      auto it = s.placed.find(w.label);
      if (it != s.placed.end() && it->second == *display) continue;
      if (panels->pointer_beyond_panel_display(w.label, x, y)) {
        panels->move_panel_to_display(w.label, *display);
        s.placed[w.label] = *display;
      }
    }
  }
  for (auto it = s.placed.begin(); it != s.placed.end();) {
    const bool kept = std::any_of(states.begin(), states.end(), [&](const HudWindowState& w) {
      return w.label == it->first && follows_now(w.follow);
    });
    it = kept ? std::next(it) : s.placed.erase(it);
  }

  if (!source) return sleep();
  if (!drawing_on) {
    s.followed.reset();
    s.told.clear();
    return sleep();
  }
  // A page is told a pointer mark only when it differs from what it was told last; a new
  // overlay set (new pages among them) is told again.
  if (sources != s.told_sources) {
    s.told.clear();
    s.told_sources = sources;
  }
  const auto tell = [&](const std::string& label, const char* event, const json::Value& payload) {
    std::string text = payload.dump();
    std::string& last = s.told[label + '\n' + event];
    if (last == text) return;
    last = std::move(text);
    emit(label, event, payload);
  };

  // 5. A new source: the old one's pointer marks go, the drawing moves over.
  if (source != s.followed) {
    if (s.followed &&
        !(config_.native_grid_cursor && config_.native_grid_cursor(*s.followed, std::nullopt))) {
      tell(std::string(kGridPrefix) + *s.followed, "overlay-grid:cursor",
           json::Value{{"x", -1}, {"y", -1}});
    }
    if (s.followed) {
      tell(std::string(kOverlayPrefix) + *s.followed, "overlay:pointer", json::Value(nullptr));
    }
    (void)d.set_source(source);
    if (panels) panels->refresh_controls_hud();
    s.followed = source;
  }

  // 6. The pointer marks, in logical pixels of the source's overlay.
  std::optional<SourceRect> rect;
  {
    const SourceSet now_sources = overlay_sources();
    auto it = now_sources.find(*source);
    if (it != now_sources.end()) rect = it->second;
  }
  json::Value position(nullptr);
  if (rect) {
    const double scale =
        monitor_scale_at_point(rect->x + rect->width * 0.5, rect->y + rect->height * 0.5)
            .value_or(1.0);
    position = json::Value{{"x", (x - rect->x) / scale}, {"y", (y - rect->y) / scale}};
  }
  const bool grid_setting = s.rested->grid;
  const bool grid_shown = grid_setting && d.state() != HostDrawState::idle && !position.is_null();
  std::optional<std::pair<double, double>> grid_at;
  if (grid_shown) grid_at = std::pair{position["x"].get<double>(), position["y"].get<double>()};
  // The native grid is told again only when the mark moved or the source changed.
  const bool grid_same = s.grid_told && s.grid_told->first == *source &&
                         s.grid_told->second == grid_at && s.told.count("native grid") != 0;
  bool native_took = grid_same ? s.grid_native : false;
  if (!grid_same) {
    native_took = config_.native_grid_cursor && config_.native_grid_cursor(*source, grid_at);
    s.grid_told = std::pair{*source, grid_at};
    s.grid_native = native_took;
    s.told["native grid"] = "";
  }
  if (!native_took) {
    tell(std::string(kGridPrefix) + *source, "overlay-grid:cursor",
         grid_shown ? position : json::Value{{"x", -1}, {"y", -1}});
  }
  tell(std::string(kOverlayPrefix) + *source, "overlay:pointer",
       d.state() == HostDrawState::idle ? json::Value(nullptr) : position);
  return sleep();
}

}  // namespace orvane::surface
