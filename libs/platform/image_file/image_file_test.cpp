#include "platform/image_file/image_file.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include <fstream>
#include <iterator>
#include <string>

#include "orvane/base/fs.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace orvane::platform::image_file {
namespace {

namespace fs = std::filesystem;

// A picture of one colour saved in `type` ("png", "jpeg").
void save_picture(const fs::path& path, int w, int h, bool alpha, guint32 rgba, const char* type) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h);
  ASSERT_NE(p, nullptr);
  gdk_pixbuf_fill(p, rgba);
  GError* err = nullptr;
  ASSERT_TRUE(gdk_pixbuf_save(p, path.c_str(), type, &err, nullptr)) << err->message;
  g_object_unref(p);
}

// The first pixel and the size of a picture as the decoder gives it.
struct Decoded {
  int width = 0, height = 0;
  int r = 0, g = 0, b = 0;
};
Decoded decode(const fs::path& path) {
  Decoded d;
  GdkPixbuf* p = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (p == nullptr) return d;
  d.width = gdk_pixbuf_get_width(p);
  d.height = gdk_pixbuf_get_height(p);
  const guint8* px = gdk_pixbuf_read_pixels(p);
  d.r = px[0];
  d.g = px[1];
  d.b = px[2];
  g_object_unref(p);
  return d;
}

TEST(ImageFileTest, FittedSizesNeverEnlargeNorVanish) {
  struct Case {
    PixelSize have;
    std::uint32_t edge;
    PixelSize want;
  };
  const Case cases[] = {
      {{4000, 3000}, 320, {320, 240}},    {{300, 200}, 320, {300, 200}},
      {{10000, 10}, 320, {320, 1}},       {{3000, 4000}, 3840, {2880, 3840}},
      {{3840, 2000}, 3840, {3840, 2000}}, {{641, 3}, 320, {320, 1}},
      {{1001, 1000}, 2, {2, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fitted_size(c.have, c.edge), c.want) << c.have.width << "x" << c.have.height;
  }
}

TEST(ImageFileTest, ConvertsPicturesToJpegsWithinTheEdge) {
  testkit::TempDir tmp;
  struct Case {
    int w, h;
    std::uint32_t edge;
    int out_w, out_h;
  };
  const Case cases[] = {
      {4000, 3000, 320, 320, 240}, {300, 200, 320, 300, 200}, {10000, 10, 320, 320, 1}};
  for (const auto& c : cases) {
    const fs::path in = tmp.path() / "in.png";
    const fs::path out = tmp.path() / "out.jpg";
    save_picture(in, c.w, c.h, false, 0x2080c0ff, "png");
    EXPECT_EQ(image_file_dimensions(in).value(),
              (PixelSize{std::uint32_t(c.w), std::uint32_t(c.h)}));
    ASSERT_TRUE(transcode_image_file(in, out, c.edge).ok());
    std::ifstream f(out, std::ios::binary);
    std::string head(3, '\0');
    f.read(head.data(), 3);
    EXPECT_EQ(head, "\xFF\xD8\xFF");  // a JPEG
    const Decoded d = decode(out);
    EXPECT_EQ(d.width, c.out_w);
    EXPECT_EQ(d.height, c.out_h);
    EXPECT_NEAR(d.r, 0x20, 6);
    EXPECT_NEAR(d.b, 0xc0, 6);
  }
}

TEST(ImageFileTest, TransparencyIsMultipliedInAndDropped) {
  testkit::TempDir tmp;
  const fs::path in = tmp.path() / "clear.png";
  const fs::path out = tmp.path() / "clear.jpg";
  save_picture(in, 64, 64, true, 0xff000000, "png");  // red, wholly transparent
  ASSERT_TRUE(transcode_image_file(in, out, 320).ok());
  const Decoded d = decode(out);
  EXPECT_EQ(d.width, 64);
  EXPECT_LE(d.r, 8);
}

// A JPEG whose EXIF orientation says it was stored turned a quarter to the left (6).
void add_orientation(const fs::path& jpeg) {
  std::string bytes = base::read_file(jpeg).value();
  ASSERT_EQ(bytes.substr(0, 2), "\xFF\xD8");
  const std::string tiff = std::string("II*\0\x08\0\0\0", 8) +  // little-endian, IFD at 8
                           std::string("\x01\0", 2) +           // one entry
                           std::string("\x12\x01\x03\0\x01\0\0\0\x06\0\0\0", 12) +  // orientation 6
                           std::string("\0\0\0\0", 4);                              // no next IFD
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  const std::size_t length = payload.size() + 2;
  std::string app1 = "\xFF\xE1";
  app1 += static_cast<char>(length >> 8);
  app1 += static_cast<char>(length & 0xff);
  app1 += payload;
  bytes.insert(2, app1);
  ASSERT_TRUE(base::write_file_atomically(jpeg, bytes).ok());
}

TEST(ImageFileTest, SidewaysPhotosComeOutUpright) {
  testkit::TempDir tmp;
  const fs::path in = tmp.path() / "photo.jpg";
  const fs::path out = tmp.path() / "upright.jpg";
  save_picture(in, 400, 100, false, 0x808080ff, "jpeg");
  add_orientation(in);
  EXPECT_EQ(image_file_dimensions(in).value(), (PixelSize{400, 100}));  // as stored
  ASSERT_TRUE(transcode_image_file(in, out, 200).ok());
  const Decoded d = decode(out);
  EXPECT_EQ(d.width, 50);
  EXPECT_EQ(d.height, 200);
}

TEST(ImageFileTest, WhatIsNoPictureFailsAndWritesNothing) {
  testkit::TempDir tmp;
  const fs::path in = tmp.path() / "notes.txt";
  const fs::path out = tmp.path() / "out.jpg";
  ASSERT_TRUE(base::write_file_atomically(in, "not a picture at all").ok());
  auto st = transcode_image_file(in, out, 320);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error_text().rfind(in.string() + " could not be converted (", 0), 0u)
      << st.error_text();
  EXPECT_EQ(st.error_text().back(), ')');
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(image_file_dimensions(in).ok());
  // A target that cannot be written.
  const fs::path png = tmp.path() / "ok.png";
  save_picture(png, 10, 10, false, 0xffffffff, "png");
  auto unwritable = transcode_image_file(png, tmp.path() / "missing" / "dir" / "x.jpg", 320);
  ASSERT_FALSE(unwritable.ok());
  EXPECT_EQ(unwritable.error_text().rfind("writing ", 0), 0u) << unwritable.error_text();
}

// A BMP of width × height 24-bit pixels, all of one colour (blue, green, red order on disk).
std::vector<std::uint8_t> bmp(std::int32_t width, std::int32_t height,
                              std::array<std::uint8_t, 3> bgr) {
  const std::uint32_t row = (std::uint32_t(width) * 3 + 3) & ~3u;
  const std::uint32_t data = row * std::uint32_t(height > 0 ? height : 1);
  std::vector<std::uint8_t> b;
  auto u16 = [&](std::uint32_t v) { b.push_back(v & 255), b.push_back((v >> 8) & 255); };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
  b.push_back('B'), b.push_back('M');
  u32(54 + data), u32(0), u32(54), u32(40), u32(std::uint32_t(width)), u32(std::uint32_t(height));
  u16(1), u16(24), u32(0), u32(data), u32(2835), u32(2835), u32(0), u32(0);
  if (width <= 64)
    for (std::int32_t y = 0; y < height; ++y) {
      for (std::int32_t x = 0; x < width; ++x) b.insert(b.end(), bgr.begin(), bgr.end());
      for (std::uint32_t p = std::uint32_t(width) * 3; p < row; ++p) b.push_back(0);
    }
  return b;
}

TEST(DecodePictureBytes, DecodesByContentAndRefusesOversizedPicturesFromTheirHeader) {
  auto small = decode_picture_bytes(bmp(2, 1, {30, 20, 10}), 8192);
  ASSERT_TRUE(small.ok()) << small.error_text();
  EXPECT_EQ(small->width, 2u);
  EXPECT_EQ(small->rgba, (std::vector<std::uint8_t>{10, 20, 30, 255, 10, 20, 30, 255}));
  auto huge = decode_picture_bytes(bmp(9000, 2, {0, 0, 0}), 8192);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error_text(), "the picture is 9000x2, larger than 8192 a side");
  std::vector<std::uint8_t> junk = {1, 2, 3, 4, 5};
  EXPECT_FALSE(decode_picture_bytes(junk, 8192).ok());
}

}  // namespace
}  // namespace orvane::platform::image_file
