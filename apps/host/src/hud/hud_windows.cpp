#include "hud/hud_windows.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "hud/activation.hpp"
#include "hud/crop_window.hpp"
#include "orvane/base/log.hpp"
#include "platform/shell/shell.hpp"
#include "platform/surface_stack/surface_stack.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timer.hpp"
#include "surface/host.hpp"
#include "surface/layers.hpp"
#include "surface/lifecycle.hpp"
#include "surface/neighbours.hpp"

namespace orvane::hud {

namespace {

constexpr std::string_view kHudWindowsLog = "orvane::hud_shell";
constexpr auto kFitRetryQuick = std::chrono::milliseconds(150);
constexpr auto kFitRetrySlow = std::chrono::milliseconds(1000);
constexpr std::uint32_t kQuickFitAttempts = 8;
constexpr auto kPollerShown = std::chrono::milliseconds(16);
constexpr auto kPollerIdle = std::chrono::milliseconds(200);
// A pointer that has not moved for this many reads in a row is read at kPollerStill until
// it moves: a panel left shown while nothing happens costs next to nothing, and a pointer
// that starts to move is followed closely again within 150 ms.
constexpr int kStillReads = 60;
constexpr auto kPollerStill = std::chrono::milliseconds(150);

bool hud_begins_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool hud_window_visible(const platform::shell::Window& w) { return w.is_visible(); }

class ShellPanels final : public surface::HudPanels {
 public:
  ShellPanels(std::weak_ptr<HudShell> hud, std::weak_ptr<HudWindows> windows,
              std::function<void()> refresh)
      : hud_(std::move(hud)), windows_(std::move(windows)), refresh_(std::move(refresh)) {}

  std::vector<surface::HudWindowState> window_states() override {
    std::vector<surface::HudWindowState> out;
    if (auto hud = hud_.lock()) {
      for (const auto& [label, mode] : hud->window_states()) {
        out.push_back({label, static_cast<surface::PanelFollow>(mode)});
      }
    }
    return out;
  }
  bool pointer_beyond_panel_display(const std::string& label, double x, double y) override {
    auto hud = hud_.lock();
    auto windows = windows_.lock();
    if (!hud || !windows) return false;
    return hud->should_move_to_pointer(label, x, y, windows->pointer_screen());
  }
  void move_panel_to_display(const std::string& label, const std::string& display) override {
    if (auto windows = windows_.lock()) windows->move_to_source(label, display);
  }
  std::size_t drag_following_count() override {
    auto hud = hud_.lock();
    return hud ? hud->dragging_count() : 0;
  }
  void refresh_controls_hud() override {
    if (refresh_) refresh_();
  }

 private:
  std::weak_ptr<HudShell> hud_;
  std::weak_ptr<HudWindows> windows_;
  std::function<void()> refresh_;
};

}  // namespace

std::shared_ptr<surface::HudPanels> hud_panels_of(std::weak_ptr<HudShell> hud,
                                                  std::weak_ptr<HudWindows> windows,
                                                  std::function<void()> refresh_controls_hud) {
  return std::make_shared<ShellPanels>(std::move(hud), std::move(windows),
                                       std::move(refresh_controls_hud));
}

json::Value hud_cursor_payload(const CursorSample& sample, const HudFrame& frame) {
  const double scale = frame.scale > 0 ? frame.scale : 1.0;
  return json::Value{{"x", (sample.x - frame.x) / scale},
                     {"y", (sample.y - frame.y) / scale},
                     {"pressed", sample.pressed},
                     {"alt", sample.alt}};
}

std::shared_ptr<HudWindows> HudWindows::create(HudWindowsConfig config) {
  return std::shared_ptr<HudWindows>(new HudWindows(std::move(config)));
}

HudWindows::HudWindows(HudWindowsConfig config) : config_(std::move(config)) {}

HudWindows::~HudWindows() {
  poller_.stop();
  std::map<std::string, std::unique_ptr<runtime::Timer>> retries;
  {
    std::lock_guard lock(retries_mu_);
    retries.swap(retries_);
  }
}

std::shared_ptr<platform::shell::Window> HudWindows::build_hud_window(const std::string& label,
                                                                      const std::string& page) {
  auto& shell = *config_.shell;
  if (auto existing = shell.window(label)) return existing;
  auto host = config_.host.lock();
  if (!host) return nullptr;
  platform::shell::WindowOptions o = host->surfaces().create_surface_webview(label, page);
  o.title = std::string(kHudTitle);
  o.focus = false;
  o.always_lets_pointer_through = true;
  // Made at the size of a display, as its fit gives it one: a window made at another size is
  // shown at that size for a moment, its panels where its page laid them out for it, before
  // the window manager's answer brings the size of the fit.
  if (const auto m = shell.primary_monitor()) {
    const double scale = m->scale_factor > 0 ? m->scale_factor : 1.0;
    o.width = m->size.width / scale;
    o.height = m->size.height / scale;
  }
  auto built = host->surfaces().begin_webview_creation(o);
  if (!built.ok()) {
    log::emit(log::Level::error, kHudWindowsLog,
              "hud-shell: creating " + label + " failed: " + built.error_text());
    return nullptr;
  }
  auto window = *built;
  std::weak_ptr<platform::shell::Shell> weak_shell = config_.shell;
  window->on_close_requested([weak_shell, label] {
    if (auto sh = weak_shell.lock()) sh->emit_to(label, "hud:close-requested", "null");
    return true;  // the page decides
  });
  host->apply_surface_capture_policy(*window, "hud");
  (void)window->set_click_through(true);
  if (const std::uint32_t id = window->native_id(); id != 0) {
    host->layers().register_layer(id, kHudStackingKey);
  }
  host->keep_above_overlays();
  refit_hud_window(*window, std::nullopt);
  if (config_.start_poller) start_cursor_poller();
  return window;
}

void HudWindows::apply_visibility(platform::shell::Window& window, bool show) {
  const std::string label = window.label();
  auto hud = config_.hud.lock();
  auto host = config_.host.lock();
  if (show) {
    if (hud) hud->set_shown(label, true);
    poller_wake_->poke(false);
    if (hud_window_visible(window)) return;
    std::optional<std::string> target;
    const FollowMode mode = hud ? hud->follow_mode(label)
                            : (label == "hud" || label == "controls-hud") ? FollowMode::always
                                                                          : FollowMode::off;
    const bool drawing = config_.host_drawing && config_.host_drawing();
    if (mode == FollowMode::always || (mode == FollowMode::drawing && drawing)) {
      target = pointer_display();
    }
    refit_hud_window(window, target);
    if (host) {
      host->keep_above_overlays();
      host->surfaces().show_surface_when_ready(window, surface::SurfaceShow::quiet);
    }
    return;
  }
  if (host) {
    host->surfaces().track_surface_window(window);
  } else {
    (void)window.hide();
  }
  if (hud) hud->set_shown(label, false);
}

void HudWindows::refit_hud_window(platform::shell::Window& window,
                                  std::optional<std::string> display) {
  std::uint64_t generation = 1;
  if (auto hud = config_.hud.lock()) generation = hud->next_fit_generation(window.label());
  fit_hud_window(window, display, generation, 0);
}

void HudWindows::request_hud_refit(const std::string& label) {
  std::weak_ptr<HudWindows> weak = weak_from_this();
  if (!config_.runtime) {
    (void)config_.shell->run_on_main("a HUD window's fit", [weak, label] {
      auto self = weak.lock();
      if (!self) return;
      if (auto w = self->config_.shell->window(label)) self->refit_hud_window(*w, std::nullopt);
    });
    return;
  }
  // The displays are read on the blocking pool; the main loop only places the window. A fit
  // asked for meanwhile makes this one stale, and a stale one places nothing.
  auto hud = config_.hud.lock();
  const std::uint64_t generation = hud ? hud->next_fit_generation(label) : 1;
  config_.runtime->blocking().submit(
      "reading the displays for a HUD window's fit",
      [weak, label, generation] {
        auto self = weak.lock();
        if (!self) return;
        FitDisplays found = self->read_fit_displays(label, std::nullopt);
        (void)self->config_.shell->run_on_main(
            "a HUD window's placing", [weak, label, generation, found = std::move(found)] {
              auto me = weak.lock();
              if (!me) return;
              if (auto hud = me->config_.hud.lock();
                  hud && !hud->is_current_fit(label, generation)) {
                return;
              }
              if (auto w = me->config_.shell->window(label)) {
                me->place_hud_window(*w, std::nullopt, generation, 0, found);
              }
            });
      },
      [](Status) {});
}

void HudWindows::move_to_source(const std::string& label, const std::string& source) {
  auto hud = config_.hud.lock();
  if (!hud) return;
  const auto shown = hud->shown_labels();
  if (std::find(shown.begin(), shown.end(), label) == shown.end()) return;
  std::weak_ptr<HudWindows> weak = weak_from_this();
  (void)config_.shell->run_on_main("a HUD window's move to its source", [weak, label, source] {
    auto self = weak.lock();
    if (!self) return;
    if (auto w = self->config_.shell->window(label)) self->refit_hud_window(*w, source);
  });
}

void HudWindows::refit_shown() {
  auto hud = config_.hud.lock();
  if (!hud) return;
  for (const auto& label : hud->shown_labels()) request_hud_refit(label);
}

HudWindows::FitDisplays HudWindows::read_fit_displays(
    const std::string& label, const std::optional<std::string>& source) const {
  auto hud = config_.hud.lock();
  auto host = config_.host.lock();
  FitDisplays found;
  // 1. The target: a follow claim, else the passed source, else the layout's display.
  std::optional<std::string> target;
  if (hud) target = hud->effective_claim(label);
  if (!target) target = source;
  if (!target && hud) {
    if (auto layout = hud->panel(label)) target = layout->display;
  }
  // 2. A display that exists gives the rectangle.
  if (target && target->size() >= 8 && hud_begins_with(*target, "display:") && host) {
    if (auto bounds = host->display_bounds_of_source(*target)) {
      const double scale =
          host->monitor_scale_at_point(bounds->x + bounds->width * 0.5,
                                       bounds->y + bounds->height * 0.5)
              .value_or(1.0);
      found.rect = MonitorRect{bounds->x, bounds->y, bounds->width, bounds->height, scale};
      found.recorded = target;
    }
  }
  // The primary display stands for a window that had no display of its own before.
  if (host && hud && hud->display_of(label)) found.primary = host->primary_display_id();
  return found;
}

void HudWindows::fit_hud_window(platform::shell::Window& window,
                                const std::optional<std::string>& source,
                                std::uint64_t generation, std::uint32_t attempt) {
  place_hud_window(window, source, generation, attempt, read_fit_displays(window.label(), source));
}

void HudWindows::place_hud_window(platform::shell::Window& window,
                                  const std::optional<std::string>& source,
                                  std::uint64_t generation, std::uint32_t attempt,
                                  const FitDisplays& found) {
  const std::string label = window.label();
  auto hud = config_.hud.lock();
  std::optional<MonitorRect> rect = found.rect;
  const std::optional<std::string>& recorded = found.recorded;
  // 3. Else the window's own monitor.
  if (!rect) {
    rect = window_monitor_rect(*config_.shell, window);
    if (!rect) {
      const std::uint32_t n = attempt + 1;
      if (n < kQuickFitAttempts) {
        log::emit(log::Level::info, kHudWindowsLog,
                  "hud-shell: " + label + " has no monitor yet (attempt " + std::to_string(attempt) +
                      "); retrying fit in 150ms");
        retry_fit(label, source, generation, attempt, kFitRetryQuick);
        return;
      }
      const auto shown = hud ? hud->shown_labels() : std::vector<std::string>{};
      if (hud && std::find(shown.begin(), shown.end(), label) != shown.end()) {
        if (n == kQuickFitAttempts) {
          log::emit(log::Level::warn, kHudWindowsLog,
                    "hud-shell: " + label +
                        " still has no monitor; retrying every 1000ms while it is shown");
        }
        retry_fit(label, source, generation, attempt, kFitRetrySlow);
        return;
      }
      log::emit(log::Level::warn, kHudWindowsLog,
                "hud-shell: " + label + " found no monitor to fit to; it is fitted when next shown");
      return;
    }
    last_scale_ = rect->scale;
  }
  // 4.
  if (attempt >= kQuickFitAttempts) {
    log::emit(log::Level::info, kHudWindowsLog,
              "hud-shell: " + label + " fitted after " + std::to_string(attempt) + " retries");
  }
  // 5., 6. Record it; did the display change?
  bool changed = false;
  if (hud) {
    const auto previous = hud->display_of(label);
    hud->record_fit(label, HudFrame{rect->x, rect->y, rect->scale}, recorded);
    if (previous) {
      const auto& primary = found.primary;
      const auto before = previous->has_value() ? *previous : primary;
      const auto now = recorded ? recorded : primary;
      changed = before != now;
    }
  }
  // 7., 8.
  surface::place_surface_window(window, base::RealRect{rect->x, rect->y, rect->width, rect->height});
  json::Value payload{{"display", recorded ? json::Value(*recorded) : json::Value(nullptr)}};
  // A move to another display is a step the page acknowledges once it has painted there.
  if (changed && hud) {
    hud->note_hop(label, generation);
    payload["reveal"] = generation;
  }
  config_.shell->emit_to(label, "hud:display-changed", json::write(payload));
  // 9.
  if (label == "controls-hud" && changed && config_.refresh_controls_hud) {
    config_.refresh_controls_hud();
  }
}

void HudWindows::retry_fit(const std::string& label, const std::optional<std::string>& source,
                           std::uint64_t generation, std::uint32_t attempt,
                           std::chrono::milliseconds delay) {
  std::weak_ptr<HudWindows> weak = weak_from_this();
  auto job = [weak, label, source, generation, attempt] {
    auto self = weak.lock();
    if (!self) return;
    (void)self->config_.shell->run_on_main(
        "a HUD window's fit again", [weak, label, source, generation, attempt] {
          auto me = weak.lock();
          if (!me) return;
          auto hud = me->config_.hud.lock();
          if (!hud || !hud->is_current_fit(label, generation)) return;
          if (auto w = me->config_.shell->window(label)) {
            me->fit_hud_window(*w, source, generation, attempt + 1);
          }
        });
  };
  if (config_.schedule_retry) {
    config_.schedule_retry(label, delay, std::move(job));
    return;
  }
  if (!config_.runtime) {
    log::emit(log::Level::warn, kHudWindowsLog,
              "hud-shell: " + label + " fit-retry spawn failed: no runtime");
    return;
  }
  auto timer = std::make_unique<runtime::Timer>(runtime::Timer::after(config_.runtime, delay, job));
  std::unique_ptr<runtime::Timer> replaced;  // let go of after the lock
  std::lock_guard lock(retries_mu_);
  replaced = std::exchange(retries_[label], std::move(timer));
}

void HudWindows::set_follow_mode(const std::string& label, FollowMode mode) {
  auto hud = config_.hud.lock();
  if (hud) hud->store_follow_mode(label, mode);
  switch (mode) {
    case FollowMode::off: {
      if (hud) {
        if (auto sits = hud->display_of(label)) {
          hud->pin_display(label, *sits);
          return;
        }
        if (auto at = pointer_display()) {
          hud->pin_display(label, *at);
          return;
        }
      }
      request_hud_refit(label);
      return;
    }
    case FollowMode::drawing:
      if (config_.drawing_source) {
        if (auto source = config_.drawing_source()) move_to_source(label, *source);
      }
      return;
    case FollowMode::always:
      if (auto at = pointer_display()) move_to_source(label, *at);
      return;
  }
}

std::optional<std::string> HudWindows::pointer_display() const {
  auto host = config_.host.lock();
  if (!host || !config_.pointer) return std::nullopt;
  const auto at = config_.pointer->pointer();
  if (!at) return std::nullopt;
  for (const auto& id : host->display_ids()) {
    if (auto r = host->display_bounds_of_source(id);
        r && at->x >= r->x && at->y >= r->y && at->x < r->x + r->width && at->y < r->y + r->height) {
      return id;
    }
  }
  return std::nullopt;
}

PointerScreen HudWindows::pointer_screen() const {
  PointerScreen screen;
  std::weak_ptr<surface::SurfaceHost> weak = config_.host;
  screen.bounds_of_source = [weak](std::string_view source) -> std::optional<SourceRect> {
    auto host = weak.lock();
    if (!host) return std::nullopt;
    auto r = host->bounds_of_source(source);
    if (!r) return std::nullopt;
    return SourceRect{r->x, r->y, r->width, r->height};
  };
  screen.primary_display = [weak]() -> std::optional<std::string> {
    auto host = weak.lock();
    return host ? host->primary_display_id() : std::nullopt;
  };
  screen.display_at = [weak](double x, double y) -> std::optional<SourceRect> {
    auto host = weak.lock();
    if (!host) return std::nullopt;
    for (const auto& id : host->display_ids()) {
      if (auto r = host->display_bounds_of_source(id);
          r && x >= r->x && y >= r->y && x < r->x + r->width && y < r->y + r->height) {
        return SourceRect{r->x, r->y, r->width, r->height};
      }
    }
    return std::nullopt;
  };
  return screen;
}

std::optional<CursorSample> HudWindows::cursor_pass(const std::optional<CursorSample>& last,
                                                    bool fresh) {
  auto hud = config_.hud.lock();
  if (!hud) return std::nullopt;
  if (hud->shown_labels().empty()) return std::nullopt;
  CursorSample sample;
  std::optional<platform::PointerReading> at;
  if (config_.pointer) at = config_.pointer->pointer_reading();
  if (at) {
    sample.x = at->at.x;
    sample.y = at->at.y;
    sample.pressed = at->buttons.pressed;
    sample.alt = at->buttons.alt;
  } else if (auto p = config_.shell->cursor_position()) {
    const double scale = std::max(last_scale_.load(), 0.5);
    sample.x = p->x / scale;
    sample.y = p->y / scale;
  } else {
    return std::nullopt;
  }
  if (!fresh && last && *last == sample) return sample;
  for (const auto& label : hud->shown_labels()) {
    config_.shell->emit_to(label, "hud:cursor",
                           json::write(hud_cursor_payload(sample, hud->frame_of(label))));
  }
  return sample;
}

void HudWindows::start_cursor_poller() {
  std::call_once(poller_started_, [this] {
    std::weak_ptr<HudWindows> weak = weak_from_this();
    poller_ = base::OwnedThread("hud-cursor-poller", [weak, wake = poller_wake_](
                                                         const base::CancelToken& stop) {
      stop.on_cancel([wake] { wake->poke(true); });
      std::optional<CursorSample> last;
      bool fresh = true;
      int still = 0;  // reads in a row that found the pointer as it was
      while (!stop.cancelled()) {
        std::optional<CursorSample> sample;
        bool none_shown = false;
        const std::uint64_t shows = wake->count();
        {
          auto self = weak.lock();
          if (!self) return;
          sample = self->cursor_pass(last, fresh);
          if (!sample) {
            auto hud = self->config_.hud.lock();
            none_shown = !hud || hud->shown_labels().empty();
          }
        }
        if (!sample) {
          fresh = true;
          // Nothing to follow the pointer for: asleep until a window is shown.
          if (none_shown) {
            if (!wake->wait_past(shows)) return;
            continue;
          }
          if (stop.wait_for(kPollerIdle)) return;
          continue;
        }
        still = !fresh && last && *last == *sample ? still + 1 : 0;
        last = sample;
        fresh = false;
        if (stop.wait_for(still >= kStillReads ? kPollerStill : kPollerShown)) return;
      }
    });
  });
}

void HudWindows::prewarm() {
  std::weak_ptr<HudWindows> weak = weak_from_this();
  for (const auto& [label, page] : {std::pair<std::string, std::string>{"hud", "hud.html"},
                                    {"controls-hud", "controls-hud.html"}}) {
    (void)config_.shell->run_on_main("a HUD window's prewarming", [weak, label, page] {
      if (auto self = weak.lock()) (void)self->build_hud_window(label, page);
    });
  }
}

bool HudWindows::create_controls_hud(const json::Value& record, bool show, bool changed) {
  auto window = build_hud_window("controls-hud", "controls-hud.html");
  if (!window) return false;
  const bool was_visible = hud_window_visible(*window);
  if (!was_visible && show) note_foreground_window("controls panel up");
  apply_visibility(*window, show);
  if (was_visible && !show) hand_back_activation();
  if (changed) config_.shell->emit_to("controls-hud", "controls-hud:state", json::write(record));
  return true;
}

void HudWindows::create_captures_hud(const json::Value& state, bool show) {
  auto window = build_hud_window("hud", "hud.html");
  if (!window) return;
  const bool was_visible = hud_window_visible(*window);
  if (!was_visible && show) note_foreground_window("captures HUD up");
  apply_visibility(*window, show);
  if (was_visible && !show) hand_back_activation();
  config_.shell->emit_to("hud", "captures:state", json::write(state));
}

}  // namespace orvane::hud
