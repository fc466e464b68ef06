#include "window_track/wiring.hpp"

#include "appwatch/appwatch.hpp"
#include "commands/invoke.hpp"
#include "commands/shared_objects.hpp"
#include "local_input/commands.hpp"
#include "orvane/base/thread.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "orvane/screen_capture/displays.hpp"
#include "orvane/screen_capture/source_ids.hpp"
#include "platform/screen/screen.hpp"
#include "platform/shell/shell.hpp"
#include "platform/window_track/window_track.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "surface/host.hpp"
#include "surface/neighbours.hpp"
#include "window_track/arrangement.hpp"
#include "window_track/attach.hpp"
#include "window_track/attach_track.hpp"
#include "window_track/display_services.hpp"
#include "window_track/screen_bars.hpp"
#include "window_track/tracker.hpp"

namespace orvane::window_track {

namespace {

// Wheel scrolls of the mouse tap, handed on while the returned handle lives.
std::shared_ptr<void> watch_tap_scrolls(const std::weak_ptr<commands::SharedState>& state,
                                        std::function<void(double, double)> on_scroll) {
  auto st = state.lock();
  auto input = st ? st->get(commands::shared::local_input) : nullptr;
  if (!input || !input->mouse_tap) return nullptr;
  auto subscription = std::make_shared<local_input::MouseTap::Subscription>(input->mouse_tap->subscribe());
  return std::make_shared<base::OwnedThread>(
      "attach-scrolls", [subscription, on_scroll = std::move(on_scroll)](const base::CancelToken& stop) {
        while (!stop.cancelled()) {
          auto got = subscription->receiver().recv_for(std::chrono::milliseconds(200));
          if (got.kind == base::Received<local_input::PointerEvent>::Kind::closed) return;
          if (got.kind != base::Received<local_input::PointerEvent>::Kind::value || !got.value) continue;
          const auto& e = *got.value;
          if (e.kind == local_input::PointerEvent::Kind::scroll && (e.dx != 0 || e.dy != 0)) on_scroll(e.x, e.y);
        }
      });
}

}  // namespace

void start_window_tracking(const std::shared_ptr<platform::shell::Shell>& shell,
                           const std::weak_ptr<hub::Hub>& hub,
                           const std::weak_ptr<surface::SurfaceHost>& host,
                           const std::weak_ptr<commands::SharedState>& state) {
  std::weak_ptr<platform::shell::Shell> weak_shell = shell;
  TrackServices s = display_services();
  s.follow_window_pose = [weak_shell, host](const std::string& source, const Rect& rect) {
    if (auto sh = weak_shell.lock()) {
      (void)sh->run_on_main("a tracked window's follow", [host, source, rect] {
        if (auto h = host.lock()) h->follow_tracked_window(source, rect);
      });
    }
  };
  s.set_overlay_visibility = [weak_shell, host](const std::string& source, bool visible) {
    if (auto sh = weak_shell.lock()) {
      (void)sh->run_on_main("a tracked window's overlays", [host, source, visible] {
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
  s.own_window_id = [weak_shell](const std::string& label, std::function<void(std::optional<std::uint32_t>)> then) {
    auto sh = weak_shell.lock();
    if (!sh) return then(std::nullopt);
    auto read = [weak_shell, label, then] {
      auto shell = weak_shell.lock();
      auto w = shell ? shell->window(label) : nullptr;
      const std::uint32_t id = w ? w->native_id() : 0;
      if (id == 0) return then(std::nullopt);
      then(id);
    };
    if (sh->on_main_thread()) return read();
    if (!sh->run_on_main("an own window's id", read)) then(std::nullopt);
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
  // Every refresh of the overlay sources also tells the arrangement watcher that windows
  // are of interest.
  surface::slots::follow_overlay_window.fill([](const std::optional<std::string>& source) {
    arrangement_watcher().poke();
    if (source) {
      window_tracker().observe(*source);
    } else {
      window_tracker().unobserve();
    }
  });
  install_scroll_watch([state](std::function<void(double, double)> on_scroll) {
    return watch_tap_scrolls(state, std::move(on_scroll));
  });
  surface::slots::forget_attach_cache.fill([](std::string_view source) { attach_poses().forget(source); });
  surface::slots::read_attach_window.fill(
      [](std::string_view source, bool) -> std::optional<surface::AttachWindowRead> {
        auto s = track_services();
        auto targets = attach_targets_for_source(*s, source, [] { return platform::ax::atspi_attach_reader(); });
        if (!targets) return std::nullopt;
        return surface::AttachWindowRead{to_json(targets->root), targets->ready};
      });
  window_tracker().request_workspace_hooks();
}

void install_window_track_commands(commands::Bodies& b) {
  using commands::Answer;
  using commands::Args;
  b.sync("overlay_clip", [](const Args& a) -> Answer {
    return clip_payload(window_tracker().clip(a.get<std::string>("source")));
  });
  b.sync("window_at_point", [](const Args& a) -> Answer {
    auto s = track_services();
    auto w = window_at_point(*s, a.get<std::string>("source"), a.get<double>("x"), a.get<double>("y"));
    return w ? write_window_record(*w) : json::Value(nullptr);
  });
  b.sync("attach_bind", [](const Args& a) -> Answer {
    const auto& source = a.get<std::string>("source");
    attach_tracker().bind(AttachBinder{source}, source, a.get<std::vector<std::string>>("ids"));
    return json::Value(nullptr);
  });
  // Only the window's id is read on the event loop; its frame, the monitors and the panels
  // are asked of the X server on the runtime's blocking pool, and the call is answered there.
  b.async("hud_screen_bars", [](Args a, commands::Finish done) {
    auto s = track_services();
    if (!s->own_window_id || !s->window_bounds) return done(zero_screen_bars());
    auto runtime = a.runtime();
    if (!runtime) return done(fail("hud_screen_bars: the program is shutting down"));
    s->own_window_id(a.window(), [s, runtime, done](std::optional<std::uint32_t> id) {
      if (!id) return done(zero_screen_bars());
      runtime::submit_blocking(
          runtime->blocking(), "hud_screen_bars",
          [s, id = *id] {
            const auto frame = s->window_bounds(screen_capture::window_source_id(id));
            return frame ? screen_bars_for_rect(*s, frame->rect) : zero_screen_bars();
          },
          std::function<void(Result<json::Value>)>([done](Result<json::Value> bars) { done(std::move(bars)); }));
    });
  });
}

}  // namespace orvane::window_track
