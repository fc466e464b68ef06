#include "app/app.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "access/access.hpp"
#include "access/agents.hpp"
#include "access/commands.hpp"
#include "access/gates.hpp"
#include "app/agent_tools.hpp"
#include "app/app_folders.hpp"
#include "app/bundle_wiring.hpp"
#include "app/change_relay.hpp"
#include "app/dispatch_wiring.hpp"
#include "app/framing_painters.hpp"
#include "app/framing_wiring.hpp"
#include "app/hub_activity.hpp"
#include "app/lent_wiring.hpp"
#include "app/native_wiring.hpp"
#include "app/overlay_relay.hpp"
#include "app/session_port.hpp"
#include "app/settings_window.hpp"
#include "app/shell_bodies.hpp"
#include "app/shell_wiring.hpp"
#include "app/startup_slots.hpp"
#include "appwatch/appwatch.hpp"
#include "autostart/autostart.hpp"
#include "broker/agent_links.hpp"
#include "broker/commands.hpp"
#include "broker/link.hpp"
#include "broker/status.hpp"
#include "camera/commands.hpp"
#include "camera/mic_plugin.hpp"
#include "camera/webcam_pipeline.hpp"
#include "camera_ext/camera_ext.hpp"
#include "capture_editor/bodies.hpp"
#include "capture_editor/canvas.hpp"
#include "capture_editor/canvas_displays.hpp"
#include "capture_editor/text_pass.hpp"
#include "capture_shot/ax_system.hpp"
#include "capture_shot/capture_begin.hpp"
#include "capture_shot/text_reading.hpp"
#include "capture_take/bodies.hpp"
#include "capture_take/crop_surface.hpp"
#include "capture_take/wiring.hpp"
#include "capture_window/bodies.hpp"
#include "capture_window/capture_windows.hpp"
#include "captures/bodies.hpp"
#include "captures/listing.hpp"
#include "captures/media.hpp"
#include "captures/recover.hpp"
#include "captures/store.hpp"
#include "captures/sweep.hpp"
#include "cloud/account.hpp"
#include "cloud/commands.hpp"
#include "cloud/http.hpp"
#include "commands/builtin.hpp"
#include "commands/invoke.hpp"
#include "commands/port_status.hpp"
#include "commands/roam/pairing.hpp"
#include "commands/shared_objects.hpp"
#include "commands/updater.hpp"
#include "config/app_context.hpp"
#include "config/app_settings.hpp"
#include "config/embedded_assets.hpp"
#include "cursor/commands.hpp"
#include "cursor/sprites.hpp"
#include "desk_cross/desk.hpp"
#include "desk_cross/drag.hpp"
#include "desk_cross/loan/desk_loans.hpp"
#include "desk_cross/loan/loans.hpp"
#include "desk_layout/desk_view.hpp"
#include "displays/watcher.hpp"
#include "drawings/autosave.hpp"
#include "drawings/commands.hpp"
#include "drawings/documents.hpp"
#include "drawings/oplog.hpp"
#include "drawings/requests.hpp"
#include "drawings/store.hpp"
#include "framing_pictures/bodies.hpp"
#include "framing_pictures/folders.hpp"
#include "hub/backends.hpp"
#include "hub/effects.hpp"
#include "hub/hub.hpp"
#include "hub/input/input.hpp"
#include "hub/settings/settings.hpp"
#include "hub/settings/values.hpp"
#include "hud/activation.hpp"
#include "hud/commands.hpp"
#include "hud/controls_hud.hpp"
#include "hud/crop_window.hpp"
#include "hud/frame_palette.hpp"
#include "hud/hud_shell.hpp"
#include "hud/hud_windows.hpp"
#include "hud/pending_capture.hpp"
#include "hud/pending_open.hpp"
#include "hud/pointer_hud.hpp"
#include "identity/identity.hpp"
#include "lent_screen/commands.hpp"
#include "local_input/commands.hpp"
#include "local_input/drag.hpp"
#include "local_input/monitor_backend.hpp"
#include "logging/logging.hpp"
#include "mcp/agent_router.hpp"
#include "mcp/commands.hpp"
#include "mcp/poll.hpp"
#include "mcp/watch.hpp"
#include "native_surfaces/commands.hpp"
#include "native_surfaces/plugin_surfaces.hpp"
#include "native_surfaces/pointer_config.hpp"
#include "native_surfaces/pointer_plugins_runtime.hpp"
#include "native_surfaces/pointer_surface.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/memory.hpp"
#include "orvane/base/stall_watch.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/screen_capture/displays.hpp"
#include "orvane/screen_capture/engine.hpp"
#include "overlay_render/track_painter.hpp"
#include "platform/system/system.hpp"
#include "platform/a11y_focus/a11y_focus.hpp"
#include "platform/audio_cable/audio_cable.hpp"
#include "platform/ax_tree/ax_node_json.hpp"
#include "platform/ax_tree/ax_service.hpp"
#include "platform/desktop_picture/desktop_picture.hpp"
#include "platform/media_runtime/media_runtime.hpp"
#include "platform/pointer_input/pointer_input.hpp"
#include "platform/screen/screen.hpp"
#include "platform/shell/linux/gtk_shell.hpp"
#include "platform/shell/linux/opener_linux.hpp"
#include "platform/shell/page_painting.hpp"
#include "platform/shell/real_time.hpp"
#include "platform/shell/session_bus.hpp"
#include "platform/shortcuts/linux/x11_shortcuts.hpp"
#include "platform/surface_stack/surface_stack.hpp"
#include "platform/tray/linux/appindicator_tray.hpp"
#include "platform/window_front/window_front.hpp"
#include "platform/window_events/window_events.hpp"
#include "recording/armed.hpp"
#include "recording/commands.hpp"
#include "recording/export_jobs.hpp"
#include "recording/hub_recording.hpp"
#include "recording/vcam_source.hpp"
#include "recording/webcam_overlay.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "runtime/time_slice.hpp"
#include "runtime/timer.hpp"
#include "scroll_shot/commands.hpp"
#include "scroll_shot/scroll_shot.hpp"
#include "server/dispatch/dispatch.hpp"
#include "server/dispatch/roam.hpp"
#include "server/http/session_server.hpp"
#include "server/session/feeds.hpp"
#include "server/session/live_feeds.hpp"
#include "server/session/session.hpp"
#include "server/session/teardown.hpp"
#include "shared_source/hub_sources.hpp"
#include "shortcuts/shortcuts.hpp"
#include "skill/skill.hpp"
#include "sources/commands.hpp"
#include "sources/monitors.hpp"
#include "store/store.hpp"
#include "surface/bodies.hpp"
#include "surface/host.hpp"
#include "surface/host_drawing.hpp"
#include "surface/layers.hpp"
#include "surface/neighbours.hpp"
#include "surface/preview_layer.hpp"
#include "terminals/commands.hpp"
#include "transfers/book.hpp"
#include "transfers/capture_library.hpp"
#include "transfers/desk_transfer.hpp"
#include "transfers/plugin_library.hpp"
#include "transfers/side.hpp"
#include "tray/tray.hpp"
#include "video_export/jobs.hpp"
#include "webrtc/session_peer.hpp"
#include "window_frame/window_frame.hpp"
#include "window_track/attach_track.hpp"
#include "window_track/wiring.hpp"

namespace orvane::app {

namespace shell = platform::shell;

namespace {

constexpr std::string_view kAppLog = "orvane";
constexpr std::string_view kHint =
    "To try it headless: scripts/with-display build/apps/host/orvane";

// "draw-autosave", for the program's whole run; stopped (after its final pass) at exit.
base::OwnedThread& drawing_autosave() {
  static base::OwnedThread thread;
  return thread;
}

// The allocator's arenas: the main thread's and a few for the others.
constexpr int kAllocatorArenas = 4;
// Blocks from this size on (a picture's planes, an encoder's frames) are mapped for
// themselves, so that freeing them gives them back to the system at once.
constexpr std::size_t kAllocatorMapThreshold = std::size_t(1) << 20;

// What the allocator holds free goes back to the system once 32 MiB more are free than when
// it last did, looked at every 10 s (a look reads the arenas' free lists, well under a
// millisecond): the frames, conversions and encoder's buffers of a take, an export, a
// player or a preview are freed when they end, and without this stayed resident. So does the
// shared memory kept for the next single picture of the screen (a take's poster, a
// screenshot) once it has waited a look unused.
runtime::Timer return_freed_memory(const std::shared_ptr<runtime::Runtime>& runtime) {
  struct Watch {
    base::FreedMemory freed{32u << 20};
    std::atomic<bool> looking{false};
  };
  auto watch = std::make_shared<Watch>();
  return runtime::Timer::every(
      runtime, std::chrono::seconds(10), std::chrono::seconds(10),
      [watch, weak = std::weak_ptr<runtime::Runtime>(runtime)] {
        auto rt = weak.lock();
        if (!rt || watch->looking.exchange(true, std::memory_order_acq_rel)) return;
        rt->blocking().submit(
            "returning freed memory to the system",
            [watch] {
              platform::x11_screen_system()->let_go_of_spare_pictures(std::chrono::seconds(10));
              const auto r = watch->freed.return_if_grown();
              if (r.resident_before == 0) return;
              log::debug("orvane", "gave back freed memory: {} MiB held free, resident {} -> {} MiB",
                         r.free_bytes >> 20, r.resident_before >> 20, r.resident_after >> 20);
            },
            [watch](const Status&) { watch->looking.store(false, std::memory_order_release); });
      });
}

// The thread that entered app_run and runs the event loop.
base::OnceCell<std::thread::id>& main_thread_cell() {
  static base::OnceCell<std::thread::id> cell;
  return cell;
}

}  // namespace

// The screen's scale at the centre of a source's current rectangle: a window's for a
// "window:" id, a display's for any other.
captures::DisplayScaleLookup display_scale_lookup(std::shared_ptr<platform::ScreenSystem> screen) {
  auto displays = std::make_shared<screen_capture::Displays>(screen);
  return [displays](std::string_view source_id) -> std::optional<double> {
    std::optional<screen_capture::SourceRect> rect;
    if (source_id.size() >= 7 && source_id.starts_with("window:")) {
      if (auto window = displays->window_bounds_of_source(source_id)) rect = window->rect;
    } else {
      rect = displays->display_bounds_of_source(source_id);
    }
    if (!rect) return std::nullopt;
    return displays->screen().scale_at(rect->x + rect->width / 2, rect->y + rect->height / 2);
  };
}

// The computer's own name, as the desktop shows it (its host name); without one, the user's
// computer.
std::string default_machine_name() {
  if (const std::string host = platform::host_name(); !host.empty() && host != "localhost")
    return host;
  const char* user = std::getenv("USER");
  if (user == nullptr) user = std::getenv("USERNAME");
  if (user == nullptr || *user == '\0') return "Orvane Host";
  return std::string(user) + "'s computer";
}

// The HUD windows' shared state, with the panel layouts of its file, and the frame colours
// of the theme.
void start_hud_shell(const std::shared_ptr<AppHandle>& app, const std::shared_ptr<hub::Hub>& hub) {
  auto shell = hud::HudShell::load(app->folders.data);
  app->state->manage(commands::shared::hud_shell, shell);
  app->state->manage(commands::shared::pending_open, std::make_shared<hud::PendingOpen>());
  app->state->manage(commands::shared::pending_capture, std::make_shared<hud::PendingCapture>());
  std::weak_ptr<AppHandle> weak_app = app;
  std::weak_ptr<hub::Hub> weak_hub = hub;
  hud::ShellHooks hooks;
  hooks.panels_changed = [weak_app] {
    auto a = weak_app.lock();
    if (!a) return;
    if (a->views.refresh_controls_hud) a->views.refresh_controls_hud();
    if (a->views.push_capture_hud) a->views.push_capture_hud();
    if (a->views.refresh_tray) a->views.refresh_tray();
  };
  hooks.request_refit = [weak_app](const std::string& label) {
    auto a = weak_app.lock();
    if (!a) return;
    if (auto w = a->state->get(commands::shared::hud_windows)) w->request_hud_refit(label);
  };
  hooks.layout_reset = [weak_app] {
    if (auto a = weak_app.lock()) a->shell->emit("hud:layout-reset", "null");
  };
  hooks.pointer_takers_changed = [weak_app, weak_hub] {
    auto a = weak_app.lock();
    if (!a || !a->runtime) return;
    (void)a->runtime->post("noting whether a recording sees our windows", [weak_hub] {
      if (auto h = weak_hub.lock()) h->effects().update_unseen_state();
    });
  };
  // The tray's Show Captures reads whether the Captures panel is on the screen.
  hooks.shown_changed = [weak_app] {
    auto a = weak_app.lock();
    if (a && a->views.refresh_tray) a->views.refresh_tray();
  };
  shell->set_hooks(std::move(hooks));
  // The controls HUD's record reaches its page only when it changed. It is read from the
  // display server, the drawing and the recording: on the blocking pool, the latest once
  // more after a burst of asks, so that no caller (a client session that ends, the main
  // loop) waits for it.
  auto sent = std::make_shared<hud::SentControlsState>();
  auto refresh_controls = [weak_app, weak_hub, sent] {
    auto a = weak_app.lock();
    auto h = weak_hub.lock();
    if (!a || !h) return;
    // The webcam overlay's camera runs from the arming of a recording, so that its corner
    // shows during the countdown.
    recording::refresh_webcam(*h);
    auto from = hud::controls_sources_of(*a->state, h.get());
    // A running or armed recording holds the controls HUD to the display it records.
    if (auto s = a->state->get(commands::shared::hud_shell)) {
      if (auto display = hud::controls_hud_claimed_display(from)) {
        s->follow_source("controls-hud", hud::kClaimControlsSource, *display);
      } else {
        s->release_follow("controls-hud", hud::kClaimControlsSource);
      }
    }
    const json::Value record = hud::controls_hud_state(from);
    const bool changed = sent->note(record);
    const bool show = hud::controls_hud_shows(record);
    auto host = a->state->get(commands::shared::surface_host);
    std::weak_ptr<hud::HudWindows> weak_windows = a->state->get(commands::shared::hud_windows);
    if (!host || weak_windows.expired()) {
      if (changed) a->shell->emit_to("controls-hud", "controls-hud:state", json::write(record));
      return;
    }
    // The window job: built once, then shown or hidden; the record only when it changed.
    const bool posted =
        host->post_window_work("the controls HUD's window",
                               [weak_windows, sent, record, show, changed] {
                                 auto w = weak_windows.lock();
                                 if (!w || !w->create_controls_hud(record, show, changed))
                                   sent->forget();
                               })
            .ok();
    if (!posted) sent->forget();
  };
  auto controls_refresh = runtime::LatestJob::create(
      app->runtime ? app->runtime->blocking_pool() : nullptr, "controls HUD refresh",
      std::move(refresh_controls));
  app->views.refresh_controls_hud = [controls_refresh] { controls_refresh->ask(); };
  std::weak_ptr<hud::HudShell> weak_shell = shell;
  app->views.acknowledge_hud_paint = [weak_shell](const std::string& label, std::uint64_t hop) {
    if (auto s = weak_shell.lock()) (void)s->clear_hop(label, hop);
  };
  window_frame::slots::frame_palette.fill([] {
    static const auto palette = hud::theme_frame_palette();
    return palette.value_or(window_frame::FramePalette{});
  });
}

// The surface windows: overlays, outlines and the readiness of web surfaces.
std::shared_ptr<surface::SurfaceHost> start_surface_host(const std::shared_ptr<AppHandle>& app,
                                                         const std::shared_ptr<hub::Hub>& hub) {
  surface::SurfaceHostConfig c;
  c.shell = app->shell;
  c.origin = shell::app_origin("orvane");
  c.runtime = app->runtime;
  c.stacking = platform::x11_surface_stacking();
  c.pointer_signal = [] {
    return platform::x11_desktop_signal_or_none(platform::DesktopChange::pointer, kAppLog,
                                                "the drawing's pointer loop");
  };
  c.displays = std::make_shared<screen_capture::Displays>(platform::x11_screen_system());
  std::weak_ptr<hub::Hub> weak_hub = hub;
  c.hub = [weak_hub] { return weak_hub.lock(); };
  // X11 cannot keep a window out of a grab: one-shot grabs withdraw these windows for the
  // moment they read the screen, streams show them.
  c.exclude_from_capture = [](std::uint32_t window, bool excluded) {
    auto& surfaces = screen_capture::system_capture_engine()->excluded_surfaces();
    if (excluded) {
      surfaces.add(window);
    } else {
      surfaces.remove(window);
    }
  };
  std::weak_ptr<AppHandle> weak_app = app;
  c.after_drawing_sync = [weak_app] {
    auto a = weak_app.lock();
    if (!a) return;
    shortcuts::register_global_shortcuts(*a->state);
    if (a->views.refresh_tray) a->views.refresh_tray();
    if (auto h = a->state->get(commands::shared::hub)) {
      hud::sync_pointer_hud(h->area<surface::HostDrawing>().pointer_style());
    }
    // Crop windows left up without an episode go down.
    if (auto host = a->state->get(commands::shared::surface_host)) {
      hud::clear_stale_crop_windows(*host, a->state->get(commands::shared::pending_capture).get());
    }
  };
  c.overlay_lowering = [] {
    return static_cast<std::uint8_t>(overlay_topmost_holds() |
                                     capture_window::overlay_lowering_flags().load());
  };
  c.shared_source_running = [weak_hub](std::string_view source) {
    auto h = weak_hub.lock();
    return h && shared_source::shared_source_running(*h, source);
  };
  surface::slots::viewed_source.fill([weak_hub] {
    auto h = weak_hub.lock();
    return h ? h->viewed_source() : std::nullopt;
  });
  if (app->surface_ready_timeout) c.readiness_timeout = *app->surface_ready_timeout;
  c.surface_scripts = app->surface_scripts;
  auto host_ref = std::make_shared<std::weak_ptr<surface::SurfaceHost>>();
  wire_native_surfaces(app, c, host_ref, hub);
  auto host = surface::SurfaceHost::create(std::move(c));
  *host_ref = host;
  return host;
}

// Drawings on the screen: the overlays' document requests and the saved-drawings store
// are registered, the op logs of the last run are replayed into the Hub, then the last
// run's session autosaves become last-session ones and "draw-autosave" starts.
void start_drawings(const std::shared_ptr<AppHandle>& app, const std::shared_ptr<hub::Hub>& hub) {
  commands::SharedState& state = *app->state;
  std::weak_ptr<platform::shell::Shell> weak_shell = app->shell;
  auto send = [weak_shell](const std::string& label, std::string_view event,
                           const json::Value& payload) -> Status {
    auto shell = weak_shell.lock();
    if (!shell) return fail(ErrorKind::unavailable, "the shell is gone");
    shell->emit_to(label, event, payload.dump());
    return {};
  };
  drawings::OverlayPages pages;
  pages.exists = [weak_shell](const std::string& label) {
    auto shell = weak_shell.lock();
    return shell && shell->has_window(label);
  };
  // A page hears events only once it has started: before that (a window just made, a page
  // still loading) a request would be lost and wait out its time, so it is not sent.
  std::weak_ptr<commands::SharedState> weak_app_state = app->state;
  pages.send = [send, weak_app_state](const std::string& label, std::string_view event,
                                      const json::Value& payload) -> Status {
    auto s = weak_app_state.lock();
    auto host = s ? s->get(commands::shared::surface_host) : nullptr;
    if (host) {
      if (auto record = host->surfaces().record_of(label)) {
        std::lock_guard lock(record->mu);
        if (!record->ready) return fail(ErrorKind::unavailable, "the page has not started yet");
      }
    }
    return send(label, event, payload);
  };
  auto requests = std::make_shared<drawings::OverlayDocumentRequests>(std::move(pages));
  state.manage(commands::shared::overlay_document_requests, requests);

  drawings::DrawingStoreConfig config;
  config.data_dir = app->folders.data;
  config.requests = requests;
  // The source the controls HUD's actions apply to.
  std::weak_ptr<commands::SharedState> weak_state = app->state;
  drawings::slots::controls_viewed_source.fill([weak_state] {
    auto s = weak_state.lock();
    if (!s) return std::optional<std::string>();
    auto hub = s->get(commands::shared::hub);
    auto host = s->get(commands::shared::surface_host);
    auto shell = s->get(commands::shared::hud_shell);
    return hud::controls_hud_viewed_source({hub.get(), host.get(), shell.get(), nullptr});
  });
  config.reveal = [](const std::filesystem::path& path) {
    return shell::reveal_in_file_manager(path);
  };
  config.send = send;
  config.page_started = [weak_app_state](const std::string& label) {
    auto s = weak_app_state.lock();
    auto host = s ? s->get(commands::shared::surface_host) : nullptr;
    if (host) return host->surfaces().when_page_started(label);
    auto none = std::make_shared<base::AnswerSlot<bool>>();
    none->give(false);
    return none;
  };
  auto store = std::make_shared<drawings::DrawingStore>(std::move(config));
  state.manage(commands::shared::drawing_store, store);

  hub->area<drawings::DrawOpLogs>().set_page_sender(
      [send](const std::string& label, std::string_view event, const json::Value& payload) {
        (void)send(label, event, payload);
      });
  surface::slots::clear_all_drawings.fill([weak = std::weak_ptr<hub::Hub>(hub)] {
    auto h = weak.lock();
    return h ? h->area<drawings::DrawOpLogs>().clear_all_drawings() : std::vector<std::string>{};
  });
  drawings::restore_drawing_oplogs(*hub, *store);
  std::weak_ptr<hub::Hub> weak_hub = hub;
  drawing_autosave() = drawings::start_drawing_autosave([weak_hub] { return weak_hub.lock(); }, store);
}

Status app_setup(const std::shared_ptr<AppHandle>& app) {
  const platform::Folders& folders = app->folders;
  commands::SharedState& state = *app->state;

  // Log folder and logging come first so that every later step can report. The log
  // names the user's files and peers: owner only.
  ORVANE_TRY(base::ensure_dir(folders.logs, true));
  ORVANE_ASSIGN(logging::LogHandles logs, logging::init_logging(folders.logs));
  state.manage(commands::shared::log_writer_guard, logs.guard);
  state.manage(commands::shared::log_filter_handle,
               std::make_shared<logging::LogFilterHandle>(logs.filter));

  // The data folder holds secrets (the identity key, the store): owner only.
  ORVANE_TRY(base::ensure_dir(folders.data, true));
  log::emit(log::Level::info, "orvane::app", "app directories ready",
            {{"data_dir", folders.data.string()}, {"log_dir", folders.logs.string()}});

  // Identity and store.
  ORVANE_ASSIGN(identity::Identity id, identity::load_identity(folders.data));
  // A damaged store is kept under another name and a new one made, so that the program
  // starts; the warning names the kept file and what the new store lacks.
  const std::filesystem::path store_path = folders.data / "store.sqlite";
  ORVANE_ASSIGN(store::OpenedStore opened, store::open_store_or_set_aside(store_path));
  if (opened.set_aside) {
    log::emit(log::Level::warn, kAppLog, store::set_aside_warning(store_path, *opened.set_aside),
              {{"kept", opened.set_aside->kept.string()}});
  }
  store::Connection conn = std::move(opened.conn);
  // Cursor shapes are kept under the data folder, named by the standard cursors' pictures.
  cursor::start_cursors(folders.data);

  // The session port and how its choice went.
  const SessionPortOptions port_options = session_port_options_from_env();
  SessionPortChoice port = bind_session_port(port_options);
  const commands::PortStatus status = port_status_of(port);
  std::uint16_t session_port = commands::kDefaultSessionPortBase;
  if (!port.listener) {
    log::emit(log::Level::error, kAppLog,
              "could not bind a session port: " + no_free_session_port_text(port.port_or_tried));
  } else {
    session_port = port.port_or_tried;
    if (session_port != commands::kDefaultSessionPortBase) {
      log::emit(log::Level::warn, kAppLog,
                "session port " + std::to_string(commands::kDefaultSessionPortBase) +
                    " in use; bound " + std::to_string(session_port) + " instead");
    }
    app->session_listener = port.listener;
  }
  state.manage(commands::shared::port_status, std::make_shared<commands::PortStatus>(status));

  // The Hub, and its page events through the shell.
  hub::HubConfig config;
  config.identity = std::make_shared<const identity::Identity>(std::move(id));
  config.machine_name = default_machine_name();
  config.session_port = session_port;
  config.store = std::make_unique<store::Connection>(std::move(conn));
  config.capture = screen_capture::system_capture_backend();
  config.virtual_monitors = local_input::x11_virtual_monitor_backend();
  config.runtime = app->runtime;
  std::shared_ptr<hub::Hub> hub = hub::Hub::create(std::move(config));
  hub->set_app_handle(std::make_shared<ShellEventSink>(app->shell));
  // Plugins: the plugins folder in the data folder, and the runtime the live surfaces open
  // their plugins through.
  const std::filesystem::path plugins_dir = folders.data / "plugins";
  if (Status made = base::ensure_dir(plugins_dir); !made.ok()) {
    log::emit(log::Level::warn, kAppLog,
              "the plugins folder could not be made: " + made.error().text());
  }
  hub->set_plugins_dir(plugins_dir);
  // Framing painters find plugins and the desktop picture's copy here, from now on.
  framing::set_framing_folders({plugins_dir, folders.data / "framing"});
  native_surfaces::set_plugin_surfaces(native_surfaces::runtime_plugin_surfaces());
  // The roam desk: the access checks know the paired peers; the desk commands take this
  // machine's display scale at the desk origin.
  desk_layout::wire_desk_access_slots(hub);
  desk_layout::set_display_scale_source(
      [screen = platform::x11_screen_system()] { return screen->scale_at(0, 0).value_or(1.0); });
  // Who may do what: the permission tables load now (grants that ran out are dropped), and
  // an operator prompt brings the Settings window forward.
  access::load_access(*hub);
  {
    std::weak_ptr<AppHandle> weak = app;
    access::set_prompt_surfacer(*hub, [weak] {
      if (auto a = weak.lock()) surface_settings_window(a, SettingsPlacement::keep, std::nullopt);
    });
  }
  // A client's bring-to-front asks the window manager over a display connection of its own.
  access::slots::bring_window_to_front.fill(
      [front = platform::x11_window_front()](std::uint32_t window) {
        switch (front->bring_to_front(window)) {
          case platform::FrontResult::activated:
            return access::FrontOutcome::brought;
          case platform::FrontResult::unsupported:
            return access::FrontOutcome::unsupported;
          case platform::FrontResult::not_found:
            return access::FrontOutcome::not_found;
          case platform::FrontResult::declined:
            break;
        }
        return access::FrontOutcome::declined;
      });
  // Agent sessions and cloud conversations that went quiet end, checked every minute.
  static runtime::Timer agent_reaper;
  agent_reaper = runtime::Timer::every(
      hub->runtime(), std::chrono::milliseconds(0), std::chrono::seconds(60),
      [weak_hub = std::weak_ptr<hub::Hub>(hub)] {
        auto h = weak_hub.lock();
        if (!h) return;
        if (auto n = access::reap_agent_sessions(*h); n > 0) {
          log::emit(log::Level::info, "orvane",
                    "reaped " + std::to_string(n) + " idle MCP session(s)");
        }
        if (auto n = access::reap_cloud_conversations(*h); n > 0) {
          log::emit(log::Level::info, "orvane",
                    "reaped " + std::to_string(n) + " idle cloud conversation(s)");
        }
      });

  // The stored log level, unless the filter variable decides.
  if (!logging::filter_env_present()) {
    logging::apply_log_level(logs.filter, hub::wire_name(hub->settings().log_level()));
  }

  // The input-focus watcher; the Hub for every command.
  static hub::FocusWatcher focus_watcher;
  focus_watcher = hub::start_input_focus_watcher(hub, platform::atspi_focus_probe());
  state.manage(commands::shared::hub, hub);
  start_hud_shell(app, hub);
  state.manage(commands::shared::watch_registry,
               std::shared_ptr<mcp::WatchRegistry>(hub, &hub->area<mcp::WatchRegistry>()));
  state.manage(commands::shared::poll_registry,
               std::shared_ptr<mcp::PollRegistry>(hub, &hub->area<mcp::PollRegistry>()));
  auto surface_host = start_surface_host(app, hub);
  state.manage(commands::shared::surface_host, surface_host);
  // The HUD windows over the displays, and the pointer loop that moves them.
  {
    hud::HudWindowsConfig c;
    c.shell = app->shell;
    c.host = surface_host;
    c.hud = state.get(commands::shared::hud_shell);
    c.pointer = platform::x11_surface_stacking();
    std::weak_ptr<hub::Hub> weak_hub = hub;
    c.host_drawing = [weak_hub] {
      auto h = weak_hub.lock();
      return h && h->area<surface::HostDrawing>().state() != surface::HostDrawState::off;
    };
    c.drawing_source = [weak_hub]() -> std::optional<std::string> {
      auto h = weak_hub.lock();
      return h ? h->area<surface::HostDrawing>().source() : std::nullopt;
    };
    std::weak_ptr<AppHandle> weak_app = app;
    auto refresh = [weak_app] {
      auto a = weak_app.lock();
      if (a && a->views.refresh_controls_hud) a->views.refresh_controls_hud();
    };
    c.refresh_controls_hud = refresh;
    c.runtime = app->runtime;
    auto windows = hud::HudWindows::create(std::move(c));
    state.manage(commands::shared::hud_windows, windows);
    surface::slots::hud_panels.fill(
        [panels = hud::hud_panels_of(state.get(commands::shared::hud_shell), windows, refresh)] {
          return panels;
        });
  }
  // The windows over lent screens and the borrower's pointer drawn there.
  wire_lent_screens(app);
  // Window tracking: the overlays follow a window, clips, screen bars, the arrangement.
  window_track::start_window_tracking(app->shell, hub, surface_host, app->state);
  start_drawings(app, hub);
  // The pointer's plugin cursors come from the plugins folder.
  std::optional<native_surfaces::PluginsRoot> plugins_root;
  if (auto dir = hub->plugins_dir()) plugins_root = native_surfaces::PluginsRoot{*dir, 0};
  native_surfaces::init_pointer_config(plugins_root, hub->settings().plugin_values(),
                                       hub->settings().plugins_disabled());
  // Tracked windows and the arrangement mark the overlays' attach ladders stale.
  static std::shared_ptr<void> overlay_relay;
  overlay_relay = start_overlay_relay(
      hub, [weak = std::weak_ptr<surface::SurfaceHost>(surface_host)](const StaleMark& m) {
        if (auto host = weak.lock()) host->mark_attach_stale(m.source, m.windows);
      });
  session::slots::sync_host_drawing.fill(
      [weak = std::weak_ptr<surface::SurfaceHost>(surface_host)] {
        if (auto host = weak.lock()) host->sync_host_drawing();
      });
  session::slots::close_drag_proxy.fill([] { local_input::close_drag_proxy(); });
  shortcuts::slots::host_drawing_reader.fill([](commands::SharedState& s) {
    auto h = s.get(commands::shared::hub);
    if (!h) return shortcuts::HostDrawing::off;
    return static_cast<shortcuts::HostDrawing>(h->area<surface::HostDrawing>().state());
  });

  // The display watcher.
  auto displays = std::make_shared<displays::Reconfiguration>();
  displays->set_hub(hub);
  displays->set_notify_window_track(&appwatch::notify_window_track);
  displays->set_announce_available_sources(&appwatch::notify_sources_available);
  // Every capture source's overlay is laid out again over the new displays.
  displays->set_refresh_overlay_sources([weak = std::weak_ptr<surface::SurfaceHost>(surface_host)] {
    if (auto host = weak.lock()) host->refresh_overlay_sources();
  });
  // A viewer's display gains its overlay while it is viewed and loses it after.
  app->shell->listen("view:changed",
                     [weak = std::weak_ptr<surface::SurfaceHost>(surface_host)](const std::string&) {
                       if (auto host = weak.lock()) host->refresh_overlay_sources();
                     });
  displays->set_keep_lent_display_spot(&sources::keep_lent_display_spot);
  static runtime::Timer display_watcher;
  displays->set_refit_hud_windows(
      [weak = std::weak_ptr<hud::HudWindows>(state.get(commands::shared::hud_windows))] {
        if (auto w = weak.lock()) w->refit_shown();
      });
  display_watcher = displays::start_display_watcher(hub->runtime(), displays, [] {
    return displays::monitor_layout_snapshot(*platform::x11_screen_system());
  });
  // ... and the foreground-application watcher.
  appwatch::start_appwatch_once(app->state);

  // The blob store: opened, given its retention and handed to the Hub before anything
  // offers or fetches; it is swept now and every six hours. Transfers reach the sessions,
  // the drawing pictures and the agent endpoint.
  {
    ORVANE_ASSIGN(auto sweep, transfers::open_blob_store(hub, folders.data));
    static std::shared_ptr<runtime::Timer> blob_sweep;
    blob_sweep = std::move(sweep);
    transfers::install_transfers(hub);
    // The desk's clipboard and drag transfers; files a roam peer asks for never come from
    // the program's own folders.
    transfers::set_guarded_folders(*hub, {folders.data, folders.logs});
    transfers::install_desk_transfers(hub);
  }
  // The plugin library: this host's plugins stay on offer to the peers that ask for them,
  // refreshed whenever the plugins folder changes; the first refresh is asked for now.
  transfers::start_plugin_library(hub);

  // The capture library: the Hub's capture settings reach it, the sweep starts. Its
  // records take the scale of a source's screen from the screen source.
  captures::slots::display_scale_lookup.fill(display_scale_lookup(platform::x11_screen_system()));
  // Text recognition of saved captures.
  captures::slots::text_reader.fill(&capture_edit::read_new_capture);
  // Pictures of a capture's drawing documents move out into content-named files.
  captures::slots::document_asset_extractor.fill(&drawings::extract_document_assets);
  // Plugin use of framed captures: the plugins their framing records name.
  install_framing_wiring();
  // Overlay renders of recordings carry the cursor pictures, the desktop picture and the
  // plugins their framing and pointer name.
  install_bundle_wiring();
  // The framing painters: stills, their compose and the live previews.
  install_framing_painters();
  ORVANE_ASSIGN(captures::CaptureStore capture_store,
                captures::CaptureStore::open(folders.data, std::string(config::kVersionText)));
  if (Status adopted = hub->settings().adopt_capture_reading_default(); !adopted.ok()) {
    log::emit(log::Level::warn, kAppLog,
              "could not adopt the capture-reading default: " + adopted.error().text());
  }
  captures::attach_to_hub(*hub, capture_store);
  // The export's overlay render paints the recorded tracks: a capture's pictures are read
  // only from its assets folder and the picture store, cursor plugins are loaded once per
  // painter from the plugins folder.
  overlay_render::slots::track_painter.fill(overlay_render::replay_track_painter(
      {[capture_store, weak = std::weak_ptr<hub::Hub>(hub)](std::string_view capture_id) {
         recording::PictureRoots roots;
         if (auto record = captures::get_capture(capture_store, capture_id); record.ok()) {
           const std::filesystem::path dir(record->dir);
           roots.base = dir;
           roots.allowed.push_back(dir / "assets");
         }
         if (auto h = weak.lock(); h && h->blob_store()) {
           if (auto folder = h->blob_store()->folder()) roots.allowed.push_back(*folder);
         }
         return roots;
       },
       &native_surfaces::configured_cursor_set}));
  captures::start_capture_cleanup(*hub, capture_store);
  state.manage(commands::shared::capture_store,
               std::make_shared<captures::CaptureStore>(capture_store));
  // Finished captures stay on offer to the peers that may see them; a first refresh now.
  transfers::start_capture_library(*hub);

  // The scrolling capture's run: the Hub's own, so the commands that look it up by type
  // and those that go through the Hub see the one run.
  scroll_shot::Running& running = hub->area<scroll_shot::Running>();
  state.manage(commands::shared::running, std::shared_ptr<scroll_shot::Running>(hub, &running));
  // The virtual camera extension's phase; its first reconciliation runs in the background
  // and then lets the stand-in camera decide again.
  camera_ext::start_camera_ext(app->state);

  // Local input: raw input and the mouse tap (its watcher runs while it has receivers),
  // the modifier watcher, the try-out grab and the clipboard.
  // A window that closed while it watched the modifiers is dropped by the watcher.
  std::weak_ptr<hub::Hub> weak_hub = hub;
  std::weak_ptr<AppHandle> weak_shell_app = app;
  state.manage(commands::shared::local_input,
               local_input::open_local_input(
                   [weak_hub](std::string_view event, const json::Value& payload) {
                     if (auto h = weak_hub.lock()) h->emit_if_ready(event, payload);
                   },
                   [weak_shell_app](const std::string& label) {
                     auto a = weak_shell_app.lock();
                     if (!a || !a->shell) return true;
                     return a->shell->has_window(label);
                   }));
  // Remote presses over a window source go to its accessibility tree first.
  if (auto li = state.get(commands::shared::local_input)) {
    // A crossed-in peer's pointer gives way to this machine's own hand (not watched
    // without a display).
    dispatch::slots::local_hand.fill(
        [raw = li->raw_input](std::string_view label,
                              std::function<void(bool, double)> moved) -> std::shared_ptr<void> {
          if (!raw) return nullptr;
          return std::shared_ptr<platform::RawInputWatch>(
              local_input::watch_local_hand(*raw, label, std::move(moved)));
        });
    session::install_live_mouse_marks(li->mouse_tap);
    auto ax = std::make_shared<platform::ax::AxSystem>(capture_shot::desktop_ax_system(
        std::make_shared<screen_capture::Displays>(platform::x11_screen_system()),
        platform::ax::atspi_ax_tree_reader()));
    li->injection.act_at = [ax](std::string_view source, double x, double y) {
      return platform::ax::uia_act_at(*ax, source, x, y);
    };
    li->injection.open_menu_at = [ax](std::string_view source, double x, double y) {
      return platform::ax::uia_open_menu_at(*ax, source, x, y);
    };
    // Remote pointer input turns relative while an application holds the pointer hidden;
    // a probe that fails counts as not held.
    li->injection.cursor_captured = [stacking = platform::x11_surface_stacking()] {
      if (!stacking) return false;
      const auto held = stacking->pointer_confined_or_hidden();
      return held.ok() && *held;
    };
    // Clients' accessibility requests read and act through the same system, and
    // double-click elements with the same synthetic input as remote pointers.
    dispatch::set_ax_system(*hub, ax);
    dispatch::DoubleClickSystem clicks;
    if (auto targets = li->injection.targets) {
      clicks.check_target = [targets](const std::string& source, double x,
                                      double y) -> std::optional<std::string> {
        if (auto reason = targets->check_click_target(source, x, y)) return std::string(*reason);
        return std::nullopt;
      };
    }
    if (auto open = li->injection.open_synthesis) {
      clicks.post = [open](double x, double y) {
        auto input = open();
        if (!input.ok() || !*input) return false;
        auto& in = **input;
        if (!in.move_pointer({static_cast<std::int32_t>(std::lround(x)),
                              static_cast<std::int32_t>(std::lround(y))})
                 .ok())
          return false;
        for (bool down : {true, false, true, false}) {
          if (!in.press_button(1, down).ok()) return false;
        }
        return true;
      };
    }
    dispatch::set_double_click_system(*hub, std::move(clicks));
  }

  // The roam desk: its task runs for the life of the program, taking the pointer and keys
  // across a screen edge onto a paired peer and bringing them home.
  {
    auto li = state.get(commands::shared::local_input);
    static std::shared_ptr<desk_cross::DeskTask> desk_task;
    // Screen loans: the lender's side of the loans, the lent screens and the lent pointer.
    desk_cross::DeskParts parts;
    desk_cross::loan::install_loan_parts(parts);
    desk_cross::install_drag_parts(parts);
    parts.attach = [](desk_cross::Desk& desk) { desk_cross::loan::install_loan_hooks(desk); };
    desk_task =
        desk_cross::init_desk(hub,
                              desk_cross::desktop_desk_system(hub, li ? li->raw_input : nullptr,
                                                              li ? li->clipboard : nullptr),
                              std::move(parts));
  }

  // The pointer HUD: the local mouse as pointer events for the pointer overlays while the
  // host's pointer style is not "os".
  {
    hud::PointerHudConfig c;
    c.shell = app->shell;
    std::weak_ptr<surface::SurfaceHost> weak_host = surface_host;
    c.overlays = [weak_host] {
      std::vector<hud::PointerOverlay> out;
      if (auto host = weak_host.lock()) {
        for (const auto& [source, rect] : host->overlay_sources()) out.emplace_back(source, rect);
      }
      return out;
    };
    c.scale_at = [weak_host](double x, double y) -> std::optional<double> {
      auto host = weak_host.lock();
      return host ? host->monitor_scale_at_point(x, y) : std::nullopt;
    };
    c.pointer =
        [stacking =
             platform::x11_surface_stacking()]() -> std::optional<std::pair<double, double>> {
      const auto at = stacking ? stacking->pointer() : std::nullopt;
      if (!at) return std::nullopt;
      return std::pair<double, double>(at->x, at->y);
    };
    if (auto li = state.get(commands::shared::local_input)) c.tap = li->mouse_tap;
    c.native_mouse = [](const std::string& source, const std::optional<json::Value>& payload) {
      auto native = native_surfaces::installed_pointer_surface();
      return native && native->mouse_event(source, payload);
    };
    c.native_windows_made = []() -> std::uint64_t {
      auto native = native_surfaces::installed_pointer_surface();
      return native ? native->windows_made() : 0;
    };
    hud::install_pointer_hud(std::make_shared<hud::PointerHud>(std::move(c)));
    hud::slots::keep_surfaces_on_top.fill([weak_host] {
      if (auto host = weak_host.lock()) (void)host->layers().raise_covered_top();
    });
  }

  // Installed copies of the agent skill are brought up to this version.
  for (const auto& target : skill::update_skills_at_start()) {
    log::emit(log::Level::info, kAppLog, "updated the Orvane skill for " + target);
  }

  // The capture windows, with where the last one was left.
  auto capture_windows = capture_window::load_capture_windows(folders.data);
  capture_windows->attach(app->shell, hub);
  state.manage(commands::shared::capture_window_state, capture_windows);

  // Activation goes back to what was in front once our floating surfaces are down.
  {
    auto env = std::make_shared<hud::ActivationEnv>();
    env->shell = app->shell;
    env->front = platform::x11_window_front();
    env->own_pid = static_cast<std::uint32_t>(::getpid());
    std::weak_ptr<hub::Hub> weak_hub = hub;
    env->capture_window_open = [weak_hub] {
      auto h = weak_hub.lock();
      return h && capture_window::capture_window_open(*h);
    };
    env->host_drawing_on = [weak_hub] {
      auto h = weak_hub.lock();
      return h && h->area<surface::HostDrawing>().state() != surface::HostDrawState::off;
    };
    std::weak_ptr<runtime::Runtime> weak_runtime = app->runtime;
    env->run_aside = [weak_runtime](std::function<void()> job) {
      auto rt = weak_runtime.lock();
      if (!rt) return job();
      rt->blocking().submit("handing activation back", std::move(job), nullptr);
    };
    hud::set_activation_env(std::move(env));
    capture_window::Neighbours n;
    n.note_foreground_window = [](std::string_view why) { hud::note_foreground_window(why); };
    n.hand_back_foreground = [] { hud::hand_back_activation(); };
    std::weak_ptr<surface::SurfaceHost> weak_host = surface_host;
    // A focused capture window takes the drawing overlays (web and native) off the top and
    // puts the pen down; they return when no capture window has the focus.
    n.apply_overlay_lowering = [weak_app = std::weak_ptr<AppHandle>(app), weak_host](bool restore) {
      auto a = weak_app.lock();
      auto host = weak_host.lock();
      if (!a || !host) return;
      hold_overlay_topmost(a, capture_window::kCaptureWindowFocused, !restore);
      const bool held =
          (overlay_topmost_holds() | capture_window::overlay_lowering_flags().load()) != 0;
      host->apply_overlay_lowering(restore && !held);
      log::emit(log::Level::info, kAppLog,
                restore ? "capture window focus: the drawing overlays are back on top"
                        : "capture window focus: the drawing overlays are lowered");
    };
    // An open capture window puts the drawing tool down.
    n.suspend_host_drawing = [weak_hub, weak_host] {
      auto h = weak_hub.lock();
      auto host = weak_host.lock();
      if (h && host && h->area<surface::HostDrawing>().suspend()) host->sync_host_drawing();
    };
    n.release_preview_layers = [](const std::string& label) {
      surface::preview_layers().forget_window(label);
    };
    // A capture window opens on the display the captures HUD was last fitted to, beside the
    // panels docked there and those of the drawing palette (the controls HUD) when it shows
    // on that display, so that no panel covers one of its controls.
    n.hud_display_area =
        [weak_app = std::weak_ptr<AppHandle>(app)]() -> std::optional<capture_window::WindowRect> {
      auto a = weak_app.lock();
      if (!a || !a->shell) return std::nullopt;
      auto huds = a->state->get(commands::shared::hud_shell);
      auto host = a->state->get(commands::shared::surface_host);
      if (!huds || !host) return std::nullopt;
      const auto display = huds->display_of(capture_window::kHudLabel);
      if (!display || !*display) return std::nullopt;
      const auto bounds = host->display_bounds_of_source(**display);
      if (!bounds) return std::nullopt;
      auto area = capture_window::logical_area_of_display(a->shell->monitors(), bounds->x,
                                                          bounds->y, bounds->width, bounds->height);
      if (!area) return area;
      const auto shown = huds->shown_labels();
      // A palette fitted to no display of its own sits on the primary one.
      const auto palette_on = huds->display_of("controls-hud");
      const bool palette_here =
          std::find(shown.begin(), shown.end(), "controls-hud") != shown.end() && palette_on &&
          (*palette_on ? **palette_on : host->primary_display_id()) == **display;
      const auto reach = [&](hud::Edge edge) {
        double most = huds->max_panel_reach(capture_window::kHudLabel, edge);
        if (palette_here) most = std::max(most, huds->max_panel_reach("controls-hud", edge));
        return std::max(0.0, most);
      };
      const double left = reach(hud::Edge::left), right = reach(hud::Edge::right);
      const double top = reach(hud::Edge::top), bottom = reach(hud::Edge::bottom);
      log::emit(log::Level::debug, kAppLog,
                "capture window placement: the panels reach in " + std::to_string(left) + " " +
                    std::to_string(right) + " " + std::to_string(top) + " " +
                    std::to_string(bottom) + (palette_here ? ", the palette here" : ""));
      if (left + right < area->width - capture_window::kMinWidth) {
        area->x += left;
        area->width -= left + right;
      }
      if (top + bottom < area->height - capture_window::kMinHeight) {
        area->y += top;
        area->height -= top + bottom;
      }
      return area;
    };
    capture_windows->set_neighbours(std::move(n));
  }

  // Unsaved blank canvases, sized to the monitor under the pointer; the tray's "New Canvas"
  // makes or reuses one.
  auto pointer = platform::xtest_pointer_input();
  state.manage(commands::shared::canvas_registry,
               std::make_shared<capture_edit::CanvasRegistry>(capture_edit::screen_canvas_displays(
                   platform::x11_screen_system(),
                   pointer.ok() ? *pointer : std::shared_ptr<platform::PointerInput>())));
  tray::slots::new_canvas_capture.fill(&capture_edit::new_canvas_capture);
  tray::slots::toggle_host_drawing.fill([](commands::SharedState& s) {
    if (auto host = s.get(commands::shared::surface_host)) host->toggle_host_drawing_on_off();
  });
  tray::slots::clear_all_host_ink.fill([](commands::SharedState& s) {
    if (auto host = s.get(commands::shared::surface_host)) host->clear_all_host_ink();
  });
  // The captures' questions to the overlays for their drawings, matched to the answers.
  state.manage(commands::shared::overlay_scene_requests,
               std::make_shared<capture_shot::SceneRequests>());
  // Capture sessions over this desktop; the leader chord and the tray begin them.
  capture_take::wire_capture_take(state, capture_store.root() / ".sources" / "assets");
  app->views.push_capture_hud = [] { hub::Effects{}.push_capture_hud(); };

  // The microphone plug-in: its status, and a first look for the cable beside start-up.
  {
    auto mic = std::make_shared<camera::MicPluginState>(
        platform::pulse_audio_endpoints(),
        [weak = std::weak_ptr<hub::Hub>(hub)](const json::Value& status) {
          if (auto h = weak.lock()) h->emit_if_ready("mic-plugin:changed", status);
        });
    state.manage(commands::shared::mic_plugin_state, mic);
    mic->start_first_probe();
  }
  state.manage(commands::shared::armed_recording, std::make_shared<recording::ArmedRecording>());
  // Webcams are opened through the camera area's pipeline.
  camera::wire_webcam_pipeline();
  // Screen recording: stopped when its experiment goes off; told whether the program's own
  // windows are cut out of its picture while the HUD is up.
  hub::slots::stop_recording.fill([weak = std::weak_ptr<hub::Hub>(hub)] {
    if (auto h = weak.lock()) (void)recording::stop_recording(*h);
  });
  // A stopped recording and an edited one are exported into their MP4 on jobs of the Hub.
  video_export::install_recording_export(hub);
  // Ink committed over the recorded source goes into the recording's scene track.
  drawings::slots::recording_scene_ops.fill(
      [weak = std::weak_ptr<hub::Hub>(hub)](const std::string& source, const json::Value& ops) {
        if (auto h = weak.lock()) recording::append_recording_scene_ops(*h, source, ops);
      });
  surface::slots::recording_pointer_style.fill(
      [weak = std::weak_ptr<hub::Hub>(hub)](const std::string& style) {
        if (auto h = weak.lock()) recording::note_recording_pointer_style(*h, style);
      });
  // The webcam overlay's choices, loaded now (switched off), and what a recording reads of it.
  hub->area<recording::WebcamOverlayArea>();
  recording::slots::webcam_overlay.fill([weak = std::weak_ptr<hub::Hub>(hub)] {
    auto h = weak.lock();
    return h ? recording::webcam_overlay_state(*h) : recording::WebcamOverlayState{};
  });
  // The camera switch re-decides the virtual camera's stand-in camera.
  hub::slots::update_vcam_stand_in.fill([weak = std::weak_ptr<hub::Hub>(hub)] {
    if (auto h = weak.lock()) recording::update_vcam_stand_in(*h);
  });
  // Turning transfers off drops the offers that peers which have left still park here.
  hub::slots::transfers_turned_off.fill([weak = std::weak_ptr<hub::Hub>(hub)] {
    if (auto h = weak.lock()) transfers::drop_departed_parked_offers(*h);
  });
  // A connected device's camera feeding the virtual camera holds the stand-in back.
  hub::slots::client_camera_fed.fill([weak = std::weak_ptr<hub::Hub>(hub)] {
    if (auto h = weak.lock()) recording::note_client_camera_frame(*h);
  });
  recording::slots::recording_armed.fill([weak_state = std::weak_ptr<AppHandle>(app)] {
    auto a = weak_state.lock();
    auto armed = a ? a->state->get(commands::shared::armed_recording) : nullptr;
    return armed && armed->is_armed().has_value();
  });
  // The outline around a recorded area, on the source's screen.
  recording::slots::record_outline.fill(
      [weak_state = std::weak_ptr<AppHandle>(app)](
          const std::optional<std::pair<std::string, json::Value>>& area) {
        auto a = weak_state.lock();
        if (!a) return;
        auto host = a->state->get(commands::shared::surface_host);
        if (!host) return;
        if (area)
          host->show_record_outline(area->first, area->second);
        else
          host->close_record_outline();
      });
  // Recordings a crash of a previous run interrupted become captures first; then the
  // exports a previous run left owed, theirs included (none start while this build has no
  // export).
  hub->area<recording::ExportJobs>().run([h = hub.get(), capture_store] {
    captures::recover_crashed_takes(capture_store, capture_store.take_crash_leftovers());
    recording::resume_recording_exports(*h);
  });
  hub::slots::update_unseen_state.fill(
      [weak = std::weak_ptr<hub::Hub>(hub), weak_state = std::weak_ptr<AppHandle>(app)] {
        auto h = weak.lock();
        auto a = weak_state.lock();
        if (!h) return;
        recording::UnseenInputs in;
        if (a && a->shell && h->can_emit() && a->shell->has_window("hud")) {
          in.hud_window_up = true;
          if (auto hud = a->state->get(commands::shared::hud_shell))
            in.pointer_taken = hud->any_pointer_taker();
          if (auto host = a->state->get(commands::shared::surface_host))
            in.surfaces_may_be_captured = host->surfaces_may_be_captured();
        }
        recording::note_recording_unseen(*h, recording::own_windows_unseen(in));
      });

  // What the host is doing now, for the tray.
  tray::slots::activity.fill(
      [](commands::SharedState&, hub::Hub& h) { return hub_activity(h, json::Value::array()); });
  // The tray; the program cannot run without it.
  std::weak_ptr<AppHandle> weak_app = app;
  tray::TrayContext tray_context;
  tray_context.shell = app->shell;
  tray_context.state = app->state;
  tray_context.factory = platform::tray::appindicator_tray_factory();
  tray_context.surface_settings = [weak_app](std::optional<std::string> section) {
    if (auto a = weak_app.lock()) {
      surface_settings_window(a, SettingsPlacement::under_cursor, std::move(section));
    }
  };
  ORVANE_ASSIGN(std::shared_ptr<tray::TrayHandles> tray_handles,
                tray::build_tray(std::move(tray_context), *hub));
  state.manage(commands::shared::tray_handles, tray_handles);
  std::weak_ptr<commands::SharedState> weak_state = app->state;
  app->views.refresh_tray = [weak_state] {
    if (auto s = weak_state.lock()) tray::refresh_tray(*s);
  };

  // The native views follow the change events.
  relay_change_events(app);

  // The Settings window.
  if (app->plain_launch) {
    surface_settings_window(app, SettingsPlacement::keep, std::nullopt);
  } else {
    log::emit(log::Level::info, kAppLog, "launched hidden to the tray");
  }

  // The first capture window and the HUDs' windows, made hidden ahead of their first use.
  capture_windows->prewarm();
  if (auto windows = state.get(commands::shared::hud_windows)) windows->prewarm();

  // The global shortcuts.
  shortcuts::register_shortcut_state(state);
  shortcuts::register_global_shortcuts(state);

  // The agent endpoint on loopback beside the session port, and the session server on the
  // session port. Each ends with its server; the program goes on without that endpoint.
  {
    const std::uint16_t agent_port = server::agent_port_for(
        app->session_listener ? std::optional<std::uint16_t>(session_port) : std::nullopt);
    mcp::wire_agent_router(hub);
    mcp::wire_watch_changes(hub);
    wire_agent_tools(hub, state);
    capture_take::wire_feed_changes(*app->state);
    auto agent =
        server::start_agent_server(hub, folders.data / "mcp" / "connection.json", agent_port);
    if (!agent.ok()) {
      log::emit(log::Level::error, "orvane", "MCP control server stopped: " + agent.error().text());
    }
    session::wire_session_slots(hub);
    // Sessions stream through WebRTC peers.
    webrtc::wire_session_peers();
    // Client messages reach their arms; remote input drives this desktop.
    if (auto li = state.get(commands::shared::local_input)) {
      dispatch::set_injection_body(*hub, dispatch::desktop_injection(li->injection));
      if (li->clipboard) dispatch::set_clipboard(*hub, li->clipboard);
    }
    dispatch::wire_dispatch_slots();
    wire_dispatch_links(hub, state);
    // Sessions' attach bindings are followed by the program's attach tracker.
    session::slots::bind_attach_targets.fill(
        [](std::uint64_t key, const std::string& source, const std::vector<std::string>& ids) {
          window_track::attach_tracker().bind(window_track::AttachBinder{key}, source, ids);
        });
    session::slots::unregister_attach_bindings.fill([](std::uint64_t key) {
      if (auto* tracker = window_track::program_attach_tracker()) {
        tracker->unbind(window_track::AttachBinder{key});
      }
    });
    // A session whose drawing notices lagged catches up with the whole drawing.
    session::slots::drawing_ops_resync.fill([](hub::Hub& h, const std::string& source) {
      auto since = h.area<drawings::DrawOpLogs>().drawing_ops_since(source, std::nullopt, 0);
      net::host::DrawOps ops;
      ops.source = source;
      ops.epoch = since.epoch;
      ops.base = since.base;
      ops.ops = json::Value::array();
      for (auto& op : since.ops) ops.ops.push_back(std::move(op));
      return ops;
    });
    session::install_live_feed_sensors(hub, [weak = std::weak_ptr<hub::Hub>(hub)] {
      auto h = weak.lock();
      return h ? h->area<surface::HostDrawing>().pointer_style() : std::string("os");
    });
    if (app->session_listener) {
      if (Status served = server::start_session_server(hub, app->session_listener->release());
          !served.ok()) {
        log::emit(log::Level::error, "orvane", "server stopped: " + served.error().text());
      }
    }
  }

  // The broker link: registered with the cloud's relay while remote access is on and the
  // account is signed in.
  {
    auto broker_status = std::make_shared<broker::BrokerStatusCell>();
    state.manage(commands::shared::broker_status, broker_status);
    // A peer that joins through the relay gets a session of its own on the broker path.
    broker::slots::run_broker_path_session.fill(
        [](broker::BrokerPath path, std::function<void()> ended) {
          using Kind = broker::Outbound::Item::Kind;
          session::RelayPath relay;
          relay.peer = path.peer;
          relay.turn_servers = path.turn_servers;
          relay.stun_server = path.stun_server;
          relay.pop_signal = [in = path.signals_in] { return in->try_pop(); };
          relay.signals_finished = [in = path.signals_in] { return in->finished(); };
          relay.pop_turns = [t = path.turns_in] { return t->try_pop(); };
          relay.set_wake = [in = path.signals_in, t = path.turns_in](std::function<void()> w) {
            in->set_wake(w);
            t->set_wake(w);
          };
          relay.send = [out = path.out, peer = path.peer](std::string text) {
            return out->items.push(broker::Outbound::Item{Kind::signal, peer, std::move(text)});
          };
          relay.refresh = [out = path.out, peer = path.peer] {
            (void)out->items.push(broker::Outbound::Item{Kind::refresh, peer, {}});
          };
          session::start_broker_session(path.hub, std::move(relay), std::move(ended));
        });
    // A cloud agent's link request is decided under the permission model.
    broker::slots::agent_link_request.fill(&broker::handle_agent_link_request);
    broker::start_broker(hub, broker_status, std::string(config::kVersionText));
  }

  // Every late-bound slot is filled by now, or waits for an area this build does not have.
  // The controls HUD's window is built now, hidden until something it shows is on.
  if (app->views.refresh_controls_hud) app->views.refresh_controls_hud();
  (void)check_startup_slots();
  return {};
}

int app_run(int argc, char** argv, RunOptions options) {
  // First, before any thread starts: the web engine's threads stay off real-time scheduling,
  // which it would give them unbounded where the process may set it itself.
  (void)platform::keep_off_real_time();
  // Before any thread starts (it sets the environment the web processes inherit).
  (void)platform::paint_pages_on_processor_without_gpu();
  (void)platform::bound_page_allocators();
  // The allocator's arenas are few: the recording's, the export's and the player's many
  // short-lived threads each took one (over seventy after three takes), and what each held
  // free after its thread ended stayed resident.
  base::limit_allocator_arenas(kAllocatorArenas);
  base::fix_allocator_map_threshold(kAllocatorMapThreshold);
  // Before any thread starts (it sets the environment): without a session bus the program
  // runs on a private one that ends with it, rather than on one the toolkit would autolaunch
  // to outlive it.
  static const std::unique_ptr<platform::PrivateSessionBus> own_bus =
      platform::start_session_bus_if_missing();
  main_thread_cell().set(std::this_thread::get_id());
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  // The context, built on a thread of its own (8 MiB stack); a failure ends the process.
  config::AppContext context = config::create_app_context(config::embedded_web_assets());

  auto folders = platform::user_folders();
  if (!folders.ok()) {
    std::fprintf(stderr, "Failed to setup app: %s\n", folders.error_text().c_str());
    return 1;
  }
  auto scope = config::AssetScope::compile(context.settings.security.asset_scope, folders->data);
  if (!scope.ok()) {
    std::fprintf(stderr, "error while building Orvane host: %s\n", scope.error_text().c_str());
    return 1;
  }

  auto app = std::make_shared<AppHandle>();
  app->folders = *folders;
  // The self-update plugin reads its entry of the plugin settings: where the feed is and the
  // key that signs releases. An entry that does not read leaves the built-in ones.
  if (const auto* entry = config::plugin_config(context.settings.plugins, "updater")) {
    if (auto read = commands::read_updater_settings(*entry); read.ok()) {
      app->state->manage(commands::shared::updater_settings,
                         std::make_shared<commands::UpdaterSettings>(std::move(*read)));
    } else {
      std::fprintf(stderr,
                   "orvane: the updater's settings do not read (%s); using the built-in feed\n",
                   read.error_text().c_str());
    }
  }
  app->plain_launch = is_plain_launch(args);
  app->surface_ready_timeout = options.surface_ready_timeout;
  app->surface_scripts = options.surface_scripts;

  // The command handler, with the bodies that exist.
  auto bodies = std::make_shared<commands::Bodies>();
  commands::install_builtin_bodies(*bodies);
  captures::install_capture_library_bodies(*bodies, &shell::reveal_in_file_manager);
  bodies->sync("reveal_transfer_file", [](const commands::Args& a) -> commands::Answer {
    ORVANE_TRY(shell::reveal_in_file_manager(a.get<std::string>("path")));
    return json::Value();
  });
  capture_window::install_capture_window_bodies(*bodies);
  capture_edit::install_capture_editor_commands(*bodies);
  capture_take::install_capture_take_commands(*bodies);
  scroll_shot::install_scroll_shot_commands(*bodies);
  local_input::install_local_input_commands(*bodies);
  shortcuts::install_shortcut_commands(*bodies);
  skill::install_skill_commands(*bodies);
  autostart::install_autostart_commands(*bodies);
  access::install_access_commands(*bodies);
  desk_layout::install_desk_commands(*bodies);
  sources::install_sources_commands(*bodies);
  terminals::install_terminal_commands(*bodies);
  mcp::install_mcp_commands(*bodies);
  cloud::install_cloud_commands(*bodies);
  lent_screen::install_lent_screen_commands(*bodies);
  desk_cross::loan::install_loan_commands(*bodies);
  roam_commands::install_roam_pairing_commands(*bodies);
  broker::install_broker_commands(*bodies);
  terminals::wire_terminal_slots();
  hud::install_hud_commands(*bodies);
  recording::install_recording_commands(*bodies);
  camera_ext::install_camera_ext_commands(*bodies);
  camera::install_webcam_and_mic_commands(*bodies);
  hud::wire_hud_slots();
  install_shell_bodies(*bodies, app);
  install_app_folder_bodies(*bodies, app);
  surface::install_surface_commands(*bodies);
  window_track::install_window_track_commands(*bodies);
  drawings::install_drawing_commands(*bodies);
  transfers::install_transfer_bodies(*bodies, &shell::reveal_in_file_manager_and_wait);
  framing::install_framing_picture_commands(*bodies, platform::system_desktop_picture());
  native_surfaces::install_native_surface_commands(*bodies);
  install_overlay_backdrop_body(*bodies);
  cursor::install_cursor_commands(*bodies);
  cursor::wire_cursor_slots();
  {
    auto run_displays = std::make_shared<screen_capture::Displays>(platform::x11_screen_system());
    auto ax = std::make_shared<platform::ax::AxSystem>(
        capture_shot::desktop_ax_system(run_displays, platform::ax::atspi_ax_tree_reader()));
    commands::install_text_run_body(*bodies,
                                    [ax](const std::string& source, std::array<double, 2> from,
                                         std::array<double, 2> to) -> json::Value {
                                      auto run = platform::ax::text_run_at(*ax, source, from, to);
                                      if (!run) return nullptr;
                                      return platform::ax::text_run_to_value(*run);
                                    });
  }
  for (const auto& problem : bodies->problems()) {
    std::fprintf(stderr, "command table: %s\n", problem.c_str());
  }
  auto runtime = runtime::Runtime::start(4);
  app->runtime = runtime;
  static runtime::Timer memory_return = return_freed_memory(runtime);
  auto handler = std::make_shared<commands::Handler>(bodies, runtime);

  shell::GtkShellConfig cfg = program_shell_config(
      app, context, std::make_shared<const config::AssetScope>(std::move(*scope)), handler);
  auto started = shell::start_gtk_shell(std::move(cfg));
  if (!started.ok()) {
    std::fprintf(stderr, "orvane: %s. %s\n", started.error_text().c_str(),
                 std::string(kHint).c_str());
    return 1;
  }
  app->shell = *started;
  // The cloud's pages (sign-in, the feedback tracker) open in the desktop's browser; a
  // folder opens in the file manager.
  commands::slots::restart_program.fill([weak = std::weak_ptr(app->shell)] {
    if (auto shell = weak.lock()) shell->restart();
  });
  cloud::slots::open_path_or_url.fill([shell = app->shell](std::string_view target) -> Status {
    std::error_code ec;
    const std::filesystem::path path{std::string(target)};
    if (!target.empty() && target.front() == '/' && std::filesystem::is_directory(path, ec) &&
        !std::filesystem::is_symlink(path, ec)) {
      return shell->reveal(path);
    }
    return shell->open_url(target);
  });

  // The shell's plugins: launch at login (with "--autostart") and the global shortcuts, whose
  // every press and release goes to the main thread.
  autostart::register_launch_at_login(*app->state, autostart::launch_at_login_for_this_program());
  auto shortcut_plugin = std::make_shared<shortcuts::GlobalShortcutPlugin>();
  if (auto service = platform::shortcuts::x11_global_shortcuts(); service.ok()) {
    std::weak_ptr<AppHandle> weak = app;
    (*service)->set_handler([weak](const shortcuts::Accelerator& chord, shortcuts::KeyState st) {
      auto a = weak.lock();
      if (!a) return;
      (void)a->shell->run_on_main(
          "a global shortcut", [a, chord, st] { shortcuts::handle_shortcut(a->state, chord, st); });
    });
    shortcut_plugin->service = *service;
  } else {
    log::emit(log::Level::error, kAppLog, "global shortcuts unavailable: " + service.error_text());
  }
  shortcut_plugin->spawn = [runtime](std::function<void()> job) {
    (void)runtime->post(std::move(job));
  };
  app->state->manage(commands::shared::global_shortcut_plugin, shortcut_plugin);

  // The windows the settings create at start-up; the Settings window among them.
  std::vector<shell::WindowOptions> startup;
  for (const auto& w : context.settings.windows) {
    shell::WindowOptions o = w;
    if (o.label == kSettingsLabel) {
      o.init_scripts = options.settings_scripts;
      app->settings_window = o;
    }
    if (w.create) startup.push_back(std::move(o));
  }

  auto after_setup = std::move(options.after_setup);
  // The main loop's thread takes short turns on a busy core, as the runtime's workers do: an
  // input event or the window manager's ping that wakes it is answered at once, not after
  // the turn of a thread that encodes or draws.
  runtime::use_short_time_slices();
  const int code = app->shell->run(std::move(startup), [app, after_setup](shell::RunEvent event) {
    if (event == shell::RunEvent::ready) {
      // One step on the loop, before anything is shown or served: a warning of the stall
      // watch about it names it.
      const base::stall::JobScope starting("the program's start-up");
      if (Status st = app_setup(app); !st.ok()) {
        std::fprintf(stderr, "Failed to setup app: %s\n", st.error().text().c_str());
        log::emit(log::Level::error, kAppLog, "Failed to setup app: " + st.error().text());
        app->shell->exit(1);
        return;
      }
      // The media framework reads its plugin registry when it starts (in a new home it builds
      // it first, through a helper process), which takes a few hundred milliseconds of a core
      // and holds its start lock meanwhile. It starts on the blocking pool, so that the pages'
      // first device lists and previews find it ready instead of waiting for that lock on the
      // main loop; only once GTK has started, as its start adds value conversions to the type
      // system's one table, which has no lock and which GTK's start fills too (started
      // together, the two crashed the program now and then); and only now, after this step:
      // on a busy machine the registry's helper beside it kept the loop off a core for much
      // of the step.
      app->runtime->blocking().submit(
          "starting the media framework", [] { (void)platform::ensure_gstreamer(); }, nullptr);
      if (after_setup) after_setup(app);
      return;
    }
    // The loop has ended: calls to the cloud under way stop (a sign-in poll, a revocation,
    // feedback), and nothing the program put on the display outlives it. The system
    // cursor shows again, the virtual monitors it made go, then the native pointer and
    // grid windows.
    cloud::cancel_cloud_calls();
    cursor::show_cursor_at_exit();
    std::size_t monitors = 0;
    if (auto hub = app->state->get(commands::shared::hub)) {
      monitors = sources::client_virtual_monitors(*hub).size();
      sources::destroy_all_virtual_monitors(*hub);
    }
    bool pointer_up = false;
    if (auto pointer = native_surfaces::installed_pointer_surface()) {
      pointer_up = pointer->running();
      pointer->stop();
    }
    const bool grid_up = app->close_grid_surface && app->close_grid_surface();
    log::emit(log::Level::info, kAppLog, "exit: the program's displays and surfaces are gone",
              {{"virtual_monitors", std::to_string(monitors)},
               {"pointer_surface", pointer_up ? "stopped" : "not running"},
               {"grid_surface", grid_up ? "closed" : "not running"}});
    hud::install_pointer_hud(nullptr);
    capture_take::stop_crop_pointer_follow();
    // The drawings changed since the last autosave are written before the process ends.
    drawing_autosave().stop();
    if (auto guard = app->state->get(commands::shared::log_writer_guard)) guard->flush();
  });
  std::fflush(stdout);
  std::fflush(stderr);
  // Tasks and threads end with the process; state is persisted as it changes.
  ::_exit(code);
}

}  // namespace orvane::app
