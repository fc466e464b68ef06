#include "orvane/screen_capture/frame.hpp"

#include <algorithm>
#include <cstring>
#include <span>

namespace orvane::screen_capture {

EngineFrame EngineFrame::bgra(pixels::PixelBuffer pixels, std::int32_t width,
                              std::int32_t height, bool padded) {
  EngineFrame f;
  f.kind = padded ? Kind::bgrx : Kind::bgra;
  f.pixels = std::move(pixels);
  f.width = width;
  f.height = height;
  return f;
}

EngineFrame EngineFrame::nv12(pixels::PixelBuffer luma, std::vector<std::uint8_t> chroma,
                              std::int32_t width, std::int32_t height, std::int32_t luma_stride,
                              std::int32_t chroma_stride) {
  EngineFrame f;
  f.kind = Kind::nv12;
  f.pixels = std::move(luma);
  f.chroma = std::move(chroma);
  f.width = width;
  f.height = height;
  f.luma_stride = luma_stride;
  f.chroma_stride = chroma_stride;
  return f;
}

std::uint32_t nv12_stride(std::int32_t width) {
  if (width <= 0) return 0;
  return (static_cast<std::uint32_t>(width) + 3u) & ~3u;
}

namespace {

// Copies `rows` rows of `width` bytes from a plane with `source_stride` (0 when
// negative) into `out` from `offset`, `stride` apart. A row the plane cannot fill stays
// zero.
void copy_plane(std::span<const std::uint8_t> plane, std::int32_t source_stride,
                std::size_t rows, std::size_t width, std::size_t stride, std::size_t offset,
                pixels::PixelBuffer& out) {
  const std::size_t step = source_stride > 0 ? static_cast<std::size_t>(source_stride) : 0;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t start = r * step;
    if (start > plane.size() || plane.size() - start < width) continue;
    std::memcpy(out.data() + offset + r * stride, plane.data() + start, width);
  }
}

}  // namespace

std::optional<ScreenFrame> ScreenFrame::from_engine_frame(EngineFrame&& frame) {
  EngineFrame f = std::move(frame);  // the engine's buffers go with this call
  if (f.width <= 0 || f.height <= 0) return std::nullopt;
  const auto width = static_cast<std::size_t>(f.width);
  const auto height = static_cast<std::size_t>(f.height);
  switch (f.kind) {
    case EngineFrame::Kind::bgra:
    case EngineFrame::Kind::bgrx: {
      if (f.pixels.size() / 4 / width < height) return std::nullopt;
      ScreenFrame out;
      out.layout = f.kind == EngineFrame::Kind::bgrx ? Layout::Bgrx : Layout::Bgra;
      out.width = f.width;
      out.height = f.height;
      out.data = std::move(f.pixels);
      out.data.resize(width * height * 4);  // never grows: only drops bytes past the image
      return out;
    }
    case EngineFrame::Kind::nv12: {
      const std::size_t stride = nv12_stride(f.width);
      const std::size_t chroma_rows = height / 2;
      ScreenFrame out;
      out.layout = Layout::Nv12;
      out.width = f.width;
      out.height = f.height;
      out.data.assign((height + chroma_rows) * stride, 0);
      copy_plane(f.pixels, f.luma_stride, height, width, stride, 0, out.data);
      copy_plane(f.chroma, f.chroma_stride, chroma_rows, width, stride, height * stride, out.data);
      return out;
    }
    case EngineFrame::Kind::other:
      break;
  }
  return std::nullopt;
}

}  // namespace orvane::screen_capture
