// Still pictures of the screen: one frame of a capture source (`grab_frame`), turned into an
// RGBA picture, cut to a rectangle and encoded as PNG, with or without a framing around it.
//
//   auto frame = capture_shot::grab_frame(*hub.capture_backend(), "window:4242", {});
//   if (!frame.ok()) return frame.error();
//   auto png = capture_shot::screenshot_to_png(*frame, capture_shot::PixelRect{10, 10, 200, 100});
//   // or, step by step:
//   capture_shot::RgbaImage picture = capture_shot::crop_bgra_frame(
//       frame->width, frame->height, frame->data, rect);
//   auto bytes = capture_shot::encode_png(picture.pixels, picture.width, picture.height,
//                                         capture_shot::EncodeEffort::normal);
//
// Everything here runs on the caller's thread; `grab_frame` may block for about five seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/geometry.hpp"
#include "orvane/base/result.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "wiring/slots.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::capture_shot {

using screen_capture::CaptureBackend;
using screen_capture::CaptureOptions;
using screen_capture::ScreenFrame;

// Four bytes per pixel (red, green, blue, alpha), rows top to bottom without padding:
// `pixels` holds width × height × 4 bytes.
using RgbaImage = pixels::RgbaPicture;
using pixels::EncodeEffort;

// A rectangle in pixels of the picture it applies to.
using PixelRect = base::PixelRect;

// ---- the framing hook ----

// One paint layer of a laid-out framing, as far as the no-op test needs it.
struct FramingLayerWork {
  std::size_t items = 0;
  std::vector<std::size_t> input_lists;  // the length of each optional paint input list
  std::size_t extra_passes[3] = {0, 0, 0};
};

// A laid-out framing: where the picture sits in the artifact, the artifact's size, what is
// painted around it, and the framing module's own layout that its compositor reads.
struct FramingLayout {
  bool has_placement = false;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::uint32_t artifact_width = 0;
  std::uint32_t artifact_height = 0;
  std::size_t nodes = 0;
  std::vector<FramingLayerWork> layers;
  std::shared_ptr<const void> detail;
};

// Puts a picture (and the drawing layer for the framing's drawing hole, when given) into
// its framing and answers the larger artifact picture. The framing module provides it;
// without one the picture is written bare, with a warning.
using FramingComposer = std::function<RgbaImage(const FramingLayout& framing, RgbaImage picture,
                                                const RgbaImage* drawing)>;
namespace slots {
extern wiring::Slot<FramingComposer> framing_composer;
}  // namespace slots
// Whether the framing leaves the picture as it is: placed at (0, 0) of an artifact of the
// picture's own size with nothing to paint.
bool framing_is_noop(const FramingLayout& framing, std::uint32_t width, std::uint32_t height);

// ---- frames ----

// One frame of a source: a single picture when the system takes them, else the first frame
// of a stream. The window noted for the source by the pointer surface is kept out. Errors:
// the capture interface's own texts, or "no frame captured" when no frame came within
// five seconds or the stream ended without one.
Result<ScreenFrame> grab_frame(const CaptureBackend& backend, std::string source_id,
                               CaptureOptions options);
Result<ScreenFrame> grab_frame(hub::Hub& hub, std::string source_id, CaptureOptions options);
// The window that the pointer surface has noted for a source; the surface host provides it.
using PointerSurfaceLookup =
    std::function<std::optional<std::uint32_t>(std::string_view source_id)>;
namespace slots {
extern wiring::Slot<PointerSurfaceLookup> pointer_surface_lookup;
}  // namespace slots

// The clamp rule: the rectangle moved and cut so that it lies inside a W × H picture
// (W, H ≥ 1) and is at least one pixel wide and high.
PixelRect clamp_crop_rect(PixelRect rect, std::uint32_t width, std::uint32_t height);

// The whole BGRA frame as RGBA.
RgbaImage bgra_to_rgba(const ScreenFrame& frame);
// The clamped rectangle of a W × H BGRA buffer, converted to RGBA.
RgbaImage crop_bgra_frame(std::uint32_t width, std::uint32_t height,
                          std::span<const std::uint8_t> bgra, PixelRect rect);
// The clamped rectangle of a W × H RGBA buffer.
RgbaImage crop_image(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                     PixelRect rect);

// A complete PNG file (8-bit RGBA, opaque pictures too; not interlaced) in
// memory, or the encoder's error.
Result<std::string> encode_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                               std::uint32_t height, EncodeEffort effort);
// The picture in its framing (none, or one that changes nothing: the plain picture). A
// framing that changes something goes through the framing compositor (see
// slots::framing_composer); without one the picture is encoded bare.
Result<std::string> encode_framed_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                      std::uint32_t height, const FramingLayout* framing);
// A BGRA frame, cut to the rectangle when one is given, in its framing, as PNG. Without a
// framing (or with one that changes nothing) the frame's rows are encoded where they lie.
Result<std::string> screenshot_to_png(const ScreenFrame& frame,
                                      const std::optional<PixelRect>& crop = std::nullopt,
                                      const FramingLayout* framing = nullptr);
// The whole frame as a quickly encoded PNG.
Result<std::string> preview_png(const ScreenFrame& frame);

// A duration as the log writes it ("1.5s", "12.25ms", "800µs", "17ns").
std::string debug_duration(std::chrono::nanoseconds d);

inline constexpr std::string_view kLogTarget = "orvane::capture_shot";

}  // namespace orvane::capture_shot
