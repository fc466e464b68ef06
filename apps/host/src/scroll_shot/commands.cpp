#include "scroll_shot/commands.hpp"

#include <nlohmann/json.hpp>

#include "captures/store.hpp"
#include "commands/invoke.hpp"
#include "commands/record_reader.hpp"
#include "hub/hub.hpp"
#include "orvane/base/time.hpp"
#include "orvane/pixels/png.hpp"
#include "commands/shared_objects.hpp"

namespace orvane::scroll_shot {

void install_scroll_shot_commands(commands::Bodies& b) {
  b.record<ScrollRequest>("ScrollRequest");
  b.sync("captures_stop_scrolling_capture", [](const commands::Args& a) -> commands::Answer {
    auto hub = a.app().get(commands::shared::hub);
    if (hub) {
      auto surfaces = hub_scroll_surfaces(hub);
      stop_scrolling_capture(hub->area<Running>(), *surfaces);
    }
    return json::Value(nullptr);
  });
}

Result<captures::FinishedCapture> finished_scroll_capture(const ScrollShot& shot) {
  const auto& p = shot.picture;
  ORVANE_ASSIGN(std::string png,
                pixels::encode_png(p.pixels, p.width, p.height, pixels::EncodeEffort::normal));
  captures::FinishedCapture out;
  out.capture_time = shot.capture_time;
  auto& sc = out.sidecar;
  sc.frame.width = p.width;
  sc.frame.height = p.height;
  sc.frame.scale = shot.scale;
  sc.frame.points_scale = shot.points_scale;
  sc.context.captured_at = base::rfc3339(shot.capture_time);
  if (shot.window) {
    sc.context.window_title = shot.window->first;
    sc.context.app = shot.window->second;
  }
  sc.context.crop_origin_px = {shot.crop.x, shot.crop.y};
  captures::ScrollDocument doc;
  doc.axis = shot.axis == Axis::Horizontal ? capture_edit::ScrollAxis::horizontal
                                           : capture_edit::ScrollAxis::vertical;
  doc.viewports = p.tiles;
  doc.viewport_px = shot.viewport_px;
  doc.sticky_top_px = p.sticky_top;
  doc.sticky_bottom_px = p.sticky_bottom;
  // Anything but reaching the end of the document leaves part of it out.
  doc.incomplete = shot.end != RunEnd::End || p.failed || p.full;
  for (const auto& read : shot.viewports) {
    if (read) ++doc.viewports_read;
  }
  sc.document = doc;
  sc.base_png = png;
  out.png = std::move(png);
  return out;
}

std::optional<Result<captures::CaptureRecord>> finish_scroll_capture(
    ScrollSystem& sys, Running& running, const captures::CaptureStore& store,
    const std::string& source, const NormArea& area, const ScrollRequest& request) {
  auto shot = scroll_shot_task(sys, running, source, area, request);
  if (!shot) return std::nullopt;
  auto finished = finished_scroll_capture(*shot);
  if (!finished.ok()) return Result<captures::CaptureRecord>(finished.error());
  return captures::save_new_capture(store, *finished, std::nullopt);
}

}  // namespace orvane::scroll_shot
