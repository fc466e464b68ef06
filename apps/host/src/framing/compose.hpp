// Composing a framing onto a picture: the painted levels are stacked from the inside out
// around the picture, the capture's drawing is placed where the framing's drawing hole says,
// and the effects run over pixels. On the GPU (the plugin context's sheets and lay pass) when
// a drawing was given, there are two effects or more and a device exists; on the CPU with the
// row passes otherwise, or when the GPU attempt fails. A compose never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framing/effects.hpp"
#include "framing/painted.hpp"
#include "framing/passes.hpp"
#include "orvane/base/result.hpp"
#include "orvane/gpu/context.hpp"
#include "orvane/gpu/sheet.hpp"
#include "orvane/pixels/png.hpp"

namespace orvane::framing {

inline constexpr std::string_view kChainedLog = "orvane::framing::chained";

// The capture's drawing, asked for at the picture's own size.
class DrawingPainter {
 public:
  virtual ~DrawingPainter() = default;
  // The whole drawing as one straight RGBA picture of exactly that size, or none.
  virtual std::optional<pixels::RgbaPicture> render(std::uint32_t width,
                                                    std::uint32_t height) const = 0;
  // Layers that together are the drawing.
  virtual std::vector<PlacedLayer> layers(std::uint32_t width, std::uint32_t height) const = 0;
};

// Two straight pictures: the first at (x - origin x, y - origin y), then the second at
// (-origin x, -origin y).
struct LayeredDrawing : DrawingPainter {
  std::optional<pixels::RgbaPicture> first;
  std::int64_t x = 0, y = 0;
  std::optional<pixels::RgbaPicture> second;
  std::uint32_t origin_x = 0, origin_y = 0;

  std::optional<pixels::RgbaPicture> render(std::uint32_t width,
                                            std::uint32_t height) const override;
  std::vector<PlacedLayer> layers(std::uint32_t width, std::uint32_t height) const override;
};
std::optional<pixels::RgbaPicture> render_layered_drawing(const LayeredDrawing& drawing,
                                                          std::uint32_t width,
                                                          std::uint32_t height);

// Where the drawing goes while an effect runs.
struct DrawingContext {
  const DrawingPainter* painter = nullptr;
  std::uint32_t picture_width = 0, picture_height = 0;
  std::uint32_t canvas_width = 0, canvas_height = 0;
  std::int64_t x = 0, y = 0;
};

// Straight RGBA of (bytes, width, height); also the compose's result.
using Picture = pixels::RgbaPicture;

Picture compose_framing(const PaintedFraming& framing, std::vector<std::uint8_t> picture,
                        std::uint32_t width, std::uint32_t height, const DrawingPainter* painter,
                        const std::optional<EffectTime>& time);
// The compose's CPU path alone (what compose_framing runs without the GPU).
Picture compose_framing_on_cpu(const PaintedFraming& framing, std::vector<std::uint8_t> picture,
                               std::uint32_t width, std::uint32_t height,
                               const DrawingPainter* painter,
                               const std::optional<EffectTime>& time);
// The number of effects of a painted framing.
std::size_t count_framing_effects(const PaintedFraming& framing);
// The GPU a compose with a drawing and `effects` effects runs on: none without a drawing,
// with fewer than `fewest` effects or without a device, nor (unless `even_software`) when
// the device renders in software on the processor, where the CPU path composes the same
// framing faster; which path framings take is logged once.
std::shared_ptr<gpu::GpuContext> compose_gpu(const DrawingPainter* painter, std::size_t effects,
                                             std::size_t fewest, bool even_software);
// For tests: a GPU that renders in software composes as any other would (the only GPU a
// test machine may have), or not (`on` false, the program's rule).
void compose_on_software_gpus(bool on);

// Logs "framing: the compose did not run on the GPU (<message>), so it runs here" once per
// process.
void warn_gpu_compose_fallback(std::string message);
// For tests: whether the fallback warning was logged.
bool gpu_compose_fallback_warned();

// False when the effect took the drawing.
bool apply_effect_with_drawing(const EffectJob& effect, std::span<std::uint8_t> pixels,
                               std::uint32_t width, std::uint32_t height,
                               const DrawingContext& drawing,
                               const std::optional<EffectTime>& time);
// The effects in order over `pixels`; false when one of them took the drawing. Two or more
// that run hand their pictures on over the device's sheets: the pixels go up once and come
// back once, the same bytes as one effect after the other through memory.
bool apply_effects_with_drawing(std::span<const EffectJob> effects, std::span<std::uint8_t> pixels,
                                std::uint32_t width, std::uint32_t height,
                                const DrawingContext& drawing,
                                const std::optional<EffectTime>& time);
std::optional<Picture> render_drawing_at(const DrawingPainter& painter, std::uint32_t picture_width,
                                         std::uint32_t picture_height, std::uint32_t canvas_width,
                                         std::uint32_t canvas_height, std::int64_t x,
                                         std::int64_t y);

// ---- on the GPU ----

// The whole stack laid onto sheets: a sheet of the artifact's size, or the error's text.
Result<gpu::Sheet> lay_framing_layers(const PaintedFraming& framing, const gpu::GpuContext& gpu,
                                      gpu::Sheet picture, const DrawingPainter* painter,
                                      const std::optional<EffectTime>& time);
// The drawing at the picture's size as a sheet; none when it has no pixels.
Result<std::optional<gpu::Sheet>> drawing_sheet(const gpu::GpuContext& gpu,
                                                const DrawingPainter& painter, std::uint32_t width,
                                                std::uint32_t height);
Result<gpu::Sheet> lay_picture_on_sheet(const gpu::GpuContext& gpu, const gpu::Sheet& sheet,
                                        const Picture& picture, std::int64_t x, std::int64_t y);
Result<gpu::Sheet> lay_placed_layers_on_sheet(const gpu::GpuContext& gpu, gpu::Sheet sheet,
                                              const std::vector<PlacedLayer>& layers);
// Whether any row from `*row` on (up to `rows`) holds a visible pixel; `*row` is left past
// the row found.
bool rows_have_visible_pixels(std::size_t* row, std::size_t rows, const PlacedLayer& layer,
                              std::size_t bytes_per_row);
struct SheetEffectResult {
  std::optional<gpu::Sheet> sheet;
  bool keeps_drawing = true;
};
SheetEffectResult apply_effect_on_sheet_with_drawing(const EffectJob& effect,
                                                     const gpu::GpuContext& gpu,
                                                     const gpu::Sheet& sheet,
                                                     const DrawingContext& drawing,
                                                     const std::optional<EffectTime>& time);
std::optional<gpu::Sheet> apply_effect_on_sheet(const EffectJob& effect, const gpu::GpuContext& gpu,
                                                const gpu::Sheet& sheet,
                                                const std::optional<EffectTime>& time);

}  // namespace orvane::framing
