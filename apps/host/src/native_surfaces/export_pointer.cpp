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
      if (auto tile = tiles.render_tile(request.history, placement, behind))
        blend_cursor_tile(frame.bgra, frame.width, frame.height, *tile);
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

void blend_cursor_tile(std::span<std::uint8_t> frame, std::uint32_t width, std::uint32_t height,
                       const CursorTile& tile) {
  if (tile.width <= 0 || tile.height <= 0) return;
  const std::size_t stride = std::size_t(tile.width) * 4;
  // Rows above the frame are cut off, not moved down into it.
  const std::size_t skip = tile.y < 0 ? std::size_t(-std::int64_t(tile.y)) : 0;
  const std::size_t rows =
      std::min<std::size_t>(tile.bgra.size() / stride, std::size_t(tile.height));
  if (skip >= rows) return;
  overlay_render::blend_overlay_band(
      frame, width, height,
      {std::span<const std::uint8_t>(tile.bgra).subspan(skip * stride, (rows - skip) * stride),
       static_cast<std::uint32_t>(tile.width), tile.x,
       static_cast<std::uint32_t>(std::max(tile.y, 0))});
}

namespace {

constexpr auto kPointerWait = std::chrono::seconds(30);

const json::Value* record_member(const json::Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::optional<double> record_number(const json::Value* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

void swap_red_blue(std::vector<std::uint8_t>& px) {
  for (std::size_t i = 0; i + 3 < px.size(); i += 4) std::swap(px[i], px[i + 2]);
}

}  // namespace

ExportPointerRequest export_pointer_request(const json::Value& record, std::uint32_t width,
                                            std::uint32_t height, PointerHistory history) {
  ExportPointerRequest r;
  // Without a place the pointer is parked off the frame.
  r.x = r.y = -10000;
  if (const json::Value* kind = record_member(record, "kind"); kind && kind->is_string())
    r.style = kind->get<std::string>();
  if (const json::Value* at = record_member(record, "at");
      at && at->is_array() && at->size() == 2) {
    r.x = record_number(&(*at)[0]).value_or(-10000);
    r.y = record_number(&(*at)[1]).value_or(-10000);
  }
  r.scale = record_number(record_member(record, "unit")).value_or(1);
  r.time = record_number(record_member(record, "t")).value_or(0);
  r.frame = {0, 0, static_cast<double>(width), static_cast<double>(height)};
  if (const json::Value* clip = record_member(record, "clip");
      clip && clip->is_array() && clip->size() == 4) {
    for (std::size_t i = 0; i < 4; ++i)
      r.frame[i] = record_number(&(*clip)[i]).value_or(r.frame[i]);
  }
  r.history = std::move(history);
  return r;
}

std::optional<CursorTile> draw_row_pointer(ExportPointerChannel::Requests& requests,
                                           ExportPointerRequest request,
                                           std::span<const std::uint8_t> rows, std::uint32_t width,
                                           std::uint32_t height) {
  request.pixels.reset();
  request.frame_reply.reset();
  auto place = std::make_shared<base::Queue<std::optional<ExportCursorPlace>>>();
  auto crop = std::make_shared<base::Queue<std::vector<std::uint8_t>>>();
  auto tile = std::make_shared<base::Queue<std::optional<CursorTile>>>();
  request.place_reply = place;
  request.crop_pixels = crop;
  request.tile_reply = tile;
  if (!requests.try_push(std::move(request))) return std::nullopt;
  // A thread that drops the request closes nothing here: each wait has a generous limit.
  auto placed = place->pop_for(kPointerWait);
  if (!placed || !*placed) return std::nullopt;
  std::vector<std::uint8_t> behind;
  if (const auto& c = (*placed)->crop) {
    const std::int64_t x0 = (*c)[0], y0 = (*c)[1], x1 = (*c)[2], y1 = (*c)[3];
    if (x0 >= 0 && y0 >= 0 && x1 > x0 && y1 > y0 && x1 <= std::int64_t(width) &&
        y1 <= std::int64_t(height) && rows.size() >= std::size_t(width) * height * 4) {
      const std::size_t w = std::size_t(x1 - x0), row = std::size_t(width) * 4;
      behind.reserve(w * std::size_t(y1 - y0) * 4);
      for (std::int64_t y = y0; y < y1; ++y) {
        const std::uint8_t* from = rows.data() + std::size_t(y) * row + std::size_t(x0) * 4;
        behind.insert(behind.end(), from, from + w * 4);
      }
      swap_red_blue(behind);
    }
  }
  (void)crop->try_push(std::move(behind));
  auto drawn = tile->pop_for(kPointerWait);
  if (!drawn || !*drawn) return std::nullopt;
  CursorTile out = std::move(**drawn);
  swap_red_blue(out.bgra);
  return out;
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
