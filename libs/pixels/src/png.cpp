#include "orvane/pixels/png.hpp"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>

namespace orvane::pixels {
namespace {

struct WriteState {
  std::string out;
  std::string error;
};

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* st = static_cast<WriteState*>(png_get_io_ptr(png));
  st->out.append(reinterpret_cast<const char*>(data), length);
}
void on_flush(png_structp) {}
void on_error(png_structp png, png_const_charp message) {
  auto* st = static_cast<WriteState*>(png_get_error_ptr(png));
  st->error = message ? message : "unknown encoder error";
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

}  // namespace

Result<std::string> encode_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                               std::uint32_t height, EncodeEffort effort) {
  if (width == 0 || height == 0) return fail("encoding PNG: empty picture");
  if (rgba.size() / 4 / width < height) return fail("encoding PNG: pixel buffer too short");
  WriteState st;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &st, on_error, on_warning);
  if (png == nullptr) return fail("encoding PNG: out of memory");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return fail("encoding PNG: out of memory");
  }
  // Everything the jump can cross is set up before setjmp.
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) {
    rows[y] = const_cast<png_bytep>(rgba.data() + std::size_t(y) * width * 4);
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return fail("encoding PNG: " + st.error);
  }
  png_set_write_fn(png, &st, on_write, on_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (effort == EncodeEffort::fast) {
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  } else {
    png_set_compression_level(png, Z_DEFAULT_COMPRESSION);
  }
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::move(st.out);
}

std::optional<RgbaPicture> decode_png(std::span<const std::uint8_t> bytes, std::size_t max_bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  const std::size_t size = PNG_IMAGE_SIZE(image);
  if (size > max_bytes) {
    png_image_free(&image);
    return std::nullopt;
  }
  RgbaPicture out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(size);
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

}  // namespace orvane::pixels
