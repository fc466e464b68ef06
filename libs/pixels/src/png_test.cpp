#include "orvane/pixels/png.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "orvane/testkit/program.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "pixel_loop.hpp"

namespace orvane::pixels {
namespace {

TEST(Png, RoundTripsBothEffortsAndRefusesBadInput) {
  const std::uint32_t w = 37, h = 11;
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
  for (auto effort : {EncodeEffort::fast, EncodeEffort::normal}) {
    auto png = encode_png(rgba, w, h, effort);
    ASSERT_TRUE(png.ok()) << png.error_text();
    ASSERT_GT(png->size(), 8u);
    EXPECT_EQ(png->substr(1, 3), "PNG");
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(png->data()),
                                        png->size());
    auto back = decode_png(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, w);
    EXPECT_EQ(back->height, h);
    EXPECT_EQ(back->pixels, rgba);
    // A picture larger than the limit is refused.
    EXPECT_FALSE(decode_png(bytes, rgba.size() - 1));
  }
  EXPECT_FALSE(encode_png(rgba, w, h + 1).ok());
  EXPECT_FALSE(encode_png(rgba, 0, h).ok());
  const std::uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_FALSE(decode_png(junk));
}

// A picture with every kind of row the filter meets: gradients, noise and flat runs.
std::vector<std::uint8_t> busy_pixels(std::uint32_t w, std::uint32_t h, bool opaque) {
  std::vector<std::uint8_t> p(std::size_t(w) * h * 4);
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = &p[(std::size_t(y) * w + x) * 4];
      seed = seed * 1103515245u + 12345u;
      const bool noise = (y / 4) % 3 == 1;
      px[0] = noise ? static_cast<std::uint8_t>(seed >> 16) : static_cast<std::uint8_t>(x * 3);
      px[1] = noise ? static_cast<std::uint8_t>(seed >> 8) : static_cast<std::uint8_t>(y * 5);
      px[2] = (y / 4) % 3 == 2 ? 200 : static_cast<std::uint8_t>(x + y);
      px[3] = opaque ? 255 : static_cast<std::uint8_t>(seed >> 24);
    }
  }
  return p;
}

// RGBA pixels laid out in `order`, each row `stride` bytes apart (the bytes between 0xee).
std::vector<std::uint8_t> laid_out(const std::vector<std::uint8_t>& rgba, std::uint32_t w,
                                   std::uint32_t h, ChannelOrder order, std::size_t stride) {
  std::vector<std::uint8_t> out(stride * h, 0xee);
  const bool bgra = order == ChannelOrder::bgra;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* from = &rgba[(std::size_t(y) * w + x) * 4];
      std::uint8_t* to = &out[y * stride + std::size_t(x) * 4];
      to[0] = from[bgra ? 2 : 0];
      to[1] = from[1];
      to[2] = from[bgra ? 0 : 2];
      to[3] = from[3];
    }
  }
  return out;
}

// What ImageMagick reads from a PNG file, as 8-bit RGBA.
std::vector<std::uint8_t> read_with_convert(const testkit::TempDir& dir, const std::string& png) {
  const auto in = dir / "in.png";
  const auto out = dir / "out.rgba";
  std::ofstream(in, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
  std::filesystem::remove(out);
  testkit::shell_output("convert '" + in.string() + "' -depth 8 'rgba:" + out.string() + "' 2>&1");
  std::ifstream f(out, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(Png, EveryEncoderPathDecodesToTheExactPixelsWithLibpngAndImageMagick) {
  testkit::TempDir dir("orvane-png");
  testkit::EnvScope env;
  env.set("HOME", dir.path().string());
  env.set("MAGICK_TEMPORARY_PATH", dir.path().string());

  const std::uint32_t w = 61, h = 37;
  struct Case {
    const char* name;
    bool opaque;
    ChannelOrder order;
    std::size_t pad;  // bytes past each row (a rectangle of a wider picture)
    EncodeEffort effort;
  };
  const Case cases[] = {
      {"opaque BGRA", true, ChannelOrder::bgra, 0, EncodeEffort::normal},
      {"opaque BGRA, fast", true, ChannelOrder::bgra, 0, EncodeEffort::fast},
      {"opaque BGRA, strided", true, ChannelOrder::bgra, 12, EncodeEffort::normal},
      {"opaque RGBA", true, ChannelOrder::rgba, 0, EncodeEffort::normal},
      {"transparent BGRA", false, ChannelOrder::bgra, 0, EncodeEffort::normal},
      {"transparent RGBA, strided", false, ChannelOrder::rgba, 8, EncodeEffort::fast},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> want = busy_pixels(w, h, c.opaque);  // RGBA
    const std::size_t stride = std::size_t(w) * 4 + c.pad;
    const std::vector<std::uint8_t> input = laid_out(want, w, h, c.order, stride);
    auto png = encode_png(PixelRows{input, w, h, stride, c.order}, c.effort);
    ASSERT_TRUE(png.ok()) << png.error_text();
    // Colour type RGBA, for opaque pictures too; 8 bits per channel.
    ASSERT_GT(png->size(), 26u);
    EXPECT_EQ(static_cast<int>((*png)[24]), 8);
    EXPECT_EQ(static_cast<int>((*png)[25]), 6);

    auto back =
        decode_png(std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, w);
    EXPECT_EQ(back->height, h);
    EXPECT_EQ(back->pixels, want);
    EXPECT_EQ(read_with_convert(dir, *png), want);
  }
  // Narrow pictures, whose rows end inside or right after a block of four pixels the filter
  // packs together, and a wide one; opaque and not, both channel orders.
  for (const std::uint32_t width : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 1027u}) {
    for (const bool opaque : {true, false}) {
      SCOPED_TRACE(testing::Message() << "width " << width << (opaque ? " opaque" : ""));
      const std::vector<std::uint8_t> want = busy_pixels(width, 5, opaque);
      std::vector<std::uint8_t> bgra = want;
      for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
      for (const ChannelOrder order : {ChannelOrder::rgba, ChannelOrder::bgra}) {
        const auto& bytes = order == ChannelOrder::rgba ? want : bgra;
        auto png = encode_png(PixelRows{bytes, width, 5, 0, order});
        ASSERT_TRUE(png.ok()) << png.error_text();
        EXPECT_EQ(static_cast<int>((*png)[25]), 6);
        auto back =
            decode_png(std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->pixels, want);
      }
    }
  }
  // A stride shorter than a row is refused.
  const auto p = busy_pixels(w, h, true);
  EXPECT_FALSE(encode_png(PixelRows{p, w, h, std::size_t(w) * 4 - 4, ChannelOrder::rgba}).ok());
}

// Every filter form this processor runs writes the bytes of the plain word form, over widths
// that end inside and on its blocks, both channel orders and strided rows; the three-byte
// form stops at the first row holding an alpha below 255, wherever that row is.
TEST(Png, EveryFilterFormWritesTheSameScanlinesAndStopsAtTheFirstTranslucentRow) {
  const auto forms = loop::png_filter_forms();
  ASSERT_FALSE(forms.empty());
  const loop::PngFilterForm& plain = forms.back();
  for (const std::uint32_t width : {1u, 2u, 8u, 9u, 10u, 16u, 17u, 1027u}) {
    for (const ChannelOrder order : {ChannelOrder::rgba, ChannelOrder::bgra}) {
      for (const std::size_t pad : {std::size_t(0), std::size_t(12)}) {
        for (const std::uint32_t translucent_row : {0u, 3u, 6u}) {  // 6: none
          SCOPED_TRACE(testing::Message()
                       << "width " << width << " pad " << pad << " row " << translucent_row);
          const std::uint32_t h = 6;
          const std::vector<std::uint8_t> busy = busy_pixels(width, h, true);
          const std::size_t stride = std::size_t(width) * 4 + pad;
          std::vector<std::uint8_t> input(stride * h, 0x77);
          for (std::uint32_t y = 0; y < h; ++y)
            std::memcpy(&input[y * stride], &busy[std::size_t(y) * width * 4], width * 4);
          if (translucent_row < h) input[translucent_row * stride + (width - 1) * 4 + 3] = 254;
          const PixelRows rows{input, width, h, stride, order};
          auto filter = [&](const loop::PngFilterForm& f, bool rgb) {
            std::vector<std::uint8_t> out((1 + std::size_t(width) * 4) * h + 4, 0);
            std::vector<std::uint8_t> words(std::size_t(width) * 4);
            bool done = true;
            if (rgb) {
              done = f.rgb(rows, stride, out.data(), words.data());
              // Only the rows before the one that stopped it count.
              const std::uint32_t kept = done ? h : translucent_row;
              out.resize((1 + std::size_t(width) * 3) * kept);
            } else {
              f.rgba(rows, stride, out.data());
              out.resize((1 + std::size_t(width) * 4) * h);
            }
            return std::pair(done, out);
          };
          const auto want_rgb = filter(plain, true), want_rgba = filter(plain, false);
          EXPECT_EQ(want_rgb.first, translucent_row >= h);
          EXPECT_EQ(want_rgba.second[0], 1);
          for (const loop::PngFilterForm& f : forms) {
            SCOPED_TRACE(f.name);
            EXPECT_EQ(filter(f, true), want_rgb);
            EXPECT_EQ(filter(f, false), want_rgba);
          }
        }
      }
    }
  }
  // A picture opaque but for its last pixel is saved with its alpha, exactly.
  std::vector<std::uint8_t> rgba = busy_pixels(33, 9, true);
  rgba.back() = 17;
  auto png = encode_png(rgba, 33, 9);
  ASSERT_TRUE(png.ok());
  EXPECT_EQ(static_cast<int>((*png)[25]), 6);
  auto back =
      decode_png(std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixels, rgba);
}

// A picture cut into bands, each deflated on its own thread, is one zlib stream that
// libpng (which checks its Adler-32), ImageMagick and pngcheck read as the exact pixels,
// the same as the one-core form's: opaque, translucent in one band only, both channel
// orders, strided rows, band counts that do and do not divide the rows.
TEST(Png, APictureCutInBandsIsOneStreamEveryReaderDecodesExactly) {
  testkit::TempDir dir("orvane-png-bands");
  testkit::EnvScope env;
  env.set("HOME", dir.path().string());
  env.set("MAGICK_TEMPORARY_PATH", dir.path().string());
  // 1025: the last block of eight pixels ends the row, its store four bytes past it.
  const std::uint32_t w = 1025, h = 523;
  struct Case {
    const char* name;
    std::optional<std::uint32_t> translucent_row;  // one pixel below 255 there; none: opaque
    ChannelOrder order;
    std::size_t pad;
    EncodeEffort effort;
  };
  const Case cases[] = {
      {"opaque BGRA", std::nullopt, ChannelOrder::bgra, 0, EncodeEffort::normal},
      {"opaque RGBA, strided, fast", std::nullopt, ChannelOrder::rgba, 20, EncodeEffort::fast},
      {"translucent in the last row", h - 1, ChannelOrder::bgra, 0, EncodeEffort::normal},
      {"translucent in the first row, strided", 0u, ChannelOrder::rgba, 8, EncodeEffort::normal},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> want = busy_pixels(w, h, true);  // RGBA
    if (c.translucent_row) want[(std::size_t(*c.translucent_row) * w + w / 2) * 4 + 3] = 9;
    const std::size_t stride = std::size_t(w) * 4 + c.pad;
    const std::vector<std::uint8_t> input = laid_out(want, w, h, c.order, stride);
    const PixelRows rows{input, w, h, stride, c.order};
    for (const unsigned bands : {1u, 2u, 3u, 4u, 8u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << bands << " bands");
      auto png = loop::encode_png_in_bands(rows, c.effort, bands);
      ASSERT_TRUE(png.ok()) << png.error_text();
      EXPECT_EQ(static_cast<int>((*png)[25]), 6);  // RGBA, opaque ones too
      auto back =
          decode_png(std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
      ASSERT_TRUE(back);
      EXPECT_EQ(back->pixels, want);
      EXPECT_EQ(read_with_convert(dir, *png), want);
      const auto file = dir / "bands.png";
      std::ofstream(file, std::ios::binary)
          .write(png->data(), static_cast<std::streamsize>(png->size()));
      const std::string check = testkit::shell_output("pngcheck '" + file.string() + "' 2>&1");
      EXPECT_TRUE(check.starts_with("OK: ")) << check;
    }
  }
  // Small pictures and one core keep the one-core form; a screen is cut one band a core.
  EXPECT_EQ(png_encode_bands(1920, 1080, 1), 1u);
  EXPECT_EQ(png_encode_bands(1920, 1080, 4), 4u);
  EXPECT_EQ(png_encode_bands(1920, 1080, 64), 7u);  // a quarter of a million pixels a band
  EXPECT_EQ(png_encode_bands(3840, 2160, 64), 8u);
  EXPECT_EQ(png_encode_bands(400, 300, 8), 1u);
}

}  // namespace
}  // namespace orvane::pixels
