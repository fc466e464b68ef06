#include "orvane/pixels/png.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "orvane/testkit/program.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"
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

// Each of the four filtered forms of a row undoes, by PNG's own rule, to the row, and each
// form's sum is its bytes' costs; every form this processor runs gives the same bytes and
// sums, over widths that end inside and on the vector blocks, under a row of zeros (the
// first) and under another row.
TEST(Png, EveryRowFilterUndoesToTheRowAndAddsUpItsBytesCosts) {
  using loop::PngRowFilters;
  auto unfilter = [](int filter, const std::vector<std::uint8_t>& f,
                     const std::vector<std::uint8_t>& up) {
    std::vector<std::uint8_t> row(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) {
      const int a = i >= 4 ? row[i - 4] : 0, b = up[i], c = i >= 4 ? up[i - 4] : 0;
      int predictor = 0;
      switch (filter) {
        case loop::kPngSub: predictor = a; break;
        case loop::kPngUp: predictor = b; break;
        case loop::kPngAverage: predictor = (a + b) / 2; break;
        default: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        }
      }
      row[i] = static_cast<std::uint8_t>(f[i] + predictor);
    }
    return row;
  };
  // Costs: 0 for 0, else one more than the magnitude's bits.
  EXPECT_EQ(loop::png_filter_cost(0), 0);
  EXPECT_EQ(loop::png_filter_cost(1), 2);
  EXPECT_EQ(loop::png_filter_cost(255), 2);
  EXPECT_EQ(loop::png_filter_cost(4), 4);
  EXPECT_EQ(loop::png_filter_cost(128), 9);
  EXPECT_EQ(loop::png_filter_cost(129), 8);
  const auto forms = loop::png_row_filter_forms();
  ASSERT_FALSE(forms.empty());
  for (const std::uint32_t width : {1u, 2u, 7u, 8u, 9u, 16u, 33u, 1027u}) {
    const std::size_t n = std::size_t(width) * 4;
    const std::vector<std::uint8_t> picture = busy_pixels(width, 12, false);
    for (const std::uint32_t y : {0u, 5u, 11u}) {
      const std::vector<std::uint8_t> row(picture.begin() + std::ptrdiff_t(n * y),
                                          picture.begin() + std::ptrdiff_t(n * (y + 1)));
      const std::vector<std::uint8_t> up =
          y == 0 ? std::vector<std::uint8_t>(n, 0)
                 : std::vector<std::uint8_t>(picture.begin() + std::ptrdiff_t(n * (y - 1)),
                                             picture.begin() + std::ptrdiff_t(n * y));
      for (const loop::PngRowFilterForm& form : forms) {
        SCOPED_TRACE(testing::Message() << form.name << ", width " << width << " row " << y);
        std::vector<std::vector<std::uint8_t>> filtered(loop::kPngFilters,
                                                        std::vector<std::uint8_t>(n, 0xee));
        PngRowFilters out;
        for (int f = 1; f < loop::kPngFilters; ++f) out.rows[f] = filtered[f].data();
        form.run(row.data(), up.data(), n, out);
        filtered[loop::kPngNone] = row;
        for (int f = 0; f < loop::kPngFilters; ++f) {
          SCOPED_TRACE(f);
          if (f != loop::kPngNone) {
            EXPECT_EQ(unfilter(f, filtered[f], up), row);
          }
          std::uint32_t sum = 0;
          for (const std::uint8_t v : filtered[f]) sum += loop::png_filter_cost(v);
          EXPECT_EQ(out.sums[f], sum);
        }
        std::vector<std::uint8_t> sub(n);
        loop::png_row_sub(row.data(), n, sub.data());
        EXPECT_EQ(sub, filtered[loop::kPngSub]);
      }
    }
  }
}

TEST(Png, APictureOpaqueButForItsLastPixelKeepsItsAlpha) {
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
  EXPECT_EQ(png_encode_bands(1920, 1080, 64), 15u);  // an eighth of a million pixels a band
  EXPECT_EQ(png_encode_bands(3840, 2160, 64), 16u);
  EXPECT_EQ(png_encode_bands(400, 300, 8), 1u);
}

// libpng's file of RGBA pixels at its defaults: zlib level 6, the filter chosen row by row.
std::size_t libpng_default_size(const std::vector<std::uint8_t>& rgba, std::uint32_t w,
                                std::uint32_t h) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::size_t size = 0;
  png_set_write_fn(
      png, &size,
      [](png_structp p, png_bytep, png_size_t n) {
        *static_cast<std::size_t*>(png_get_io_ptr(p)) += n;
      },
      nullptr);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < h; ++y)
    png_write_row(png, const_cast<png_bytep>(&rgba[std::size_t(y) * w * 4]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return size;
}

// Screen pictures, in one piece and in bands, come out no larger than libpng's default file
// of them: a plain background with a window, X's woven root (every other row the same), a
// terminal's listing on a dark background (a screenshot), a photograph (ImageMagick's
// fractal plasma) and a busy picture of gradients and noise; each decodes to its pixels.
TEST(Png, ScreenPicturesAreNoLargerThanLibpngsDefaultFile) {
  testkit::TempDir dir("orvane-png-size");
  testkit::EnvScope env;
  env.set("HOME", dir.path().string());
  env.set("MAGICK_TEMPORARY_PATH", dir.path().string());
  const std::uint32_t w = 1920, h = 1080;
  auto picture = [&](auto colour) {
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint32_t c = colour(x, y);
        std::uint8_t* px = &rgba[(std::size_t(y) * w + x) * 4];
        px[0] = static_cast<std::uint8_t>(c >> 16);
        px[1] = static_cast<std::uint8_t>(c >> 8);
        px[2] = static_cast<std::uint8_t>(c);
        px[3] = 255;
      }
    }
    return rgba;
  };
  std::ifstream listing_file(std::filesystem::path(ORVANE_PIXELS_TESTDATA) / "xterm-listing.png",
                             std::ios::binary);
  const std::vector<std::uint8_t> listing_png{std::istreambuf_iterator<char>(listing_file),
                                              std::istreambuf_iterator<char>()};
  const auto listing = decode_png(listing_png);
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->width, w);
  ASSERT_EQ(listing->height, h);
  const std::string plasma = testkit::shell_output(
      "convert -seed 7 -size 1920x1080 plasma:fractal -depth 8 rgba:- 2>/dev/null");
  ASSERT_EQ(plasma.size(), std::size_t(w) * h * 4);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> rgba;
  };
  const Case cases[] = {
      {"plain background with a window",
       picture([](std::uint32_t x, std::uint32_t y) -> std::uint32_t {
         const bool window = x > 400 && x < 1400 && y > 200 && y < 840;
         return window ? (y < 224 ? 0x3c3c3c : 0xf6f6f6) : 0x2e8b57;
       })},
      {"the woven root", picture([](std::uint32_t x, std::uint32_t y) -> std::uint32_t {
         return ((x + y) % 2) == 0 ? 0 : 0xffffff;
       })},
      {"a terminal's listing", listing->pixels},
      {"a photograph", std::vector<std::uint8_t>(plasma.begin(), plasma.end())},
      {"busy", busy_pixels(w, h, true)},
  };
  for (const Case& c : cases) {
    const std::size_t theirs = libpng_default_size(c.rgba, w, h);
    for (const unsigned threads : {1u, 4u, 8u, 16u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
      auto png = loop::encode_png_in_bands(PixelRows{c.rgba, w, h, 0, ChannelOrder::rgba},
                                           EncodeEffort::normal, threads);
      ASSERT_TRUE(png.ok()) << png.error_text();
      EXPECT_LE(png->size(), theirs);
      auto back =
          decode_png(std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
      ASSERT_TRUE(back);
      EXPECT_EQ(back->pixels, c.rgba);
    }
  }
}

}  // namespace
}  // namespace orvane::pixels
