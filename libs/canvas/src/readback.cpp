// The ways out of a canvas (snapshots and pixel copies in several layouts), picture recording
// with banded playback, canvas reuse and images from caller pixels.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <thread>

#include "canvas_impl.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/canvas/canvas2d.hpp"

namespace orvane::canvas {
namespace {

// Little-endian words B G R A in memory, their red and blue bytes swapped, four at a time
// where the vector unit has them.
void swap_red_blue(const uint8_t* src, uint8_t* dst, size_t n) {
  size_t x = 0;
#if defined(__SSE2__)
  const __m128i keep = _mm_set1_epi32(int32_t(0xFF00FF00u)), low = _mm_set1_epi32(0xFF);
  for (; x + 4 <= n; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 4));
    const __m128i out = _mm_or_si128(_mm_and_si128(v, keep),
                                     _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low),
                                                  _mm_slli_epi32(_mm_and_si128(v, low), 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 4), out);
  }
#endif
  for (; x < n; ++x) {
    uint32_t v;
    std::memcpy(&v, src + x * 4, 4);
    v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
    std::memcpy(dst + x * 4, &v, 4);
  }
}

// Converts one row of premultiplied BGRA words into the requested layout.
void convert_row(const uint8_t* src, uint8_t* dst, int w, ColorType type, AlphaType alpha) {
  const bool swap = type == ColorType::rgba8888;
  if (alpha == AlphaType::premultiplied) {
    if (!swap) {
      std::memcpy(dst, src, size_t(w) * 4);
      return;
    }
    if constexpr (std::endian::native == std::endian::little) {
      swap_red_blue(src, dst, size_t(w));
    } else {
      for (int x = 0; x < w; ++x, src += 4, dst += 4) {
        dst[0] = src[2], dst[1] = src[1], dst[2] = src[0], dst[3] = src[3];
      }
    }
    return;
  }
  for (int x = 0; x < w; ++x, src += 4, dst += 4) {
    const uint32_t a = src[3];
    uint8_t b = src[0], g = src[1], r = src[2];
    if (a == 0) {
      b = g = r = 0;
    } else if (a != 255) {
      auto un = [a](uint32_t c) { return uint8_t(std::min<uint32_t>(255, (c * 255 + a / 2) / a)); };
      b = un(b), g = un(g), r = un(r);
    }
    if (swap)
      dst[0] = r, dst[1] = g, dst[2] = b;
    else
      dst[0] = b, dst[1] = g, dst[2] = r;
    dst[3] = uint8_t(a);
  }
}

// Runs body(i) for i in 0..n on scoped threads; a failure in any is raised again here once all
// have ended.
template <class Body>
void run_scoped(size_t n, const char* name, Body body) {
  std::vector<std::exception_ptr> errors(n);
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (size_t i = 0; i < n; ++i)
    threads.push_back(base::spawn_named(name, [&, i] {
      try {
        body(i);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }));
  for (auto& t : threads) t.join();
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}

cairo_surface_t* copy_surface(const Canvas2d::Impl& impl) {
  int stride = 0;
  const uint8_t* src = surface_bytes(impl, &stride);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, impl.width, impl.height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return s;
  cairo_surface_flush(s);
  uint8_t* dst = cairo_image_surface_get_data(s);
  const int dst_stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < impl.height; ++y)
    std::memcpy(dst + size_t(y) * dst_stride, src + size_t(y) * stride, size_t(impl.width) * 4);
  cairo_surface_mark_dirty(s);
  return s;
}

}  // namespace

const uint8_t* surface_bytes(const Canvas2d::Impl& impl, int* stride) {
  cairo_surface_flush(impl.surface);
  *stride = cairo_image_surface_get_stride(impl.surface);
  return cairo_image_surface_get_data(impl.surface);
}

Image Canvas2d::snapshot() const {
  auto data = std::make_shared<Image::Data>();
  data->surface = copy_surface(*impl_);
  data->width = impl_->width;
  data->height = impl_->height;
  return Image(std::move(data));
}

std::vector<uint8_t> Canvas2d::surface_pixels() const {
  std::vector<uint8_t> out(size_t(impl_->width) * impl_->height * 4);
  read_pixels_into(out, impl_->type, AlphaType::premultiplied);
  return out;
}

std::vector<uint8_t> Canvas2d::get_image_data(int32_t x, int32_t y, int32_t w, int32_t h) const {
  if (x < 0 || y < 0 || w < 1 || h < 1 || int64_t(x) + w > impl_->width ||
      int64_t(y) + h > impl_->height)
    return {};
  int stride = 0;
  const uint8_t* src = surface_bytes(*impl_, &stride);
  std::vector<uint8_t> out(size_t(w) * h * 4);
  for (int r = 0; r < h; ++r)
    std::memcpy(out.data() + size_t(r) * w * 4, src + size_t(y + r) * stride + size_t(x) * 4,
                size_t(w) * 4);
  return out;
}

std::vector<uint8_t> Canvas2d::read_pixels(ColorType type) const {
  std::vector<uint8_t> out(size_t(impl_->width) * impl_->height * 4);
  read_pixels_into(out, type, AlphaType::unpremultiplied);
  return out;
}
std::vector<uint8_t> Canvas2d::read_rgba() const {
  return read_pixels(ColorType::rgba8888);
}
std::vector<uint8_t> Canvas2d::read_bgra() const {
  return read_pixels(ColorType::bgra8888);
}

bool Canvas2d::read_pixels_into(std::span<uint8_t> buffer, ColorType type, AlphaType alpha) const {
  const int w = impl_->width, h = impl_->height;
  const size_t row = size_t(w) * 4;
  if (buffer.size() != row * h) return false;
  int stride = 0;
  const uint8_t* src = surface_bytes(*impl_, &stride);
  if (!src) return false;
  const unsigned hw = base::usable_cores();
  if (int64_t(w) * h >= (int64_t(1) << 20) && hw > 1) {
    const size_t threads = std::min<size_t>(hw, 8);
    const size_t rows_per = (size_t(h) + threads - 1) / threads;
    const size_t chunks = (size_t(h) + rows_per - 1) / rows_per;
    run_scoped(chunks, "canvas-read", [&](size_t i) {
      const size_t r0 = i * rows_per, r1 = std::min<size_t>(h, r0 + rows_per);
      for (size_t r = r0; r < r1; ++r)
        convert_row(src + r * stride, buffer.data() + r * row, w, type, alpha);
    });
    return true;
  }
  for (int r = 0; r < h; ++r)
    convert_row(src + size_t(r) * stride, buffer.data() + size_t(r) * row, w, type, alpha);
  return true;
}

bool Canvas2d::read_rgba_into(std::span<uint8_t> buffer) const {
  return read_pixels_into(buffer, ColorType::rgba8888, AlphaType::unpremultiplied);
}
bool Canvas2d::read_rgba_premul_into(std::span<uint8_t> buffer) const {
  return read_pixels_into(buffer, ColorType::rgba8888, AlphaType::premultiplied);
}

bool Canvas2d::read_rgba_premul_rect_into(int32_t x, int32_t y, int32_t w, int32_t h,
                                          std::span<uint8_t> buffer) const {
  if (x < 0 || y < 0 || w < 1 || h < 1 || int64_t(x) + w > impl_->width ||
      int64_t(y) + h > impl_->height || buffer.size() != size_t(w) * 4 * size_t(h))
    return false;
  int stride = 0;
  const uint8_t* src = surface_bytes(*impl_, &stride);
  if (!src) return false;
  for (int r = 0; r < h; ++r)
    convert_row(src + size_t(y + r) * stride + size_t(x) * 4, buffer.data() + size_t(r) * w * 4, w,
                ColorType::rgba8888, AlphaType::premultiplied);
  return true;
}

// ---- recording ----

void Canvas2d::begin_recording() {
  impl_->discard_recording();
  const cairo_rectangle_t bounds{0, 0, double(impl_->width), double(impl_->height)};
  impl_->rec_surface = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &bounds);
  impl_->rec_cr = cairo_create(impl_->rec_surface);
  impl_->rec_depth = 0;
  // The picture starts from the surface's current pixels and is played back by replacing
  // them, so recorded composite operations meet the pixels they would meet drawn directly.
  cairo_surface_t* base = copy_surface(*impl_);
  cairo_set_source_surface(impl_->rec_cr, base, 0, 0);
  cairo_set_operator(impl_->rec_cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(impl_->rec_cr);
  cairo_set_operator(impl_->rec_cr, CAIRO_OPERATOR_OVER);
  cairo_set_source_rgba(impl_->rec_cr, 0, 0, 0, 1);
  cairo_surface_destroy(base);
}

void Canvas2d::end_recording(uint32_t threads) {
  Impl& im = *impl_;
  if (!im.rec_cr) return;
  cairo_surface_t* picture = cairo_surface_reference(im.rec_surface);
  im.save_stack.clear();
  if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(picture);
    return;
  }
  const int h = im.height, w = im.width;
  const bool nested = im.rec_nested;
  im.discard_recording();
  uint32_t n =
      h >= 32 ? std::min<uint32_t>(threads, uint32_t(h / 32)) : std::min<uint32_t>(threads, 1);
  if (nested) n = 1;
  if (threads == 0 || n <= 1) {
    cairo_save(im.cr);
    cairo_set_operator(im.cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(im.cr, picture, 0, 0);
    cairo_paint(im.cr);
    cairo_restore(im.cr);
    cairo_surface_destroy(picture);
    im.recover();
    return;
  }

  int band_h = (h + int(n) - 1) / int(n);
  band_h = (band_h + 63) / 64 * 64;
  const int bands = (h + band_h - 1) / band_h;
  int stride = 0;
  uint8_t* pixels = const_cast<uint8_t*>(surface_bytes(im, &stride));
  constexpr int kMargin = 16;

  struct Band {
    int start, end, outer_start, outer_end;
    std::vector<uint8_t> scratch;        // the band's outer rows
    cairo_surface_t* picture = nullptr;  // a private copy: playback state is not shared
  };
  std::vector<Band> work(static_cast<size_t>(bands));
  for (int i = 0; i < bands; ++i) {
    Band& b = work[size_t(i)];
    b.start = i * band_h;
    b.end = std::min(h, (i + 1) * band_h);
    b.outer_start = std::max(0, b.start - kMargin);
    b.outer_end = std::min(h, b.end + kMargin);
    // Margin rows are copied before any band is drawn, so no band reads rows another writes.
    b.scratch.resize(size_t(b.outer_end - b.outer_start) * stride);
    std::memcpy(b.scratch.data(), pixels + size_t(b.outer_start) * stride,
                size_t(b.start - b.outer_start) * stride);
    std::memcpy(b.scratch.data() + size_t(b.end - b.outer_start) * stride,
                pixels + size_t(b.end) * stride, size_t(b.outer_end - b.end) * stride);
    const cairo_rectangle_t bounds{0, 0, double(w), double(h)};
    // Flushing detaches the snapshot made for the previous band, so each copy gets its own.
    cairo_surface_flush(picture);
    b.picture = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &bounds);
    cairo_t* c = cairo_create(b.picture);
    cairo_set_operator(c, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(c, picture, 0, 0);
    cairo_paint(c);
    cairo_destroy(c);
  }
  cairo_surface_destroy(picture);

  run_scoped(work.size(), "canvas-band", [&](size_t i) {
    Band& b = work[i];
    std::memcpy(b.scratch.data() + size_t(b.start - b.outer_start) * stride,
                pixels + size_t(b.start) * stride, size_t(b.end - b.start) * stride);
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        b.scratch.data(), CAIRO_FORMAT_ARGB32, w, b.outer_end - b.outer_start, stride);
    cairo_t* c = cairo_create(s);
    cairo_translate(c, 0, -b.outer_start);
    cairo_set_operator(c, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(c, b.picture, 0, 0);
    cairo_paint(c);
    cairo_destroy(c);
    cairo_surface_flush(s);
    cairo_surface_destroy(s);
    cairo_surface_destroy(b.picture);
    b.picture = nullptr;
    std::memcpy(pixels + size_t(b.start) * stride,
                b.scratch.data() + size_t(b.start - b.outer_start) * stride,
                size_t(b.end - b.start) * stride);
  });
  cairo_surface_mark_dirty(im.surface);
}

// ---- reuse and images ----

Canvas2d Canvas2d::ensure_size(std::optional<Canvas2d> existing, int32_t min_w, int32_t min_h,
                               int32_t max_w, int32_t max_h) {
  min_w = std::max(min_w, 1), max_w = std::max(max_w, min_w);
  min_h = std::max(min_h, 1), max_h = std::max(max_h, min_h);
  auto grow = [](int64_t base, int32_t lo, int32_t hi) {
    return int32_t(std::clamp<int64_t>(base * 3 / 2, lo, hi));
  };
  if (!existing)
    return new_raster_canvas_bgra(grow(min_w, min_w, max_w), grow(min_h, min_h, max_h));
  if (existing->width() >= min_w && existing->height() >= min_h) return std::move(*existing);
  const int32_t w = grow(std::max(existing->width(), min_w), min_w, max_w);
  const int32_t h = grow(std::max(existing->height(), min_h), min_h, max_h);
  existing.reset();
  return new_raster_canvas_bgra(w, h);
}

std::optional<Image> image_from_rgba(int32_t width, int32_t height, std::span<const uint8_t> pixels,
                                     bool premultiplied) {
  if (width < 1 || height < 1 || pixels.size() / 4 / size_t(width) < size_t(height))
    return std::nullopt;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return std::nullopt;
  }
  cairo_surface_flush(s);
  uint8_t* dst = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < height; ++y) {
    const uint8_t* p = pixels.data() + size_t(y) * width * 4;
    uint8_t* d = dst + size_t(y) * stride;
    for (int x = 0; x < width; ++x, p += 4, d += 4) {
      const uint32_t a = p[3];
      auto pm = [&](uint32_t c) {
        return premultiplied ? uint8_t(std::min(c, a)) : uint8_t((c * a + 127) / 255);
      };
      d[0] = pm(p[2]), d[1] = pm(p[1]), d[2] = pm(p[0]), d[3] = uint8_t(a);
    }
  }
  cairo_surface_mark_dirty(s);
  auto data = std::make_shared<Image::Data>();
  data->surface = s;
  data->width = width;
  data->height = height;
  return Image(std::move(data));
}

}  // namespace orvane::canvas
