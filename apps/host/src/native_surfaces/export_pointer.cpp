#include "native_surfaces/export_pointer.hpp"

#include <exception>

#include "native_surfaces/pointer_config.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "overlay_render/overlay_file.hpp"

namespace orvane::native_surfaces {

void paint_export_cursor_frame(CursorTiles& tiles, ExportPointerRequest& request) {
  tiles.set_style(request.style);
  const ExportPlacement placement = tiles.export_placement(
      request.history, request.x, request.y, request.size, request.scale, request.frame);
  // Without a GPU no cursor samples what lies behind it: no crop is taken.
  if (request.pixels) {
    ExportFramePixels frame = std::move(*request.pixels);
    if (placement.visible) {
      if (auto tile = tiles.render_tile(request.history, placement)) {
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
  if (!request.place_reply->try_push(ExportCursorPlace{placement, std::nullopt})) return;
  if (!request.crop_pixels || !request.crop_pixels->pop()) return;
  if (request.tile_reply) {
    (void)request.tile_reply->try_push(tiles.render_tile(request.history, placement));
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
    thread = base::OwnedThread("export-pointer", [requests, plugins,
                                                  config](const base::CancelToken&) {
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
