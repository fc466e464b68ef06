#include "capture_editor/player_frames.hpp"

#include <mutex>

#include "orvane/base/log.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/base/thread.hpp"

namespace orvane::capture_edit {

namespace {

constexpr std::string_view kPlayerFramesLog = "orvane::capture_play::preview";

std::string size_text(std::uint32_t w, std::uint32_t h) {
  return "(" + std::to_string(w) + ", " + std::to_string(h) + ")";
}

struct Painter {
  std::once_flag started;
  bool running = false;
  base::Queue<PainterJob> queue;
  base::OwnedThread thread;  // last: it goes first
  ~Painter() {
    thread.token().cancel();
    queue.close();
    thread.stop();
  }
};
Painter& painter() {
  static Painter p;
  return p;
}

}  // namespace

bool send_to_clip_preview_painter(PainterJob job) {
  Painter& p = painter();
  std::call_once(p.started, [&p] {
    try {
      p.thread = base::OwnedThread("clip-preview", [&p](const base::CancelToken& stop) {
        while (!stop.cancelled()) {
          auto next = p.queue.pop();
          if (!next || stop.cancelled()) return;
          (*next)();
        }
      });
      p.running = true;
    } catch (const std::exception& e) {
      log::error(kPlayerFramesLog, "recording preview: no thread to paint on ({})", e.what());
    }
  });
  if (!p.running) return false;
  p.queue.push(std::move(job));
  return true;
}

Status present_player_sheet(PlayerFrameState& player, std::uint32_t frame, ComposedSheet sheet) {
  if (!player.laid_out) return fail("laid out before");
  const std::uint32_t w = player.artifact_width == 0 ? 1 : player.artifact_width;
  const std::uint32_t h = player.artifact_height == 0 ? 1 : player.artifact_height;
  if (sheet.width != w || sheet.height != h) {
    return fail("frame " + std::to_string(frame) + " was composed " +
                size_text(sheet.width, sheet.height) + " for an artifact of " + size_text(w, h));
  }
  auto gpu = gpu::plugin_gpu();
  if (!gpu || !sheet.sheet) return fail(ErrorKind::unavailable, "a sheet with no GPU");
  player.frame.resize(std::size_t(w) * h * 4);
  auto read = gpu::read_sheet_pixels(*gpu, *sheet.sheet, player.frame.data(), player.frame.size(),
                                     std::size_t(w) * 4);
  if (!read) return player_readback_error(frame, read.error());
  return {};
}

Error player_readback_error(std::uint32_t frame, const Error& error) {
  return Error(error.kind(),
               "frame " + std::to_string(frame) + " could not be read back: " + error.text());
}

void blit_layer_onto_overlay(OverlayCanvas& overlay, const canvas::Canvas2d& layer,
                             std::int32_t layer_width, std::int32_t layer_height, double x,
                             double y) {
  canvas::Canvas2d& o = overlay.canvas;
  const canvas::Image image = layer.snapshot();
  const auto ow = static_cast<std::int32_t>(overlay.width);
  const auto oh = static_cast<std::int32_t>(overlay.height);
  const auto draw_at = [&](double dx, double dy) {
    o.draw_image(image, 0, 0, layer_width, layer_height, dx, dy, layer_width, layer_height);
  };
  if (x == 0 && y == 0 && layer_width == ow) {
    if (overlay.clear_first) {
      overlay.clear_first = false;
      if (layer_height == oh) {
        o.set_global_composite_operation("copy");
        draw_at(0, 0);
        o.set_global_composite_operation("source-over");
        return;
      }
      o.clear_rect(0, 0, layer_width, oh);
    }
    draw_at(0, 0);
    return;
  }
  if (overlay.clear_first) {
    overlay.clear_first = false;
    o.clear_rect(0, 0, ow, oh);
  }
  draw_at(x, y);
}

}  // namespace orvane::capture_edit
