#include "framing/passes.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "orvane/base/thread.hpp"
#include "orvane/pixels/pixels.hpp"

namespace orvane::framing {
namespace {

std::atomic<std::size_t> g_pinned_threads{0};

std::int64_t clamp64(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  return std::max(lo, std::min(v, hi));
}

// The visible part of a w x h layer at (x, y) on a W x H destination, in layer coordinates.
struct Clip {
  std::int64_t m = 0, e = 0, a = 0, b = 0;
  bool empty() const { return m >= e || a >= b; }
};

Clip clip_layer(std::uint32_t w, std::uint32_t h, std::int64_t x, std::int64_t y, std::uint32_t W,
                std::uint32_t H) {
  Clip c;
  // Offsets beyond any picture size saturate before the subtraction can overflow.
  const std::int64_t big = std::int64_t(1) << 40;
  x = clamp64(x, -big, big);
  y = clamp64(y, -big, big);
  c.m = clamp64(-x, 0, w);
  c.e = clamp64(std::int64_t(W) - x, 0, w);
  c.a = clamp64(-y, 0, h);
  c.b = clamp64(std::int64_t(H) - y, 0, h);
  return c;
}

// Whether the layer holds its rows `a..b` from column `e`.
bool layer_holds(const LayerView& layer, const Clip& c) {
  if (layer.pixels == nullptr) return false;
  const std::size_t rb = layer.row_bytes();
  if (rb < std::size_t(layer.width) * 4) return false;
  return layer.length >= (std::size_t(c.b) - 1) * rb + std::size_t(c.e) * 4;
}

// The spans of one row, found by binary search.
std::span<const AlphaSpan> spans_of_row(std::span<const AlphaSpan> spans, std::uint32_t row) {
  auto first = std::lower_bound(spans.begin(), spans.end(), row,
                                [](const AlphaSpan& s, std::uint32_t r) { return s.row < r; });
  auto last = first;
  while (last != spans.end() && last->row == row) ++last;
  return {first, last};
}

// Places the layer by `blend(dst row part, src row part, layer row)` over the clipped region.
template <class Blend>
void run_layer(std::span<std::uint8_t> dst, std::uint32_t width, std::uint32_t height,
               const LayerView& layer, std::int64_t x, std::int64_t y, Blend blend) {
  if (width == 0 || height == 0 || layer.width == 0 || layer.height == 0) return;
  const Clip c = clip_layer(layer.width, layer.height, x, y, width, height);
  if (c.empty() || !layer_holds(layer, c)) return;
  const std::size_t row_bytes = std::size_t(width) * 4;
  const std::size_t first = std::size_t(y + c.a);
  const std::size_t rows = std::size_t(c.b - c.a);
  if (dst.size() < (first + rows) * row_bytes) return;
  const std::size_t dx = std::size_t(x + c.m) * 4;
  const std::size_t cols = std::size_t(c.e - c.m) * 4;
  const std::size_t src_rb = layer.row_bytes();
  run_row_chunks(dst.subspan(first * row_bytes, rows * row_bytes), row_bytes,
                 [&](std::span<std::uint8_t> row, std::size_t k) {
                   const std::size_t lr = std::size_t(c.a) + k;
                   const std::uint8_t* src = layer.pixels + lr * src_rb + std::size_t(c.m) * 4;
                   blend(row.subspan(dx, cols), std::span(src, cols), lr, std::size_t(c.m));
                 });
}

template <class Qualifies>
std::vector<AlphaSpan> scan_spans(std::span<const std::uint8_t> image, std::uint32_t width,
                                  std::uint32_t height, Qualifies qualifies) {
  std::vector<AlphaSpan> out;
  const std::size_t row_bytes = std::size_t(width) * 4;
  if (width == 0 || height == 0) return out;
  const std::size_t rows = std::min<std::size_t>(height, image.size() / row_bytes);
  auto scan_rows = [&](std::size_t first, std::size_t last, std::vector<AlphaSpan>& list) {
    for (std::size_t r = first; r < last; ++r) {
      const std::uint8_t* p = image.data() + r * row_bytes;
      std::uint32_t x = 0;
      while (x < width) {
        while (x < width && !qualifies(p[std::size_t(x) * 4 + 3])) ++x;
        if (x >= width) break;
        const std::uint32_t start = x;
        while (x < width && qualifies(p[std::size_t(x) * 4 + 3])) ++x;
        list.push_back({std::uint32_t(r), start, x});
      }
    }
  };
  const auto plan = plan_row_chunks(rows * row_bytes, row_bytes, pass_threads());
  if (plan.size() <= 1) {
    scan_rows(0, rows, out);
    return out;
  }
  std::vector<std::vector<AlphaSpan>> lists(plan.size());
  {
    std::vector<std::jthread> workers;
    std::size_t first = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const std::size_t last = first + plan[i];
      try {
        workers.emplace_back([&, i, first, last] { scan_rows(first, last, lists[i]); });
      } catch (const std::system_error&) {
        scan_rows(first, last, lists[i]);  // no thread to be had: this one does the chunk
      }
      first = last;
    }
  }
  for (auto& l : lists) out.insert(out.end(), l.begin(), l.end());
  return out;
}

}  // namespace

std::size_t pass_threads() {
  if (const std::size_t pinned = g_pinned_threads.load(); pinned != 0) return pinned;
  return base::usable_cores();
}

void set_pass_threads(std::optional<std::size_t> threads) {
  g_pinned_threads.store(threads.value_or(0));
}

std::vector<std::size_t> plan_row_chunks(std::size_t region_bytes, std::size_t row_bytes,
                                         std::size_t threads) {
  if (row_bytes == 0) return {};
  const std::size_t rows = region_bytes / row_bytes;
  if (region_bytes < kParallelPassBytes || threads <= 1 || rows <= 1) return {rows};
  const std::size_t t = std::min(threads, kMaxPassWorkers);
  const std::size_t per = std::max<std::size_t>((rows + t - 1) / t, 1);
  std::vector<std::size_t> plan;
  for (std::size_t first = 0; first < rows; first += per)
    plan.push_back(std::min(per, rows - first));
  return plan;
}

void run_row_chunks(std::span<std::uint8_t> region, std::size_t row_bytes, const RowOperation& op) {
  if (row_bytes == 0) return;
  const auto plan = plan_row_chunks(region.size(), row_bytes, pass_threads());
  auto run = [&](std::size_t first, std::size_t count) {
    for (std::size_t r = first; r < first + count; ++r)
      op(region.subspan(r * row_bytes, row_bytes), r);
  };
  if (plan.size() <= 1) {
    run(0, region.size() / row_bytes);
    return;
  }
  std::vector<std::jthread> workers;
  std::size_t first = 0;
  for (const std::size_t count : plan) {
    try {
      workers.emplace_back(run, first, count);
    } catch (const std::system_error&) {
      run(first, count);  // no thread to be had: this one does the chunk
    }
    first += count;
  }
}

void run_row_bands(std::size_t rows, std::size_t row_bytes,
                   const std::function<void(std::size_t first, std::size_t count)>& op) {
  if (rows == 0 || row_bytes == 0) return;
  const std::size_t per = std::max<std::size_t>((kParallelPassBytes - 1) / row_bytes, 1);
  const std::size_t bands = (rows + per - 1) / per;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t b; (b = next.fetch_add(1)) < bands;) {
      const std::size_t first = b * per;
      op(first, std::min(per, rows - first));
    }
  };
  const std::size_t threads = std::min({pass_threads(), kMaxPassWorkers, bands});
  if (threads <= 1) {
    work();
    return;
  }
  std::vector<std::jthread> workers;
  for (std::size_t i = 1; i < threads; ++i) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: those there are share the bands
    }
  }
  work();
}

void blend_layer_rect(std::span<std::uint8_t> dst, std::uint32_t width, std::uint32_t height,
                      const LayerView& layer, std::int64_t x, std::int64_t y) {
  run_layer(dst, width, height, layer, x, y,
            [](std::span<std::uint8_t> d, std::span<const std::uint8_t> s, std::size_t,
               std::size_t) { pixels::blend_over(d, s); });
}

void blend_layer_rect_masked(std::span<std::uint8_t> dst, std::uint32_t width, std::uint32_t height,
                             const LayerView& layer, std::int64_t x, std::int64_t y,
                             const LayerView* mask, std::span<const AlphaSpan> mask_spans) {
  if (mask == nullptr || mask->pixels == nullptr || mask_spans.empty()) {
    blend_layer_rect(dst, width, height, layer, x, y);
    return;
  }
  const std::size_t mask_rb = mask->row_bytes();
  run_layer(dst, width, height, layer, x, y,
            [&](std::span<std::uint8_t> d, std::span<const std::uint8_t> s, std::size_t lr,
                std::size_t col) {
              if (lr >= mask->height || spans_of_row(mask_spans, std::uint32_t(lr)).empty()) {
                pixels::blend_over(d, s);
                return;
              }
              // The mask row from the same column; columns past its width count as opaque.
              const std::size_t start = lr * mask_rb + col * 4;
              const std::size_t row_end =
                  std::min(lr * mask_rb + std::size_t(mask->width) * 4, mask->length);
              std::span<const std::uint8_t> m;
              if (start < row_end) m = std::span(mask->pixels + start, row_end - start);
              pixels::blend_over_masked(d, s, m);
            });
}

void blend_layer_spans(std::span<std::uint8_t> dst, std::uint32_t width, std::uint32_t height,
                       const LayerView& layer, std::span<const AlphaSpan> spans) {
  if (width == 0 || height == 0 || layer.pixels == nullptr || spans.empty()) return;
  const std::size_t row_bytes = std::size_t(width) * 4;
  const std::size_t rows = std::min<std::size_t>(height, dst.size() / row_bytes);
  const std::size_t src_rb = layer.row_bytes();
  run_row_chunks(dst.subspan(0, rows * row_bytes), row_bytes,
                 [&](std::span<std::uint8_t> row, std::size_t r) {
                   if (r >= layer.height) return;
                   for (const AlphaSpan& s : spans_of_row(spans, std::uint32_t(r))) {
                     const std::size_t x1 = std::min<std::size_t>({s.x1, width, layer.width});
                     if (s.x0 >= x1) continue;
                     const std::size_t at = r * src_rb + std::size_t(s.x0) * 4;
                     const std::size_t n = (x1 - s.x0) * 4;
                     if (at + n > layer.length) continue;
                     pixels::blend_over(row.subspan(std::size_t(s.x0) * 4, n),
                                        std::span(layer.pixels + at, n));
                   }
                 });
}

void blend_placed_layers(std::span<std::uint8_t> dst, std::uint32_t width, std::uint32_t height,
                         std::span<const PlacedLayer> layers) {
  for (const PlacedLayer& layer : layers) {
    if (layer.width == 0 || layer.height == 0) continue;
    if (layer.premultiplied) {
      run_layer(dst, width, height, layer.view(), layer.x, layer.y,
                [](std::span<std::uint8_t> d, std::span<const std::uint8_t> s, std::size_t,
                   std::size_t) { pixels::blend_premultiplied_over(d, s); });
    } else {
      blend_layer_rect(dst, width, height, layer.view(), layer.x, layer.y);
    }
  }
}

void blend_premultiplied_band(std::span<std::uint8_t> dst, std::uint32_t width,
                              std::uint32_t height, std::span<const std::uint32_t> band,
                              std::uint32_t band_height, std::uint32_t band_row_pixels,
                              std::uint32_t column_offset, std::int64_t row_offset,
                              std::uint32_t x0, std::uint32_t x1) {
  x1 = std::min(x1, width);
  if (width == 0 || height == 0 || x0 >= x1) return;
  const std::size_t row_bytes = std::size_t(width) * 4;
  const std::size_t rows = std::min<std::size_t>(height, dst.size() / row_bytes);
  run_row_chunks(dst.subspan(0, rows * row_bytes), row_bytes,
                 [&](std::span<std::uint8_t> row, std::size_t r) {
                   const std::int64_t src = std::int64_t(r) + row_offset;
                   if (src < 0 || src >= std::int64_t(band_height)) return;
                   const std::size_t from = std::size_t(src) * band_row_pixels + x0 + column_offset;
                   std::size_t n = x1 - x0;
                   if (std::size_t(x0) + column_offset >= band_row_pixels) return;
                   n = std::min<std::size_t>(n, band_row_pixels - x0 - column_offset);
                   if (from + n > band.size()) return;
                   pixels::blend_premultiplied_over_packed(
                       row.subspan(std::size_t(x0) * 4, n * 4),
                       std::span(reinterpret_cast<const std::uint8_t*>(band.data() + from), n * 4));
                 });
}

std::vector<AlphaSpan> scan_visible_spans(std::span<const std::uint8_t> image, std::uint32_t width,
                                          std::uint32_t height) {
  return scan_spans(image, width, height, [](std::uint8_t a) { return a != 0; });
}

std::vector<AlphaSpan> scan_non_opaque_spans(std::span<const std::uint8_t> image,
                                             std::uint32_t width, std::uint32_t height) {
  return scan_spans(image, width, height, [](std::uint8_t a) { return a != 255; });
}

}  // namespace orvane::framing
