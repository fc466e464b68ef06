#include "app/native_wiring.hpp"

#include <mutex>
#include <variant>

#include "app/shell_bodies.hpp"
#include "capture_shot/frames.hpp"
#include "commands/invoke.hpp"
#include "commands/shared_objects.hpp"
#include "drawings/pictures.hpp"
#include "hub/backends.hpp"
#include "hub/effects.hpp"
#include "hub/hub.hpp"
#include "native_surfaces/grid_surface.hpp"
#include "native_surfaces/ink_surface.hpp"
#include "native_surfaces/live_surface.hpp"
#include "native_surfaces/outline_surface.hpp"
#include "native_surfaces/pointer_plugins_runtime.hpp"
#include "native_surfaces/pointer_surface.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "orvane/pixels/buffer.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/screen_capture/frame.hpp"
#include "platform/native_surface/native_window.hpp"
#include "shared_source/hub_sources.hpp"
#include "shared_source/shared_source.hpp"
#include "surface/drawing_notes.hpp"
#include "surface/host.hpp"
#include "surface/layers.hpp"
#include "window_track/tracker.hpp"

namespace orvane::app {
namespace {

// One frame of the source, as a one-frame grab of the capture layer takes it (30 frames a
// second asked, no NV12, no pointer; a display composed from the windows' own contents where
// the screen can; the source's pointer surface left out), turned to RGBA and reduced to a
// longer side of at most 640 pixels for the mosaic shapes of its ink. A grab that fails
// answers its error; a frame that is not BGRA answers no picture.
Result<std::optional<native_surfaces::BackdropPicture>> grab_reduced_backdrop(
    hub::Hub& hub, const std::string& source) {
  screen_capture::CaptureOptions options;
  options.fps = 30;
  options.nv12 = false;
  options.cursor = false;
  // Read without hiding our surfaces, so that nothing blinks once a second.
  options.compose = true;
  ORVANE_ASSIGN(auto frame, capture_shot::grab_frame(hub, source, options));
  if (frame.layout != screen_capture::ScreenFrame::Layout::Bgra) {
    return std::optional<native_surfaces::BackdropPicture>();
  }
  return std::optional<native_surfaces::BackdropPicture>(
      native_surfaces::reduce_backdrop_bgra(frame.data.data(), frame.width, frame.height));
}

std::optional<native_surfaces::BackdropPicture> grab_ink_backdrop(
    const std::weak_ptr<hub::Hub>& weak_hub, const std::string& source) {
  auto hub = weak_hub.lock();
  if (!hub) return std::nullopt;
  auto picture = grab_reduced_backdrop(*hub, source);
  if (!picture.ok()) {
    log::emit(log::Level::debug, "orvane::ink_surface::panel",
              "ink-surface: no backdrop for " + source + ": " + picture.error_text());
    return std::nullopt;
  }
  return *picture;
}

// A window clip as the native surfaces take it.
native_surfaces::ClipList native_clip(const window_track::ClipRects& clip) {
  if (!clip) return std::nullopt;
  std::vector<native_surfaces::ClipBox> boxes;
  for (const auto& r : *clip) boxes.push_back({r.x, r.y, r.w, r.h});
  return boxes;
}

native_surfaces::ClipList tracked_window_clip(std::string_view source) {
  return native_clip(window_track::window_tracker().clip(source));
}

// A display's screen behind the pointer: the display's shared capture stream, keeping the
// newest BGRA frame.
class SharedSourceFeed : public native_surfaces::ScreenFeed {
 public:
  struct Latest {
    std::mutex mu;
    std::optional<native_surfaces::FeedFrame> frame;
    std::uint64_t next_id = 1;
  };
  SharedSourceFeed(std::shared_ptr<Latest> latest,
                   std::unique_ptr<shared_source::SharedSubscription> subscription)
      : latest_(std::move(latest)), subscription_(std::move(subscription)) {}
  std::optional<native_surfaces::FeedFrame> latest_frame() override {
    std::lock_guard lock(latest_->mu);
    return latest_->frame;
  }

 private:
  std::shared_ptr<Latest> latest_;
  std::unique_ptr<shared_source::SharedSubscription> subscription_;
};

native_surfaces::ScreenFeedStarter pointer_feed_starter(std::weak_ptr<hub::Hub> weak_hub) {
  return [weak_hub](const std::string& source) -> std::unique_ptr<native_surfaces::ScreenFeed> {
    auto hub = weak_hub.lock();
    if (!hub) return nullptr;
    auto latest = std::make_shared<SharedSourceFeed::Latest>();
    shared_source::StreamRequest request;
    request.fps = 30;
    auto sub = shared_source::subscribe_shared_source(
        shared_source::registry_of(*hub), source, request,
        [latest](const shared_source::SharedFrame& f) {
          using Layout = screen_capture::ScreenFrame::Layout;
          if (!f || (f->layout != Layout::Bgra && f->layout != Layout::Bgrx)) return true;
          const std::size_t need = std::size_t(f->width) * std::size_t(f->height) * 4;
          if (f->data.size() < need) return true;
          std::vector<std::uint8_t> copy(f->data.begin(), f->data.begin() + need);
          // A BGRx frame's alpha is set in the copy the surface keeps.
          if (f->layout == Layout::Bgrx) pixels::copy_opaque(copy.data(), copy.data(), need / 4);
          auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(copy));
          std::lock_guard lock(latest->mu);
          latest->frame = native_surfaces::FeedFrame{latest->next_id++, std::uint32_t(f->width),
                                                     std::uint32_t(f->height), std::move(bytes)};
          return true;
        });
    if (!sub.ok()) {
      log::warn("orvane::pointer_surface", "pointer-surface: no screen feed of {}: {}", source,
                sub.error().text());
      return nullptr;
    }
    return std::make_unique<SharedSourceFeed>(latest, std::move(sub.value()));
  };
}

}  // namespace

void wire_native_surfaces(const std::shared_ptr<AppHandle>& app, surface::SurfaceHostConfig& config,
                          std::shared_ptr<std::weak_ptr<surface::SurfaceHost>> host,
                          std::weak_ptr<hub::Hub> hub) {
  native_surfaces::announce_native_surfaces();
  native_surfaces::InkSurfaceConfig ink;
  ink.services.windows = platform::x11_native_windows();
  ink.services.register_layer = [host](std::uint32_t window, std::int64_t key) {
    if (auto h = host->lock()) h->layers().register_layer(window, key);
  };
  ink.services.unregister_layer = [host](std::uint32_t window) {
    if (auto h = host->lock()) h->layers().unregister_layer(window);
  };
  ink.services.order_below = [host](std::uint32_t window, std::uint32_t anchor) {
    if (auto h = host->lock()) h->layers().order_below(window, anchor);
  };
  ink.services.exclude_from_capture = config.exclude_from_capture;
  ink.services.scale_at = [host](double x, double y) -> std::optional<double> {
    auto h = host->lock();
    return h ? h->monitor_scale_at_point(x, y) : std::nullopt;
  };
  std::weak_ptr<platform::shell::Shell> weak_shell = app->shell;
  ink.services.run_on_main = [weak_shell](base::stall::JobName name, std::function<void()> job) {
    auto shell = weak_shell.lock();
    return shell && shell->run_on_main(name, std::move(job));
  };
  ink.services.run_on_main_after = [weak_shell](base::stall::JobName name,
                                                std::chrono::milliseconds delay,
                                                std::function<void()> job) {
    auto shell = weak_shell.lock();
    return shell && shell->run_on_main_after(name, delay, std::move(job));
  };
  ink.overlay_lowering = [] { return overlay_topmost_holds(); };
  ink.shared_source_running = config.shared_source_running;
  ink.refresh_overlay_sources = [host] {
    if (auto h = host->lock()) h->refresh_overlay_sources();
  };
  ink.grab_backdrop = [hub](const std::string& source) { return grab_ink_backdrop(hub, source); };
  // Image shapes name their pictures by hash in the blob store's folder.
  ink.pictures_folder = [hub]() -> std::optional<std::filesystem::path> {
    auto h = hub.lock();
    auto store = h ? h->blob_store() : nullptr;
    return store ? store->folder() : std::nullopt;
  };
  ink.window_track_clip = &tracked_window_clip;
  auto surface = std::make_shared<native_surfaces::InkSurface>(std::move(ink));
  app->state->manage(commands::shared::ink_surface, surface);
  std::weak_ptr<native_surfaces::InkSurface> weak = surface;
  // Pictures fetched for a drawing: the ink window draws them from now on.
  drawings::slots::ink_pictures_changed.fill([weak] {
    if (auto s = weak.lock()) s->document_changed();
  });
  config.sync_native_ink = [weak](const surface::SourceSet& sources) {
    if (auto s = weak.lock()) {
      native_surfaces::InkRects rects(sources.begin(), sources.end());
      s->sync(rects);
    }
  };
  config.native_ink_active = [weak](std::string_view source) {
    auto s = weak.lock();
    return s && s->active(source);
  };
  config.stack_native_ink = [weak](std::string_view source,
                                   std::uint32_t overlay_window) -> std::uint32_t {
    auto s = weak.lock();
    return s ? s->stack(source, overlay_window) : 0;
  };
  config.show_native_ink = [weak](std::string_view source, bool visible) {
    if (auto s = weak.lock()) s->show(source, visible);
  };

  native_surfaces::GridSurfaceConfig grid;
  grid.services = surface->services();
  grid.overlay_lowering = [] { return overlay_topmost_holds(); };
  const std::function<bool()> may_be_captured = [host] {
    auto h = host->lock();
    return h && h->surfaces_may_be_captured();
  };
  grid.surfaces_may_be_captured = may_be_captured;
  grid.attach_hint_of =
      [host](std::string_view source) -> std::optional<surface::AttachHintPayload> {
    auto h = host->lock();
    return h ? h->attach_hint_of(std::string(source)) : std::nullopt;
  };
  grid.refresh_overlay_sources = [host] {
    if (auto h = host->lock()) h->refresh_overlay_sources();
  };
  grid.window_track_clip = &tracked_window_clip;
  // The grid windows live as long as the program: the surface host's hooks hold them.
  auto grid_surface = std::make_shared<native_surfaces::GridSurface>(std::move(grid));
  config.sync_native_grid = [grid_surface](const surface::SourceSet& displays) {
    return grid_surface->sync(native_surfaces::InkRects(displays.begin(), displays.end()));
  };
  config.close_native_grid = [grid_surface] { grid_surface->close(); };
  app->close_grid_surface = [weak_grid_exit =
                                 std::weak_ptr<native_surfaces::GridSurface>(grid_surface)] {
    auto g = weak_grid_exit.lock();
    if (!g) return false;
    const bool was_up = g->running();
    g->close();
    return was_up;
  };
  // The clips of a followed window reach the native ink and grid windows.
  window_track::install_clip_sinks(
      {[weak](std::string_view source, const window_track::ClipRects& clip) {
         auto s = weak.lock();
         return s && s->follow_pose(source, native_clip(clip));
       },
       [weak_grid_clip = std::weak_ptr<native_surfaces::GridSurface>(grid_surface)](
           std::string_view source, const window_track::ClipRects& clip) {
         auto g = weak_grid_clip.lock();
         return g && g->follow_pose(source, native_clip(clip));
       }});
  config.stack_native_grid = [grid_surface](std::string_view source, std::uint32_t overlay) {
    grid_surface->stack(source, overlay);
  };
  config.native_grid_cursor = [grid_surface](std::string_view source,
                                             std::optional<std::pair<double, double>> at) {
    return grid_surface->cursor(source, at);
  };
  config.native_grid_hint = [grid_surface](std::string_view source,
                                           const std::optional<surface::AttachHintPayload>& hint) {
    return grid_surface->attach_hint(source, hint);
  };

  // The pointer windows over the displays; without a cursor renderer (the pointer plugins
  // fill it) start answers false and the pointer pages stay.
  // The real pointer plugins: cursors from the plugins folder, drawn by the pointer painter.
  auto pointer_plugins =
      std::make_shared<native_surfaces::RuntimePointerPlugins>(pointer_feed_starter(hub));
  native_surfaces::slots::pointer_plugins.fill([pointer_plugins] { return pointer_plugins; });
  native_surfaces::PointerSurfaceConfig pointer;
  pointer.services = surface->services();
  pointer.plugins = [] { return native_surfaces::pointer_plugins(); };
  pointer.overlay_pointer_payload = [host] {
    auto h = host->lock();
    return h ? h->overlay_pointer_payload() : json::Value();
  };
  pointer.shared_source_running = config.shared_source_running;
  pointer.note = [hub](std::string_view source, std::optional<std::uint32_t> window) {
    if (auto h = hub.lock())
      h->area<surface::SourceDrawingNotes>().note_pointer_surface(source, window);
  };
  auto pointers = std::make_shared<native_surfaces::PointerSurface>(std::move(pointer));
  native_surfaces::install_pointer_surface(pointers);
  config.start_native_pointer = [pointers](const surface::SourceSet& displays) {
    return pointers->start(native_surfaces::InkRects(displays.begin(), displays.end()));
  };
  config.stop_native_pointer = [pointers] { pointers->stop(); };
  config.native_pointer_control = [pointers](const json::Value& control) {
    pointers->apply_style_control(control);
  };
  // One-shot grabs leave out the window the pointer surface noted for the source.
  capture_shot::slots::pointer_surface_lookup.fill(
      [hub](std::string_view source) -> std::optional<std::uint32_t> {
        auto h = hub.lock();
        if (!h) return std::nullopt;
        return h->area<surface::SourceDrawingNotes>().pointer_surface(source);
      });

  native_surfaces::OutlineSurfaceConfig outline;
  outline.services = surface->services();
  outline.surfaces_may_be_captured = may_be_captured;
  auto outlines = std::make_shared<native_surfaces::OutlineSurface>(std::move(outline));
  config.start_native_outline = [outlines](const std::string& label,
                                           const surface::SourceRect& display, bool record,
                                           const json::Value& payload) {
    native_surfaces::OutlineSpec spec;
    if (record) {
      for (const char* k : {"x", "y", "width", "height"}) {
        auto it = payload.find(k);
        if (it == payload.end() || !it->is_number()) return false;
      }
      spec.region = {payload["x"].get<double>(), payload["y"].get<double>(),
                     payload["width"].get<double>(), payload["height"].get<double>()};
    } else {
      auto guide = native_surfaces::read_scroll_guide(payload);
      if (!guide) return false;
      spec.scroll = true;
      spec.guide = *guide;
    }
    return outlines->start(label, display, spec);
  };
  config.remove_native_outlines = [outlines](std::string_view prefix) { outlines->remove(prefix); };
  config.native_outline_guide = [outlines](const json::Value& payload) {
    if (auto guide = native_surfaces::read_scroll_guide(payload)) outlines->scroll_guide(*guide);
  };
  std::weak_ptr<native_surfaces::OutlineSurface> weak_outlines = outlines;

  config.native_overlay_layers = [weak, grid_surface](std::int64_t key) {
    if (auto s = weak.lock()) s->register_layers(key);
    grid_surface->register_layers(key);
  };
  config.native_overlay_move = [weak, grid_surface](const std::string& source,
                                                    const surface::SourceRect& rect) {
    if (auto s = weak.lock()) s->move(source, rect);
    grid_surface->move(source, rect);
  };
  config.native_overlay_show = [weak, grid_surface](const std::string& source, bool visible) {
    if (auto s = weak.lock()) s->show(source, visible);
    grid_surface->show(source, visible);
  };

  // The camera's live-surface choice: the system camera's shade queues take it.
  hub::slots::apply_camera_surface.fill(
      [](const std::optional<std::filesystem::path>& plugins, const json::Value* choice) {
        native_surfaces::apply_live_surface(native_surfaces::system_camera_live_surface(), plugins,
                                            choice, true);
      });

  // After the capturable-windows setting changed: the own web surfaces and the grid windows
  // take the policy again, on the event-loop thread.
  std::weak_ptr<native_surfaces::GridSurface> weak_grid = grid_surface;
  hub::slots::reapply_surface_capture_policy.fill([weak_shell, host, weak_grid, weak_outlines] {
    auto shell = weak_shell.lock();
    if (!shell) return;
    (void)shell->run_on_main("the surfaces' capture policy", [weak_shell, host, weak_grid,
                                                              weak_outlines] {
      auto sh = weak_shell.lock();
      auto h = host->lock();
      if (sh && h) {
        for (const auto& label : sh->window_labels()) {
          const bool own = label == "hud" || label == "controls-hud" ||
                           label.starts_with("crop:") || label.starts_with("lent-screen:") ||
                           label.starts_with("overlay-grid:");
          if (!own) continue;
          if (auto window = sh->window(label)) h->apply_surface_capture_policy(*window, label);
        }
      }
      if (auto g = weak_grid.lock()) g->apply_capture_policy();
      if (auto o = weak_outlines.lock()) o->apply_capture_policy();
    });
  });
}

void install_overlay_backdrop_body(commands::Bodies& bodies) {
  bodies.async("overlay_backdrop", [](commands::Args a, commands::Finish done) {
    auto& hub = a.shared<hub::Hub>("hub");
    const auto source = a.get<std::string>("source");
    auto picture = grab_reduced_backdrop(hub, source);
    if (!picture.ok()) {
      log::emit(log::Level::debug, "orvane::overlay",
                "mosaic backdrop for " + source + ": " + picture.error_text());
      return done(json::Value(nullptr));
    }
    if (!*picture) return done(json::Value(nullptr));
    const auto& p = **picture;
    auto png =
        capture_shot::encode_png(p.rgba, p.width, p.height, capture_shot::EncodeEffort::fast);
    if (!png.ok()) return done(json::Value(nullptr));
    done(json::Value("data:image/png;base64," + base::base64_encode(*png)));
  });
}

}  // namespace orvane::app
