#include "native_surfaces/export_pointer.hpp"

#include <atomic>
#include <cmath>
#include <exception>

#include "native_surfaces/live_surface.hpp"
#include "native_surfaces/pointer_config.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "overlay_render/overlay_file.hpp"

namespace orvane::native_surfaces {

void paint_export_cursor_frame(CursorTiles& tiles, ExportPointerRequest& request) {
  static std::atomic<std::uint64_t> next_backdrop{1};
  tiles.set_style(request.style);
  const ExportPlacement placement = tiles.export_placement(
      request.history, request.x, request.y, request.size, request.scale, request.frame);
  // A cursor that samples what lies behind it gets the frame's pixels under its tile, once a
  // GPU device can draw it; without one no crop is taken.
  const bool backdrop = placement.visible && tiles.active_tile_flag() && plugin_gpu() != nullptr;
  const double left = std::floor(placement.x), top = std::floor(placement.y);
  if (request.pixels) {
    ExportFramePixels frame = std::move(*request.pixels);
    if (placement.visible) {
      std::optional<FeedBackdrop> behind;
      if (backdrop) {
        behind =
            FeedBackdrop{FeedFrame{next_backdrop++, frame.width, frame.height,
                                   std::make_shared<const std::vector<std::uint8_t>>(frame.bgra)},
                         left, top, 1};
      }
      if (auto tile = tiles.render_tile(request.history, placement, behind)) {
        overlay_render::blend_overlay_band(
            frame.bgra, frame.width, frame.height,
            {tile->bgra, static_cast<std::uint32_t>(std::max(tile->width, 0)), tile->x,
             static_cast<std::uint32_t>(std::max(tile->y, 0))});
      }
    }
    if (request.frame_reply) (void)request.frame_reply->try_push(std::move(frame));
    return;
  }
  if (!request.place_reply) return;
  if (!placement.visible) {
    (void)request.place_reply->try_push(std::nullopt);
    return;
  }
  std::optional<std::array<std::int64_t, 4>> crop;
  if (backdrop) {
    crop = std::array<std::int64_t, 4>{std::int64_t(left), std::int64_t(top),
                                       std::int64_t(std::ceil(placement.x + placement.w)),
                                       std::int64_t(std::ceil(placement.y + placement.h))};
  }
  if (!request.place_reply->try_push(ExportCursorPlace{placement, crop})) return;
  if (!request.crop_pixels) return;
  auto pixels = request.crop_pixels->pop();
  if (!pixels) return;
  std::optional<FeedBackdrop> behind;
  if (crop) {
    const auto w = std::uint32_t((*crop)[2] - (*crop)[0]),
               h = std::uint32_t((*crop)[3] - (*crop)[1]);
    if (pixels->size() >= std::size_t(w) * h * 4) {
      behind = FeedBackdrop{
          FeedFrame{next_backdrop++, w, h,
                    std::make_shared<const std::vector<std::uint8_t>>(std::move(*pixels))},
          0, 0, 1};
    }
  }
  if (request.tile_reply) {
    (void)request.tile_reply->try_push(tiles.render_tile(request.history, placement, behind));
  }
}

ExportPointerChannel& ExportPointerChannel::operator=(ExportPointerChannel&& other) noexcept {
  if (this != &other) {
    close();
    requests_ = std::move(other.requests_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

ExportPointerChannel::~ExportPointerChannel() {
  close();
}

void ExportPointerChannel::close() {
  if (requests_) requests_->close();
  thread_.stop();
}

ExportPointerChannel paint_export_shader_cursor() {
  const PointerConfigSnapshot config = pointer_config();
  auto requests = std::make_shared<ExportPointerChannel::Requests>();
  auto plugins = pointer_plugins();
  if (!plugins) {
    requests->close();
    return ExportPointerChannel(std::move(requests), {});
  }
  base::OwnedThread thread;
  try {
    // The thread holds only what it was given and ends when the channel is closed.
    thread =
        base::OwnedThread("export-pointer", [requests, plugins, config](const base::CancelToken&) {
          auto tiles = build_cursor_tiles(*plugins, config.plugins_root, config.values_text,
                                          config.disabled, "", "");
          while (auto request = requests->pop()) paint_export_cursor_frame(*tiles, *request);
        });
  } catch (const std::exception& e) {
    log::emit(log::Level::warn, "orvane::pointer_surface",
              std::string("export: no thread for the pointer, so no shader cursor is drawn: ") +
                  e.what());
    requests->close();
  }
  return ExportPointerChannel(std::move(requests), std::move(thread));
}

}  // namespace orvane::native_surfaces
