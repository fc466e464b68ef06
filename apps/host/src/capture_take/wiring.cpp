#include "capture_take/wiring.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "capture_editor/save.hpp"
#include "capture_shot/ax_system.hpp"
#include "capture_shot/capture_begin.hpp"
#include "capture_shot/text_reading.hpp"
#include "capture_take/crop_surface.hpp"
#include "capture_take/front_selection.hpp"
#include "capture_take/hud_state.hpp"
#include "capture_take/session.hpp"
#include "commands/shared_objects.hpp"
#include "hub/effects.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "hud/crop_window.hpp"
#include "hud/hud_shell.hpp"
#include "hud/pending_open.hpp"
#include "local_input/commands.hpp"
#include "mcp/poll.hpp"
#include "mcp/watch.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/json/reader.hpp"
#include "orvane/screen_capture/displays.hpp"
#include "platform/ax_tree/ax_service.hpp"
#include "platform/ax_tree/ax_tree.hpp"
#include "platform/pointer_input/pointer_input.hpp"
#include "platform/screen/screen.hpp"
#include "platform/shell/shell.hpp"
#include "platform/window_front/window_front.hpp"
#include "recording/source_facts.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "scroll_shot/scroll_shot.hpp"
#include "shortcuts/shortcuts.hpp"
#include "surface/host.hpp"
#include "surface/neighbours.hpp"
#include "tracks/side_tracks.hpp"
#include "tray/tray.hpp"

namespace orvane::capture_take {

namespace {

// The overlay windows, through the shell as it is when asked.
class ShellOverlayWindows final : public capture_shot::OverlayWindows {
 public:
  explicit ShellOverlayWindows(commands::SharedState& app) : app_(app) {}
  std::optional<Result<bool>> visible(std::string_view label) override {
    auto shell = crop_shell(app_);
    if (!shell) return std::nullopt;
    auto answer = std::make_shared<base::Queue<std::optional<bool>>>();
    const bool posted = shell->run_on_main(
        "a crop window's visibility", [shell, name = std::string(label), answer] {
          auto w = shell->window(name);
          answer->push(w ? std::optional<bool>(w->is_visible()) : std::nullopt);
        });
    if (!posted) return std::nullopt;
    auto got = answer->pop_for(std::chrono::seconds(1));
    if (!got || !*got) return std::nullopt;
    return Result<bool>(**got);
  }
  Status emit_to(std::string_view label, std::string_view event,
                 const json::Value& payload) override {
    auto shell = crop_shell(app_);
    if (!shell) return fail("the shell is not up");
    shell->emit_to(label, event, json::write(payload));
    return {};
  }

 private:
  commands::SharedState& app_;
};

void refresh_controls_hud_now() {
  if (auto panels_of = surface::slots::hud_panels.get()) {
    if (auto panels = panels_of()) panels->refresh_controls_hud();
  }
}

// What a scrolling capture shows while it runs: the controls HUD on the run's display with
// its progress, the outline with its guide over the area, and the drawing read from the
// source's overlay so that no redaction is scrolled through.
class AppScrollSurfaces final : public scroll_shot::ScrollSurfaces {
 public:
  AppScrollSurfaces(commands::SharedState& app, std::shared_ptr<runtime::BlockingPool> pool)
      : app_(app),
        overlays_(std::make_shared<ShellOverlayWindows>(app)),
        // The refresh reads the displays from the display server, which on a busy machine
        // can take a second and more: the run asks for it and goes on looking (a run that
        // waited for it let the user scroll further than a look can place).
        hud_refresh_(runtime::LatestJob::create(std::move(pool), "controls HUD refresh",
                                                refresh_controls_hud_now)) {}

  void refresh_hud() override { hud_refresh_->ask(); }
  void follow_source(const std::string& source) override {
    if (auto shell = app_.get(commands::shared::hud_shell)) {
      shell->follow_source("controls-hud", hud::kClaimScrollCapture, source);
    }
  }
  void clear_follow() override {
    if (auto shell = app_.get(commands::shared::hud_shell)) {
      shell->release_follow("controls-hud", hud::kClaimScrollCapture);
    }
  }
  void show_outline(const std::string& source, const scroll_shot::ScrollGuide& guide) override {
    if (auto host = app_.get(commands::shared::surface_host)) {
      host->show_scroll_outline(source, scroll_shot::to_json(guide));
    }
  }
  void emit_guide(const scroll_shot::ScrollGuide& guide) override {
    if (auto host = app_.get(commands::shared::surface_host)) {
      host->emit_scroll_guide(scroll_shot::to_json(guide));
    }
  }
  void close_outline() override {
    if (auto host = app_.get(commands::shared::surface_host)) host->close_scroll_outline();
  }
  void hold_overlay_input(bool held) override {
    if (auto host = app_.get(commands::shared::surface_host)) host->hold_overlay_input(held);
  }
  bool overlay_visible(const std::string& source) override {
    return capture_shot::overlay_is_visible(access(), source);
  }
  std::optional<json::Value> overlay_scene(const std::string& source,
                                           std::chrono::milliseconds wait) override {
    return capture_shot::request_overlay_scene(access(), source, wait, 0, 0, std::nullopt);
  }

 private:
  capture_shot::OverlayAccess access() {
    return {overlays_.get(), app_.get(commands::shared::overlay_scene_requests).get()};
  }
  commands::SharedState& app_;
  std::shared_ptr<ShellOverlayWindows> overlays_;
  std::shared_ptr<runtime::LatestJob> hud_refresh_;
};

}  // namespace

void refresh_controls_hud_on(std::shared_ptr<runtime::BlockingPool> pool) {
  runtime::LatestJob::create(std::move(pool), "controls HUD refresh", refresh_controls_hud_now)
      ->ask();
}

std::shared_ptr<scroll_shot::ScrollSurfaces> app_scroll_surfaces(
    commands::SharedState& app, std::shared_ptr<runtime::BlockingPool> refresh_pool) {
  return std::make_shared<AppScrollSurfaces>(app, std::move(refresh_pool));
}

void wire_feed_changes(commands::SharedState& app) {
  auto hub = app.get(commands::shared::hub);
  if (!hub) return;
  commands::SharedState* shared_app = &app;
  std::weak_ptr<hub::Hub> weak = hub;
  hub->area<mcp::WatchRegistry>().set_change_listener([shared_app, weak] {
    push_capture_hud(*shared_app);
    if (auto h = weak.lock()) h->emit_if_ready("watchers:changed");
  });
  hub->area<mcp::PollRegistry>().set_change_listener(
      [shared_app] { push_capture_hud(*shared_app); });
}

void wire_capture_take(commands::SharedState& app, const std::filesystem::path& pictures) {
  auto hub = app.get(commands::shared::hub);
  if (hub) {
    auto displays = std::make_shared<screen_capture::Displays>(platform::x11_screen_system());
    auto pointer = platform::xtest_pointer_input();
    auto overlay_windows = std::make_shared<ShellOverlayWindows>(app);
    capture_shot::OverlayAccess overlay{overlay_windows.get(),
                                        app.get(commands::shared::overlay_scene_requests).get()};
    capture_shot::WindowReading reading{displays, platform::ax::atspi_ax_tree_reader(), nullptr};
    auto ax = std::make_shared<platform::ax::AxSystem>(
        capture_shot::desktop_ax_system(displays, platform::ax::atspi_ax_tree_reader()));
    SessionSystem system;
    system.keep_alive = overlay_windows;
    system.grab = capture_edit::desktop_grab_system(
        hub->capture_backend(), displays,
        pointer.ok() ? *pointer : std::shared_ptr<platform::PointerInput>(), overlay, reading, ax,
        pictures, settings_pointer_style(hub));
    // What a screen recording notes of its source: the window shown and the rectangle.
    recording::slots::source_title_and_app.fill(
        [grab = std::make_shared<const capture_edit::GrabSystem>(system.grab), overlay_windows](
            std::string_view source) { return capture_edit::source_title_and_app(*grab, source); });
    recording::slots::source_rect.fill(
        [displays](std::string_view source) -> std::optional<screen_capture::SourceRect> {
          if (source.starts_with("window:")) {
            if (auto window = displays->window_bounds_of_source(source)) return window->rect;
            return std::nullopt;
          }
          return displays->display_bounds_of_source(source);
        });
    // The recorders of a recording's side tracks: raw input for the mouse events and keys,
    // the window reading for the UI samples, masked by the redactions over the source.
    tracks::SideTrackSystem side;
    if (auto li = app.get(commands::shared::local_input)) side.input = li->raw_input;
    side.ui.read = [read = system.grab.ui_reader](
                       const std::string& source, std::uint32_t w,
                       std::uint32_t h) -> std::optional<capture_edit::UiPass> {
      auto handle = read ? read(source, w, h) : nullptr;
      if (!handle) return std::nullopt;
      auto got = handle->wait();
      if (!got.ok()) return std::nullopt;
      return std::move(*got);
    };
    side.ui.redactions = [scene_of = system.grab.overlay_scene](
                             const std::string& source, std::uint32_t w,
                             std::uint32_t h) -> std::vector<capture_edit::IntBox> {
      if (!scene_of) return {};
      const auto scene = scene_of(source, w, h, std::nullopt);
      if (!scene || !scene->is_object()) return {};
      const auto it = scene->find("mosaics");
      if (it == scene->end() || it->is_null()) return {};
      auto mosaics = json::decode_value<std::vector<draw::LogicalMosaic>>(*it);
      // Mosaics that cannot be read hide the whole source rather than none of it.
      if (!mosaics.ok()) return {capture_edit::IntBox{0, 0, w, h}};
      capture_edit::EditSubmission redactions;
      redactions.mosaics = std::move(*mosaics);
      // The overlay's logical units span the source's width in 1000.
      return capture_edit::redaction_rects(redactions, w / 1000.0, w, h);
    };
    tracks::wire_side_tracks(std::move(side));
    system.display_sources = display_sources_of(displays);
    system.display_under_pointer =
        [displays, pointer = pointer.ok() ? *pointer : std::shared_ptr<platform::PointerInput>()]()
        -> std::optional<std::string> {
      if (!pointer) return std::nullopt;
      auto at = pointer->pointer_position();
      if (!at.ok()) return std::nullopt;
      for (const auto& m : displays->enumerate_monitors()) {
        if (at->x >= m.rect.x && at->y >= m.rect.y &&
            at->x < m.rect.x + std::int64_t(m.rect.width) &&
            at->y < m.rect.y + std::int64_t(m.rect.height)) {
          return displays->display_id_of_monitor(m.handle);
        }
      }
      return std::nullopt;
    };
    FrontReaders readers;
    readers.selected_text = &platform::ax::atspi_selected_text;
    readers.page_url = [ax](const std::string& source) {
      return platform::ax::window_page_url(*ax, source);
    };
    readers.program_name = &program_name_of;
    system.front_selection = [front = platform::x11_window_front(),
                              readers = std::move(readers)]() -> std::optional<hud::SelectedText> {
      return read_front_selection(*front, static_cast<std::uint32_t>(::getpid()), readers);
    };
    system.window_areas = [displays](const std::string& source) {
      auto bounds = displays->display_bounds_of_source(source);
      if (!bounds) return std::vector<capture_shot::AreaEntry>();
      return window_area_entries(*bounds, capture_shot::visible_window_list(displays->screen()));
    };
    system.node_text = [ax](const std::string& window, const std::string& path) {
      return platform::ax::read_node_text(*ax, window, path);
    };
    hub->area<CaptureSessions>().configure(std::move(system));
  }
  commands::SharedState* shared_app = &app;
  // The captures HUD's record reads the library and the displays: on the blocking pool, the
  // latest once more after a burst of asks, so that no caller (a client session, a recording
  // that ends, the main loop) waits for it.
  auto push = runtime::LatestJob::create(
      hub && hub->runtime() ? hub->runtime()->blocking_pool() : nullptr, "captures HUD push",
      [shared_app] { push_capture_hud(*shared_app); });
  hub::slots::push_capture_hud.fill([push] { push->ask(); });
  hub::slots::open_capture_in_hud.fill([shared_app](const std::string& id) {
    if (auto host = shared_app->get(commands::shared::surface_host))
      hud::open_capture_in_hud(host->shell(), *shared_app, id);
    else
      hud::hold_capture_for_hud(*shared_app, id);
  });
  hud::slots::leave_capture_mode.fill(&leave_capture_mode);
  hud::slots::discard_capture_frames.fill(&discard_capture_frames);
  shortcuts::slots::capture_starter.fill(
      [](commands::SharedState& s) { begin_capture(s, hud::CaptureMode::quick); });
  tray::slots::begin_capture.fill(
      [](commands::SharedState& s) { begin_capture(s, hud::CaptureMode::quick); });
}

}  // namespace orvane::capture_take
