#include "window_track/wiring.hpp"

#include "appwatch/appwatch.hpp"
#include "commands/invoke.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "orvane/screen_capture/displays.hpp"
#include "platform/screen/screen.hpp"
#include "platform/shell/shell.hpp"
#include "platform/window_track/window_track.hpp"
#include "surface/host.hpp"
#include "surface/neighbours.hpp"
#include "window_track/arrangement.hpp"
#include "window_track/display_services.hpp"
#include "window_track/screen_bars.hpp"
#include "window_track/tracker.hpp"

namespace orvane::window_track {

void start_window_tracking(const std::shared_ptr<platform::shell::Shell>& shell,
                           const std::weak_ptr<hub::Hub>& hub,
                           const std::weak_ptr<surface::SurfaceHost>& host) {
  std::weak_ptr<platform::shell::Shell> weak_shell = shell;
  TrackServices s = display_services();
  s.follow_window_pose = [weak_shell, host](const std::string& source, const Rect& rect) {
    if (auto sh = weak_shell.lock()) {
      (void)sh->run_on_main([host, source, rect] {
        if (auto h = host.lock()) h->follow_tracked_window(source, rect);
      });
    }
  };
  s.set_overlay_visibility = [weak_shell, host](const std::string& source, bool visible) {
    if (auto sh = weak_shell.lock()) {
      (void)sh->run_on_main([host, source, visible] {
        if (auto h = host.lock()) h->show_tracked_window_overlays(source, visible);
      });
    }
  };
  s.emit_to = [weak_shell](const std::string& label, std::string_view event, const json::Value& payload) {
    if (auto sh = weak_shell.lock()) sh->emit_to(label, event, payload.dump());
  };
  s.ink_set_clip = [](std::string_view source, const ClipRects& clip) {
    auto sinks = clip_sinks();
    return sinks.ink && sinks.ink(source, clip);
  };
  s.grid_set_clip = [](std::string_view source, const ClipRects& clip) {
    auto sinks = clip_sinks();
    return sinks.grid && sinks.grid(source, clip);
  };
  s.own_window_rect = [weak_shell](const std::string& label) -> std::optional<Rect> {
    auto sh = weak_shell.lock();
    auto w = sh ? sh->window(label) : nullptr;
    if (!w) return std::nullopt;
    auto at = w->outer_position();
    auto size = w->outer_size();
    if (!at.ok() || !size.ok()) return std::nullopt;
    return Rect{static_cast<double>(at->x), static_cast<double>(at->y), static_cast<double>(size->width),
                static_cast<double>(size->height)};
  };
  s.window_settled = [hub](const std::string& source) {
    if (auto h = hub.lock()) h->channels().tracked_window.send(source);
  };
  s.windows_translated = [hub](const std::vector<WindowShift>& shifts) {
    auto h = hub.lock();
    if (!h) return;
    std::vector<hub::WindowShift> out;
    for (const auto& w : shifts) out.push_back({w.window, w.dx, w.dy});
    h->channels().windows_translated.send(std::move(out));
  };
  s.windows_changed = [hub](const std::optional<std::vector<std::uint32_t>>& windows) {
    auto h = hub.lock();
    if (!h) return;
    std::optional<std::vector<std::string>> ids;
    if (windows) {
      ids.emplace();
      for (auto w : *windows) ids->push_back(window_source_id(w));
    }
    h->channels().arrangement.send(std::move(ids));
  };
  install_track_services(std::move(s));

  appwatch::slots::window_track_notifier.fill([] { window_tracker().notify(); });
  surface::slots::poke_arrangement_watcher.fill([] { arrangement_watcher().poke(); });
  surface::slots::follow_overlay_window.fill([](const std::optional<std::string>& source) {
    if (source) {
      window_tracker().observe(*source);
    } else {
      window_tracker().unobserve();
    }
  });
  window_tracker().request_workspace_hooks();
}

void install_window_track_commands(commands::Bodies& b) {
  using commands::Answer;
  using commands::Args;
  b.sync("overlay_clip", [](const Args& a) -> Answer {
    return clip_payload(window_tracker().clip(a.get<std::string>("source")));
  });
  b.sync("hud_screen_bars", [](const Args& a) -> Answer {
    auto s = track_services();
    if (!s->own_window_rect) return zero_screen_bars();
    auto rect = s->own_window_rect(a.window());
    if (!rect) return zero_screen_bars();
    return screen_bars_for_rect(*s, *rect);
  });
}

}  // namespace orvane::window_track
