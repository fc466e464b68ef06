#include "hud/crop_window.hpp"

#include <atomic>
#include <filesystem>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/shared_objects.hpp"
#include "commands/shared_state.hpp"
#include "hub/hub.hpp"
#include "hud/activation.hpp"
#include "orvane/base/log.hpp"
#include "platform/shell/shell.hpp"
#include "surface/host.hpp"
#include "surface/layers.hpp"
#include "surface/lifecycle.hpp"

namespace orvane::hud {

namespace slots {
wiring::Slot<std::function<void(commands::SharedState&, bool hand_back)>> leave_capture_mode{
    "hud.leave_capture_mode"};
wiring::Slot<std::function<void(SourceFrames)>> discard_capture_frames{
    "hud.discard_capture_frames"};
}  // namespace slots

namespace {

constexpr std::string_view kCropLog = "orvane::crop";

std::atomic<std::uint64_t> g_crop_generation{0};

std::shared_ptr<platform::shell::Window> crop_window_of(const platform::shell::Shell& shell,
                                                        std::string_view source) {
  return shell.window(crop_label(source));
}

bool crop_contains(const platform::shell::Monitor& m, double x, double y) {
  return x >= m.position.x && y >= m.position.y &&
         x < static_cast<double>(m.position.x) + m.size.width &&
         y < static_cast<double>(m.position.y) + m.size.height;
}

// The monitor a window without bounds of its own goes to: the one under the pointer, else
// the primary one, else the first.
std::optional<platform::shell::Monitor> pick_monitor_for_window(const platform::shell::Shell& shell) {
  const auto monitors = shell.monitors();
  if (const auto at = shell.cursor_position()) {
    for (const auto& m : monitors) {
      if (crop_contains(m, at->x, at->y)) return m;
    }
  }
  if (auto primary = shell.primary_monitor()) return primary;
  if (!monitors.empty()) return monitors.front();
  return std::nullopt;
}

void hide_crop_window(surface::SurfaceHost& host, platform::shell::Window& window) {
  host.shell().emit_to(window.label(), "crop:clear", "null");
  host.surfaces().track_surface_window(window);
}

}  // namespace

std::string crop_label(std::string_view source) { return "crop:" + std::string(source); }

std::uint64_t current_crop_generation() { return g_crop_generation.load(); }

std::uint64_t advance_crop_generation() { return g_crop_generation.fetch_add(1) + 1; }

std::vector<std::string> crop_window_labels(const platform::shell::Shell& shell) {
  std::vector<std::string> out;
  for (auto& label : shell.window_labels()) {
    if (is_crop_label(label)) out.push_back(std::move(label));
  }
  return out;
}

std::shared_ptr<platform::shell::Window> create_crop_window(
    surface::SurfaceHost& host, const std::string& source,
    const std::optional<base::RealRect>& rect) {
  const std::string label = crop_label(source);
  auto window = host.shell().window(label);
  if (!window) {
    platform::shell::WindowOptions o =
        host.surfaces().create_surface_webview(label, std::string(kCropPage));
    o.title = std::string(kCropTitle);
    o.focus = false;
    o.focusable = true;  // the watch gives it the keyboard: Escape and the chords
    if (rect) {
      const surface::PlacedRect r = surface::placed_rect(*rect);
      o.x = r.x;
      o.y = r.y;
      o.width = r.width;
      o.height = r.height;
    }
    auto built = host.surfaces().begin_webview_creation(o);
    if (!built.ok()) {
      log::emit(log::Level::error, kCropLog,
                "crop: failed to create window for " + label + ": " + built.error_text());
      return nullptr;
    }
    window = *built;
  }
  host.apply_surface_capture_policy(*window, "crop");
  if (const std::uint32_t id = window->native_id(); id != 0) {
    host.layers().register_layer(id, kCropStackingKey);
    host.keep_above_overlays();
  }
  if (rect) {
    surface::place_surface_window(*window, *rect);
  } else if (const auto m = pick_monitor_for_window(host.shell())) {
    const double scale = m->scale_factor > 0 ? m->scale_factor : 1.0;
    (void)window->set_size(m->size.width / scale, m->size.height / scale);
    (void)window->set_position(m->position);
  }
  return window;
}

void open_crop_window(surface::SurfaceHost& host, const std::shared_ptr<PendingCapture>& pending,
                      const CropOpenJob& job) {
  for (const auto& entry : job.entries) {
    if (!pending || !pending->is_episode(job.episode)) return;
    auto window = create_crop_window(host, entry.source, entry.rect);
    if (!window) continue;
    std::optional<PendingCaptureView> view = pending->for_source(entry.source, job.recording);
    if (!view) {
      view = PendingCaptureView{};
      view->mode = job.mode;
      view->recording = job.recording;
    }
    host.shell().emit_to(window->label(), "crop:open", json::write(to_json(*view)));
    host.surfaces().show_surface_when_ready(*window, surface::SurfaceShow::quiet);
  }
}

bool post_open_crop_windows(commands::SharedState& app, CropOpenJob job) {
  auto host = app.get(commands::shared::surface_host);
  if (!host) return false;
  std::weak_ptr<surface::SurfaceHost> weak_host = host;
  std::weak_ptr<PendingCapture> weak_pending = app.get(commands::shared::pending_capture);
  return host
      ->post_window_work("the crop windows' opening",
                         [weak_host, weak_pending, job = std::move(job)] {
                           if (auto h = weak_host.lock())
                             open_crop_window(*h, weak_pending.lock(), job);
                         })
      .ok();
}

void send_crop_areas(platform::shell::Shell& shell, std::string_view source,
                     std::uint64_t generation, const json::Value& areas) {
  if (areas.empty() || generation != current_crop_generation()) return;
  if (auto w = crop_window_of(shell, source)) {
    shell.emit_to(w->label(), "crop:areas", json::write(areas));
  }
}

void send_crop_elements(platform::shell::Shell& shell, std::string_view source,
                        std::uint64_t generation, bool text, const json::Value& elements) {
  if (elements.empty() || generation != current_crop_generation()) return;
  if (auto w = crop_window_of(shell, source)) {
    shell.emit_to(w->label(), text ? "crop:text" : "crop:ui", json::write(elements));
  }
}

void push_crop_frames(platform::shell::Shell& shell, const PendingCapture& pending,
                      const std::vector<std::string>& sources, bool recording) {
  for (const auto& source : sources) {
    const auto view = pending.for_source(source, recording);
    if (!view) return;
    shell.emit_to(crop_label(source), "crop:frame", json::write(to_json(*view)));
  }
}

void signal_crop_mode(platform::shell::Shell& shell, CaptureMode mode) {
  emit_to_crop_windows(shell, "crop:mode",
                       json::Value{{"mode", std::string(capture_mode_name(mode))}});
}

void emit_to_crop_windows(platform::shell::Shell& shell, std::string_view event,
                          const json::Value& payload) {
  // The shell knows its windows on the main thread only: a call from elsewhere (a command on
  // the blocking pool) sends from there. The job runs on the shell's own loop, so the shell
  // outlives it.
  auto send = [&shell, event = std::string(event), text = json::write(payload)] {
    for (const auto& label : crop_window_labels(shell)) shell.emit_to(label, event, text);
  };
  if (shell.on_main_thread()) {
    send();
  } else {
    (void)shell.run_on_main("an event to the crop windows", std::move(send));
  }
}

void clear_crop_windows(surface::SurfaceHost& host, bool hand_back) {
  for (const auto& label : crop_window_labels(host.shell())) {
    if (auto w = host.shell().window(label)) hide_crop_window(host, *w);
  }
  if (hand_back) hand_back_activation();
}

void clear_stale_crop_windows(surface::SurfaceHost& host, const PendingCapture* pending) {
  if (pending != nullptr && pending->crop_is_active()) return;
  bool hid = false;
  for (const auto& label : crop_window_labels(host.shell())) {
    auto w = host.shell().window(label);
    if (!w || !w->is_visible()) continue;
    log::emit(log::Level::warn, kCropLog,
              "crop: " + label + " was still up with no session behind it; hiding it");
    hide_crop_window(host, *w);
    hid = true;
  }
  if (hid)
    (void)host.shell().run_on_main("the activation's hand-back", [] { hand_back_activation(); });
}

std::optional<MonitorRect> window_monitor_rect(const platform::shell::Shell& shell,
                                               const platform::shell::Window& window) {
  const auto monitors = shell.monitors();
  std::optional<platform::shell::Monitor> found;
  if (auto at = window.outer_position(); at.ok()) {
    double cx = at->x, cy = at->y;
    if (auto size = window.outer_size(); size.ok()) {
      cx += size->width / 2.0;
      cy += size->height / 2.0;
    }
    for (const auto& m : monitors) {
      if (crop_contains(m, cx, cy)) {
        found = m;
        break;
      }
    }
  }
  if (!found && !monitors.empty()) found = monitors.front();
  if (!found) return std::nullopt;
  return MonitorRect{static_cast<double>(found->position.x), static_cast<double>(found->position.y),
                     static_cast<double>(found->size.width),
                     static_cast<double>(found->size.height), found->scale_factor};
}

void apply_crop_selection(commands::SharedState& app, PendingCapture& pending,
                          const std::string& source) {
  pending.set_source(source);
  auto host = app.get(commands::shared::surface_host);
  if (!host) return;
  std::weak_ptr<surface::SurfaceHost> weak = host;
  (void)host->post_window_work("the other crop windows' deselection",
                               [weak, label = crop_label(source)] {
                                 if (auto h = weak.lock()) h->deselect_other_crop_windows(label);
                               });
}

void delete_frame_files(const SourceFrames& frames) {
  std::error_code ec;
  for (const auto& [source, frame] : frames) {
    if (!frame.path.empty()) std::filesystem::remove(frame.path, ec);
    if (frame.ink && !frame.ink->empty()) std::filesystem::remove(*frame.ink, ec);
  }
}

void cancel_pending_capture(commands::SharedState& app, PendingCapture& pending) {
  if (auto frames = pending.take()) {
    if (auto discard = slots::discard_capture_frames.get()) {
      discard(std::move(*frames));
    } else {
      delete_frame_files(*frames);
    }
  }
  if (auto leave = slots::leave_capture_mode.get()) {
    leave(app, true);
    return;
  }
  advance_crop_generation();
  auto host = app.get(commands::shared::surface_host);
  if (!host) return;
  std::weak_ptr<surface::SurfaceHost> weak = host;
  (void)host->post_window_work("the crop windows' clearing", [weak] {
    if (auto h = weak.lock()) clear_crop_windows(*h, true);
  });
}

}  // namespace orvane::hud
