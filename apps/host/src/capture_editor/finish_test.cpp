// Finishing a grab: crops, kept sources, baked mosaics, the pointer's annotation, scales;
// web address labels and capture times.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "capture_editor/finish.hpp"
#include "captures/save.hpp"
#include "orvane/pixels/png.hpp"
#include "wiring/slots.hpp"

namespace orvane::capture_edit {
namespace {

std::shared_ptr<capture_shot::ScreenFrame> stripes(std::int32_t w, std::int32_t h) {
  std::vector<std::uint8_t> bgra(std::size_t(w) * h * 4);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &bgra[(std::size_t(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 7);
      p[1] = static_cast<std::uint8_t>(y * 5);
      p[2] = (x / 3 % 2) ? 240 : 16;
      p[3] = 255;
    }
  }
  auto f = std::make_shared<capture_shot::ScreenFrame>();
  f->layout = capture_shot::ScreenFrame::Layout::Bgra;
  f->data = pixels::PixelBuffer(std::move(bgra));
  f->width = w;
  f->height = h;
  return f;
}

RgbaImage decoded(const std::string& png) {
  auto p = pixels::decode_png(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  EXPECT_TRUE(p.has_value());
  return p ? RgbaImage{p->pixels, p->width, p->height} : RgbaImage{};
}

TEST(CaptureFinish, CropsAndKeepsTheSourceOnlyWhenThePictureChanged) {
  struct Case {
    std::optional<Region> region;
    std::array<std::uint32_t, 2> origin, size;
    bool source;
  };
  const Case cases[] = {
      {std::nullopt, {0, 0}, {1920, 1080}, false},
      {Region{0.25, 0.1, 0.5, 0.6}, {480, 108}, {960, 648}, true},
      {Region{0.25, 0.1, 0, 0.6}, {0, 0}, {1920, 1080}, false},
      {Region{-1, 0.5, 3, 2}, {0, 540}, {1920, 540}, true},
  };
  for (const auto& c : cases) {
    CaptureGrab grab;
    grab.frame = stripes(1920, 1080);
    grab.source_id = "display:1";
    auto done = finish_capture(grab, c.region, std::nullopt);
    ASSERT_TRUE(done.ok()) << done.error_text();
    EXPECT_EQ(done->sidecar.context.crop_origin_px, c.origin);
    EXPECT_EQ((std::array<std::uint32_t, 2>{done->sidecar.frame.width, done->sidecar.frame.height}),
              c.size);
    EXPECT_EQ(done->sources.has_value(), c.source);
    const RgbaImage flat = decoded(done->png);
    EXPECT_EQ(flat.width, c.size[0]);
    EXPECT_EQ(flat.pixels, decoded(done->sidecar.base_png).pixels);
    if (done->sources) {
      EXPECT_EQ(decoded(done->sources->frame_png).width, 1920u);
    }
  }
}

// A framing whose effect turns the picture's colours over: the ink drawn on the capture is
// laid in the framing's drawing hole over what the effect made, as drawn, and the base
// picture holds no ink.
TEST(CaptureFinish, AFramingEffectLeavesTheInkAsDrawn) {
  constexpr std::uint32_t W = 64, H = 48;
  CaptureGrab grab;
  grab.frame = stripes(W, H);
  grab.source_id = "display:1";
  // Opaque red ink over (8..16, 8..16) of the frame.
  std::vector<std::uint8_t> ink(std::size_t(W) * H * 4, 0);
  for (std::uint32_t y = 8; y < 16; ++y) {
    for (std::uint32_t x = 8; x < 16; ++x) {
      std::uint8_t* p = &ink[(std::size_t(y) * W + x) * 4];
      p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
    }
  }
  grab.ink_png = *pixels::encode_png(ink, W, H);
  FinishFraming framing;
  framing.layout.has_placement = true;
  framing.layout.x = framing.layout.y = 4;
  framing.layout.artifact_width = W + 8;
  framing.layout.artifact_height = H + 8;
  wiring::ScopedFill composer_fill(
      capture_shot::slots::framing_composer,
      [](const capture_shot::FramingLayout& l, capture_shot::RgbaImage picture,
         const capture_shot::RgbaImage* drawing) {
        capture_shot::RgbaImage out;
        out.width = l.artifact_width;
        out.height = l.artifact_height;
        out.pixels.assign(std::size_t(out.width) * out.height * 4, 255);
        for (std::uint32_t y = 0; y < picture.height; ++y) {
          for (std::uint32_t x = 0; x < picture.width; ++x) {
            const std::uint8_t* from = &picture.pixels[(std::size_t(y) * picture.width + x) * 4];
            std::uint8_t* to = &out.pixels[((y + 4) * std::size_t(out.width) + x + 4) * 4];
            for (int c = 0; c < 3; ++c) to[c] = std::uint8_t(255 - from[c]);  // the effect
            if (drawing != nullptr) {
              const std::uint8_t* d = &drawing->pixels[(std::size_t(y) * drawing->width + x) * 4];
              if (d[3] == 255) std::copy(d, d + 4, to);  // the drawing hole, over the effect
            }
          }
        }
        return out;
      });
  auto done = finish_capture(grab, std::nullopt, framing);
  ASSERT_TRUE(done.ok()) << done.error_text();
  const RgbaImage flat = decoded(done->png);
  ASSERT_EQ(flat.width, W + 8);
  const auto at = [](const RgbaImage& p, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* px = &p.pixels[(std::size_t(y) * p.width + x) * 4];
    return std::array<int, 4>{px[0], px[1], px[2], px[3]};
  };
  // The ink as drawn, not turned over with the picture.
  EXPECT_EQ(at(flat, 4 + 10, 4 + 10), (std::array<int, 4>{255, 0, 0, 255}));
  // Beside it, the picture as the effect made it (the frame's red there is 16 or 240).
  const auto beside = at(flat, 4 + 30, 4 + 30);
  EXPECT_TRUE(beside[0] == 255 - 16 || beside[0] == 255 - 240) << beside[0];
  // The base picture is framed without the ink.
  const RgbaImage base = decoded(done->sidecar.base_png);
  EXPECT_NE(at(base, 4 + 10, 4 + 10), (std::array<int, 4>{255, 0, 0, 255}));
}

TEST(CaptureFinish, MosaicsDestroyPixelsInBaseAndFlattenedButNotInTheSource) {
  CaptureGrab grab;
  grab.frame = stripes(1000, 500);  // one scene unit is one pixel
  grab.source_id = "display:1";
  grab.scene =
      json::parse(
          R"({"annotations":[],"next":7,)"
          R"("mosaics":[{"id":"m","quad":[[100,100],[200,100],[200,200],[100,200]],"cell":25}]})")
          .value();
  grab.pointer = GrabbedPointer{{450, 300}, "arrow", "default", 1.0, {}};
  auto done = finish_capture(grab, Region{0, 0, 0.5, 1}, std::nullopt);
  ASSERT_TRUE(done.ok()) << done.error_text();
  const RgbaImage base = decoded(done->sidecar.base_png), flat = decoded(done->png);
  ASSERT_TRUE(done->sources);
  const RgbaImage source = decoded(done->sources->frame_png);
  const auto at = [](const RgbaImage& im, std::uint32_t x, std::uint32_t y) {
    return std::vector<std::uint8_t>(im.pixels.begin() + (std::size_t(y) * im.width + x) * 4,
                                     im.pixels.begin() + (std::size_t(y) * im.width + x) * 4 + 4);
  };
  int changed = 0;
  for (std::uint32_t y = 100; y < 200; y += 3) {
    for (std::uint32_t x = 100; x < 200; x += 3) {
      changed += at(base, x, y) != at(source, x, y);
      EXPECT_EQ(at(base, x, y), at(flat, x, y));
    }
  }
  EXPECT_GT(changed, 500);
  EXPECT_EQ(at(base, 300, 300), at(source, 300, 300));
  EXPECT_EQ(done->sources->mosaics, (std::vector<captures::Box>{{100, 100, 100, 100}}));
  // The pointer lies inside the crop: its annotation is named after the scene's next number.
  ASSERT_EQ(done->sidecar.annotations.size(), 1u);
  const auto* cursor = std::get_if<captures::annotation::Cursor>(&done->sidecar.annotations[0]);
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->id, "a7");
  EXPECT_EQ(cursor->at, (captures::Point{450, 300}));

  grab.frame = [] {
    auto f = stripes(1000, 500);
    f->layout = capture_shot::ScreenFrame::Layout::Nv12;
    return f;
  }();
  EXPECT_EQ(finish_capture(grab, std::nullopt, std::nullopt).error_text(),
            "screenshot frame is not BGRA");
}

// A mosaic that cannot be read fails the finish with its text: nothing is saved without
// the redaction the user asked for.
TEST(CaptureFinish, MosaicsThatCannotBeReadFailTheFinish) {
  const std::string good = R"({"id":"m","quad":[[100,100],[200,100],[200,200],[100,200]],"cell":25})";
  const std::string cases[] = {
      "[" + good + R"(,{"id":"bad","quad":"here","cell":25}])",
      R"({"id":"m"})",
      R"("all of them")",
  };
  for (const auto& mosaics : cases) {
    CaptureGrab grab;
    grab.frame = stripes(1000, 500);
    grab.source_id = "display:1";
    grab.scene = json::parse(R"({"annotations":[],"mosaics":)" + mosaics + "}").value();
    auto done = finish_capture(grab, std::nullopt, std::nullopt);
    ASSERT_FALSE(done.ok()) << mosaics;
    EXPECT_EQ(done.error_text().rfind("the capture's mosaics could not be read: ", 0), 0u)
        << done.error_text();
  }
  // Nor does a mark: one that cannot be read fails the finish with its text.
  {
    CaptureGrab grab;
    grab.frame = stripes(100, 50);
    grab.scene = json::parse(R"({"annotations":[{"type":"text","id":"t"}],"mosaics":[]})").value();
    auto done = finish_capture(grab, std::nullopt, std::nullopt);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error_text().rfind("the capture's annotations could not be read: ", 0), 0u)
        << done.error_text();
  }
  // No mosaics at all is no redaction to lose.
  CaptureGrab grab;
  grab.frame = stripes(100, 50);
  grab.scene = json::parse(R"({"annotations":[],"mosaics":null})").value();
  EXPECT_TRUE(finish_capture(grab, std::nullopt, std::nullopt).ok());
}

TEST(CaptureFinish, ScalesAndTheSwitchedOffPointer) {
  CaptureGrab grab;
  grab.frame = stripes(200, 100);
  grab.source_id = "display:1";
  grab.has_rect = true;
  grab.px_per_pt = 1.0;
  grab.pixel_ratio = 1.75;
  GrabbedPointer hidden{{50, 50}, "arrow", std::nullopt, 1.0, {}};
  hidden.style.off = true;
  grab.pointer = hidden;
  grab.captured_at = base::SystemTime(std::chrono::milliseconds(1783185050121));
  auto done = finish_capture(grab, std::nullopt, std::nullopt);
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(done->sidecar.frame.scale, 1.0);
  EXPECT_EQ(done->sidecar.frame.points_scale, 1.75);
  EXPECT_TRUE(done->sidecar.annotations.empty());
  EXPECT_EQ(done->sidecar.context.captured_at, "2026-07-04T17:10:50.121Z");
  grab.is_window = true;
  EXPECT_DOUBLE_EQ(grab_scene_scale(grab), 1.28);
}

TEST(CaptureFinish, WebAddressLabelsAndCaptureTimes) {
  struct Case {
    const char* url;
    std::optional<std::string> label;
  };
  const Case cases[] = {
      {"https://user:pw@Example.com/docs/page/?q=1#top", "Example.com/docs/page"},
      {"  HTTP://example.com/  ", "example.com"},
      {"http://a@b@host.org/x", "host.org/x"},
      {"file:///home/me/a.html", std::nullopt},
      {"https://", std::nullopt},
      {"example.com/path", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(http_url_host(c.url), c.label) << c.url;

  using std::chrono::milliseconds;
  struct Time {
    std::int64_t ms;
    const char* text;
  };
  const Time times[] = {{1783185050121, "2026-07-04T17:10:50.121Z"},
                        {1783185050120, "2026-07-04T17:10:50.12Z"},
                        {1783185050100, "2026-07-04T17:10:50.1Z"},
                        {1783185050000, "2026-07-04T17:10:50Z"}};
  for (const auto& t : times) {
    EXPECT_EQ(rfc3339_time(base::SystemTime(milliseconds(t.ms)) + std::chrono::microseconds(999)),
              t.text);
  }
}

TEST(CaptureFinish, ThePointersPictureIsLaidWithItsHotspotOnThePointer) {
  // A 10 x 10 white square whose hotspot is (2, 6).
  const PointerPictureFn square = [](const CursorMark& m, std::array<double, 2>, double,
                                     const RgbaImage&) -> std::optional<PointerPicture> {
    if (m.off) return std::nullopt;
    return PointerPicture{
        std::make_shared<RgbaImage>(RgbaImage{std::vector<std::uint8_t>(400, 255), 10, 10}),
        {2, 6}};
  };
  // A finish lays it with its hotspot on the pointer's position.
  wiring::ScopedFill fill(slots::pointer_picture, square);
  CaptureGrab grab;
  grab.frame = stripes(200, 100);
  grab.source_id = "display:1";
  grab.pointer = GrabbedPointer{{100, 50}, "arrow", std::nullopt, 1.0, {}};
  auto done = finish_capture(grab, std::nullopt, std::nullopt);
  ASSERT_TRUE(done.ok());
  const RgbaImage flat = decoded(done->png), base = decoded(done->sidecar.base_png);
  EXPECT_NE(flat.pixels, base.pixels);
  const auto at = [](const RgbaImage& im, std::uint32_t x, std::uint32_t y) {
    return std::vector<std::uint8_t>(im.pixels.begin() + (std::size_t(y) * im.width + x) * 4,
                                     im.pixels.begin() + (std::size_t(y) * im.width + x) * 4 + 4);
  };
  EXPECT_EQ(at(flat, 98, 44), (std::vector<std::uint8_t>{255, 255, 255, 255}));
  EXPECT_EQ(at(flat, 107, 53), (std::vector<std::uint8_t>{255, 255, 255, 255}));
  EXPECT_EQ(at(flat, 97, 44), at(base, 97, 44));
  EXPECT_EQ(at(flat, 108, 53), at(base, 108, 53));

  // The base is the frame's pixels as RGBA, whole or cut, and the flattened picture is the
  // same picture with only the pointer's square laid on it.
  const auto rgba_of = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = y0; y < y0 + h; ++y) {
      for (std::uint32_t x = x0; x < x0 + w; ++x) {
        const std::uint8_t* p = &grab.frame->data[(std::size_t(y) * 200 + x) * 4];
        out.insert(out.end(), {p[2], p[1], p[0], p[3]});
      }
    }
    return out;
  };
  EXPECT_EQ(base.pixels, rgba_of(0, 0, 200, 100));
  auto cut = finish_capture(grab, Region{0.25, 0.2, 0.5, 0.6}, std::nullopt);
  ASSERT_TRUE(cut.ok());
  const RgbaImage cut_flat = decoded(cut->png), cut_base = decoded(cut->sidecar.base_png);
  ASSERT_EQ(cut_base.width, 100u);
  ASSERT_EQ(cut_base.height, 60u);
  EXPECT_EQ(cut_base.pixels, rgba_of(50, 20, 100, 60));
  std::vector<std::uint8_t> want = cut_base.pixels;
  for (std::uint32_t y = 24; y < 34; ++y) {
    for (std::uint32_t x = 48; x < 58; ++x) {
      std::fill_n(want.begin() + (std::size_t(y) * 100 + x) * 4, 4, 255);
    }
  }
  EXPECT_EQ(cut_flat.pixels, want);
}

}  // namespace
}  // namespace orvane::capture_edit
