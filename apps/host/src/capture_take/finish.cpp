#include "capture_take/finish.hpp"

#include <unistd.h>

#include <cctype>
#include <cmath>

#include <nlohmann/json.hpp>

#include "capture_editor/canvas.hpp"
#include "capture_editor/finish.hpp"
#include "capture_take/clipboard.hpp"
#include "capture_take/crop_surface.hpp"
#include "capture_take/library.hpp"
#include "capture_take/quick.hpp"
#include "capture_take/session.hpp"
#include "capture_take/wiring.hpp"
#include "captures/archive.hpp"
#include "captures/ids.hpp"
#include "captures/listing.hpp"
#include "captures/save.hpp"
#include "captures/sources.hpp"
#include "commands/shared_objects.hpp"
#include "hub/effects.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "hud/pending_open.hpp"
#include "local_input/commands.hpp"
#include "orvane/base/log.hpp"
#include "platform/folders/folders.hpp"
#include "platform/shell/shell.hpp"
#include "scroll_shot/commands.hpp"
#include "surface/host.hpp"
#include "surface/host_drawing.hpp"

namespace orvane::capture_take {

namespace {

constexpr const char* kFinishLog = "orvane::commands::capture_take";

platform::SystemClipboard* finish_clipboard(commands::SharedState& app) {
  auto li = app.get(commands::shared::local_input);
  return li ? li->clipboard.get() : nullptr;
}

Status copy_capture_file(commands::SharedState& app, const captures::CaptureStore& store,
                         const std::string& id) {
  auto record = captures::get_capture(store, id);
  if (!record.ok()) return record.error();
  return copy_records_to_clipboard(finish_clipboard(app), {*record});
}

void delete_frame_files(const hud::SourceFrame& frame) {
  std::error_code ec;
  std::filesystem::remove(frame.path, ec);
  if (frame.ink) std::filesystem::remove(*frame.ink, ec);
}

json::Value region_json(const std::optional<capture_edit::Region>& region) {
  if (!region) return nullptr;
  const auto number = [](double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); };
  json::Value r = json::Value::object();
  r["x"] = number(region->x);
  r["y"] = number(region->y);
  r["width"] = number(region->width);
  r["height"] = number(region->height);
  return r;
}

}  // namespace

void push_capture_hud_to(platform::shell::Shell& shell, const std::string& id,
                         const std::optional<capture_edit::Region>& region, bool copied,
                         const std::string& stopped) {
  json::Value payload = json::Value::object();
  payload["captureId"] = id;
  payload["region"] = region_json(region);
  payload["edit"] = false;
  payload["copied"] = copied;
  if (!stopped.empty()) {
    payload["incomplete"] = true;
    payload["stopped"] = stopped;
  }
  shell.emit_to("hud", "captures:capture", json::write(payload));
}

std::optional<ShownName> shown_name(const std::vector<capture_shot::AreaEntry>& areas,
                                    const std::optional<std::string>& area,
                                    const std::optional<capture_edit::Region>& region) {
  using capture_shot::AreaKind;
  const auto window_name = [](const capture_shot::AreaEntry& e) {
    ShownName n;
    if (!e.app.empty()) n.app = e.app;
    n.title = e.title;
    return n;
  };
  if (area) {
    for (const auto& e : areas) {
      if (e.id != *area) continue;
      if (e.kind == AreaKind::window) return window_name(e);
      if (e.kind == AreaKind::saved) return ShownName{std::nullopt, e.app};
    }
  }
  if (!region) return std::nullopt;
  const double cx = region->x + region->width / 2, cy = region->y + region->height / 2;
  for (const auto& e : areas) {
    if (e.kind != AreaKind::window) continue;
    if (cx >= e.x && cx < e.x + e.width && cy >= e.y && cy < e.y + e.height) {
      return window_name(e);
    }
  }
  // A part of the display that shows no window is not the display: it goes by its own id.
  return ShownName{};
}

Result<std::string> save_finished_capture(
    const captures::CaptureStore& store, const hud::SourceFrame& frame,
    const std::optional<capture_edit::Region>& region,
    const std::optional<capture_edit::FramingSubmission>& framing,
    const std::optional<ShownName>& name) {
  if (!frame.grab) return fail("the capture's frame holds no picture");
  const std::uint32_t w = frame.grab->frame ? std::uint32_t(frame.grab->frame->width) : 0;
  const std::uint32_t h = frame.grab->frame ? std::uint32_t(frame.grab->frame->height) : 0;
  const auto [fw, fh] = framed_size(region, w, h);
  auto painted = submitted_framing(framing, fw, fh, frame.grab->pixel_ratio.value_or(1.0));
  auto finished = capture_edit::finish_capture(*frame.grab, region, painted);
  if (!finished.ok()) return finished.error();
  if (name) {
    finished->sidecar.context.app = name->app;
    finished->sidecar.context.window_title = name->title;
  }
  const auto t0 = std::chrono::steady_clock::now();
  auto saved = captures::save_new_capture(store, *finished, std::nullopt);
  if (!saved.ok()) return saved.error();
  log::info(
      kFinishLog, "capture finish: save in {}ms",
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count());
  delete_frame_files(frame);
  return saved->id;
}

Result<std::optional<std::string>> finish_capture_command(commands::SharedState& app,
                                                          hud::PendingCapture& pending,
                                                          const FinishRequest& request,
                                                          std::chrono::milliseconds wait) {
  leave_capture_mode(app, true);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    const auto seen = pending.changed.generation();
    if (!pending.gathering()) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline ||
        (!pending.changed.wait_past(
             seen, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)) &&
         pending.gathering())) {
      log::warn("orvane::crop", "capture: gave up waiting for the session's frames");
      break;
    }
  }
  // The areas the crop window offered, for the name of what the user picked.
  std::vector<capture_shot::AreaEntry> offered;
  if (auto view = pending.for_source(request.source, false)) offered = std::move(view->regions);
  // An episode still being gathered when the wait ran out has no frames: nothing is saved.
  auto frames = pending.take().value_or(hud::SourceFrames{});
  if (frames.empty()) return std::optional<std::string>();

  auto hub = app.get(commands::shared::hub);
  auto store = app.get(commands::shared::capture_store);
  if (!hub || !store) {
    discard_capture_frames(std::move(frames));
    return fail("the capture library is not open");
  }
  if (request.region) {
    hub->settings().remember_crop_regions(
        request.source, hub::CropRegion{request.region->x, request.region->y, request.region->width,
                                        request.region->height});
  }
  auto chosen = frames.extract(request.source);
  if (chosen.empty()) {
    discard_capture_frames(std::move(frames));
    leave_capture_mode(app, true);
    return std::optional<std::string>();
  }
  std::optional<Result<std::string>> scrolled;
  // What the HUD tells of a scrolling capture that did not scroll or stopped before the end
  // of its document.
  std::string stopped;
  if (request.scroll) {
    leave_capture_mode(app, true);
    const auto area = request.region
                          ? scroll_shot::NormArea{request.region->x, request.region->y,
                                                  request.region->width, request.region->height}
                          : scroll_shot::NormArea{0, 0, 1, 1};
    auto system = scroll_shot::system_scroll_system(hub);
    system.surfaces = app_scroll_surfaces(app, request.refresh_pool);
    // The tall picture takes the remembered framing, as a still capture does.
    std::optional<json::Value> framing_spec;
    if (request.framing) framing_spec = request.framing->spec;
    auto run = scroll_shot::finish_scroll_capture(system, hub->area<scroll_shot::Running>(), *store,
                                                  request.source, area, *request.scroll,
                                                  framing_spec, &stopped);
    if (run) {
      if (run->ok()) {
        delete_frame_files(chosen.mapped());
        scrolled = Result<std::string>((*run)->id);
      } else {
        scrolled = Result<std::string>(run->error());
      }
    }
  }
  auto saved =
      scrolled ? std::move(*scrolled)
               : save_finished_capture(*store, chosen.mapped(), request.region, request.framing,
                                       shown_name(offered, request.area, request.region));

  const auto t0 = std::chrono::steady_clock::now();
  discard_capture_frames(std::move(frames));
  leave_capture_mode(app, true);
  hub::Effects{}.push_capture_hud();
  // The controls HUD shows that the capture is over (a scrolling one's run, not the run).
  refresh_controls_hud_on(request.refresh_pool);
  log::info(
      kFinishLog, "capture finish: crop close + hud push in {}ms",
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count());
  if (!saved.ok()) return saved.error();

  const std::string id = *saved;
  if (!request.then) {
    const bool copied = request.copy && quick_copy_capture(app, *store, id);
    if (auto shell = crop_shell(app)) {
      push_capture_hud_to(*shell, id, request.region, copied, stopped);
    }
    return std::optional<std::string>(id);
  }
  if (auto done = run_then_action(app, *store, id, *request.then, request.region); !done.ok()) {
    return done.error();
  }
  return std::optional<std::string>(id);
}

bool quick_copy_capture(commands::SharedState& app, const captures::CaptureStore& store,
                        const std::string& id) {
  auto copied = copy_capture_file(app, store, id);
  if (!copied.ok()) {
    log::warn(kFinishLog, "quick capture: clipboard copy failed: {}", copied.error_text());
    return false;
  }
  return true;
}

std::filesystem::path download_file_name(const std::filesystem::path& folder,
                                         const captures::CaptureRecord& record) {
  std::string title = record.title;
  const bool blank = title.find_first_not_of(" \t\r\n") == std::string::npos;
  if (blank) title = record.suggested_title.value_or("");
  std::string name;
  bool gap = false;
  for (unsigned char ch : title) {
    if (std::isalnum(ch) != 0 && ch < 128) {
      if (gap && !name.empty()) name += '-';
      name += static_cast<char>(ch);
      gap = false;
    } else {
      gap = true;
    }
  }
  const std::filesystem::path file(record.path);
  if (name.empty()) name = file.stem().string();
  if (name.empty()) name = "capture";
  const std::string ext = file.extension().string();
  // Cut to the folder's limit on a name's bytes, with room for the extension and a "-n"
  // that tells it from a file already there (a title is a few hundred characters at most).
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  const std::size_t most = static_cast<std::size_t>(limit > 0 ? limit : 255);
  const std::size_t room = most > ext.size() + 12 ? most - ext.size() - 12 : 1;
  if (name.size() > room) {
    name.resize(room);
    while (name.size() > 1 && name.back() == '-') name.pop_back();
  }
  std::error_code ec;
  auto candidate = folder / (name + ext);
  for (int n = 2; std::filesystem::exists(candidate, ec); ++n) {
    candidate = folder / (name + "-" + std::to_string(n) + ext);
  }
  return candidate;
}

Result<std::filesystem::path> capture_library_save_file(const captures::CaptureStore& store,
                                                        const std::string& id,
                                                        const std::filesystem::path& downloads) {
  auto record = captures::get_capture(store, id);
  if (!record.ok()) return record.error();
  if (record->status != captures::CaptureStatus::ready) {
    return fail("this capture is not ready yet");
  }
  std::error_code ec;
  if (downloads.empty() || !std::filesystem::is_directory(downloads, ec)) {
    return fail("no Downloads folder");
  }
  const auto target = download_file_name(downloads, *record);
  std::filesystem::copy_file(record->path, target, ec);
  if (ec) return fail("copying " + record->path + " into " + target.string() + ": " + ec.message());
  return target;
}

Status run_then_action(commands::SharedState& app, const captures::CaptureStore& store,
                       const std::string& id, ThenAction then,
                       const std::optional<capture_edit::Region>& region) {
  switch (then) {
    case ThenAction::copy: {
      ORVANE_TRY(copy_capture_file(app, store, id));
      hub::Effects{}.push_capture_hud();
      return {};
    }
    case ThenAction::download: {
      auto path = save_capture_to_downloads(store, id);
      if (!path.ok()) return path.error();
      ORVANE_TRY(captures::get_capture(store, id));
      ORVANE_TRY(captures::archive_capture(store, id));
      if (auto shell = crop_shell(app)) ORVANE_TRY(shell->reveal(*path));
      hub::Effects{}.push_capture_hud();
      return {};
    }
    case ThenAction::edit: {
      auto shell = crop_shell(app);
      if (!shell) return {};
      std::optional<hud::HudRegion> shown;
      if (region) shown = hud::HudRegion{region->x, region->y, region->width, region->height};
      hud::show_capture_in_hud(*shell, app, id, shown);
      return {};
    }
  }
  return {};
}

void leave_capture_for(commands::SharedState& app, hud::PendingCapture& pending, bool canvas) {
  if (auto frames = pending.take()) discard_capture_frames(std::move(*frames));
  leave_capture_mode(app, false);
  if (canvas) {
    if (auto made = capture_edit::new_canvas_capture(app); !made.ok()) {
      log::warn(kFinishLog, "leaving the capture surface for a canvas failed: {}",
                made.error_text());
    }
  } else if (auto host = app.get(commands::shared::surface_host)) {
    // Drawing starts with the pen; a pen already drawing stays (a toggle would put it down).
    auto hub = app.get(commands::shared::hub);
    const auto now = hub ? hub->area<surface::HostDrawing>().state() : surface::HostDrawState::off;
    if (now != surface::HostDrawState::drawing && now != surface::HostDrawState::text_editing) {
      host->toggle_host_drawing_pen();
    }
    log::info(kFinishLog, "capture: left the capture surface for the pen");
  }
}

Result<std::filesystem::path> save_capture_to_downloads(const captures::CaptureStore& store,
                                                        const std::string& id) {
  // A capture that cannot be saved makes no folder.
  auto record = captures::get_capture(store, id);
  if (!record.ok()) return record.error();
  if (record->status != captures::CaptureStatus::ready)
    return fail("this capture is not ready yet");
  auto folder = platform::downloads_folder();
  if (!folder.ok()) return folder.error();
  return capture_library_save_file(store, id, *folder);
}

}  // namespace orvane::capture_take
