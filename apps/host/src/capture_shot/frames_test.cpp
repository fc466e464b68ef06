#include "capture_shot/frames.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "capture_shot/test_support.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "platform/screen/screen.hpp"

namespace orvane::capture_shot {
namespace {

using namespace std::chrono_literals;
using platform::MemoryScreen;
using testing::take_log;

ScreenFrame bgra_frame(std::int32_t w, std::int32_t h) {
  ScreenFrame f;
  f.width = w;
  f.height = h;
  f.data.resize(std::size_t(w) * h * 4);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &f.data[(std::size_t(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x);        // blue
      p[1] = static_cast<std::uint8_t>(y);        // green
      p[2] = static_cast<std::uint8_t>(x + y);    // red
      p[3] = static_cast<std::uint8_t>(200 + x);  // alpha
    }
  }
  return f;
}

TEST(ClampCropRect, KeepsTheRectangleInsideAndNonEmpty) {
  struct Case {
    PixelRect in;
    PixelRect out;
  };
  const Case cases[] = {
      {{10, 10, 20, 20}, {10, 10, 20, 20}},  // inside: unchanged
      {{150, 5, 30, 10}, {99, 5, 1, 10}},    // x beyond the picture: last column, width 1
      {{5, 80, 30, 10}, {5, 49, 30, 1}},     // y beyond: last row
      {{10, 10, 0, 0}, {10, 10, 1, 1}},      // empty becomes one pixel
      {{90, 40, 50, 50}, {90, 40, 10, 10}},  // cut at the right and bottom edges
      {{0, 0, 4000000000u, 4000000000u}, {0, 0, 100, 50}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clamp_crop_rect(c.in, 100, 50), c.out)
        << c.in.x << "," << c.in.y << "," << c.in.width << "," << c.in.height;
  }
}

TEST(Conversion, SwapsRedAndBlueInPicturesAndPng) {
  ScreenFrame f;
  f.width = 1;
  f.height = 1;
  f.data = {1, 2, 3, 4};  // B, G, R, A
  RgbaImage rgba = bgra_to_rgba(f);
  EXPECT_EQ(rgba.pixels, (std::vector<std::uint8_t>{3, 2, 1, 4}));
  auto png = screenshot_to_png(f);
  ASSERT_TRUE(png.ok());
  auto back = pixels::decode_png(
      std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixels, (std::vector<std::uint8_t>{3, 2, 1, 4}));
}

TEST(Conversion, CropsConvertOnlyTheClampedRectangle) {
  ScreenFrame f = bgra_frame(40, 30);
  RgbaImage whole = bgra_to_rgba(f);
  for (PixelRect rect :
       {PixelRect{3, 4, 10, 5}, PixelRect{35, 25, 20, 20}, PixelRect{60, 2, 0, 3}}) {
    const PixelRect c = clamp_crop_rect(rect, 40, 30);
    RgbaImage a = crop_bgra_frame(40, 30, f.data, rect);
    RgbaImage b = crop_image(whole.pixels, 40, 30, rect);
    ASSERT_EQ(a.width, c.width);
    ASSERT_EQ(a.height, c.height);
    EXPECT_EQ(a.pixels, b.pixels);
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::uint32_t x = 0; x < c.width; ++x) {
        const std::uint8_t* p = &a.pixels[(std::size_t(y) * c.width + x) * 4];
        const std::uint32_t sx = c.x + x, sy = c.y + y;
        ASSERT_EQ(p[0], std::uint8_t(sx + sy));
        ASSERT_EQ(p[1], std::uint8_t(sy));
        ASSERT_EQ(p[2], std::uint8_t(sx));
        ASSERT_EQ(p[3], std::uint8_t(200 + sx));
      }
    }
  }
}

TEST(Encoding, PngIsRgbaEightBitAndFastIsAcceptedEverywhere) {
  ScreenFrame f = bgra_frame(64, 48);
  auto normal = screenshot_to_png(f, PixelRect{8, 8, 32, 16});
  auto fast = preview_png(f);
  ASSERT_TRUE(normal.ok());
  ASSERT_TRUE(fast.ok());
  // IHDR: bit depth 8, colour type 6 (RGBA), interlace 0.
  for (const std::string* png : {&normal.value(), &fast.value()}) {
    ASSERT_GT(png->size(), 29u);
    EXPECT_EQ(png->substr(1, 3), "PNG");
    EXPECT_EQ(static_cast<int>((*png)[24]), 8);
    EXPECT_EQ(static_cast<int>((*png)[25]), 6);
    EXPECT_EQ(static_cast<int>((*png)[28]), 0);
  }
  auto back = pixels::decode_png(
      std::span(reinterpret_cast<const std::uint8_t*>(normal->data()), normal->size()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 32u);
  EXPECT_EQ(back->height, 16u);
  EXPECT_EQ(back->pixels, crop_bgra_frame(64, 48, f.data, {8, 8, 32, 16}).pixels);
}

TEST(Framing, ANoOpFramingGivesThePlainBytesAndOthersReachTheCompositor) {
  ScreenFrame f = bgra_frame(20, 10);
  int composed = 0;
  slots::framing_composer.fill(
      [&](const FramingLayout& layout, RgbaImage picture, const RgbaImage*) {
        ++composed;
        RgbaImage out;
        out.width = layout.artifact_width;
        out.height = layout.artifact_height;
        out.pixels.assign(std::size_t(out.width) * out.height * 4, 255);
        (void)picture;
        return out;
      });
  FramingLayout noop;
  noop.has_placement = true;
  noop.artifact_width = 20;
  noop.artifact_height = 10;
  noop.layers = {FramingLayerWork{0, {0, 0}, {0, 0, 0}}};
  EXPECT_EQ(screenshot_to_png(f, std::nullopt, &noop).value(), screenshot_to_png(f).value());
  EXPECT_EQ(composed, 0);

  FramingLayout margin = noop;
  margin.x = 4;
  margin.artifact_width = 28;
  auto framed = screenshot_to_png(f, std::nullopt, &margin);
  ASSERT_TRUE(framed.ok());
  EXPECT_EQ(composed, 1);
  auto back = pixels::decode_png(
      std::span(reinterpret_cast<const std::uint8_t*>(framed->data()), framed->size()));
  EXPECT_EQ(back->width, 28u);

  FramingLayout painted = noop;
  painted.layers[0].input_lists = {0, 3};
  EXPECT_FALSE(framing_is_noop(painted, 20, 10));
  // A layer that paints reaches the compositor even at the picture's own size.
  ASSERT_TRUE(screenshot_to_png(f, std::nullopt, &painted).ok());
  EXPECT_EQ(composed, 2);
  slots::framing_composer.clear();
}

TEST(Framing, WithoutACompositorTheCaptureIsWrittenBare) {
  ScreenFrame f = bgra_frame(20, 10);
  ASSERT_FALSE(slots::framing_composer.filled());
  FramingLayout noop;
  noop.has_placement = true;
  noop.artifact_width = 20;
  noop.artifact_height = 10;
  noop.layers = {FramingLayerWork{0, {0, 0}, {0, 0, 0}}};
  EXPECT_TRUE(screenshot_to_png(f, std::nullopt, &noop).ok());

  FramingLayout margin = noop;
  margin.x = 4;
  margin.artifact_width = 28;
  const std::vector<Result<std::string>> bare = {
      screenshot_to_png(f, std::nullopt, &margin),
      encode_framed_png(bgra_to_rgba(f).pixels, 20, 10, &margin),
  };
  for (const auto& r : bare) {
    ASSERT_TRUE(r.ok());
    auto picture =
        pixels::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(r->data()), r->size()));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 20u);
    EXPECT_EQ(picture->height, 10u);
  }
}

TEST(GrabFrame, OneShotAndStreamingPathsLogTheirTimeAndExcludeThePointerSurface) {
  auto screen = MemoryScreen::with_display(64, 48);
  MemoryScreen::Window w;
  w.info.id = 77;
  w.info.title = "Overlay";
  w.info.rect = {0, 0, 64, 48};
  w.info.viewable = true;
  w.bgra = {0, 0, 255, 255};
  screen->set_windows({w});
  auto backend = screen_capture::memory_capture_backend(screen);
  const std::string id = backend->sources().at(0).id;
  slots::pointer_surface_lookup.fill([&](std::string_view source) -> std::optional<std::uint32_t> {
    if (source == id) return 77u;
    return std::nullopt;
  });
  take_log();

  auto one = grab_frame(*backend, id, {});
  ASSERT_TRUE(one.ok()) << one.error_text();
  auto lines = take_log();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("info grab_frame: one-shot path in ")) << lines[0];
  EXPECT_EQ(one->width, 64);

  screen->set_single_pictures(false);
  auto streamed = grab_frame(*backend, id, {});
  ASSERT_TRUE(streamed.ok()) << streamed.error_text();
  lines = take_log();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("info grab_frame: streaming fallback in ")) << lines[0];
  EXPECT_EQ(streamed->height, 48);
  slots::pointer_surface_lookup.clear();

  // Unknown sources fail with the interface's text and log nothing.
  auto gone = grab_frame(*backend, "window:999", {});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error_text(), "the requested source is unavailable");
  EXPECT_EQ(gone.error().kind(), ErrorKind::not_found);
}

// A backend whose stream ends without a frame, or never sends one.
class SilentBackend : public CaptureBackend {
 public:
  explicit SilentBackend(bool hang) : hang_(hang) {}
  bool supported() const override { return true; }
  bool permitted() const override { return true; }
  std::vector<screen_capture::MediaSource> sources() const override { return {}; }
  std::vector<screen_capture::MediaSource> windows() const override { return {}; }
  screen_capture::CaptureResult<std::thread> start_stream(
      std::string, CaptureOptions options, screen_capture::FrameSink sink,
      screen_capture::StopFlag stop) const override {
    seen_excludes = options.exclude_windows;
    const bool hang = hang_;
    return std::thread([sink = std::move(sink), stop, hang]() mutable {
      if (hang) {
        while (!stop->load()) std::this_thread::sleep_for(5ms);
      }
      sink = nullptr;  // the source vanished: the stream ends without a frame
    });
  }
  screen_capture::CaptureResult<std::optional<ScreenFrame>> screenshot(
      std::string_view, CaptureOptions) const override {
    return std::optional<ScreenFrame>{};
  }
  mutable std::vector<std::uint32_t> seen_excludes;

 private:
  bool hang_;
};

TEST(GrabFrame, AStreamThatEndsWithoutAFrameAnswersAtOnce) {
  SilentBackend backend(false);
  CaptureOptions options;
  options.exclude_windows = {5};
  slots::pointer_surface_lookup.fill(
      [](std::string_view) { return std::optional<std::uint32_t>(5); });
  const auto t0 = std::chrono::steady_clock::now();
  auto r = grab_frame(backend, "window:1", options);
  slots::pointer_surface_lookup.clear();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "no frame captured");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(backend.seen_excludes, (std::vector<std::uint32_t>{5}));  // not added twice
}

TEST(GrabFrame, AStreamWithoutFramesGivesUpAfterFiveSecondsAndIsStopped) {
  SilentBackend backend(true);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = grab_frame(backend, "window:1", {});
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.error_text(), "no frame captured");
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 7s);
}

TEST(DebugDuration, WritesTheValueInItsLargestUnit) {
  EXPECT_EQ(debug_duration(1500ms), "1.5s");
  EXPECT_EQ(debug_duration(12250us), "12.25ms");
  EXPECT_EQ(debug_duration(800us), "800µs");
  EXPECT_EQ(debug_duration(17ns), "17ns");
  EXPECT_EQ(debug_duration(2s), "2s");
}

}  // namespace
}  // namespace orvane::capture_shot
