#include "capture_shot/frames.hpp"

#include <algorithm>
#include <cassert>
#include <mutex>
#include <utility>

#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/pixels/pixels.hpp"

namespace orvane::capture_shot {
namespace {

void require_bgra(const ScreenFrame& frame) {
  // The screen source hands this path BGRA frames only.
  assert(frame.layout == ScreenFrame::Layout::Bgra && "screenshot frame is BGRA");
  (void)frame;
}

// Frames travel from the stream's thread to the caller through this queue; it closes when
// the last copy of the sink is gone, so a stream that ends without a frame is seen at once.
struct FrameChannel {
  base::Queue<ScreenFrame> queue;
};
struct ChannelCloser {
  explicit ChannelCloser(std::shared_ptr<FrameChannel> c) : channel(std::move(c)) {}
  ChannelCloser(const ChannelCloser&) = delete;
  ChannelCloser& operator=(const ChannelCloser&) = delete;
  ~ChannelCloser() { channel->queue.close(); }
  std::shared_ptr<FrameChannel> channel;
};

// Framing never loses a capture: without a compositor the picture is written bare, with a
// warning.
Result<RgbaImage> compose(const FramingLayout& framing, RgbaImage picture,
                          const RgbaImage* drawing) {
  const FramingComposer c = slots::framing_composer.get();
  if (!c) {
    log::warn(kLogTarget, "framing: no compositor, so the capture is written bare");
    return picture;
  }
  return c(framing, std::move(picture), drawing);
}

}  // namespace

namespace slots {
wiring::Slot<FramingComposer> framing_composer{"capture_shot.framing_composer"};
wiring::Slot<PointerSurfaceLookup> pointer_surface_lookup{"capture_shot.pointer_surface_lookup"};
}  // namespace slots

std::string debug_duration(std::chrono::nanoseconds d) {
  std::uint64_t ns = d.count() < 0 ? 0 : static_cast<std::uint64_t>(d.count());
  std::uint64_t unit = 1;
  const char* suffix = "ns";
  if (ns >= 1'000'000'000) {
    unit = 1'000'000'000;
    suffix = "s";
  } else if (ns >= 1'000'000) {
    unit = 1'000'000;
    suffix = "ms";
  } else if (ns >= 1'000) {
    unit = 1'000;
    suffix = "µs";
  }
  std::string out = std::to_string(ns / unit);
  std::uint64_t frac = ns % unit;
  if (frac != 0) {
    std::string digits = std::to_string(frac);
    std::size_t width = std::to_string(unit).size() - 1;
    digits.insert(0, width - digits.size(), '0');
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out + suffix;
}

Result<ScreenFrame> grab_frame(const CaptureBackend& backend, std::string source_id,
                               CaptureOptions options) {
  if (const PointerSurfaceLookup lookup = slots::pointer_surface_lookup.get()) {
    if (auto window = lookup(source_id)) {
      auto& ex = options.exclude_windows;
      if (std::find(ex.begin(), ex.end(), *window) == ex.end()) ex.push_back(*window);
    }
  }
  const auto started = std::chrono::steady_clock::now();
  auto since = [&] { return debug_duration(std::chrono::steady_clock::now() - started); };

  auto shot = backend.screenshot(source_id, options);
  if (!shot.ok()) {
    log::info(kLogTarget, "grab_frame: one-shot path in {}", since());
    return shot.error().as_error();
  }
  if (shot.value()) {
    log::info(kLogTarget, "grab_frame: one-shot path in {}", since());
    return std::move(*shot.value());
  }

  // This system takes no single pictures: the first frame of a stream.
  auto channel = std::make_shared<FrameChannel>();
  auto closer = std::make_shared<ChannelCloser>(channel);
  screen_capture::FrameSink sink = [channel, closer](ScreenFrame frame) {
    channel->queue.try_push(std::move(frame));
    return false;
  };
  closer.reset();
  auto stop = screen_capture::make_stop_flag();
  auto thread =
      backend.start_stream(std::move(source_id), std::move(options), std::move(sink), stop);
  if (!thread.ok()) return thread.error().as_error();

  std::optional<ScreenFrame> frame = channel->queue.pop_for(std::chrono::seconds(5));
  stop->store(true);
  if (thread->joinable()) thread->join();
  log::info(kLogTarget, "grab_frame: streaming fallback in {}", since());
  if (!frame) return fail("no frame captured");
  return std::move(*frame);
}

Result<ScreenFrame> grab_frame(hub::Hub& hub, std::string source_id, CaptureOptions options) {
  const auto& backend = hub.capture_backend();
  if (!backend) return screen_capture::CaptureError::unsupported().as_error();
  return grab_frame(*backend, std::move(source_id), std::move(options));
}

PixelRect clamp_crop_rect(PixelRect r, std::uint32_t w, std::uint32_t h) {
  assert(w >= 1 && h >= 1);
  PixelRect out;
  out.x = std::min(r.x, w - 1);
  out.y = std::min(r.y, h - 1);
  out.width = std::clamp<std::uint32_t>(r.width, 1, w - out.x);
  out.height = std::clamp<std::uint32_t>(r.height, 1, h - out.y);
  return out;
}

RgbaImage bgra_to_rgba(const ScreenFrame& frame) {
  require_bgra(frame);
  RgbaImage out;
  out.width = static_cast<std::uint32_t>(frame.width);
  out.height = static_cast<std::uint32_t>(frame.height);
  const std::size_t n = std::size_t(out.width) * out.height;
  out.pixels.resize(n * 4);
  pixels::swap_red_blue(frame.data, out.pixels, n);
  return out;
}

namespace {

// The cut of a w × h frame at `rect` clamped into it, in the pixel library's terms.
RgbaImage crop_frame(std::span<const std::uint8_t> frame, std::uint32_t w, std::uint32_t h,
                     PixelRect rect, bool swap_rb) {
  const PixelRect r = clamp_crop_rect(rect, w, h);
  RgbaImage out;
  out.width = r.width;
  out.height = r.height;
  out.pixels = pixels::crop_clamped(
      frame, w, h, pixels::Rect{std::int32_t(r.x), std::int32_t(r.y), r.width, r.height}, swap_rb);
  return out;
}

}  // namespace

RgbaImage crop_bgra_frame(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> bgra,
                          PixelRect rect) {
  return crop_frame(bgra, w, h, rect, true);
}

RgbaImage crop_image(std::span<const std::uint8_t> rgba, std::uint32_t w, std::uint32_t h,
                     PixelRect rect) {
  return crop_frame(rgba, w, h, rect, false);
}

Result<std::string> encode_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                               std::uint32_t height, EncodeEffort effort) {
  return pixels::encode_png(rgba, width, height, effort);
}

bool framing_is_noop(const FramingLayout& f, std::uint32_t width, std::uint32_t height) {
  if (!f.has_placement || f.x != 0 || f.y != 0) return false;
  if (f.artifact_width != width || f.artifact_height != height) return false;
  if (f.nodes != 0) return false;
  for (const auto& layer : f.layers) {
    if (layer.items != 0) return false;
    for (std::size_t n : layer.input_lists) {
      if (n != 0) return false;
    }
    for (std::size_t n : layer.extra_passes) {
      if (n != 0) return false;
    }
  }
  return true;
}

Result<std::string> encode_framed_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                      std::uint32_t height, const FramingLayout* framing) {
  if (framing == nullptr || framing_is_noop(*framing, width, height)) {
    return capture_shot::encode_png(rgba, width, height, EncodeEffort::normal);
  }
  RgbaImage copy;
  copy.pixels.assign(rgba.begin(), rgba.end());
  copy.width = width;
  copy.height = height;
  ORVANE_ASSIGN(RgbaImage framed, compose(*framing, std::move(copy), nullptr));
  return capture_shot::encode_png(framed.pixels, framed.width, framed.height, EncodeEffort::normal);
}

namespace {

// The frame's pixels, or the clamped rectangle of them, as rows the encoder reads in place.
pixels::PixelRows bgra_rows(const ScreenFrame& frame, const std::optional<PixelRect>& crop) {
  const auto w = static_cast<std::uint32_t>(frame.width);
  const auto h = static_cast<std::uint32_t>(frame.height);
  const PixelRect r = crop ? clamp_crop_rect(*crop, w, h) : PixelRect{0, 0, w, h};
  const std::size_t stride = std::size_t(w) * 4;
  const std::size_t offset = std::size_t(r.y) * stride + std::size_t(r.x) * 4;
  std::span<const std::uint8_t> bytes = frame.data;
  bytes = offset <= bytes.size() ? bytes.subspan(offset) : std::span<const std::uint8_t>();
  return {bytes, r.width, r.height, stride, pixels::ChannelOrder::bgra};
}

}  // namespace

Result<std::string> screenshot_to_png(const ScreenFrame& frame,
                                      const std::optional<PixelRect>& crop,
                                      const FramingLayout* framing) {
  require_bgra(frame);
  const auto t0 = std::chrono::steady_clock::now();
  const pixels::PixelRows rows = bgra_rows(frame, crop);
  if (framing == nullptr || framing_is_noop(*framing, rows.width, rows.height)) {
    // The encoder reads the frame's BGRA rows where they lie: no converted copy.
    auto png = pixels::encode_png(rows, EncodeEffort::normal);
    log::debug(kLogTarget, "png {}x{}: encoded from bgra in {}", rows.width, rows.height,
               debug_duration(std::chrono::steady_clock::now() - t0));
    return png;
  }
  RgbaImage picture =
      crop ? crop_bgra_frame(static_cast<std::uint32_t>(frame.width),
                             static_cast<std::uint32_t>(frame.height), frame.data, *crop)
           : bgra_to_rgba(frame);
  const auto t1 = std::chrono::steady_clock::now();
  auto png = encode_framed_png(picture.pixels, picture.width, picture.height, framing);
  log::debug(kLogTarget, "png {}x{}: bgra→rgba {}, deflate {}", picture.width, picture.height,
             debug_duration(t1 - t0), debug_duration(std::chrono::steady_clock::now() - t1));
  return png;
}

Result<std::string> preview_png(const ScreenFrame& frame) {
  require_bgra(frame);
  const auto t0 = std::chrono::steady_clock::now();
  const pixels::PixelRows rows = bgra_rows(frame, std::nullopt);
  auto png = pixels::encode_png(rows, EncodeEffort::fast);
  log::debug(kLogTarget, "preview png {}x{}: encoded from bgra in {}", rows.width, rows.height,
             debug_duration(std::chrono::steady_clock::now() - t0));
  return png;
}

}  // namespace orvane::capture_shot
