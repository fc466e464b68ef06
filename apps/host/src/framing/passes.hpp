// Row passes over RGBA pictures for the framing compose: blends of whole layers, of layers
// through a mask, of a layer along its visible runs, of placed drawing layers and of a
// premultiplied band, and the scans that find those runs. Each pass works row by row; a pass
// that touches 2 MiB of rows or more splits them over scoped worker threads (at most 8) and
// joins them before it returns, so the result is the same bytes as one thread's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace orvane::framing {

// Regions of this many bytes or more run on worker threads.
inline constexpr std::size_t kParallelPassBytes = 2097152;
inline constexpr std::size_t kMaxPassWorkers = 8;

// A run of pixels x0 <= x < x1 on one row.
struct AlphaSpan {
  std::uint32_t row = 0, x0 = 0, x1 = 0;
  bool operator==(const AlphaSpan&) const = default;
};

// A picture a pass reads: `width` x `height` pixels of four bytes, rows `stride` bytes apart
// (0 means width x 4); `length` is how many bytes `pixels` holds.
struct LayerView {
  const std::uint8_t* pixels = nullptr;
  std::size_t length = 0;
  std::uint32_t width = 0, height = 0;
  std::size_t stride = 0;
  std::size_t row_bytes() const { return stride ? stride : std::size_t(width) * 4; }
};

// One layer of a drawing placed on a canvas: owned pixels, or pixels borrowed from a picture
// that outlives the layer.
struct PlacedLayer {
  std::vector<std::uint8_t> owned;
  const std::uint8_t* borrowed = nullptr;
  std::size_t borrowed_length = 0;
  std::size_t stride = 0;  // bytes per row
  std::uint32_t width = 0, height = 0;
  std::int64_t x = 0, y = 0;
  bool premultiplied = false;

  const std::uint8_t* data() const { return borrowed ? borrowed : owned.data(); }
  std::size_t length() const { return borrowed ? borrowed_length : owned.size(); }
  LayerView view() const { return {data(), length(), width, height, stride}; }
};

// How many threads a pass may use: the machine's count, or what a test set.
std::size_t pass_threads();
// Tests pin the count (none gives the machine's back).
void set_pass_threads(std::optional<std::size_t> threads);
// The rows of each chunk a region of `region_bytes` is cut into with `threads` threads (one
// entry: the calling thread runs it all).
std::vector<std::size_t> plan_row_chunks(std::size_t region_bytes, std::size_t row_bytes,
                                         std::size_t threads);

using RowOperation = std::function<void(std::span<std::uint8_t> row, std::size_t index)>;
// Runs `op` on every whole row of `region` (rows of `row_bytes`), on worker threads when the
// region is large.
void run_row_chunks(std::span<std::uint8_t> region, std::size_t row_bytes, const RowOperation& op);

// Runs `op(first, count)` over `rows` rows of `row_bytes` cut into bands each under
// kParallelPassBytes (so the passes `op` runs stay on its thread), on up to kMaxPassWorkers
// worker threads when there are two bands or more, joined before it returns.
void run_row_bands(std::size_t rows, std::size_t row_bytes,
                   const std::function<void(std::size_t first, std::size_t count)>& op);

// Straight source-over of `layer` at (x, y), clipped to the destination.
void blend_layer_rect(std::span<std::uint8_t> dst, std::uint32_t width, std::uint32_t height,
                      const LayerView& layer, std::int64_t x, std::int64_t y);
// The same; layer rows that appear in `mask_spans` are blended through `mask`'s alpha (mask row
// = layer row, mask columns = layer columns, past the mask's width opaque).
void blend_layer_rect_masked(std::span<std::uint8_t> dst, std::uint32_t width, std::uint32_t height,
                             const LayerView& layer, std::int64_t x, std::int64_t y,
                             const LayerView* mask, std::span<const AlphaSpan> mask_spans);
// A layer laid pixel for pixel over the destination, blended only along `spans`.
void blend_layer_spans(std::span<std::uint8_t> dst, std::uint32_t width, std::uint32_t height,
                       const LayerView& layer, std::span<const AlphaSpan> spans);
// Each layer in order: premultiplied source-over for a premultiplied one, else straight.
void blend_placed_layers(std::span<std::uint8_t> dst, std::uint32_t width, std::uint32_t height,
                         std::span<const PlacedLayer> layers);
// Columns x0..x1 of every destination row r whose band row r + row_offset exists, from the
// band's columns x0 + column_offset on (premultiplied 32-bit pixels, `band_row_pixels` a row).
void blend_premultiplied_band(std::span<std::uint8_t> dst, std::uint32_t width,
                              std::uint32_t height, std::span<const std::uint32_t> band,
                              std::uint32_t band_height, std::uint32_t band_row_pixels,
                              std::uint32_t column_offset, std::int64_t row_offset,
                              std::uint32_t x0, std::uint32_t x1);

// Runs of pixels whose alpha is not 0 / not 255.
std::vector<AlphaSpan> scan_visible_spans(std::span<const std::uint8_t> image, std::uint32_t width,
                                          std::uint32_t height);
std::vector<AlphaSpan> scan_non_opaque_spans(std::span<const std::uint8_t> image,
                                             std::uint32_t width, std::uint32_t height);

}  // namespace orvane::framing
