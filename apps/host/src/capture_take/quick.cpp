#include "capture_take/quick.hpp"

#include <nlohmann/json.hpp>

#include "capture_editor/preview.hpp"
#include "capture_take/crop_surface.hpp"
#include "capture_take/finish.hpp"
#include "capture_take/session.hpp"
#include "captures/save.hpp"
#include "commands/shared_objects.hpp"
#include "hub/effects.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "hud/recording_arm.hpp"
#include "orvane/base/log.hpp"
#include "platform/shell/shell.hpp"
#include "recording/armed.hpp"
#include "recording/hub_recording.hpp"

namespace orvane::capture_take {

std::pair<std::uint32_t, std::uint32_t> framed_size(const std::optional<capture_edit::Region>& r,
                                                    std::uint32_t w, std::uint32_t h) {
  if (!r) return {w, h};
  const auto at = [](double v, std::uint32_t side) {
    const double c = std::clamp(v, 0.0, 1.0) * side;
    return static_cast<std::int64_t>(std::llround(c));
  };
  const auto x0 = at(r->x, w), x1 = at(r->x + r->width, w);
  const auto y0 = at(r->y, h), y1 = at(r->y + r->height, h);
  if (x0 < x1 && y0 < y1) return {std::uint32_t(x1 - x0), std::uint32_t(y1 - y0)};
  return {w, h};
}

std::optional<capture_edit::FinishFraming> submitted_framing(
    const std::optional<capture_edit::FramingSubmission>& framing, std::uint32_t width,
    std::uint32_t height, double scale) {
  if (!framing) return std::nullopt;
  const auto painter = capture_edit::slots::framing_painter.get();
  if (!painter) return std::nullopt;
  auto layout = painter(framing->spec, framing->pointer, width, height, scale, "finish");
  if (!layout.ok() || !layout->has_value()) return std::nullopt;
  return capture_edit::FinishFraming{framing->spec, std::move(**layout)};
}

std::optional<capture_edit::FinishFraming> remembered_framing(const std::string& setting,
                                                              std::uint32_t width,
                                                              std::uint32_t height, double scale) {
  if (setting.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  auto spec = json::parse(setting);
  if (!spec.ok()) {
    log::warn("orvane::framing",
              "framing: the remembered framing did not parse ({}); capture is bare",
              spec.error_text());
    return std::nullopt;
  }
  const auto painter = capture_edit::slots::framing_painter.get();
  if (!painter) return std::nullopt;
  auto layout = painter(*spec, std::nullopt, width, height, scale, "quick");
  if (!layout.ok()) {
    log::error("orvane::framing", "framing: the painter did not finish ({}); capture is bare",
               layout.error_text());
    return std::nullopt;
  }
  if (!layout->has_value()) return std::nullopt;
  return capture_edit::FinishFraming{*spec, std::move(**layout)};
}

Result<std::string> take_quick_capture(const SessionSystem& system,
                                       const captures::CaptureStore& store,
                                       const std::string& framing_setting,
                                       const std::string& source,
                                       const std::optional<capture_edit::Region>& region) {
  auto grab = capture_edit::grab_capture_scene(system.grab, source);
  if (!grab.ok()) return grab.error();
  const std::uint32_t w = grab->frame ? std::uint32_t(grab->frame->width) : 0;
  const std::uint32_t h = grab->frame ? std::uint32_t(grab->frame->height) : 0;
  const auto [fw, fh] = framed_size(region, w, h);
  auto framing = remembered_framing(framing_setting, fw, fh, grab->pixel_ratio.value_or(1.0));
  auto finished = capture_edit::finish_capture(std::move(grab).value(), region, framing);
  if (!finished.ok()) return finished.error();
  auto saved = captures::save_new_capture(store, *finished, std::nullopt);
  if (!saved.ok()) return saved.error();
  return saved->id;
}

std::optional<std::string> display_under_pointer(const SessionSystem& system) {
  if (system.display_under_pointer) {
    if (auto source = system.display_under_pointer()) return source;
  }
  if (system.display_sources) {
    auto all = system.display_sources();
    if (!all.empty()) return all.front();
  }
  return std::nullopt;
}

Status finish_capture_hud_push(commands::SharedState& app,
                               const std::optional<capture_edit::Region>& region) {
  auto hub = app.get(commands::shared::hub);
  auto store = app.get(commands::shared::capture_store);
  if (!hub || !store) return fail("no display available to capture");
  auto system = hub->area<CaptureSessions>().system();
  if (!system) return fail("no display available to capture");
  auto source = display_under_pointer(*system);
  if (!source) return fail("no display available to capture");
  auto id = take_quick_capture(*system, *store, hub->settings().framing(), *source, region);
  if (!id.ok()) return id.error();
  const bool copied = quick_copy_capture(app, *store, *id);
  if (auto shell = crop_shell(app)) push_capture_hud_to(*shell, *id, region, copied);
  hub::Effects{}.push_capture_hud();
  return {};
}

Status capture_last_area(commands::SharedState& app) {
  auto hub = app.get(commands::shared::hub);
  auto pending = app.get(commands::shared::pending_capture);
  if (!hub || !pending) return {};
  auto system = hub->area<CaptureSessions>().system();
  std::optional<std::string> source;
  if (system) source = display_under_pointer(*system);
  std::optional<capture_edit::Region> region;
  if (source) {
    const auto regions = hub->settings().last_crop_regions();
    if (auto it = regions.find(*source); it != regions.end()) {
      region =
          capture_edit::Region{it->second.x, it->second.y, it->second.width, it->second.height};
    }
  }
  if (pending->crop_is_active()) {
    if (auto shell = crop_shell(app)) signal_crop_window(*shell, *pending, source, "crop:last");
    return {};
  }
  if (region) return finish_capture_hud_push(app, region);
  begin_capture(app, hud::CaptureMode::quick);
  return {};
}

Status start_or_stop_recording(commands::SharedState& app) {
  auto hub = app.get(commands::shared::hub);
  if (!hub) return {};
  // Pressed while a recording is armed: the countdown ends and nothing is recorded.
  if (hud::cancel_recording_countdown(app)) return {};
  // Pressed while recording: a crop window opened meanwhile closes, its frames go, and the
  // recording stops. The command runs on the blocking pool, which waits for the end of the
  // file (it may take a few seconds); a stop that fails is the command's answer.
  if (recording::is_recording(*hub)) {
    if (auto pending = app.get(commands::shared::pending_capture)) {
      if (auto frames = pending->take()) {
        discard_capture_frames(std::move(*frames));
        leave_capture_mode(app, true);
      }
    }
    auto stopped = recording::stop_recording(*hub);
    if (!stopped.ok()) return stopped.error();
    return {};
  }
  if (!hub->settings().screen_recording_experiment_on()) return {};
  begin_capture(app, hud::CaptureMode::record);
  return {};
}

}  // namespace orvane::capture_take
