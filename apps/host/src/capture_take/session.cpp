#include "capture_take/session.hpp"

#include <chrono>
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "capture_editor/opening.hpp"
#include "capture_shot/capture_begin.hpp"
#include "capture_shot/ui_windows.hpp"
#include "capture_take/crop_surface.hpp"
#include "capture_take/text_boxes.hpp"
#include "captures/sources.hpp"
#include "commands/shared_objects.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/sync.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "window_track/geometry.hpp"

namespace orvane::capture_take {

namespace {

constexpr const char* kSessionLog = "orvane::commands::capture_take";

std::string elapsed_text(std::chrono::steady_clock::time_point since) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - since);
  return std::to_string(ms.count()) + "ms";
}

// Unicode scalar values of UTF-8 text (continuation bytes not counted).
std::size_t scalar_count(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char ch : text) n += (ch & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// The backdrops one session has written, deleted unless handed to the episode.
struct WrittenBackdrops {
  std::vector<std::filesystem::path> files;
  bool handed_over = false;
  ~WrittenBackdrops() {
    if (handed_over) return;
    for (const auto& f : files) {
      std::error_code ec;
      std::filesystem::remove(f, ec);
    }
  }
};

// One display's content areas and text boxes, from its window reading, to its crop window
// while the surface that asked is still up.
void publish_crop_ui(std::shared_ptr<platform::shell::Shell> shell, std::string source,
                     std::uint32_t width, std::uint32_t height,
                     std::shared_ptr<captures::WindowReaderHandle> reader,
                     std::uint64_t generation) {
  auto pass = reader->wait();
  if (!pass.ok() || pass->windows.empty()) return;
  auto areas = capture_shot::element_area_entries(pass->windows, width, height);
  std::vector<CropTextBox> boxes;
  for (const auto& window : pass->windows) collect_text_boxes(window.root, window.id, boxes);
  boxes = relative_text_boxes(std::move(boxes), width, height);
  log::info(kSessionLog,
            "capture begin: {} content area(s) and {} text box(es) from {} window(s) on {}",
            areas.size(), boxes.size(), pass->windows.size(), source);
  emit_crop_areas(*shell, source, generation, areas);
  json::Value list = json::Value::array();
  for (const auto& b : boxes) list.push_back(to_json(b));
  emit_crop_boxes(*shell, source, generation, true, list);
}

Status session_body(const SessionContext& c, std::uint64_t episode, hud::CaptureMode mode,
                    WrittenBackdrops& written) {
  if (!c.system || !c.store) return fail("no display available to capture");
  std::vector<std::string> sources;
  if (c.system->display_sources) sources = c.system->display_sources();
  if (sources.empty()) return fail("no display available to capture");

  // The front application's selection is read beside the grab, and waited for only briefly.
  auto selection_answer = std::make_shared<base::Queue<std::optional<hud::SelectedText>>>();
  bool selection_started = false;
  if (c.system->front_selection && c.hub) {
    // The reading asks another program: it runs on the blocking pool.
    selection_started = true;
    c.hub->runtime()->blocking().submit(
        "capture begin: the front selection",
        [reader = c.system->front_selection, selection_answer] {
          selection_answer->push(reader());
        },
        [selection_answer](Status st) {
          if (!st.ok()) selection_answer->push(std::nullopt);
        });
  }

  // Grab every display in order; a display that fails is skipped. The crop windows come up
  // once the displays are grabbed: X11 cannot keep a window out of a picture, and one brought
  // up during the grab would be in it (a crop window shown again for a later capture maps at
  // once, and a compositing manager paints it with its dimmed veil before the grab reads the
  // screen).
  const auto t0 = std::chrono::steady_clock::now();
  struct Grabbed {
    std::string source;
    std::shared_ptr<capture_edit::CaptureGrab> grab;
    std::vector<capture_shot::AreaEntry> areas;
  };
  std::vector<Grabbed> grabbed;
  for (const auto& source : sources) {
    auto grab = capture_edit::grab_capture_scene(c.system->grab, source);
    if (!grab.ok()) {
      log::warn(kSessionLog, "capture begin: grab failed for {}: {}", source, grab.error_text());
      continue;
    }
    grabbed.push_back({source, std::make_shared<capture_edit::CaptureGrab>(std::move(grab).value()),
                       display_area_entries(c.hub.get(), source, c.system->window_areas)});
  }
  std::uint64_t generation = crop_generation();
  if (c.app != nullptr) {
    generation = show_crop_surface(*c.app, *c.pending, episode, sources, mode);
  }
  if (grabbed.empty()) return fail("failed to grab any display");
  log::info(kSessionLog, "capture begin: grabbed {} display(s) in {}", grabbed.size(),
            elapsed_text(t0));

  // Freeze each display into a backdrop (and its ink beside it).
  const auto t1 = std::chrono::steady_clock::now();
  std::vector<capture_shot::BackdropJob> jobs;
  std::map<std::string, std::filesystem::path> paths;
  for (const auto& g : grabbed) {
    const auto path = captures::pending_capture_path(*c.store);
    paths[g.source] = path;
    written.files.push_back(path);
    if (g.grab->ink_png) written.files.push_back(capture_shot::ink_path_of(path));
    jobs.push_back({g.source, path, g.grab->ink_png, g.grab->frame});
  }
  const auto planes = capture_shot::write_capture_backdrops(std::move(jobs));
  log::info(kSessionLog, "capture begin: encoded {} backdrop(s) in {}", planes.size(),
            elapsed_text(t1));

  hud::SourceFrames frames;
  hud::SourceRegions regions;
  for (auto& g : grabbed) {
    auto plane = planes.find(g.source);
    if (plane == planes.end()) continue;
    hud::SourceFrame frame;
    frame.path = paths[g.source].string();
    if (g.grab->ink_png) frame.ink = capture_shot::ink_path_of(paths[g.source]).string();
    frame.width = g.grab->frame ? g.grab->frame->width : 0;
    frame.height = g.grab->frame ? g.grab->frame->height : 0;
    frame.raster = {plane->second.luma, plane->second.width, plane->second.height};
    frame.grab = g.grab;
    regions[g.source] = std::move(g.areas);
    frames[g.source] = std::move(frame);
  }
  if (frames.empty()) return fail("failed to prepare any display's backdrop");
  std::vector<std::string> ready;
  for (const auto& [source, frame] : frames) ready.push_back(source);

  std::optional<hud::SelectedText> selection;
  if (selection_started) {
    if (auto got = selection_answer->pop_for(std::chrono::milliseconds(300))) {
      selection = std::move(*got);
    } else {
      log::info(kSessionLog, "capture begin: gave up waiting for the focused app's selection");
    }
  } else if (c.system->front_selection) {
    selection = c.system->front_selection();
  }
  if (selection) {
    log::info(kSessionLog, "capture begin: {} chars selected in the front app",
              scalar_count(selection->text));
  }

  written.handed_over = true;
  if (auto back = c.pending->fill_episode(episode, std::move(selection), std::move(frames),
                                          std::move(regions))) {
    // The episode was finished or cancelled meanwhile: its material goes.
    discard_capture_frames(std::move(*back));
    return {};
  }
  if (c.shell) {
    const bool recording = c.hub && c.hub->settings().screen_recording_experiment_on();
    emit_crop_frames(*c.shell, *c.pending, ready, recording);
    // The windows' readings come in on their own threads; each display's is waited for on
    // the blocking pool, nobody waiting for that in turn.
    auto runtime = c.hub ? c.hub->runtime() : nullptr;
    for (const auto& g : grabbed) {
      if (!runtime || !g.grab->ui_reader || !g.grab->frame) continue;
      runtime->blocking().submit(
          "capture begin: the accessibility reading of " + g.source,
          [shell = c.shell, source = g.source, w = std::uint32_t(g.grab->frame->width),
           h = std::uint32_t(g.grab->frame->height), reader = g.grab->ui_reader,
           generation] { publish_crop_ui(shell, source, w, h, reader, generation); },
          [](Status) {});
    }
  }
  return {};
}

}  // namespace

std::function<capture_edit::CursorMark()> settings_pointer_style(
    const std::shared_ptr<hub::Hub>& hub) {
  return [weak_hub = std::weak_ptr<hub::Hub>(hub)] {
    capture_edit::CursorMark style;
    if (auto h = weak_hub.lock()) {
      const hub::CursorStyle set = h->settings().cursor_capture();
      style.off = set.off;
      style.texture = set.texture;
      style.size = set.size;
      style.opacity = set.opacity;
    }
    return style;
  };
}

std::function<std::vector<std::string>()> display_sources_of(
    std::shared_ptr<screen_capture::Displays> displays) {
  return [displays = std::move(displays)] {
    std::vector<std::string> out;
    for (const auto& m : displays->enumerate_monitors()) {
      out.push_back(displays->display_id_of_monitor(m.handle));
    }
    return out;
  };
}

void CaptureSessions::configure(SessionSystem system) {
  auto shared = std::make_shared<const SessionSystem>(std::move(system));
  std::lock_guard lock(mu_);
  system_ = std::move(shared);
}

std::shared_ptr<const SessionSystem> CaptureSessions::system() const {
  std::lock_guard lock(mu_);
  return system_;
}

std::vector<capture_shot::AreaEntry> display_area_entries(
    hub::Hub* hub, const std::string& source,
    const std::function<std::vector<capture_shot::AreaEntry>(const std::string&)>& window_areas) {
  std::vector<capture_shot::AreaEntry> out;
  if (hub == nullptr) return out;
  out = capture_edit::saved_area_entries(*hub, source);
  const auto regions = hub->settings().last_crop_regions();
  if (auto it = regions.find(source); it != regions.end()) {
    capture_shot::AreaEntry recent;
    recent.id = "recent";
    recent.kind = capture_shot::AreaKind::recent;
    recent.app = "Last area";
    recent.x = it->second.x;
    recent.y = it->second.y;
    recent.width = it->second.width;
    recent.height = it->second.height;
    out.push_back(std::move(recent));
  }
  if (window_areas) {
    for (auto& window : window_areas(source)) out.push_back(std::move(window));
  }
  return out;
}

std::vector<capture_shot::AreaEntry> window_area_entries(
    const base::RealRect& display, const std::vector<capture_shot::VisibleWindow>& windows) {
  std::vector<window_track::ShownWindow> shown;
  shown.reserve(windows.size());
  for (const auto& w : windows) {
    shown.push_back({w.app, w.title, base::RealRect{w.x, w.y, w.width, w.height}, w.id});
  }
  std::vector<capture_shot::AreaEntry> out;
  for (const auto& area : window_track::display_window_areas(display, shown)) {
    capture_shot::AreaEntry e;
    e.id = area.id;
    e.kind = capture_shot::AreaKind::window;
    e.app = area.label;
    e.title = area.second;
    e.x = area.fraction.x;
    e.y = area.fraction.y;
    e.width = area.fraction.width;
    e.height = area.fraction.height;
    out.push_back(std::move(e));
  }
  return out;
}

void discard_capture_frames(hud::SourceFrames frames) {
  for (const auto& [source, frame] : frames) {
    std::error_code ec;
    std::filesystem::remove(frame.path, ec);
    if (frame.ink) std::filesystem::remove(*frame.ink, ec);
  }
}

Status run_capture_session(const SessionContext& context, std::uint64_t episode,
                           hud::CaptureMode mode) {
  Status outcome;
  {
    WrittenBackdrops written;
    try {
      outcome = session_body(context, episode, mode, written);
    } catch (const std::exception& e) {
      outcome = fail(std::string("the capture session failed: ") + e.what());
    }
    if (outcome.ok()) written.handed_over = true;
  }
  if (!outcome.ok()) {
    log::warn(kSessionLog, "capture: {}", outcome.error_text());
    if (context.pending && context.pending->end_episode(episode) && context.app != nullptr) {
      leave_capture_mode(*context.app, true);
    }
  }
  return outcome;
}

void begin_capture(commands::SharedState& app, hud::CaptureMode mode) {
  auto pending = app.get(commands::shared::pending_capture);
  auto hub = app.get(commands::shared::hub);
  auto store = app.get(commands::shared::capture_store);
  if (!pending || !hub || !store) return;
  if (mode == hud::CaptureMode::record && !hub->settings().screen_recording_experiment_on()) {
    mode = hud::CaptureMode::quick;
  }
  if (pending->crop_is_active()) {
    (void)pending->set_episode_mode(mode);
    if (auto shell = crop_shell(app)) hud::signal_crop_mode(*shell, mode);
    return;
  }
  const auto episode = pending->begin_episode(mode);
  if (!episode) return;
  SessionContext context;
  context.app = &app;
  context.pending = pending;
  context.store = *store;
  context.system = hub->area<CaptureSessions>().system();
  context.hub = hub;
  context.shell = crop_shell(app);
  const std::uint64_t id = *episode;
  // The session grabs, encodes and writes the backdrops and waits for the front selection:
  // it runs on the blocking pool, never on a worker of the runtime nor on this thread.
  hub->runtime()->blocking().submit(
      "capture session", [context, id, mode] { (void)run_capture_session(context, id, mode); },
      [pending, id](Status st) {
        // Never run: the program is stopping, and the episode ends with it.
        if (st.ok()) return;
        log::warn(kSessionLog, "capture: {}", st.error_text());
        (void)pending->end_episode(id);
      });
}

}  // namespace orvane::capture_take
