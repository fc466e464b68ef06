// The still preview on the CPU: its answer, mosaics, crops, scale and superseded asks.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "capture_editor/preview.hpp"
#include "captures/store.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace orvane::capture_edit {
namespace {

std::uint32_t header_u32(const std::string& a, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<std::uint8_t>(a[at + i])) << (8 * i);
  return v;
}

struct PreviewDesk {
  PreviewDesk() {
    store = std::make_shared<captures::CaptureStore>(
        captures::CaptureStore::open(tmp.path(), "1.0.0").value());
    // A 1600 × 800 frame of fine stripes: a mosaic over it changes what it covers.
    std::vector<std::uint8_t> rgba(std::size_t(1600) * 800 * 4);
    for (std::uint32_t y = 0; y < 800; ++y) {
      for (std::uint32_t x = 0; x < 1600; ++x) {
        std::uint8_t* p = &rgba[(std::size_t(y) * 1600 + x) * 4];
        p[0] = (x % 4 < 2) ? 250 : 10;
        p[1] = (y % 6 < 3) ? 200 : 40;
        p[2] = 90;
        p[3] = 255;
      }
    }
    std::filesystem::create_directories(store->root() / ".sources");
    EXPECT_TRUE(base::write_file_atomic(store->root() / ".sources" / "frame.png",
                                        pixels::encode_png(rgba, 1600, 800).value())
                    .ok());
    record.schema = std::string(kEditRecordSchema);
    record.frame = {"frame.png", 1600, 800, 1.0, std::nullopt, "display"};
  }
  PreviewRequest ask(const char* submission, std::uint32_t width, std::string lane = "main") {
    PreviewRequest r;
    r.submission = read_preview_submission(json::parse(submission).value()).value();
    r.lane = std::move(lane);
    r.max_width = width;
    r.max_height = 600;
    return r;
  }
  testkit::TempDir tmp;
  std::shared_ptr<captures::CaptureStore> store;
  EditRecord record;
};

constexpr const char* kMosaic =
    R"({"mosaics":[{"id":"m1","quad":[[0,0],[100,0],[100,100],[0,100]],"cell":10},)"
    R"({"id":"m2","quad":[[0,0],[1,1],[2,2]],"cell":10}]})";

TEST(StillPreview, AnswersTheHeaderAndPixelsWithTheMosaicBurnedIn) {
  clear_preview_caches();
  PreviewDesk desk;
  auto burned = render_edit_preview(*desk.store, "cap", desk.record, desk.ask(kMosaic, 800));
  ASSERT_TRUE(burned.ok()) << burned.error_text();
  ASSERT_EQ(burned->size(), kPreviewHeaderBytes + std::size_t(800) * 400 * 4);
  EXPECT_EQ(header_u32(*burned, 0), 800u);
  EXPECT_EQ(header_u32(*burned, 4), 400u);
  EXPECT_EQ(header_u32(*burned, 8), 0u);
  EXPECT_EQ(header_u32(*burned, 12), 0u);
  EXPECT_EQ(header_u32(*burned, 16), 800u);
  EXPECT_EQ(header_u32(*burned, 20), 400u);
  EXPECT_EQ(header_u32(*burned, 24), 0u);

  auto plain = render_edit_preview(*desk.store, "cap", desk.record, desk.ask("{}", 800));
  ASSERT_TRUE(plain.ok());
  ASSERT_EQ(plain->size(), burned->size());
  // The region (scene 0..100 → base 0..160 → preview 0..80) changed; the rest did not.
  const auto row_bytes = [](const std::string& a, std::uint32_t y, std::uint32_t x0,
                            std::uint32_t x1) {
    return a.substr(kPreviewHeaderBytes + (std::size_t(y) * 800 + x0) * 4, (x1 - x0) * 4);
  };
  EXPECT_NE(row_bytes(*burned, 40, 0, 70), row_bytes(*plain, 40, 0, 70));
  EXPECT_EQ(row_bytes(*burned, 40, 100, 800), row_bytes(*plain, 40, 100, 800));
  EXPECT_EQ(row_bytes(*burned, 200, 0, 800), row_bytes(*plain, 200, 0, 800));

  // Never enlarged.
  auto full = render_edit_preview(*desk.store, "cap", desk.record, desk.ask("{}", 4000));
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(header_u32(*full, 0), 1600u);
  EXPECT_EQ(full->size(), kPreviewHeaderBytes + std::size_t(1600) * 800 * 4);
}

TEST(StillPreview, CropsScaleAndTinyCropsShowTheWhole) {
  clear_preview_caches();
  PreviewDesk desk;
  auto half =
      render_edit_preview(*desk.store, "cap", desk.record,
                          desk.ask(R"({"crop":{"x":0.5,"y":0.5,"width":0.5,"height":0.5}})", 400));
  ASSERT_TRUE(half.ok());
  EXPECT_EQ(header_u32(*half, 0), 400u);
  EXPECT_EQ(header_u32(*half, 4), 200u);
  auto tiny =
      render_edit_preview(*desk.store, "cap", desk.record,
                          desk.ask(R"({"crop":{"x":0.1,"y":0,"width":0.0001,"height":1}})", 1600));
  ASSERT_TRUE(tiny.ok());
  EXPECT_EQ(header_u32(*tiny, 0), 1600u);
  EXPECT_EQ(header_u32(*tiny, 4), 800u);
}

TEST(StillPreview, AnOlderAskOfTheLaneAnswersEmpty) {
  clear_preview_caches();
  PreviewDesk desk;
  std::string newer;
  PreviewRequest first = desk.ask(kMosaic, 800, "lane-a");
  bool once = false;
  first.before_check = [&] {
    if (once) return;
    once = true;
    auto second =
        render_edit_preview(*desk.store, "cap", desk.record, desk.ask("{}", 800, "lane-a"));
    ASSERT_TRUE(second.ok());
    newer = *second;
  };
  auto older = render_edit_preview(*desk.store, "cap", desk.record, first);
  ASSERT_TRUE(older.ok());
  EXPECT_TRUE(older->empty());
  EXPECT_EQ(newer.size(), kPreviewHeaderBytes + std::size_t(800) * 400 * 4);
  // Another lane is not superseded.
  auto other = render_edit_preview(*desk.store, "cap", desk.record, desk.ask("{}", 800, "lane-b"));
  EXPECT_FALSE(other->empty());
}

TEST(StillPreview, BackgroundsMissingFramesAndUnits) {
  clear_preview_caches();
  PreviewDesk desk;
  EditRecord canvas = desk.record;
  canvas.frame.file = "";
  canvas.frame.width = 4;
  canvas.frame.height = 2;
  canvas.background = "#f00";
  auto red = render_edit_preview(*desk.store, "canvas", canvas, desk.ask("{}", 100));
  ASSERT_TRUE(red.ok());
  ASSERT_EQ(red->size(), kPreviewHeaderBytes + 4 * 2 * 4);
  EXPECT_EQ(red->substr(kPreviewHeaderBytes, 4), std::string("\xff\x00\x00\xff", 4));

  EditRecord gone = desk.record;
  gone.frame.file = "missing.png";
  auto missing = render_edit_preview(*desk.store, "gone", gone, desk.ask("{}", 100));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error_text().rfind("reading the frame behind gone: reading ", 0), 0u)
      << missing.error_text();

  // Scene units to pixels: 1.28 window pixels each, or a thousandth of the picture's width.
  EditRecord window = desk.record;
  window.frame.kind = "window";
  window.frame.scale = 2;
  const draw::LogicalMosaic m{
      "m", {{100, 50}, {0, 0}, {0, 0}, {0, 0}}, 8, std::nullopt, std::nullopt, std::nullopt};
  auto by_window = mosaic_regions(std::span(&m, 1), ink_unit(window, 1600));
  ASSERT_EQ(by_window.size(), 1u);
  EXPECT_DOUBLE_EQ(by_window[0].corners[0].x, 256);
  EXPECT_DOUBLE_EQ(by_window[0].corners[0].y, 128);
  auto by_display = mosaic_regions(std::span(&m, 1), ink_unit(desk.record, 2000));
  EXPECT_DOUBLE_EQ(by_display[0].corners[0].x, 200);
  EXPECT_DOUBLE_EQ(by_display[0].corners[0].y, 100);

  std::string answer = encode_preview_answer(2, 1, 3, 4, 2, 1, 0);
  answer.append(8, '\x7f');
  mark_answer_layered(answer);
  EXPECT_EQ(answer.size(), kPreviewHeaderBytes);
  EXPECT_EQ(header_u32(answer, 24), kPreviewLayered);
}

// A magenta rect of 100 × 50 scene units at (100, 100): on the 1600-pixel display frame
// (1.6 pixels a unit) it covers base pixels 160..320 × 160..240.
constexpr const char* kInk =
    R"({"inkScene":{"shapes":[{"id":"r1","type":"rect","transform":[1,0,0,1,100,100],)"
    R"("geometry":{"w":100,"h":50},"style":{"color":"#ff00ff","size":2,"fill":"#ff00ff"}}]}})";

std::array<std::uint8_t, 4> pixel_at(const std::string& answer, std::uint32_t width,
                                     std::uint32_t x, std::uint32_t y) {
  std::array<std::uint8_t, 4> p{};
  std::memcpy(p.data(), answer.data() + kPreviewHeaderBytes + (std::size_t(y) * width + x) * 4, 4);
  return p;
}

TEST(StillPreview, TheInkSceneIsDrawnOverThePictureAtItsScaleAndCrop) {
  clear_preview_caches();
  PreviewDesk desk;
  const std::array<std::uint8_t, 4> magenta{255, 0, 255, 255};
  // Half scale: the rect lands on preview pixels 80..160 × 80..120.
  auto half = render_edit_preview(*desk.store, "cap", desk.record, desk.ask(kInk, 800));
  ASSERT_TRUE(half.ok()) << half.error_text();
  ASSERT_EQ(half->size(), kPreviewHeaderBytes + std::size_t(800) * 400 * 4);
  EXPECT_EQ(pixel_at(*half, 800, 120, 100), magenta);
  EXPECT_NE(pixel_at(*half, 800, 40, 100), magenta);
  EXPECT_NE(pixel_at(*half, 800, 120, 200), magenta);

  // Cropped to the right half at full scale: base x 800.. is preview x 0..; the rect is
  // left of the crop and does not show.
  auto right = render_edit_preview(
      *desk.store, "cap", desk.record,
      desk.ask(R"({"crop":{"x":0.5,"y":0,"width":0.5,"height":1},"inkScene":{"shapes":[{"id":"r1",)"
               R"("type":"rect","transform":[1,0,0,1,600,100],"geometry":{"w":100,"h":50},)"
               R"("style":{"color":"#ff00ff","size":2,"fill":"#ff00ff"}}]}})",
               800));
  ASSERT_TRUE(right.ok()) << right.error_text();
  // Scene x 600..700 is base 960..1120, preview 160..320.
  EXPECT_EQ(pixel_at(*right, 800, 240, 200), magenta);
  EXPECT_NE(pixel_at(*right, 800, 100, 200), magenta);

  // A clip that misses the rect keeps it from being painted.
  auto clipped = render_edit_preview(
      *desk.store, "cap", desk.record,
      desk.ask(
          R"({"inkScene":{"shapes":[{"id":"r1","type":"rect","transform":[1,0,0,1,100,100],)"
          R"("geometry":{"w":100,"h":50},"style":{"color":"#ff00ff","size":2,"fill":"#ff00ff"}}],)"
          R"("clips":{"r1":[{"x":500,"y":500,"w":10,"h":10}]}}})",
          800));
  ASSERT_TRUE(clipped.ok()) << clipped.error_text();
  EXPECT_NE(pixel_at(*clipped, 800, 120, 100), magenta);
}

// The ink picture on its own: nothing for a zero size or no shape, one pixel for a 1 × 1
// picture, straight alpha inside a half-transparent shape and four zero bytes outside it.
TEST(StillPreview, TheInkPictureIsStraightAlphaAndEmptyScenesGiveNone) {
  PreviewSubmission::Ink none;
  EXPECT_FALSE(render_ink_overlay(none, 10, 10, draw::kIdentity, {}));
  const std::vector<json::Value> values{
      *json::parse(R"({"id":"x"})"),
      *json::parse(
          R"({"id":"h","type":"rect","transform":[1,0,0,1,0,0],"geometry":{"w":4,"h":4},)"
          R"j("style":{"color":"rgba(255,0,0,0.5)","size":1,"fill":"rgba(255,0,0,0.5)"}})j")};
  PreviewSubmission::Ink red{draw::read_ink_shapes(values), {}};
  ASSERT_EQ(red.shapes.size(), 1u);
  EXPECT_FALSE(render_ink_overlay(red, 0, 10, draw::kIdentity, {}));
  auto one = render_ink_overlay(red, 1, 1, draw::kIdentity, {});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->pixels.size(), 4u);
  auto pic = render_ink_overlay(red, 20, 20, draw::kIdentity, {});
  ASSERT_TRUE(pic);
  const std::uint8_t* inside = pic->pixels.data() + (2 * 20 + 2) * 4;
  EXPECT_EQ(inside[0], 255);
  EXPECT_EQ(inside[1], 0);
  EXPECT_EQ(inside[2], 0);
  EXPECT_NEAR(inside[3], 128, 30);
  const std::uint8_t* outside = pic->pixels.data() + (15 * 20 + 15) * 4;
  EXPECT_EQ(std::vector<std::uint8_t>(outside, outside + 4), std::vector<std::uint8_t>(4, 0));
}

// A mosaic leaves a hole in the ink for the picture's own blocks beneath, and the marks lie
// over it as the editor's canvas draws them, those made before the mosaic included.
TEST(StillPreview, MarksMadeBeforeAMosaicStayOverIt) {
  const std::vector<json::Value> values{
      *json::parse(R"({"id":"a1","type":"rect","transform":[1,0,0,1,2,2],"geometry":{"w":4,"h":4},)"
                   R"("style":{"color":"#ff0000","size":1,"fill":"#ff0000"}})"),
      *json::parse(R"({"id":"a2","type":"mosaic","transform":[1,0,0,1,0,0],)"
                   R"("geometry":{"w":10,"h":10},"style":{"color":"#000000","size":4}})")};
  PreviewSubmission::Ink ink{draw::read_ink_shapes(values), {}};
  ASSERT_EQ(ink.shapes.size(), 2u);
  auto pic = render_ink_overlay(ink, 20, 20, draw::kIdentity, {});
  ASSERT_TRUE(pic);
  const auto at = [&](int x, int y) {
    const std::uint8_t* p = pic->pixels.data() + (y * 20 + x) * 4;
    return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(at(4, 4), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));  // the rectangle
  EXPECT_EQ(at(8, 8)[3], 0);                                             // the hole
}

TEST(StillPreview, TheInkOverlayIsKeptWhileItsInputsStayTheSame) {
  clear_preview_caches();
  auto sub = read_preview_submission(json::parse(kInk).value());
  ASSERT_TRUE(sub.ok()) << sub.error_text();
  const std::filesystem::path nowhere = "/nonexistent";
  auto first = ink_overlay_picture(*sub, 0, 0, 200, 100, 0.5, 1.6, nowhere, true);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 200u);
  EXPECT_EQ(ink_overlay_picture(*sub, 0, 0, 200, 100, 0.5, 1.6, nowhere, true), first);
  // Another transform, another size, or no cache: drawn anew.
  EXPECT_NE(ink_overlay_picture(*sub, 10, 0, 200, 100, 0.5, 1.6, nowhere, true), first);
  EXPECT_NE(ink_overlay_picture(*sub, 0, 0, 201, 100, 0.5, 1.6, nowhere, true), first);
  auto fresh = ink_overlay_picture(*sub, 0, 0, 200, 100, 0.5, 1.6, nowhere, false);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, first);
  EXPECT_EQ(fresh->pixels, first->pixels);
  // No readable shape, or no size: no overlay.
  auto none = read_preview_submission(json::parse(R"({"inkScene":{"shapes":[{"id":1}]}})").value());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(ink_overlay_picture(*none, 0, 0, 200, 100, 1, 1, nowhere, true));
  EXPECT_FALSE(ink_overlay_picture(*sub, 0, 0, 0, 100, 1, 1, nowhere, true));
  // An ink scene that is not one refuses the submission.
  auto bad = read_preview_submission(json::parse(R"({"inkScene":{"clips":{}}})").value());
  EXPECT_EQ(bad.error_text(), "submission `inkScene`: missing field `shapes`");
}

// A 4 × 4 green pointer with its hotspot at (1, 1); what the hook was asked is kept.
struct GreenPointer {
  std::vector<std::array<double, 2>> at;
  std::vector<double> scales;
  std::vector<std::uint32_t> under_widths;
  PointerPictureFn fn() {
    return [this](const CursorMark&, std::array<double, 2> p, double scale,
                  const RgbaImage& under) -> std::optional<PointerPicture> {
      at.push_back(p);
      scales.push_back(scale);
      under_widths.push_back(under.width);
      auto picture = std::make_shared<RgbaImage>();
      picture->width = picture->height = 4;
      for (int i = 0; i < 16; ++i) picture->pixels.insert(picture->pixels.end(), {0, 255, 0, 255});
      return PointerPicture{picture, {1, 1}};
    };
  }
};

TEST(StillPreview, ThePointerAndTheFramingComeThroughTheirHooks) {
  clear_preview_caches();
  PreviewDesk desk;
  desk.record.frame.points_scale = 2.0;
  desk.record.cursor = CursorMark{};
  desk.record.cursor->at = {400, 200};
  GreenPointer pointer;
  wiring::ScopedFill pointer_fill(slots::pointer_picture, pointer.fn());
  const std::array<std::uint8_t, 4> green{0, 255, 0, 255};

  // At half scale the pointer is at (200, 100), its top-left at (199, 99).
  auto shown = render_edit_preview(*desk.store, "cap", desk.record, desk.ask("{}", 800));
  ASSERT_TRUE(shown.ok()) << shown.error_text();
  EXPECT_EQ(pixel_at(*shown, 800, 199, 99), green);
  EXPECT_EQ(pixel_at(*shown, 800, 202, 102), green);
  EXPECT_NE(pixel_at(*shown, 800, 203, 103), green);
  ASSERT_EQ(pointer.at.size(), 1u);
  EXPECT_EQ(pointer.at[0], (std::array<double, 2>{200, 100}));
  EXPECT_EQ(pointer.scales[0], 1.0);  // k × the points scale
  EXPECT_EQ(pointer.under_widths[0], 800u);

  // The submission's pointer takes the record's place; one marked off draws nothing.
  auto moved = render_edit_preview(*desk.store, "cap", desk.record,
                                   desk.ask(R"({"cursor":{"at":[10,10]}})", 800));
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(pixel_at(*moved, 800, 4, 4), green);
  EXPECT_NE(pixel_at(*moved, 800, 199, 99), green);
  const std::size_t asked = pointer.at.size();
  auto off = render_edit_preview(*desk.store, "cap", desk.record,
                                 desk.ask(R"({"cursor":{"at":[10,10],"off":true}})", 800));
  ASSERT_TRUE(off.ok());
  EXPECT_EQ(pointer.at.size(), asked);
  EXPECT_NE(pixel_at(*off, 800, 4, 4), green);

  // The framing painter: a framed layout goes round the picture, "no layout" answers empty,
  // an error leaves the picture bare.
  desk.record.cursor.reset();
  std::vector<double> painted_at;
  enum class Painter { framed, none, broken } mode = Painter::framed;
  wiring::ScopedFill painter_fill(
      slots::framing_painter,
      [&](const Value&, const std::optional<std::array<double, 2>>& p, std::uint32_t w,
          std::uint32_t h, double scale,
          std::string_view) -> Result<std::optional<capture_shot::FramingLayout>> {
        painted_at.push_back(scale);
        if (p) painted_at.push_back((*p)[0]);
        if (mode == Painter::none) return std::optional<capture_shot::FramingLayout>();
        if (mode == Painter::broken) return fail("no such style");
        capture_shot::FramingLayout l;
        l.has_placement = true;
        l.x = l.y = 10;
        l.artifact_width = w + 20;
        l.artifact_height = h + 20;
        return std::optional<capture_shot::FramingLayout>(l);
      });
  wiring::ScopedFill composer_fill(
      capture_shot::slots::framing_composer,
      [](const capture_shot::FramingLayout& l, capture_shot::RgbaImage picture,
         const capture_shot::RgbaImage*) {
        capture_shot::RgbaImage out;
        out.width = l.artifact_width;
        out.height = l.artifact_height;
        out.pixels.assign(std::size_t(out.width) * out.height * 4, 0);
        for (std::uint32_t y = 0; y < picture.height; ++y) {
          std::memcpy(&out.pixels[((y + 10) * std::size_t(out.width) + 10) * 4],
                      &picture.pixels[y * std::size_t(picture.width) * 4], picture.width * 4);
        }
        return out;
      });
  constexpr const char* kFramed =
      R"({"framing":{"spec":{"style":"soft"},"pointer":{"x":100,"y":40}}})";
  auto framed = render_edit_preview(*desk.store, "cap", desk.record, desk.ask(kFramed, 800));
  ASSERT_TRUE(framed.ok()) << framed.error_text();
  EXPECT_EQ(painted_at, (std::vector<double>{1.0, 50.0}));
  ASSERT_EQ(framed->size(), kPreviewHeaderBytes + std::size_t(820) * 420 * 4);
  EXPECT_EQ(header_u32(*framed, 8), 10u);
  EXPECT_EQ(header_u32(*framed, 12), 10u);
  EXPECT_EQ(header_u32(*framed, 16), 800u);
  mode = Painter::none;
  auto dropped = render_edit_preview(*desk.store, "cap", desk.record, desk.ask(kFramed, 800));
  ASSERT_TRUE(dropped.ok());
  EXPECT_TRUE(dropped->empty());
  mode = Painter::broken;
  auto bare = render_edit_preview(*desk.store, "cap", desk.record, desk.ask(kFramed, 800));
  ASSERT_TRUE(bare.ok());
  ASSERT_EQ(bare->size(), kPreviewHeaderBytes + std::size_t(800) * 400 * 4);
  EXPECT_EQ(header_u32(*bare, 8), 0u);
}

TEST(SaveDecorations, FramingInkAndPointerOfAFullSizeSave) {
  clear_preview_caches();
  EditRecord record;
  record.frame = {"frame.png", 100, 50, 2.0, std::nullopt, "display"};
  record.cursor = CursorMark{};
  record.cursor->at = {50.4, 20};
  RgbaImage under{std::vector<std::uint8_t>(std::size_t(120) * 50 * 4), 120, 50};
  const std::filesystem::path nowhere = "/nonexistent";
  GreenPointer pointer;
  wiring::ScopedFill pointer_fill(slots::pointer_picture, pointer.fn());

  // No framing: a bare layout of the output size, nobody asked; the pointer is placed in the
  // caller's picture (offset 20.6 across) and answered where it lies in the output.
  auto plain =
      prepare_save_decorations(record, read_preview_submission(json::parse(kInk).value()).value(),
                               10, 0, 90, 50, 1.0, 1.0, under, {20.6, 0}, nowhere, false);
  ASSERT_TRUE(plain.ok()) << plain.error_text();
  ASSERT_TRUE(*plain);
  EXPECT_FALSE((*plain)->framed);
  EXPECT_EQ((*plain)->layout.artifact_width, 90u);
  EXPECT_EQ((*plain)->layout.artifact_height, 50u);
  ASSERT_TRUE((*plain)->ink);
  EXPECT_EQ((*plain)->ink->width, 90u);
  ASSERT_TRUE((*plain)->pointer);
  // p = (50.4 − 10) + 20.6 = 61; round(61 − 1) − round(20.6) = 39.
  EXPECT_EQ((*plain)->pointer->left, 39);
  EXPECT_EQ((*plain)->pointer->top, 19);
  EXPECT_EQ(pointer.at.at(0), (std::array<double, 2>{61, 20}));
  EXPECT_EQ(pointer.scales.at(0), 2.0);
  EXPECT_EQ(pointer.under_widths.at(0), 120u);

  // The record's framing goes to the painter without a pointer; its answers decide.
  record.framing = Framing{json::parse(R"({"style":"soft"})").value(), {}};
  record.cursor.reset();
  struct Case {
    const char* what;
    Result<std::optional<capture_shot::FramingLayout>> painted;
    const char* outcome;
  };
  capture_shot::FramingLayout padded;
  padded.has_placement = true;
  padded.x = padded.y = 4;
  padded.artifact_width = 98;
  padded.artifact_height = 58;
  const Case cases[] = {
      {"framed", std::optional<capture_shot::FramingLayout>(padded), "framed"},
      {"let go", std::optional<capture_shot::FramingLayout>(), "none"},
      {"broken", fail("no such style"), "laying out the framing: no such style"},
  };
  for (const auto& c : cases) {
    bool pointer_given = true;
    wiring::ScopedFill painter_fill(slots::framing_painter,
                                    [&](const Value&, const std::optional<std::array<double, 2>>& p,
                                        std::uint32_t, std::uint32_t, double, std::string_view) {
                                      pointer_given = p.has_value();
                                      return c.painted;
                                    });
    auto d = prepare_save_decorations(record, PreviewSubmission{}, 10, 0, 90, 50, 1.0, 1.0, under,
                                      {0, 0}, nowhere, false);
    const std::string outcome = !d.ok()        ? d.error_text()
                                : !*d          ? "none"
                                : (*d)->framed ? "framed"
                                               : "bare";
    EXPECT_EQ(outcome, c.outcome) << c.what;
    EXPECT_FALSE(pointer_given) << c.what;
  }
}

}  // namespace
}  // namespace orvane::capture_edit
