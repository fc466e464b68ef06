#include "orvane/pixels/image.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvane/base/fs.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace orvane::pixels {
namespace {

std::vector<std::uint8_t> fixture(const std::string& name) {
  auto text = base::read_file(std::filesystem::path(ORVANE_PIXELS_TESTDATA) / name);
  EXPECT_TRUE(text.ok()) << name;
  if (!text.ok()) return {};
  return std::vector<std::uint8_t>(text->begin(), text->end());
}

struct Probe {
  std::uint32_t x, y;
  std::array<int, 4> rgba;
};

struct FixtureCase {
  std::string file;
  ImageFormat format;
  std::uint32_t width, height;
  int tolerance;  // per channel: the lossy formats
  std::vector<Probe> probes;
};

constexpr std::array<int, 4> kRed{255, 0, 0, 255};
constexpr std::array<int, 4> kBlue{0, 0, 255, 255};
constexpr std::array<int, 4> kClear{0, 0, 0, 0};

std::array<int, 4> row_colour(int y) {
  return {y * 32, 255 - y * 32, y * 16, 255};
}

const std::vector<FixtureCase>& fixture_cases() {
  static const std::vector<FixtureCase> cases = {
      {"quad.png", ImageFormat::png, 16, 8, 0, {{0, 0, kRed}, {15, 7, kBlue}}},
      {"quad.jpg", ImageFormat::jpeg, 16, 8, 6, {{2, 2, kRed}, {13, 5, kBlue}}},
      {"quad_progressive.jpg", ImageFormat::jpeg, 16, 8, 6, {{2, 2, kRed}, {13, 5, kBlue}}},
      // Red and blue in grey: their luma.
      {"gray.jpg",
       ImageFormat::jpeg,
       16,
       8,
       6,
       {{2, 2, {54, 54, 54, 255}}, {13, 5, {18, 18, 18, 255}}}},
      {"quad_lossless.webp", ImageFormat::webp, 16, 8, 0, {{0, 0, kRed}, {15, 7, kBlue}}},
      {"quad_lossy.webp", ImageFormat::webp, 16, 8, 24, {{2, 2, kRed}, {13, 5, kBlue}}},
      {"half_clear.webp", ImageFormat::webp, 16, 8, 0, {{0, 0, kRed}, {12, 4, kClear}}},
      {"anim.webp", ImageFormat::webp, 16, 8, 0, {{0, 0, kRed}, {15, 7, kRed}}},
      {"half_clear.gif", ImageFormat::gif, 16, 8, 0, {{0, 0, kRed}, {12, 4, kClear}}},
      {"anim.gif", ImageFormat::gif, 16, 8, 0, {{0, 0, kRed}, {15, 7, kRed}}},
      {"rows_interlaced.gif",
       ImageFormat::gif,
       4,
       8,
       0,
       {{0, 0, row_colour(0)},
        {1, 1, row_colour(1)},
        {2, 2, row_colour(2)},
        {3, 3, row_colour(3)},
        {0, 4, row_colour(4)},
        {1, 5, row_colour(5)},
        {2, 6, row_colour(6)},
        {3, 7, row_colour(7)}}},
  };
  return cases;
}

TEST(DecodeImage, EachFormatDecodesToRgba) {
  for (const auto& c : fixture_cases()) {
    SCOPED_TRACE(c.file);
    const auto bytes = fixture(c.file);
    EXPECT_EQ(sniff_image_format(bytes), c.format);
    auto picture = decode_image(bytes);
    ASSERT_TRUE(picture.ok()) << picture.error_text();
    ASSERT_EQ(picture->width, c.width);
    ASSERT_EQ(picture->height, c.height);
    ASSERT_EQ(picture->pixels.size(), std::size_t(c.width) * c.height * 4);
    for (const auto& p : c.probes) {
      const std::uint8_t* px = &picture->pixels[(std::size_t(p.y) * c.width + p.x) * 4];
      for (int ch = 0; ch < 4; ++ch) {
        EXPECT_LE(std::abs(px[ch] - p.rgba[ch]), c.tolerance)
            << "pixel " << p.x << "," << p.y << " channel " << ch;
      }
    }
  }
}

TEST(DecodeImage, WhatIsNoPictureIsRefused) {
  using namespace std::string_literals;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "not a PNG, JPEG, WebP or GIF picture"},
      {"hello there", "not a PNG, JPEG, WebP or GIF picture"},
      {"RIFF\x10\0\0\0WAVEfmt "s, "not a PNG, JPEG, WebP or GIF picture"},
      {"\xFF\xD8\xFF", "decoding JPEG: "},
      {"GIF89a", "decoding GIF: "},
      {"RIFF\x04\0\0\0WEBP"s, "decoding WebP: "},
      {"\x89PNG\r\n\x1a\n", "decoding PNG: "},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(want);
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    auto picture = decode_image(bytes);
    ASSERT_FALSE(picture.ok());
    EXPECT_EQ(picture.error_text().substr(0, want.size()), want);
  }
}

// Every file cut short at every length is refused or read whole; nothing crashes. Cuts in
// the middle of the picture data are refused.
TEST(DecodeImage, CutOffFilesAreRefused) {
  for (const auto& c : fixture_cases()) {
    SCOPED_TRACE(c.file);
    const auto bytes = fixture(c.file);
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      auto picture = decode_image(std::span(bytes.data(), n));
      if (picture.ok()) {
        EXPECT_EQ(picture->pixels.size(), std::size_t(picture->width) * picture->height * 4);
      }
    }
    if (c.file.starts_with("anim")) continue;  // its first half may hold the first frame whole
    EXPECT_FALSE(decode_image(std::span(bytes.data(), bytes.size() / 2)).ok());
    EXPECT_FALSE(decode_image(std::span(bytes.data(), 20)).ok());
  }
}

void put_be16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}

// Headers that claim a picture far larger than the limit are refused from the header, before
// any pixel memory is taken.
TEST(DecodeImage, HugeHeadersAreRefusedBeforeDecoding) {
  struct Lie {
    std::string file;
    void (*patch)(std::vector<std::uint8_t>&);
    std::string want;
  };
  const std::vector<Lie> lies = {
      {"quad.png",
       [](std::vector<std::uint8_t>& b) {
         put_be16(b, 16, 0x0010);  // width 0x00100000
         put_be16(b, 20, 0x0010);  // height 0x00100000
       },
       "the PNG picture is 1048592x1048584, larger than allowed"},
      {"quad.jpg",
       [](std::vector<std::uint8_t>& b) {
         for (std::size_t i = 2; i + 9 < b.size(); ++i) {
           if (b[i] == 0xFF && b[i + 1] == 0xC0) {
             put_be16(b, i + 5, 65500);  // height
             put_be16(b, i + 7, 65500);  // width
             return;
           }
         }
       },
       "the JPEG picture is 65500x65500, larger than allowed"},
      {"quad_lossless.webp",
       [](std::vector<std::uint8_t>& b) {
         // The lossless header: 14 bits of width − 1, then 14 bits of height − 1.
         b[21] = 0xFF;
         b[22] = 0xFF;
         b[23] = 0xFF;
         b[24] = static_cast<std::uint8_t>((b[24] & 0xF0) | 0x0F);
       },
       "the WebP picture is 16384x16384, larger than allowed"},
      {"half_clear.gif",
       [](std::vector<std::uint8_t>& b) {
         b[6] = b[7] = b[8] = b[9] = 0xFF;  // logical screen 65535 × 65535
       },
       "the GIF picture is 65535x65535, larger than allowed"},
  };
  for (const auto& lie : lies) {
    SCOPED_TRACE(lie.file);
    auto bytes = fixture(lie.file);
    lie.patch(bytes);
    auto picture = decode_image(bytes);
    ASSERT_FALSE(picture.ok());
    EXPECT_EQ(picture.error_text(), lie.want);
  }
  // The limit is the caller's: one byte short of the whole picture refuses it.
  for (const auto& c : fixture_cases()) {
    SCOPED_TRACE(c.file);
    const std::size_t whole = std::size_t(c.width) * c.height * 4;
    EXPECT_TRUE(decode_image(fixture(c.file), whole).ok());
    auto refused = decode_image(fixture(c.file), whole - 1);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error_text().find("larger than allowed"), std::string::npos)
        << refused.error_text();
  }
}

}  // namespace
}  // namespace orvane::pixels
