#include "scroll_shot/commands.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

#include "capture_editor/preview.hpp"
#include "capture_editor/save.hpp"
#include "capture_shot/frames.hpp"
#include "captures/store.hpp"
#include "commands/invoke.hpp"
#include "commands/record_reader.hpp"
#include "commands/shared_objects.hpp"
#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/time.hpp"
#include "orvane/pixels/png.hpp"
#include "surface/neighbours.hpp"

namespace orvane::scroll_shot {

namespace {
constexpr std::string_view kScrollFinishLog = "orvane::scroll_shot";

// The stop command's one surface: the controls HUD, shown the run as stopping.
class HudRefresh final : public ScrollSurfaces {
 public:
  void refresh_hud() override {
    if (auto panels_of = surface::slots::hud_panels.get()) {
      if (auto panels = panels_of()) panels->refresh_controls_hud();
    }
  }
};
}  // namespace

void install_scroll_shot_commands(commands::Bodies& b) {
  b.record<ScrollRequest>("ScrollRequest");
  b.sync("captures_stop_scrolling_capture", [](const commands::Args& a) -> commands::Answer {
    auto hub = a.app().get(commands::shared::hub);
    if (hub) {
      HudRefresh surfaces;
      stop_scrolling_capture(hub->area<Running>(), surfaces);
    }
    return json::Value(nullptr);
  });
}

std::optional<capture_edit::UiPass> stitched_ui_block(const ScrollShot& shot) {
  const bool across = shot.axis == Axis::Horizontal;
  std::optional<capture_edit::UiPass> block;
  for (std::size_t tile = 0; tile < shot.viewports.size(); ++tile) {
    const auto& read = shot.viewports[tile];
    if (!read) continue;
    auto pass = capture_edit::read_ui_pass(*read);
    if (!pass.ok()) {
      log::warn(kScrollFinishLog, "scroll shot: viewport {} reading left out: {}", tile,
                pass.error_text());
      continue;
    }
    // The rows (columns, across) this viewport gave the picture, in the grabbed frame's
    // pixels, and where they landed.
    for (const auto& seg : shot.picture.segments) {
      if (seg.tile != tile || seg.rows == 0) continue;
      const capture_edit::IntBox band =
          across ? capture_edit::IntBox{std::int64_t(shot.crop.x) + seg.source_row, shot.crop.y,
                                        seg.rows, shot.crop.height}
                 : capture_edit::IntBox{shot.crop.x, std::int64_t(shot.crop.y) + seg.source_row,
                                        shot.crop.width, seg.rows};
      const std::int64_t dx = across ? seg.dest_row : 0;
      const std::int64_t dy = across ? 0 : seg.dest_row;
      auto cut = capture_edit::crop_ui_pass(*pass, band, dx, dy);
      if (!cut) continue;
      if (!block) {
        block = capture_edit::UiPass{cut->engine, {}};
      }
      for (auto& w : cut->windows) block->windows.push_back(std::move(w));
    }
  }
  return block;
}

Result<captures::FinishedCapture> finished_scroll_capture(
    const ScrollShot& shot, const std::optional<capture_edit::FinishFraming>& framing) {
  const auto& p = shot.picture;
  const capture_shot::FramingLayout* layout =
      framing && !capture_shot::framing_is_noop(framing->layout, p.width, p.height)
          ? &framing->layout
          : nullptr;
  // The stitched picture on its own is the source; framed, it is also the artifact.
  ORVANE_ASSIGN(std::string source_png,
                pixels::encode_png(p.pixels, p.width, p.height, pixels::EncodeEffort::normal));
  std::string png = source_png;
  if (layout != nullptr) {
    ORVANE_ASSIGN(png, capture_shot::encode_framed_png(p.pixels, p.width, p.height, layout));
  }
  captures::FinishedCapture out;
  out.capture_time = shot.capture_time;
  auto& sc = out.sidecar;
  sc.frame.width = p.width;
  sc.frame.height = p.height;
  std::int64_t px = 0, py = 0;
  if (layout != nullptr && layout->artifact_width > 0 && layout->artifact_height > 0) {
    sc.frame.width = layout->artifact_width;
    sc.frame.height = layout->artifact_height;
    if (layout->has_placement) px = layout->x, py = layout->y;
  }
  sc.frame.scale = shot.scale;
  if (std::isfinite(shot.points_scale) && shot.points_scale > 0 &&
      std::fabs(shot.points_scale - shot.scale) > 1e-9) {
    sc.frame.points_scale = shot.points_scale;
  }
  sc.context.captured_at = capture_edit::rfc3339_time(shot.capture_time);
  if (shot.window) {
    sc.context.window_title = shot.window->first;
    sc.context.app = shot.window->second;
  }
  sc.context.crop_origin_px = {0, 0};
  captures::ScrollDocument doc;
  doc.axis = shot.axis == Axis::Horizontal ? capture_edit::ScrollAxis::horizontal
                                           : capture_edit::ScrollAxis::vertical;
  doc.viewports = p.tiles;
  doc.viewport_px = shot.viewport_px;
  doc.sticky_top_px = p.sticky_top;
  doc.sticky_bottom_px = p.sticky_bottom;
  // Anything but reaching the end of the document leaves part of it out; so does a run that
  // never moved it (the wheel went elsewhere, or nothing took it): one viewport is all it saw.
  doc.incomplete = stop_text(shot).has_value();
  for (const auto& read : shot.viewports) {
    if (read) ++doc.viewports_read;
  }
  sc.document = doc;
  sc.ui = stitched_ui_block(shot);
  if (layout != nullptr) {
    // The placement states the artifact's size; the stitched picture keeps its own.
    sc.framing = capture_edit::Framing{
        framing->spec, capture_edit::Placement{sc.frame.width, sc.frame.height, px, py}};
  }
  sc.base_png = png;
  out.png = std::move(png);

  captures::EditingSources src;
  src.scale = shot.scale;
  src.points_scale = sc.frame.points_scale;
  src.width = p.width;
  src.height = p.height;
  src.frame_png = std::move(source_png);
  src.source_id = shot.source;
  src.ax = sc.ui;  // already assembled: an edit recuts it like any reading
  src.scroll_document = capture_edit::to_json(doc);
  if (sc.framing) src.framing = capture_edit::to_json(*sc.framing);
  out.sources = std::move(src);
  return out;
}

std::optional<Result<captures::CaptureRecord>> finish_scroll_capture(
    ScrollSystem& sys, Running& running, const captures::CaptureStore& store,
    const std::string& source, const NormArea& area, const ScrollRequest& request,
    const std::optional<json::Value>& framing_spec, std::string* stopped) {
  auto shot = scroll_shot_task(sys, running, source, area, request, stopped);
  if (!shot) return std::nullopt;
  if (stopped != nullptr) *stopped = stop_text(*shot).value_or("");
  std::optional<capture_edit::FinishFraming> framing;
  if (framing_spec) {
    // The stitched picture's size is known only now: the framing is laid out for it here.
    const capture_edit::FramingPainter paint = capture_edit::slots::framing_painter.get();
    if (!paint) {
      log::warn(kScrollFinishLog, "scroll shot: no framing painter; saving the picture unframed");
    } else {
      auto laid = paint(*framing_spec, std::nullopt, shot->picture.width, shot->picture.height,
                        shot->scale, "scroll-finish");
      if (!laid.ok()) {
        // Framing never loses a capture: the stitched picture is saved bare.
        log::warn(kScrollFinishLog,
                  "scroll shot: the framing did not paint ({}); saving the picture unframed",
                  laid.error_text());
      } else if (*laid) {
        framing = capture_edit::FinishFraming{*framing_spec, std::move(**laid)};
      }
    }
  }
  auto finished = finished_scroll_capture(*shot, framing);
  if (!finished.ok()) return Result<captures::CaptureRecord>(finished.error());
  return captures::save_new_capture(store, *finished, std::nullopt);
}

}  // namespace orvane::scroll_shot
