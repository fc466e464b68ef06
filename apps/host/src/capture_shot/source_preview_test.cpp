#include "capture_shot/source_preview.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <span>

#include "orvane/base/encoding.hpp"
#include "orvane/pixels/png.hpp"

namespace orvane::capture_shot {
namespace {

screen_capture::ScreenFrame solid_frame(std::int32_t w, std::int32_t h,
                                        std::array<std::uint8_t, 4> bgra) {
  screen_capture::ScreenFrame f;
  f.width = w;
  f.height = h;
  f.data.resize(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < f.data.size(); i += 4)
    std::copy(bgra.begin(), bgra.end(), &f.data[i]);
  return f;
}

TEST(SourcePreview, ScalesToTheLongestSideAndEncodesRgbJpeg) {
  struct Case {
    std::int32_t w, h;
    std::uint32_t ew, eh;
  };
  for (const Case& c :
       {Case{1920, 1080, 480, 270}, Case{300, 200, 300, 200}, Case{100, 2000, 24, 480}}) {
    auto preview = source_preview_image(solid_frame(c.w, c.h, {20, 120, 220, 255}), 480, 72);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->width, c.ew);
    EXPECT_EQ(preview->height, c.eh);
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    ASSERT_EQ(tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(preview->jpeg.data()),
                                  preview->jpeg.size(), &w, &h, &sub, &space),
              0);
    std::vector<unsigned char> rgb(std::size_t(w) * h * 3);
    ASSERT_EQ(tjDecompress2(tj, reinterpret_cast<const unsigned char*>(preview->jpeg.data()),
                            preview->jpeg.size(), rgb.data(), w, 0, h, TJPF_RGB, 0),
              0);
    tjDestroy(tj);
    EXPECT_EQ(w, static_cast<int>(c.ew));
    EXPECT_EQ(h, static_cast<int>(c.eh));
    EXPECT_NEAR(rgb[0], 220, 3);  // red from the third BGRA byte
    EXPECT_NEAR(rgb[1], 120, 3);
    EXPECT_NEAR(rgb[2], 20, 3);
  }
  auto nv12 = solid_frame(4, 4, {0, 0, 0, 0});
  nv12.layout = screen_capture::ScreenFrame::Layout::Nv12;
  EXPECT_FALSE(source_preview_image(nv12, 480, 72));
}

// A cut gives the picture of its part alone (clamped to the frame), scaled as a frame is.
TEST(SourcePreview, ACutShowsItsPartAlone) {
  auto frame = solid_frame(400, 200, {0, 0, 0, 255});
  for (std::int32_t y = 0; y < 200; ++y)
    for (std::int32_t x = 200; x < 400; ++x) frame.data[(std::size_t(y) * 400 + x) * 4 + 2] = 250;
  struct Case {
    base::PixelRect cut;
    std::uint32_t ew, eh;
    int red;
  };
  for (const Case& c : {Case{{200, 0, 200, 100}, 100, 50, 250}, Case{{0, 50, 100, 100}, 100, 100, 0},
                        Case{{300, 100, 500, 500}, 100, 100, 250}}) {
    auto preview = source_preview_image(frame, 100, 90, c.cut);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->width, c.ew);
    EXPECT_EQ(preview->height, c.eh);
    tjhandle tj = tjInitDecompress();
    std::vector<unsigned char> rgb(std::size_t(c.ew) * c.eh * 3);
    ASSERT_EQ(tjDecompress2(tj, reinterpret_cast<const unsigned char*>(preview->jpeg.data()),
                            preview->jpeg.size(), rgb.data(), int(c.ew), 0, int(c.eh), TJPF_RGB, 0),
              0);
    tjDestroy(tj);
    EXPECT_NEAR(rgb[0], c.red, 4);
    EXPECT_NEAR(rgb[rgb.size() - 3], c.red, 4);
  }
}

platform::IconPixels solid_icon(std::uint32_t w, std::uint32_t h,
                                std::array<std::uint8_t, 4> rgba) {
  platform::IconPixels icon{{}, w, h};
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
    icon.rgba.insert(icon.rgba.end(), rgba.begin(), rgba.end());
  return icon;
}

std::optional<pixels::RgbaPicture> decode_data_url(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  if (!url.starts_with(prefix)) return std::nullopt;
  auto bytes = base::base64_decode(url.substr(prefix.size()));
  if (!bytes) return std::nullopt;
  return pixels::decode_png(std::span(bytes->data(), bytes->size()));
}

TEST(WindowIcon, FitsIntoSixtyFourSquareAndIsCachedOnce) {
  platform::MemoryWindowIcons icons;
  icons.set_icon(123, solid_icon(48, 48, {10, 200, 30, 255}));
  icons.set_icon(7, solid_icon(256, 128, {1, 2, 3, 128}));
  icons.set_icon(8, solid_icon(512, 512, {1, 2, 3, 255}));  // above the pixel limit
  IconCache cache;

  auto a = window_icon_data_url(icons, "+123", cache);
  ASSERT_TRUE(a);
  auto pa = decode_data_url(*a);
  ASSERT_TRUE(pa);
  EXPECT_EQ(pa->width, 64u);
  EXPECT_EQ(pa->height, 64u);
  EXPECT_EQ((std::vector<std::uint8_t>(pa->pixels.begin(), pa->pixels.begin() + 4)),
            (std::vector<std::uint8_t>{10, 200, 30, 255}));

  auto pb = decode_data_url(*window_icon_data_url(icons, "7", cache));
  ASSERT_TRUE(pb);
  EXPECT_EQ(pb->width, 64u);
  EXPECT_EQ(pb->height, 32u);
  EXPECT_EQ(pb->pixels[3], 128);

  for (const char* bad : {"", "+", "-5", "12a", "8", "99"}) {
    EXPECT_FALSE(window_icon_data_url(icons, bad, cache)) << bad;
  }
  const std::size_t asked = icons.asked();
  EXPECT_FALSE(window_icon_data_url(icons, "99", cache));  // remembered nothing
  EXPECT_EQ(window_icon_data_url(icons, "+123", cache), a);
  EXPECT_EQ(icons.asked(), asked);
  EXPECT_EQ(cache.size(), 8u);

  auto natural = window_icon_png(icons, "7");
  ASSERT_TRUE(natural);
  EXPECT_EQ(pixels::decode_png(
                std::span(reinterpret_cast<const std::uint8_t*>(natural->data()), natural->size()))
                ->width,
            256u);
}

TEST(WindowIcon, PicksTheSmallestSizeOfAtLeastSixtyFourFromNetWmIcon) {
  auto sized = [](std::uint32_t w, std::uint32_t h, std::uint32_t argb) {
    std::vector<std::uint32_t> v = {w, h};
    v.insert(v.end(), std::size_t(w) * h, argb);
    return v;
  };
  auto join = [](std::vector<std::vector<std::uint32_t>> parts) {
    std::vector<std::uint32_t> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  auto data = join({sized(16, 16, 0xff000001), sized(128, 128, 0xff000002),
                    sized(64, 32, 0x80112233), sized(300, 300, 0xff000004)});
  auto icon = platform::pick_net_wm_icon(data, kIconByteLimit);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 64u);
  EXPECT_EQ(icon->height, 32u);
  EXPECT_EQ((std::vector<std::uint8_t>(icon->rgba.begin(), icon->rgba.begin() + 4)),
            (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x80}));
  EXPECT_EQ(
      platform::pick_net_wm_icon(join({sized(16, 16, 1), sized(32, 32, 2)}), kIconByteLimit)->width,
      32u);
  EXPECT_FALSE(platform::pick_net_wm_icon({}, kIconByteLimit));
  EXPECT_FALSE(platform::pick_net_wm_icon({10, 10, 1, 2}, kIconByteLimit));  // cut short
  // Sizes whose pixels take more than the limit are left out, and nothing else is offered.
  EXPECT_FALSE(platform::pick_net_wm_icon(join({sized(300, 300, 1)}), kIconByteLimit));
  // A word's channels come out in R, G, B, A order, alpha kept straight.
  const auto one = platform::pick_net_wm_icon(join({sized(1, 1, 0x00a0b0c0)}), kIconByteLimit);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->rgba, (std::vector<std::uint8_t>{0xa0, 0xb0, 0xc0, 0x00}));
}

TEST(FitSize, KeepsTheAspectScalingUpOrDown) {
  EXPECT_EQ(fit_size(48, 48, 64), (std::pair<std::uint32_t, std::uint32_t>{64, 64}));
  EXPECT_EQ(fit_size(256, 128, 64), (std::pair<std::uint32_t, std::uint32_t>{64, 32}));
  EXPECT_EQ(fit_size(1000, 1, 64), (std::pair<std::uint32_t, std::uint32_t>{64, 1}));
}

}  // namespace
}  // namespace orvane::capture_shot
