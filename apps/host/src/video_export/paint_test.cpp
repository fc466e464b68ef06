// The export's paint stage and zoom crop: overlay frames read forward by time, bands placed
// and clipped, the layers' order, the stage's errors, and the zoom's crop margins.
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>

#include "framing/clip_framing.hpp"
#include "framing/still_painter.hpp"
#include "native_surfaces/pointer_plugins_memory.hpp"
#include "orvane/gpu/context.hpp"
#include "orvane/json/reader.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "overlay_render/track_painter.hpp"
#include "platform/media_runtime/media_runtime.hpp"
#include "video_export/export.hpp"
#include "video_export/framed_frame.hpp"
#include "video_export/test_overlay.hpp"
#include "video_export/yuv_paint.hpp"

namespace orvane::video_export {
namespace {

using fixtures::OverlayFixture;

TEST(OverlayFrameAt, FollowsTheOverlaysOwnRate) {
  struct Case {
    double t, rate;
    std::uint32_t want;
  };
  for (const Case& c : {Case{0, 30, 0}, Case{0.05, 30, 2}, Case{0.1, 30, 3}, Case{1.0, 60, 60},
                        Case{-1, 30, 0}, Case{NAN, 30, 0}, Case{1e12, 30, 4294967295u}})
    EXPECT_EQ(overlay_frame_at(c.t, c.rate), c.want) << c.t << " at " << c.rate;
}

class OverlayReading : public ::testing::Test {
 protected:
  testkit::TempDir dir{"orvane-paint"};
  fs::path file = dir.path() / "take.overlay.bin";
};

TEST_F(OverlayReading, MovesOnlyForwardAndKeepsTheLastPicture) {
  OverlayFixture f(4, 3, 30);
  f.band(0, 0, 1, 1, 10);  // frame 0: (0,0) = 10
  f.band(1, 1, 1, 1, 20);  // frame 1: (1,1) = 20, (0,0) stays
  f.band(2, 2, 1, 1, 30);  // frame 2
  f.write(file);
  auto r = video_rows::open_overlay_reader(file);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->picture_width, 4u);
  EXPECT_EQ(r->fps, 30u);
  EXPECT_EQ(r->frame_count, 3u);
  EXPECT_EQ(r->picture, std::vector<std::uint8_t>(4 * 3 * 4, 0));
  const auto at = [&](int x, int y) { return r->picture[(y * 4 + x) * 4]; };
  ASSERT_TRUE(r->advance_to(1).ok());
  EXPECT_EQ(r->frames_read, 2u);
  EXPECT_EQ(at(0, 0), 10);
  EXPECT_EQ(at(1, 1), 20);
  ASSERT_TRUE(r->advance_to(0).ok());  // never back
  EXPECT_EQ(r->frames_read, 2u);
  ASSERT_TRUE(r->advance_to(90).ok());  // past the end: the last picture stays
  EXPECT_EQ(r->frames_read, 3u);
  EXPECT_EQ(at(2, 2), 30);
  EXPECT_EQ(at(0, 0), 10);
}

TEST_F(OverlayReading, BandsAreClippedToThePicture) {
  struct Case {
    std::int32_t x, y;
    std::uint32_t w, h;
    std::vector<std::pair<int, int>> painted;  // every pixel that gets the band
  };
  const std::vector<Case> cases = {
      {-1, -1, 2, 2, {{0, 0}}},
      {3, 2, 3, 3, {{3, 2}}},
      {1, 0, 2, 1, {{1, 0}, {2, 0}}},
      {5, 5, 2, 2, {}},
  };
  for (const Case& c : cases) {
    OverlayFixture f(4, 3, 30);
    f.band(c.x, c.y, c.w, c.h, 99);
    f.write(file);
    auto r = video_rows::open_overlay_reader(file);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r->advance_to(0).ok());
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 4; ++x) {
        const bool want =
            std::find(c.painted.begin(), c.painted.end(), std::pair{x, y}) != c.painted.end();
        EXPECT_EQ(r->picture[(y * 4 + x) * 4], want ? 99 : 0)
            << "band at " << c.x << "," << c.y << ": pixel " << x << "," << y;
      }
    }
  }
}

TEST_F(OverlayReading, ShortFilesHandedReadersAndEmptyPictures) {
  OverlayFixture f(4, 3, 30);
  f.band(0, 0, 4, 3, 1);
  f.band(0, 0, 4, 3, 2);
  f.write(file, /*cut=*/8);
  auto r = video_rows::open_overlay_reader(file);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->advance_to(0).ok());
  const Status late = r->advance_to(1);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().text(), "failed to fill whole buffer");

  video_rows::OverlayReader handed;
  handed.frame_count = 2;
  EXPECT_EQ(handed.advance_to(0).error().text(), "this overlay is handed its frames");

  OverlayFixture(0, 3, 30).write(file);
  EXPECT_EQ(video_rows::open_overlay_reader(file).error().text(), "an overlay with no picture");
}

TEST_F(OverlayReading, MosaicsAndSamplesComeWithTheirFrame) {
  OverlayFixture f(8, 8, 30);
  f.band(0, 0, 1, 1, 5, R"([{"id":"m","quad":[[0,0],[4,0],[4,4],[0,4]],"cell":2,"scrim":0.5}])",
         {2, 1, 1}, R"({"events":[{"at":0.5,"kind":"move","x":1,"y":2}],)"
         R"("body":{"kind":"arrow","at":[1,2],"unit":1,"alpha":1,"t":0.5,"project":[1,1,0,0],)"
         R"("clip":[0,0,8,8]}})");
  f.band(0, 0, 0, 0, 0, "", {1, 0, 0}, "");
  f.write(file);
  auto r = video_rows::open_overlay_reader(file);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->advance_to(0).ok());
  ASSERT_EQ(r->mosaics.size(), 1u);
  EXPECT_EQ(r->mosaics[0].corners[1].x, 9.0);  // 4 × 2 + 1
  EXPECT_EQ(r->mosaics[0].cell, 4.0);
  EXPECT_EQ(r->samples.size(), 1u);
  ASSERT_TRUE(r->pointer.has_value());
  ASSERT_TRUE(r->advance_to(1).ok());
  EXPECT_TRUE(r->mosaics.empty());
  EXPECT_FALSE(r->pointer.has_value());
  EXPECT_EQ(r->samples.size(), 1u);  // the history stays
}

// Runs three frames of w × h of the test pattern (black unless asked) through "paint" with
// the stage, framed when a framing is given, and answers the first frame's RGBA bytes.
std::vector<std::uint8_t> painted_frame(const std::optional<fs::path>& overlay, int w, int h,
                                        const ExportLayout& picture = {},
                                        std::uint32_t picture_width = 0,
                                        std::uint32_t picture_height = 0,
                                        std::shared_ptr<framing::ClipFraming> framing = nullptr,
                                        const std::string& pattern = "black") {
  const std::string text = "videotestsrc pattern=" + pattern +
                           " num-buffers=3 ! video/x-raw,format=RGBA,"
                           "width=" +
                           std::to_string(w) + ",height=" + std::to_string(h) +
                           ",framerate=30/1 ! videoconvert name=paint ! "
                           "video/x-raw,format=RGBA ! appsink name=sink sync=false";
  GstElement* p = gst_parse_launch(text.c_str(), nullptr);
  EXPECT_NE(p, nullptr);
  EXPECT_TRUE(install_export_paint_stage(p, overlay, w, h, 30, std::move(framing), picture,
                                         picture_width, picture_height)
                  .ok());
  gst_element_set_state(p, GST_STATE_PLAYING);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "sink");
  GstSample* sample = nullptr;
  g_signal_emit_by_name(sink, "pull-sample", &sample);
  std::vector<std::uint8_t> out;
  if (sample) {
    GstBuffer* b = gst_sample_get_buffer(sample);
    out.resize(gst_buffer_get_size(b));
    gst_buffer_extract(b, 0, out.data(), out.size());
    gst_sample_unref(sample);
  }
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(p);
  return out;
}

TEST_F(OverlayReading, TheStagePaintsEachFrameWithTheOverlayOfItsTime) {
  ASSERT_TRUE(platform::ensure_gstreamer().ok());
  // A half-transparent white pixel at (1, 0) on frame 0, an opaque one at (3, 3) on frame 1.
  OverlayFixture f(4, 4, 30);
  f.band(1, 0, 1, 1, 128);
  f.band(3, 3, 1, 1, 255);
  f.write(file);
  const auto frame = painted_frame(file, 4, 4);
  ASSERT_EQ(frame.size(), 4u * 4 * 4);
  const auto px = [&](int x, int y) { return frame[(y * 4 + x) * 4]; };
  EXPECT_EQ(px(1, 0), 128);  // premultiplied half white over black
  EXPECT_EQ(px(0, 0), 0);
  EXPECT_EQ(px(3, 3), 0);  // frame 1's band is not shown on frame 0
  // Without an overlay the frame passes as it came.
  std::vector<std::uint8_t> black(4 * 4 * 4, 0);
  for (std::size_t i = 3; i < black.size(); i += 4) black[i] = 255;
  EXPECT_EQ(painted_frame(std::nullopt, 4, 4), black);
}

// A 4:2:0 frame as it leaves "paint": its layout and its bytes.
struct YuvFrame {
  GstVideoInfo info{};
  std::vector<std::uint8_t> bytes;
};

// Runs the first of three w × h frames of the colour bars, as `format` (I420 or NV12),
// through "paint" with the stage and answers it.
YuvFrame painted_yuv_frame(const std::optional<fs::path>& overlay, const std::string& format,
                           int w, int h) {
  const std::string caps = "video/x-raw,format=" + format + ",width=" + std::to_string(w) +
                           ",height=" + std::to_string(h);
  const std::string text = "videotestsrc pattern=smpte num-buffers=3 ! " + caps +
                           ",framerate=30/1 ! videoconvert name=paint ! " + caps +
                           " ! appsink name=sink sync=false";
  GstElement* p = gst_parse_launch(text.c_str(), nullptr);
  EXPECT_NE(p, nullptr);
  EXPECT_TRUE(install_export_paint_stage(p, overlay, w, h, 30).ok());
  gst_element_set_state(p, GST_STATE_PLAYING);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "sink");
  GstSample* sample = nullptr;
  g_signal_emit_by_name(sink, "pull-sample", &sample);
  YuvFrame out;
  if (sample) {
    EXPECT_TRUE(gst_video_info_from_caps(&out.info, gst_sample_get_caps(sample)));
    GstBuffer* b = gst_sample_get_buffer(sample);
    out.bytes.resize(gst_buffer_get_size(b));
    gst_buffer_extract(b, 0, out.bytes.data(), out.bytes.size());
    gst_sample_unref(sample);
  }
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(p);
  return out;
}

// The frame as RGBA rows, turned as GStreamer turns it.
std::vector<std::uint8_t> rgba_of(const YuvFrame& f) {
  const int w = GST_VIDEO_INFO_WIDTH(&f.info), h = GST_VIDEO_INFO_HEIGHT(&f.info);
  GstVideoInfo rgba;
  gst_video_info_set_format(&rgba, GST_VIDEO_FORMAT_RGBA, w, h);
  GST_VIDEO_INFO_FPS_N(&rgba) = GST_VIDEO_INFO_FPS_N(&f.info);
  GST_VIDEO_INFO_FPS_D(&rgba) = GST_VIDEO_INFO_FPS_D(&f.info);
  std::vector<std::uint8_t> out(GST_VIDEO_INFO_SIZE(&rgba));
  GstBuffer* in = gst_buffer_new_memdup(f.bytes.data(), f.bytes.size());
  GstBuffer* to = gst_buffer_new_allocate(nullptr, out.size(), nullptr);
  GstVideoFrame a, b;
  EXPECT_TRUE(gst_video_frame_map(&a, const_cast<GstVideoInfo*>(&f.info), in, GST_MAP_READ));
  EXPECT_TRUE(gst_video_frame_map(&b, &rgba, to, GST_MAP_WRITE));
  GstVideoInfo from = f.info;
  GstVideoConverter* c = gst_video_converter_new(&from, &rgba, nullptr);
  gst_video_converter_frame(c, &a, &b);
  gst_video_converter_free(c);
  gst_video_frame_unmap(&a);
  gst_video_frame_unmap(&b);
  gst_buffer_extract(to, 0, out.data(), out.size());
  gst_buffer_unref(in);
  gst_buffer_unref(to);
  return out;
}

// A 4:2:0 frame gets the overlay in its own planes: the mark lands at its place in its
// colour (the source-over blend over the bars, within the conversions' rounding), and every
// byte outside the 2 × 2 blocks the mark touches is the frame's own. A mosaic, which reads
// the frame's colours, is painted on the frame's RGBA copy and lands there too.
TEST_F(OverlayReading, A420FrameIsPaintedOnlyWhereTheOverlayDrew) {
  ASSERT_TRUE(platform::ensure_gstreamer().ok());
  constexpr int W = 64, H = 48;
  // The mark covers columns 17..36 and rows 9..22: the blocks of columns 16..37, rows 8..23.
  constexpr int X0 = 17, Y0 = 9, MW = 20, MH = 14;
  struct Case {
    const char* format;
    std::array<std::uint8_t, 4> colour;  // premultiplied
    bool mosaic;
  };
  for (const Case& c : {Case{"I420", {200, 40, 90, 255}, false},
                        Case{"NV12", {200, 40, 90, 255}, false},
                        Case{"I420", {100, 20, 45, 128}, false},
                        Case{"NV12", {0, 64, 0, 128}, false},
                        Case{"I420", {0, 0, 0, 0}, true}}) {
    SCOPED_TRACE(std::string(c.format) + (c.mosaic ? " mosaic" : "") + " alpha " +
                 std::to_string(c.colour[3]));
    OverlayFixture f(W, H, 30);
    f.coloured_band(X0, Y0, MW, MH, c.colour,
                    c.mosaic ? R"([{"id":"m","quad":[[8,8],[40,8],[40,40],[8,40]],"cell":8}])" : "");
    f.write(file);
    const YuvFrame base = painted_yuv_frame(std::nullopt, c.format, W, H);
    const YuvFrame painted = painted_yuv_frame(file, c.format, W, H);
    ASSERT_EQ(painted.bytes.size(), base.bytes.size());
    ASSERT_FALSE(base.bytes.empty());
    const std::vector<std::uint8_t> under = rgba_of(base), got = rgba_of(painted);
    if (c.mosaic) {
      // The cell from (8, 8) to (16, 16) is one colour where the bars changed within it.
      const auto px = [&](int x, int y) { return &got[(y * W + x) * 4]; };
      for (int ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(px(9, 9)[ch], px(14, 14)[ch], 6) << ch;
      }
      EXPECT_GT(std::abs(int(under[(9 * W + 9) * 4]) - int(under[(9 * W + 14) * 4])) +
                    std::abs(int(under[(9 * W + 9) * 4 + 2]) - int(under[(9 * W + 14) * 4 + 2])),
                20)
          << "the bars change inside the cell";
      continue;
    }
    // Inside the mark, two pixels in from its edges: the blend. (GStreamer's own turn of a
    // colour into 4:2:0 and back is up to 4 off: (200, 40, 90) comes back (196, 37, 88). Where
    // a bar's edge softens the chroma, the bars' own colours leave the RGBA range and are
    // clipped, so a pixel there may be further off; on average the blend is met.)
    double off = 0;
    int count = 0;
    for (int y = Y0 + 2; y < Y0 + MH - 2; ++y) {
      for (int x = X0 + 2; x < X0 + MW - 2; ++x) {
        for (int ch = 0; ch < 3; ++ch) {
          const int a = c.colour[3];
          const int want = c.colour[ch] + (under[(y * W + x) * 4 + ch] * (255 - a) + 127) / 255;
          ASSERT_NEAR(got[(y * W + x) * 4 + ch], want, 12) << x << "," << y << " channel " << ch;
          off += std::abs(got[(y * W + x) * 4 + ch] - want);
          ++count;
        }
      }
    }
    EXPECT_LT(off / count, 4.0);
    // Outside the mark's blocks: the frame's own bytes, luma and both chroma planes.
    const GstVideoInfo& info = base.info;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        if (x >= 16 && x < 38 && y >= 8 && y < 24) continue;
        const std::size_t at = info.offset[0] + std::size_t(y) * info.stride[0] + x;
        ASSERT_EQ(painted.bytes[at], base.bytes[at]) << "luma " << x << "," << y;
      }
    }
    const bool nv12 = std::string(c.format) == "NV12";
    for (int y = 0; y < H / 2; ++y) {
      for (int x = 0; x < W / 2; ++x) {
        if (x >= 8 && x < 19 && y >= 4 && y < 12) continue;
        for (int k = 0; k < 2; ++k) {
          const std::size_t at = nv12 ? info.offset[1] + std::size_t(y) * info.stride[1] + 2 * x + k
                                      : info.offset[1 + k] + std::size_t(y) * info.stride[1 + k] + x;
          ASSERT_EQ(painted.bytes[at], base.bytes[at]) << "chroma " << k << " " << x << "," << y;
        }
      }
    }
  }
}

// Bare pixels are passed by in runs: a picture of lone dots, one in each 2 × 2 block it
// touches, at every place within a run and up to both ends of a box with odd edges, is laid
// onto I420 and NV12 planes just as each dot laid on its own, also where the spans of the
// picture's rows bound the blend.
TEST(YuvBlend, LoneDotsAreLaidAsEachOnItsOwn) {
  constexpr std::uint32_t W = 38, H = 14;
  const video_rows::PixelBox box{1, 1, 37, 13};
  std::vector<std::array<std::uint32_t, 2>> dots;
  for (std::uint32_t y = 1; y < 13; y += 3)
    for (std::uint32_t x = 1 + y % 2; x < 37; x += 2 + (x + y) % 3) dots.push_back({x, y});
  const auto dot_colour = [](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t a = static_cast<std::uint8_t>(40 + (x * 7 + y * 13) % 216);
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(a * 3 / 4),
                                       static_cast<std::uint8_t>(a / 3),
                                       static_cast<std::uint8_t>(a / 2), a};
  };
  for (const bool nv12 : {false, true}) {
    SCOPED_TRACE(nv12 ? "NV12" : "I420");
    const std::size_t cw = W / 2, ch = H / 2;
    auto planes = [&](std::vector<std::uint8_t>& bytes) {
      Yuv420Frame f;
      f.width = W, f.height = H;
      f.y = bytes.data();
      f.y_stride = W;
      f.u = bytes.data() + W * H;
      f.chroma_stride = nv12 ? W : cw;
      f.chroma_step = nv12 ? 2 : 1;
      f.v = nv12 ? f.u + 1 : f.u + cw * ch;
      return f;
    };
    std::vector<std::uint8_t> start(W * H + 2 * cw * ch);
    for (std::size_t i = 0; i < start.size(); ++i) start[i] = static_cast<std::uint8_t>(30 + i * 37 % 190);
    std::vector<std::uint8_t> together = start, apart = start;
    std::vector<std::uint8_t> all(W * H * 4, 0);
    for (const auto& [x, y] : dots) {
      const auto c = dot_colour(x, y);
      std::memcpy(&all[(y * W + x) * 4], c.data(), 4);
      std::vector<std::uint8_t> one(W * H * 4, 0);
      std::memcpy(&one[(y * W + x) * 4], c.data(), 4);
      blend_overlay_yuv(planes(apart), one, box, YuvMatrix{});
    }
    blend_overlay_yuv(planes(together), all, box, YuvMatrix{});
    EXPECT_TRUE(together == apart);
    EXPECT_FALSE(together == start);
    // Bounded by the spans of its rows, found first in two parts of the picture.
    std::vector<RowSpan> rows(H);
    note_row_spans(rows, all, W, {0, 0, W, 7}, box);
    note_row_spans(rows, all, W, {0, 7, W, H}, box);
    EXPECT_EQ(rows[1].x0, 2u);
    EXPECT_TRUE(rows[0].x1 <= rows[0].x0);
    std::vector<std::uint8_t> spanned = start;
    blend_overlay_yuv(planes(spanned), all, box, YuvMatrix{}, rows);
    EXPECT_TRUE(spanned == apart);
  }
}

// A framed frame: a 48 × 32 canvas with the 24 × 16 picture at (12, 8). The overlay's pointer
// record is in the picture's pixels, moved to where the picture lies: here once in the
// framing's margin right of the picture, once inside it; the shader cursor is drawn there,
// over the frame, and nowhere else.
// A picture laid at a place of the frame covers only that place, cut where the frame ends,
// and the same picture laid as a whole-frame overlay there gives the same frame.
TEST(YuvBlend, APlacedPictureIsLaidWhereItLiesAndCutAtTheFramesEdge) {
  constexpr std::uint32_t W = 16, H = 12;
  struct Planes {
    std::vector<std::uint8_t> y = std::vector<std::uint8_t>(W * H, 16);
    std::vector<std::uint8_t> u = std::vector<std::uint8_t>(W * H / 4, 128);
    std::vector<std::uint8_t> v = std::vector<std::uint8_t>(W * H / 4, 128);
    Yuv420Frame frame() {
      return {y.data(), W, u.data(), v.data(), W / 2, 1, W, H};
    }
  };
  // A 5 × 3 picture of opaque red, laid at (-2, 3), (3, 5) and (13, 10).
  std::vector<std::uint8_t> red(5 * 3 * 4);
  for (std::size_t i = 0; i < red.size(); i += 4) red[i] = red[i + 3] = 255;
  for (const auto& [x, y] : {std::pair{-2, 3}, std::pair{3, 5}, std::pair{13, 10}}) {
    Planes placed, whole;
    blend_picture_yuv(placed.frame(), red, 5, 3, x, y, YuvMatrix{});
    std::vector<std::uint8_t> overlay(W * H * 4, 0);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 5; ++c)
        if (x + c >= 0 && x + c < int(W) && y + r >= 0 && y + r < int(H))
          std::memcpy(&overlay[((y + r) * W + (x + c)) * 4], &red[(r * 5 + c) * 4], 4);
    blend_overlay_yuv(whole.frame(), overlay, video_rows::PixelBox{0, 0, W, H}, YuvMatrix{});
    EXPECT_EQ(placed.y, whole.y) << x << "," << y;
    EXPECT_EQ(placed.u, whole.u) << x << "," << y;
    EXPECT_EQ(placed.v, whole.v) << x << "," << y;
    EXPECT_NE(placed.y, Planes{}.y) << x << "," << y;
  }
}

TEST_F(OverlayReading, AFramedFrameShowsTheRecordedPointerAtItsFramedPlace) {
  ASSERT_TRUE(platform::ensure_gstreamer().ok());
  auto plugins = std::make_shared<native_surfaces::MemoryPointerPlugins>();
  native_surfaces::slots::pointer_plugins.fill([plugins] { return plugins; });
  constexpr int W = 48, H = 32;
  const ExportLayout place{12, 8, W, H};
  const auto changed = [&](const std::vector<std::uint8_t>& frame) {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const std::uint8_t* p = &frame[(y * W + x) * 4];
        if (p[0] || p[1] || p[2] || p[3] != 255) out.emplace_back(x, y);
      }
    return out;
  };
  struct Case {
    const char* name;
    double x, y;  // in the canvas; the record holds them less the picture's place
  };
  for (const Case& c : {Case{"margin", 42, 4}, Case{"picture", 20, 14}}) {
    OverlayFixture f(24, 16, 30);
    const std::string block = R"({"events":[],"body":{"kind":"aim","at":[)" +
                              std::to_string(c.x - 12) + "," + std::to_string(c.y - 8) +
                              R"(],"unit":1,"alpha":1,"t":0,"project":[1,1,0,0],)"
                              // the whole frame once moved to the picture's place
                              R"("clip":[-12,-8,48,32]}})";
    f.band(0, 0, 0, 0, 0, "", {1, 0, 0}, block);
    f.write(file);
    const auto frame = painted_frame(file, W, H, place, 24, 16);
    ASSERT_EQ(frame.size(), std::size_t(W) * H * 4) << c.name;
    const auto px = changed(frame);
    ASSERT_FALSE(px.empty()) << c.name << ": no pointer drawn";
    bool near_point = false;
    for (const auto& [x, y] : px) {
      EXPECT_LE(std::abs(x - c.x), 8) << c.name << " at " << x << "," << y;
      EXPECT_LE(std::abs(y - c.y), 8) << c.name << " at " << x << "," << y;
      near_point = near_point || (std::abs(x - c.x) <= 1 && std::abs(y - c.y) <= 1);
    }
    EXPECT_TRUE(near_point) << c.name;
  }
  // Without a pointer record nothing is drawn and no pointer thread is asked, framed or not.
  OverlayFixture bare(24, 16, 30);
  bare.band(0, 0, 0, 0, 0);
  bare.write(file);
  EXPECT_TRUE(changed(painted_frame(file, W, H, place, 24, 16)).empty());
  OverlayFixture whole(W, H, 30);
  whole.band(0, 0, 0, 0, 0);
  whole.write(file);
  EXPECT_TRUE(changed(painted_frame(file, W, H)).empty());
  native_surfaces::slots::pointer_plugins.clear();
}

// A framed frame's overlay is the framing's drawing: over the picture where the framing's
// drawing hole follows the picture, under it where the hole comes first; a mosaic stays on
// the picture either way. On the CPU path, and on the GPU path for a framing of two effects.
TEST_F(OverlayReading, AFramingLaysTheOverlayWhereItsDrawingHoleSays) {
  ASSERT_TRUE(platform::ensure_gstreamer().ok());
  const char* gpu_switch = std::getenv("ORVANE_GPU");
  const bool gpu_off = gpu_switch != nullptr && std::string(gpu_switch) == "off";
  constexpr std::uint32_t PW = 24, PH = 16;
  struct Case {
    const char* name;
    std::string children;
    bool over, gpu;
  };
  const std::string effects =
      R"("effects": [{"id": "fx/tint", "values": {"amount": 0.2}}, {"id": "fx/blur"}])";
  const std::vector<Case> cases = {
      {"over", R"([{"kind": "image"}, {"kind": "drawing"}])", true, false},
      {"under", R"([{"kind": "drawing"}, {"kind": "image"}])", false, false},
      {"over, GPU", R"([{"kind": "image", )" + effects + R"(}, {"kind": "drawing"}])", true, true},
      {"under, GPU", R"([{"kind": "drawing"}, {"kind": "image", )" + effects + "}]", false, true},
  };
  for (const Case& c : cases) {
    if (c.gpu && gpu_off) continue;
    if (c.gpu) {
      ASSERT_TRUE(gpu::plugin_gpu()) << "no GPU context for the GPU case";
    }
    const std::string text = std::string(R"({"root": {"kind": "mat", "margin": 0.25, "fill":
        {"kind": "solid", "color": "#000000"}, "children": )") +
                             c.children + "}}";
    const json::Value spec = json::parse(text).value();
    const framing::Placement placed = framing::layout_framing_or_bare(spec, PW, PH, 1, 2);
    ASSERT_FALSE(placed == framing::bare_placement(PW, PH)) << c.name;
    const int W = int(placed.width), H = int(placed.height);
    const int px = int(placed.x), py = int(placed.y);
    framing::ClipFramingJob job;
    job.spec = spec;
    job.picture_width = PW;
    job.picture_height = PH;
    job.frame_width = placed.width;
    job.frame_height = placed.height;
    job.plugin_folders.emplace(std::in_place_index<0>,
                               fs::path(ORVANE_FRAMING_COMPOSE_TESTDATA) / "plugins");
    auto handle = framing::start_clip_framing_thread(job);
    ASSERT_TRUE(handle) << c.name;
    // Two effects send the compose to the GPU; none keeps it on the CPU.
    EXPECT_EQ(framing::count_framing_effects(handle->painted()), c.gpu ? 2u : 0u) << c.name;
    // An opaque white 4 × 4 square at the picture's corner; a mosaic over its right half.
    OverlayFixture f(PW, PH, 30);
    f.band(0, 0, 4, 4, 255, R"([{"id":"m","quad":[[12,0],[24,0],[24,16],[12,16]],"cell":4}])");
    f.write(file);
    const ExportLayout place{px, py, std::uint32_t(W), std::uint32_t(H)};
    const auto frame = painted_frame(file, W, H, place, PW, PH, handle, "checkers-1");
    const auto raw = painted_frame(std::nullopt, W, H, {}, 0, 0, nullptr, "checkers-1");
    ASSERT_EQ(frame.size(), std::size_t(W) * H * 4) << c.name;
    ASSERT_EQ(raw.size(), frame.size()) << c.name;
    const auto at = [&](const std::vector<std::uint8_t>& v, int x, int y) {
      const std::uint8_t* p = &v[(std::size_t(y) * W + x) * 4];
      return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const std::array<int, 3> white{255, 255, 255};
    if (c.over) {
      EXPECT_EQ(at(frame, px + 1, py + 1), white) << c.name;
    } else {
      EXPECT_NE(at(frame, px + 1, py + 1), white) << c.name;
      // The picture shows over the drawing as it came (its effects change it on the GPU).
      if (!c.gpu) {
        EXPECT_EQ(at(frame, px + 1, py + 1), at(raw, px + 1, py + 1)) << c.name;
      }
    }
    // Outside the picture the drawing is not seen.
    EXPECT_NE(at(frame, px - 1, py + 1), white) << c.name;
    if (!c.gpu) {
      // The mosaic's cells are one colour where the raw checkers alternate.
      EXPECT_NE(at(raw, px + 13, py + 1), at(raw, px + 14, py + 1)) << c.name;
      EXPECT_EQ(at(frame, px + 13, py + 1), at(frame, px + 14, py + 1)) << c.name;
      EXPECT_EQ(at(frame, px + 13, py + 1), at(frame, px + 14, py + 2)) << c.name;
    } else {
      EXPECT_FALSE(framing::gpu_compose_fallback_warned()) << c.name;
    }
  }
}

// A framed frame's mosaics land on the picture at its place, also where the picture reaches
// past the frame's edge: a redaction never goes out missing. Without a framing handle the
// player's GPU-minded ways paint the frame in place as the video rows do, the overlay over
// the picture.
TEST(FramedFrames, MosaicsStayOnThePictureWhereverItLies) {
  constexpr std::uint32_t W = 16, H = 8;
  struct Case {
    std::int64_t x, y;
  };
  enum class Way { rows, read_back_later, sheet };
  for (const Way way : {Way::rows, Way::read_back_later, Way::sheet}) {
    for (const Case c : {Case{4, 0}, Case{-4, 0}, Case{0, -2}}) {
      std::vector<std::uint8_t> rows(std::size_t(W) * H * 4);
      for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
          std::uint8_t* p = &rows[(std::size_t(y) * W + x) * 4];
          p[0] = p[1] = p[2] = (x + y) % 2 ? 255 : 0;
          p[3] = 255;
        }
      FramedFrame frame;
      frame.width = W;
      frame.height = H;
      frame.picture_x = c.x;
      frame.picture_y = c.y;
      frame.picture_width = frame.picture_height = 8;
      video_rows::OverlayReader composition;
      composition.picture.assign(8 * 8 * 4, 0);
      composition.picture_width = composition.picture_height = 8;
      // One opaque red overlay pixel at the picture's (5, 2).
      std::uint8_t* red = &composition.picture[(2 * 8 + 5) * 4];
      red[0] = red[3] = 255;
      draw::MosaicRegion m;
      m.corners = {draw::Vec2{4, 4}, draw::Vec2{8, 4}, draw::Vec2{8, 8}, draw::Vec2{4, 8}};
      m.cell = 4;
      composition.mosaics.push_back(m);
      std::optional<native_surfaces::ExportPointerChannel> pointer;
      if (way == Way::rows) {
        paint_framed_frame(frame, pointer, rows, &composition, 0, 0, 1.0 / 30);
      } else if (way == Way::read_back_later) {
        EXPECT_FALSE(begin_framed_frame(frame, rows, &composition, 0, 0, 1.0 / 30));
      } else {
        EXPECT_FALSE(framed_frame_sheet(frame, rows, &composition, 0, 0, 1.0 / 30));
      }
      EXPECT_FALSE(pointer) << "no pointer record, no pointer thread";
      const auto at = [&](std::int64_t px, std::int64_t py) {
        const std::int64_t x = px + c.x, y = py + c.y;
        return &rows[(std::size_t(y) * W + std::size_t(x)) * 4];
      };
      // The picture's cell from (4, 4) to (8, 8) is one grey where the checkers alternated.
      const auto grey = [&](std::int64_t px, std::int64_t py) { return *at(px, py); };
      EXPECT_EQ(grey(4, 4), grey(5, 4)) << c.x << "," << c.y;
      EXPECT_EQ(grey(4, 4), grey(7, 5)) << c.x << "," << c.y;
      EXPECT_NE(grey(4, 4), 0) << c.x << "," << c.y;
      EXPECT_NE(grey(4, 4), 255) << c.x << "," << c.y;
      if (c.x >= 0 && c.y >= 0) {  // the overlay goes over a picture inside the frame
        EXPECT_EQ(at(5, 2)[0], 255) << c.x << "," << c.y;
        EXPECT_EQ(at(5, 2)[1], 0) << c.x << "," << c.y;
      }
    }
  }
}

TEST_F(OverlayReading, StageErrors) {
  ASSERT_TRUE(platform::ensure_gstreamer().ok());
  OverlayFixture(1920, 1080, 30).write(file);
  GstElement* p = gst_parse_launch("videotestsrc ! videoconvert name=paint ! fakesink", nullptr);
  ASSERT_NE(p, nullptr);
  const Status size = install_export_paint_stage(p, file, 1924, 1080, 30);
  EXPECT_EQ(size.error().text(),
            "the overlay is 1920\u00d71080 and the artifact is 1924\u00d71080");
  const Status missing = install_export_paint_stage(p, dir.path() / "none.bin", 4, 4, 30);
  EXPECT_EQ(
      missing.error().text().rfind("opening the overlay " + (dir.path() / "none.bin").string(), 0),
      0u)
      << missing.error().text();
  gst_object_unref(p);
  p = gst_parse_launch("videotestsrc ! videoconvert name=other ! fakesink", nullptr);
  EXPECT_EQ(install_export_paint_stage(p, std::nullopt, 4, 4, 30).error().text(),
            "the export pipeline has no paint stage");
  gst_object_unref(p);
}

TEST(ZoomCrop, MarginsFollowTheZoomInsideTheCrop) {
  struct Case {
    std::optional<captures::NormRect> crop;
    video_rows::ZoomEvent event;
    double t;
    std::array<std::uint32_t, 4> want;  // left, top, right, bottom
  };
  const std::vector<Case> cases = {
      {std::nullopt, {0, 0.25, 0.25, 0.5, 0.5}, 1.0, {480, 270, 480, 270}},
      {captures::NormRect{0.5, 0, 0.5, 1}, {0, 0.25, 0.25, 0.5, 0.5}, 1.0, {1200, 270, 240, 270}},
      {std::nullopt, {0, 0, 0, 1, 1}, 1.0, {0, 0, 0, 0}},
      {std::nullopt, {5, 0.25, 0.25, 0.5, 0.5}, 4.0, {0, 0, 0, 0}},  // before the event
  };
  for (const Case& c : cases) {
    ExportSpec spec;
    spec.frame_width = 1920;
    spec.frame_height = 1080;
    spec.crop = c.crop;
    spec.zoom_events = {c.event};
    const CropMargins m = zoom_crop_margins(spec, c.t);
    EXPECT_EQ((std::array{m.left, m.top, m.right, m.bottom}), c.want) << c.t;
  }
}

// A click replayed into a framed frame: the program's track painter paints the recording's
// press into the overlay of a 64 x 48 picture framed on a solid ground, and the paint stage
// lays it over the picture, where the pointer lies in the frame. With the marks switched off
// the same frame shows nothing there.
json::Value clicked_bundle(bool marks, const json::Value& spec) {
  const json::Value play = {
      {"sourceId", "display:1"},
      {"width", 64},
      {"height", 48},
      {"scale", 1},
      {"pointsScale", 1},
      {"tracks",
       {{"mouse_events",
         {{"events",
           {{{"kind", "down"}, {"x", 32}, {"y", 24}, {"button", "primary"}, {"at_secs", 1.0}},
            {{"kind", "up"}, {"x", 32}, {"y", 24}, {"button", "primary"}, {"at_secs", 1.1}}}}}}}},
      {"trackData",
       {{"mouse",
         {{"encoding", "delta-triples"}, {"size_px", {64, 48}}, {"samples", {0, 32, 24}}}}}}};
  const json::Value edit = {{"channels", json::Value::object()},
                            {"marksOn", marks},
                            {"framing", {{"spec", spec}, {"placement", {{"x", 0}, {"y", 0}}}}}};
  // The first frame is painted 50 ms after the press.
  const json::Value job = {{"captureId", "c1"}, {"width", 64},          {"height", 48},
                           {"pictureWidth", 64}, {"pictureHeight", 48}, {"fps", 30},
                           {"frames", 4},        {"startSecs", 1.05},   {"crop", nullptr},
                           {"edit", edit},
                           {"pointer", {{"texture", "black"}, {"size", 1}, {"opacity", 1}}}};
  return {{"job", job},
          {"play", play},
          {"catalog", json::Value::object()},
          {"sprites", json::Value::object()},
          {"desktopPath", nullptr},
          {"plugins", json::Value::array()}};
}

TEST_F(OverlayReading, AFramedFrameShowsTheReplayedClicksMarksAtThePointer) {
  ASSERT_TRUE(platform::ensure_gstreamer().ok());
  auto plugins = std::make_shared<native_surfaces::MemoryPointerPlugins>();
  native_surfaces::slots::pointer_plugins.fill([plugins] { return plugins; });
  const json::Value spec = json::parse(R"({"off": false, "root": {"kind": "mat", "fill":
      {"kind": "solid", "color": "#000000"}, "margin": 0.25, "aspect": null, "radius": 0,
      "shadows": [], "effects": [], "children": [{"kind": "image", "radius": 0, "shadows": [],
      "effects": []}, {"kind": "drawing", "effects": []}]}})")
                               .value();
  const framing::Placement placed = framing::layout_framing_or_bare(spec, 64, 48, 1, 2);
  ASSERT_FALSE(placed == framing::bare_placement(64, 48));
  std::vector<std::uint8_t> frames[2];
  for (bool marks : {false, true}) {
    auto painted = overlay_render::run_overlay_render(json::write(clicked_bundle(marks, spec)),
                                                      file, nullptr,
                                                      overlay_render::replay_track_painter({}));
    ASSERT_TRUE(painted.ok()) << painted.error_text();
    ASSERT_TRUE(*painted);
    framing::ClipFramingJob job;
    job.spec = spec;
    job.picture_width = 64;
    job.picture_height = 48;
    job.frame_width = placed.width;
    job.frame_height = placed.height;
    auto handle = framing::start_clip_framing_thread(job);
    ASSERT_TRUE(handle);
    const ExportLayout place{std::int32_t(placed.x), std::int32_t(placed.y), placed.width,
                             placed.height};
    frames[marks] = painted_frame(file, int(placed.width), int(placed.height), place, 64, 48,
                                  handle, "blue");
    ASSERT_EQ(frames[marks].size(), std::size_t(placed.width) * placed.height * 4);
  }
  // The pointer lies at (32, 24) of the picture, the picture at its place in the frame.
  const double px = double(placed.x) + 32, py = double(placed.y) + 24;
  int changed = 0, far = 0;
  for (std::uint32_t y = 0; y < placed.height; ++y)
    for (std::uint32_t x = 0; x < placed.width; ++x) {
      const std::size_t at = (std::size_t(y) * placed.width + x) * 4;
      if (std::memcmp(&frames[0][at], &frames[1][at], 3) == 0) continue;
      ++changed;
      if (std::hypot(x - px, y - py) > 24) ++far;
    }
  EXPECT_GT(changed, 100);
  EXPECT_EQ(far, 0);
  native_surfaces::slots::pointer_plugins.clear();
}

}  // namespace
}  // namespace orvane::video_export
