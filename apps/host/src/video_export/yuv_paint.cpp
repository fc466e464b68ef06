#include "video_export/yuv_paint.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace orvane::video_export {

namespace {

// Coefficients in 16.16 fixed point: code = offset · a / 255 + k · (r, g, b), premultiplied.
struct Fixed {
  std::array<std::int64_t, 3> y, u, v;
  std::int64_t y_offset, c_offset;  // per unit of coverage (a = 255 gives the whole offset)
};

std::int64_t fx(double v) { return static_cast<std::int64_t>(std::llround(v * 65536.0)); }

Fixed fixed_of(const YuvMatrix& m) {
  const double kr = m.kr, kb = m.kb, kg = 1 - kr - kb;
  const double sy = (m.full_range ? 255.0 : 219.0) / 255.0;
  const double sc = (m.full_range ? 255.0 : 224.0) / 255.0;
  const double du = 2 * (1 - kb), dv = 2 * (1 - kr);
  Fixed f;
  f.y = {fx(sy * kr), fx(sy * kg), fx(sy * kb)};
  f.u = {fx(-sc * kr / du), fx(-sc * kg / du), fx(sc * (1 - kb) / du)};
  f.v = {fx(sc * (1 - kr) / dv), fx(-sc * kg / dv), fx(-sc * kb / dv)};
  f.y_offset = fx((m.full_range ? 0.0 : 16.0) / 255.0);
  f.c_offset = fx(128.0 / 255.0);
  return f;
}

std::uint8_t code(std::int64_t v16) {
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>((v16 + 32768) >> 16, 0, 255));
}

// The alpha bytes of two RGBA pixels in one little- or big-endian word.
std::uint64_t two_pixels(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
constexpr std::uint64_t kAlphas =
    std::endian::native == std::endian::little ? 0xFF000000FF000000ull : 0x000000FF000000FFull;

}  // namespace

void note_row_spans(std::span<RowSpan> rows, std::span<const std::uint8_t> picture,
                    std::uint32_t width, const video_rows::PixelBox& changed,
                    const video_rows::PixelBox& within) {
  const std::uint32_t x0 = std::min(within.x0, width), x1 = std::min(within.x1, width);
  const std::uint32_t y1 = std::min<std::size_t>(changed.y1, rows.size());
  for (std::uint32_t y = changed.y0; y < y1; ++y) {
    if (picture.size() < (static_cast<std::size_t>(y) + 1) * width * 4) return;
    const std::uint8_t* row = picture.data() + static_cast<std::size_t>(y) * width * 4;
    const auto bare = [&](std::uint32_t x) { return row[static_cast<std::size_t>(x) * 4 + 3] == 0; };
    std::uint32_t a = x0;
    while (a + 4 <= x1 && ((two_pixels(row + a * 4) | two_pixels(row + a * 4 + 8)) & kAlphas) == 0) a += 4;
    while (a < x1 && bare(a)) ++a;
    std::uint32_t b = x1;
    while (b >= a + 4 && ((two_pixels(row + (b - 4) * 4) | two_pixels(row + (b - 2) * 4)) & kAlphas) == 0) b -= 4;
    while (b > a && bare(b - 1)) --b;
    rows[y] = a < b ? RowSpan{a, b} : RowSpan{};
  }
}

namespace {

// The pixels of a premultiplied RGBA picture by the frame's coordinates: its rows `stride`
// bytes apart, its top-left pixel at (left, top) of the frame.
struct PictureView {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;
  std::int64_t left = 0, top = 0;
  std::int64_t width = 0, height = 0;
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return data + static_cast<std::size_t>(y - top) * stride + static_cast<std::size_t>(x - left) * 4;
  }
  bool inside(std::uint32_t x, std::uint32_t y) const {
    return x >= left && y >= top && x < left + width && y < top + height;
  }
};

// Blends the picture source-over onto the frame inside `box`, which lies inside the picture
// and the frame: luma pixel by pixel, chroma from each 2 × 2 block's average colour and
// coverage (a block's pixels outside the picture count as bare).
void blend_view(const Yuv420Frame& frame, const PictureView& picture, std::uint32_t x0,
                std::uint32_t x1, std::uint32_t y0, std::uint32_t y1, const YuvMatrix& matrix,
                std::span<const RowSpan> rows) {
  const std::uint32_t w = frame.width, h = frame.height;
  if (x1 <= x0 || y1 <= y0) return;
  const Fixed f = fixed_of(matrix);
  const bool spans = rows.size() >= h;
  // The columns of row y (or of rows y and y + 1) to look at.
  const auto span_of = [&](std::uint32_t y, std::uint32_t y_end) -> std::pair<std::uint32_t, std::uint32_t> {
    if (!spans) return {x0, x1};
    std::uint32_t a = x1, b = x0;
    for (; y < y_end; ++y) {
      if (rows[y].x1 <= rows[y].x0) continue;
      a = std::min(a, std::max(rows[y].x0, x0));
      b = std::max(b, std::min(rows[y].x1, x1));
    }
    return {a, b};
  };
  // Luma, pixel by pixel.
  for (std::uint32_t y = y0; y < y1; ++y) {
    std::uint8_t* row = frame.y + static_cast<std::size_t>(y) * frame.y_stride;
    const auto [from, to] = span_of(y, y + 1);
    for (std::uint32_t x = from; x < to; ++x) {
      const std::uint8_t* p = picture.at(x, y);
      // Most of a drawing's box is bare: four bare pixels are passed by at once.
      if (x + 4 <= to && ((two_pixels(p) | two_pixels(p + 8)) & kAlphas) == 0) {
        x += 3;
        continue;
      }
      const std::int64_t a = p[3];
      if (a == 0) continue;
      const std::int64_t c = f.y_offset * a + f.y[0] * p[0] + f.y[1] * p[1] + f.y[2] * p[2];
      const std::int64_t under = (static_cast<std::int64_t>(row[x]) * (255 - a) + 127) / 255;
      row[x] = code(c + (under << 16));
    }
  }
  // Chroma, block by block, from the block's summed colour and coverage. Most blocks of a
  // drawing's box are bare: their coverage is looked at first, and they are passed by.
  for (std::uint32_t cy = y0 / 2; cy < (y1 + 1) / 2; ++cy) {
    std::uint8_t* urow = frame.u + static_cast<std::size_t>(cy) * frame.chroma_stride;
    std::uint8_t* vrow = frame.v + static_cast<std::size_t>(cy) * frame.chroma_stride;
    const std::uint32_t ya = 2 * cy, yb = std::min(2 * cy + 2, h);
    const auto [from, to] = span_of(ya, yb);
    if (to <= from) continue;
    for (std::uint32_t cx = from / 2; cx < (to + 1) / 2; ++cx) {
      const std::uint32_t xa = 2 * cx, xb = std::min(2 * cx + 2, w);
      const bool whole = xb - xa == 2 && yb - ya == 2 && picture.inside(xa, ya) &&
                         picture.inside(xa + 1, ya + 1);
      bool covered = false;
      if (whole) {
        covered = ((two_pixels(picture.at(xa, ya)) | two_pixels(picture.at(xa, ya + 1))) & kAlphas) != 0;
      } else {
        for (std::uint32_t y = ya; y < yb && !covered; ++y)
          for (std::uint32_t x = xa; x < xb && !covered; ++x)
            covered = picture.inside(x, y) && picture.at(x, y)[3] != 0;
      }
      if (!covered) continue;
      std::int64_t s[4] = {0, 0, 0, 0};
      std::int64_t n = 0;
      for (std::uint32_t y = ya; y < yb; ++y) {
        for (std::uint32_t x = xa; x < xb; ++x) {
          ++n;
          if (!picture.inside(x, y)) continue;
          const std::uint8_t* p = picture.at(x, y);
          for (int k = 0; k < 4; ++k) s[k] += p[k];
        }
      }
      if (s[3] == 0 || n == 0) continue;
      const std::int64_t keep = 255 * n - s[3];  // of 255 · n
      std::uint8_t& u = urow[static_cast<std::size_t>(cx) * frame.chroma_step];
      std::uint8_t& v = vrow[static_cast<std::size_t>(cx) * frame.chroma_step];
      const std::int64_t cu = (f.c_offset * s[3] + f.u[0] * s[0] + f.u[1] * s[1] + f.u[2] * s[2]) / n;
      const std::int64_t cv = (f.c_offset * s[3] + f.v[0] * s[0] + f.v[1] * s[1] + f.v[2] * s[2]) / n;
      u = code(cu + (static_cast<std::int64_t>(u) * keep * 65536) / (255 * n));
      v = code(cv + (static_cast<std::int64_t>(v) * keep * 65536) / (255 * n));
    }
  }
}

}  // namespace

void blend_overlay_yuv(const Yuv420Frame& frame, std::span<const std::uint8_t> picture,
                       const video_rows::PixelBox& box, const YuvMatrix& matrix,
                       std::span<const RowSpan> rows) {
  const std::uint32_t w = frame.width, h = frame.height;
  if (picture.size() < static_cast<std::size_t>(w) * h * 4) return;
  const PictureView view{picture.data(), static_cast<std::size_t>(w) * 4, 0, 0, w, h};
  blend_view(frame, view, std::min(box.x0, w), std::min(box.x1, w), std::min(box.y0, h),
             std::min(box.y1, h), matrix, rows);
}

void blend_picture_yuv(const Yuv420Frame& frame, std::span<const std::uint8_t> picture,
                       std::uint32_t width, std::uint32_t height, std::int32_t left,
                       std::int32_t top, const YuvMatrix& matrix) {
  if (picture.size() < static_cast<std::size_t>(width) * height * 4) return;
  const std::int64_t fw = frame.width, fh = frame.height;
  const auto clip = [](std::int64_t v, std::int64_t hi) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, hi));
  };
  const PictureView view{picture.data(), static_cast<std::size_t>(width) * 4, left, top, width,
                         height};
  blend_view(frame, view, clip(left, fw), clip(std::int64_t{left} + width, fw), clip(top, fh),
             clip(std::int64_t{top} + height, fh), matrix, {});
}

}  // namespace orvane::video_export
