// Saving an edited still: rebuilt from the retained frame, redactions, burns, failures that
// keep the old record; and the text pass with its cache, its lock and its refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "capture_editor/canvas.hpp"
#include "capture_editor/save.hpp"
#include "capture_editor/text_pass.hpp"
#include "captures/save.hpp"
#include "captures/sources.hpp"
#include "captures/store.hpp"
#include "captures/test_support.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/canvas/canvas2d.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace orvane::capture_edit {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kW = 1000, kH = 500;  // one scene unit is one pixel

std::vector<std::uint8_t> checker() {
  std::vector<std::uint8_t> rgba(std::size_t(kW) * kH * 4);
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      const std::uint8_t v = ((x / 10 + y / 10) % 2) ? 235 : 20;
      std::uint8_t* p = &rgba[(std::size_t(y) * kW + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  return rgba;
}

// A library with one still capture whose retained frame is `frame_png`.
struct SaveDesk {
  explicit SaveDesk(std::string frame_png = pixels::encode_png(checker(), kW, kH).value()) {
    store = std::make_shared<captures::CaptureStore>(
        captures::CaptureStore::open(tmp.path(), "1.0.0").value());
    captures::FinishedCapture f = captures::testing::editable_still(frame_png, kW, kH);
    f.sidecar.context.captured_at = "2026-01-02T03:04:05Z";
    f.sidecar.context.app = "Notes";
    auto saved = captures::save_new_capture(*store, f, std::nullopt);
    EXPECT_TRUE(saved.ok()) << saved.error_text();
    id = saved->id;
    dir = captures::find_capture_dir(*store, id).value();
  }
  EditRecord record() const { return captures::read_edit_record_typed(*store, cid_()).value(); }
  void put_record(const EditRecord& r) const {
    ASSERT_TRUE(captures::write_edit_record(*store, cid_(), r).ok());
  }
  RgbaImage decode(const fs::path& path) const {
    auto bytes = base::read_file(path).value();
    auto png = pixels::decode_png(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(png.has_value()) << path;
    return png ? RgbaImage{png->pixels, png->width, png->height} : RgbaImage{};
  }
  RgbaImage exported() const { return decode(dir / (id + ".png")); }
  RgbaImage retained() const { return decode(captures::source_frame_path(*store, cid_())); }

  testkit::TempDir tmp;
  std::shared_ptr<captures::CaptureStore> store;
  std::string id;
  captures::CaptureId cid_() const { return captures::CaptureId::parse(id).value(); }
  fs::path dir;
};

EditSubmission submission_of(const char* mosaics_json, const char* ink_json = nullptr) {
  EditSubmission s;
  if (mosaics_json) s.mosaics = read_mosaic_list(mosaics_json).value();
  if (ink_json) s.ink_scene = json::decode_value<InkScene>(json::parse(ink_json).value()).value();
  return s;
}

constexpr const char* kArrowInk =
    R"({"shapes":[{"id":"ar","type":"arrow","transform":[1,0,0,1,0,0],)"
    R"("geometry":{"a":{"x":100,"y":250},"b":{"x":500,"y":250}},)"
    R"("style":{"color":"#ff0000","size":10,"markers":{"a":"none","b":"arrow","mid":"none"}}}]})";
constexpr const char* kMosaicBox =
    R"([{"id":"m1","quad":[[600,50],[700,50],[700,150],[600,150]],"cell":20}])";

const std::uint8_t* px(const RgbaImage& im, std::uint32_t x, std::uint32_t y) {
  return &im.pixels[(std::size_t(y) * im.width + x) * 4];
}

// The box around every pixel that differs between two pictures of one size, inside `area`.
IntBox diff_box(const RgbaImage& a, const RgbaImage& b, const IntBox& area) {
  std::int64_t l = INT64_MAX, t = INT64_MAX, r = -1, bo = -1;
  for (std::int64_t y = area[1]; y < area[1] + area[3]; ++y) {
    for (std::int64_t x = area[0]; x < area[0] + area[2]; ++x) {
      if (std::memcmp(px(a, x, y), px(b, x, y), 4) == 0) continue;
      l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), bo = std::max(bo, y);
    }
  }
  if (r < 0) return {0, 0, 0, 0};
  return {l, t, r - l + 1, bo - t + 1};
}

bool inside(const IntBox& box, std::int64_t x, std::int64_t y) {
  return x >= box[0] && y >= box[1] && x < box[0] + box[2] && y < box[1] + box[3];
}

TEST(StillSave, ArrowAndMosaicAreFlattenedOverTheRetainedFrame) {
  SaveDesk desk;
  EditSubmission s = submission_of(kMosaicBox, kArrowInk);
  s.annotations.push_back(
      read_logical_annotation(
          json::parse(
              R"({"type":"arrow","id":"a1","order":1,"from":[100,250],"to":[500,250],"color":"#ff0000"})")
              .value())
          .value());
  auto st = save_still_edit(*desk.store, desk.id, s);
  ASSERT_TRUE(st.ok()) << st.error_text();

  const RgbaImage original = desk.retained();
  const RgbaImage out = desk.exported();
  ASSERT_EQ(out.width, kW);
  ASSERT_EQ(out.height, kH);
  // Red along the arrow.
  for (std::uint32_t x : {150u, 300u, 450u}) {
    const std::uint8_t* p = px(out, x, 250);
    EXPECT_GT(p[0], 200) << x;
    EXPECT_LT(p[1], 60) << x;
    EXPECT_LT(p[2], 60) << x;
  }
  const IntBox mosaic{600, 50, 100, 100};
  EXPECT_EQ(desk.record().mosaics, (std::vector<IntBox>{mosaic}));
  EXPECT_EQ(diff_box(original, out, mosaic), mosaic);  // the mosaic changed its whole box
  // Everything else equals the retained frame, but for the arrow's own pixels.
  const IntBox arrow = diff_box(original, out, {0, 0, 590, kH});
  EXPECT_TRUE(inside(arrow, 100, 250) && inside(arrow, 499, 250));
  EXPECT_LT(arrow[3], 60);
  EXPECT_EQ(diff_box(original, out, {710, 0, kW - 710, kH}), (IntBox{0, 0, 0, 0}));
  EXPECT_EQ(diff_box(original, out, {590, 160, 120, kH - 160}), (IntBox{0, 0, 0, 0}));
  // The base picture keeps the mosaic, the retained frame does not (no burn).
  const RgbaImage base = desk.decode(desk.dir / "base" / (desk.id + ".png"));
  EXPECT_EQ(diff_box(original, base, {0, 0, kW, kH}), mosaic);
  EXPECT_EQ(original.pixels, checker());
  // The sidecar holds the arrow in artifact pixels.
  auto side =
      json::parse(base::read_file(*captures::annot_sidecar_path(*desk.store, desk.id)).value())
          .value();
  ASSERT_EQ(side["annotations"].size(), 1u);
  EXPECT_EQ(side["annotations"][0]["from"], json::parse("[100,250]").value());

  if (const char* out_dir = std::getenv("ORVANE_TEST_OUTPUT"); out_dir && *out_dir) {
    fs::create_directories(out_dir);
    ASSERT_TRUE(base::write_file_atomic(fs::path(out_dir) / "original.png",
                                        pixels::encode_png(original.pixels, kW, kH).value())
                    .ok());
    ASSERT_TRUE(base::write_file_atomic(fs::path(out_dir) / "exported.png",
                                        pixels::encode_png(out.pixels, kW, kH).value())
                    .ok());
    json::Value marks = json::Value::object();
    marks["color"] = "#ff0000";
    marks["arrow"] = arrow;
    marks["mosaic"] = mosaic;
    ASSERT_TRUE(base::write_file_atomic(fs::path(out_dir) / "marks.json", marks.dump(2)).ok());
  }
}

TEST(StillSave, RedactionRectanglesAndTranslucentColours) {
  struct Case {
    const char* colour;
    bool translucent;
  };
  const Case cases[] = {{"#ff0000", false},    {"#f00", false},      {"#f008", true},
                        {"#f00f", false},      {"#ff000080", true},  {"#ff0000ff", false},
                        {"#ff0000+7f", false}, {"##ff000040", true}, {"yellow", false}};
  for (const auto& c : cases) EXPECT_EQ(colour_is_translucent(c.colour), c.translucent) << c.colour;

  EditSubmission s =
      submission_of(R"([{"id":"m","quad":[[10.5,10.5],[20,10],[20,20],[10,20]],"cell":4},)"
                    R"({"id":"three","quad":[[0,0],[5,0],[5,5]],"cell":4}])");
  for (const char* colour : {"#ffff00", "#ffff0080"}) {
    s.annotations.push_back(
        read_logical_annotation(json::parse(std::string(R"({"type":"highlight","id":"h","order":1,)"
                                                        R"("bbox":[100,100,900,50],"color":")") +
                                            colour + "\"}")
                                    .value())
            .value());
  }
  // Unit 2: scene (100, 100, 900, 50) reaches past the 1000-wide frame and is clamped.
  EXPECT_EQ(redaction_rects(s, 2.0, 1000, 500),
            (std::vector<IntBox>{{20, 20, 20, 20}, {200, 200, 800, 100}}));
}

TEST(StillSave, BurningDestroysRetainedPixelsAndClearsReadings) {
  SaveDesk desk;
  EditRecord r = desk.record();
  r.ocr = TextPass{"tesseract", {TextLine{"t1", "secret", {600, 60, 50, 20}, 0.9}}};
  r.ax = UiPass{"atspi", {}};
  desk.put_record(r);
  const RgbaImage before = desk.retained();

  // A burn without mosaics leaves everything as it was.
  EditSubmission none;
  none.burn_mosaics = true;
  ASSERT_TRUE(save_still_edit(*desk.store, desk.id, none).ok());
  EXPECT_TRUE(desk.record().ocr);
  EXPECT_FALSE(desk.record().mosaics_burned);
  EXPECT_EQ(desk.retained().pixels, before.pixels);

  EditSubmission burn = submission_of(kMosaicBox);
  burn.burn_mosaics = true;
  ASSERT_TRUE(save_still_edit(*desk.store, desk.id, burn).ok());
  EXPECT_FALSE(desk.record().ocr);
  EXPECT_FALSE(desk.record().ax);
  EXPECT_TRUE(desk.record().mosaics_burned);
  EXPECT_EQ(diff_box(before, desk.retained(), {0, 0, kW, kH}), (IntBox{600, 50, 100, 100}));

  ASSERT_TRUE(save_still_edit(*desk.store, desk.id, EditSubmission{}).ok());
  EXPECT_TRUE(desk.record().mosaics_burned);
  EXPECT_TRUE(desk.record().mosaics.empty());
}

TEST(StillSave, AFailedSaveKeepsTheRecordAndTheDraft) {
  SaveDesk desk;
  ASSERT_TRUE(captures::write_edit_draft(*desk.store, desk.cid_(), json::parse("{}").value()).ok());
  const fs::path draft = captures::draft_path(*desk.store, desk.cid_());
  ASSERT_TRUE(fs::exists(draft));
  const std::string outside = (desk.tmp.path() / "outside.png").string();
  ASSERT_TRUE(base::write_file_atomic(outside, "not touched").ok());

  struct Case {
    std::string file;
    std::string expect;
  };
  const Case cases[] = {
      {"../../outside.png",
       "the retained frame of capture " + desk.id + " is not a plain file name"},
      {outside, "the retained frame of capture " + desk.id + " is not a plain file name"},
      {"missing.png", "reading the frame behind " + desk.id},
  };
  for (const auto& c : cases) {
    EditRecord r = desk.record();
    r.frame.file = c.file;
    desk.put_record(r);
    const std::string record_text =
        base::read_file(desk.store->root() / ".sources" / (desk.id + ".edit.json")).value();
    EditSubmission s = submission_of(kMosaicBox);
    s.burn_mosaics = true;
    auto st = save_still_edit(*desk.store, desk.id, s);
    ASSERT_FALSE(st.ok()) << c.file;
    EXPECT_TRUE(st.error_text().starts_with(c.expect)) << st.error_text();
    EXPECT_EQ(base::read_file(desk.store->root() / ".sources" / (desk.id + ".edit.json")).value(),
              record_text);
    EXPECT_TRUE(fs::exists(draft));
    EXPECT_EQ(base::read_file(outside).value(), "not touched");
  }
  EXPECT_EQ(save_still_edit(*desk.store, "20260101-000000-nothing", {}).error_text(),
            "capture 20260101-000000-nothing is not editable");
}

TEST(StillSave, OnlyPlainFrameNamesAreRead) {
  SaveDesk desk;
  for (const char* name : {"../frame.png", "/etc/hostname", "a/b.png", "..", "", "a\\b"}) {
    EditRecord r = desk.record();
    r.frame.file = name;
    auto loaded = load_edit_base_frame(*desk.store, r, std::nullopt);
    ASSERT_FALSE(loaded.ok()) << name;
    EXPECT_NE(loaded.error_text().find("is not a plain file name"), std::string::npos) << name;
  }
  EXPECT_TRUE(load_edit_base_frame(*desk.store, desk.record(), std::nullopt).ok());
}

TEST(StillSave, DeletingTheElementsForGood) {
  SaveDesk desk;
  EditRecord r = desk.record();
  r.ax = UiPass{"atspi", {}};
  r.ui_off = true;
  desk.put_record(r);
  const fs::path side = *captures::annot_sidecar_path(*desk.store, desk.id);
  Value v = json::parse(base::read_file(side).value()).value();
  v["ui"] = json::parse(R"({"engine":"atspi","windows":[]})").value();
  ASSERT_TRUE(base::write_file_atomic(side, json::write_pretty(v)).ok());
  ASSERT_TRUE(delete_ui_elements(*desk.store, desk.id).ok());
  EXPECT_FALSE(desk.record().ax);
  EXPECT_FALSE(desk.record().ui_off);
  EXPECT_TRUE(desk.record().ui_deleted);
  EXPECT_FALSE(json::parse(base::read_file(side).value()).value().contains("ui"));
  // Without a record the sidecar still loses its block.
  fs::remove(desk.store->root() / ".sources" / (desk.id + ".edit.json"));
  ASSERT_TRUE(base::write_file_atomic(side, json::write_pretty(v)).ok());
  ASSERT_TRUE(delete_ui_elements(*desk.store, desk.id).ok());
  EXPECT_FALSE(json::parse(base::read_file(side).value()).value().contains("ui"));
}

TEST(StillSave, AnOpenCanvasIsSavedAsANewCapture) {
  testkit::TempDir tmp;
  auto store = captures::CaptureStore::open(tmp.path(), "1.0.0").value();
  CanvasEntry canvas;
  canvas.id = "capture-20260102-030405-000-canvas";
  canvas.source = "display:1";
  canvas.background = "#00f";
  canvas.title = "Sketch";
  canvas.created = std::chrono::system_clock::now();
  canvas.width = 300;
  canvas.height = 200;
  EditSubmission s = submission_of(nullptr, kArrowInk);
  s.background = "#0f0";
  auto st = reencode_edited_capture(store, canvas.id, canvas_edit_record(canvas), s, &canvas);
  ASSERT_TRUE(st.ok()) << st.error_text();
  const auto id = captures::CaptureId::parse(canvas.id).value();
  auto record = captures::read_edit_record_typed(store, id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->background, "#0f0");
  auto dir = captures::find_capture_dir(store, canvas.id).value();
  auto bytes = base::read_file(dir / (canvas.id + ".png")).value();
  auto png = pixels::decode_png(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 300u);
  EXPECT_EQ(png->pixels[1], 255);  // the green sheet at the top-left corner
  EXPECT_EQ(png->pixels[2], 0);
  // Saved once: a second save of the same open canvas is refused.
  EXPECT_FALSE(
      reencode_edited_capture(store, canvas.id, canvas_edit_record(canvas), s, &canvas).ok());
}

TEST(StillSave, CropsAreClampedAndEmptyOnesKeepTheWhole) {
  SaveDesk desk;
  struct Case {
    Region crop;
    std::uint32_t w, h;
  };
  const Case cases[] = {{{0.25, 0.1, 0.5, 0.6}, 500, 300},
                        {{0.5, 0, 0, 1}, kW, kH},
                        {{0.9, 0.5, 0.5, 0.9}, 100, 250}};
  for (const auto& c : cases) {
    EditSubmission s;
    s.crop = c.crop;
    ASSERT_TRUE(save_still_edit(*desk.store, desk.id, s).ok());
    const RgbaImage out = desk.exported();
    EXPECT_EQ(out.width, c.w);
    EXPECT_EQ(out.height, c.h);
  }
}

// ---- the text pass ----

using Lines = std::vector<platform::ocr::RecognizedLine>;

TEST(TextPass, ReadsOnceCachesAndClearsReadingOff) {
  SaveDesk desk;
  EditRecord r = desk.record();
  r.reading_off = true;
  desk.put_record(r);
  std::atomic<int> calls{0};
  const TextRecogniser fake = [&](std::string_view) -> Result<Lines> {
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return Lines{{"hello there", 0.9f, {1, 2, 30, 10}}};
  };
  std::vector<std::thread> both;
  std::vector<Result<TextPass>> answers(2, fail("unset"));
  for (int i = 0; i < 2; ++i) {
    both.emplace_back([&, i] { answers[i] = read_capture_text(*desk.store, desk.id, fake); });
  }
  for (auto& t : both) t.join();
  EXPECT_EQ(calls.load(), 1);
  for (auto& a : answers) {
    ASSERT_TRUE(a.ok()) << a.error_text();
    ASSERT_EQ(a->lines.size(), 1u);
    EXPECT_EQ(a->lines[0].text, "hello there");
  }
  EXPECT_FALSE(desk.record().reading_off);
  ASSERT_TRUE(read_capture_text(*desk.store, desk.id, fake).ok());
  EXPECT_EQ(calls.load(), 1);
}

TEST(TextPass, RefusalsWriteNothing) {
  SaveDesk desk;
  const fs::path record_path = desk.store->root() / ".sources" / (desk.id + ".edit.json");
  int calls = 0;
  const TextRecogniser fake = [&](std::string_view) -> Result<Lines> {
    ++calls;
    return Lines{};
  };
  struct Case {
    std::function<void(EditRecord&)> change;
    std::string expect;
  };
  const std::string c = "capture " + desk.id;
  const Case cases[] = {
      {[](EditRecord& r) { r.background = "#fff"; },
       c + " is a canvas: there is nothing on it that was not drawn there"},
      {[](EditRecord& r) { r.code = CodeSource{}; },
       c + " was typeset: its text is the code block, read exactly"},
      {[](EditRecord& r) { r.frame.file = "../x.png"; },
       "the retained frame of " + c + " is not a plain file name"},
      {[](EditRecord& r) { r.frame.file = "gone.png"; },
       "reading " + (desk.store->root() / ".sources" / "gone.png").string()},
  };
  const EditRecord original = desk.record();
  for (const auto& k : cases) {
    EditRecord r = original;
    k.change(r);
    desk.put_record(r);
    const std::string before = base::read_file(record_path).value();
    auto pass = read_capture_text(*desk.store, desk.id, fake);
    ASSERT_FALSE(pass.ok());
    EXPECT_TRUE(pass.error_text().starts_with(k.expect)) << pass.error_text();
    EXPECT_EQ(base::read_file(record_path).value(), before);
  }
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(read_capture_text(*desk.store, "20260101-000000-nothing", fake).error_text(),
            "capture 20260101-000000-nothing is not editable");
}

TEST(TextPass, AFrameRedactedDuringThePassIsReadAgain) {
  SaveDesk desk;
  int calls = 0;
  std::vector<std::size_t> sizes;
  const TextRecogniser fake = [&](std::string_view bytes) -> Result<Lines> {
    sizes.push_back(bytes.size());
    if (++calls == 1) {
      // A save burns a mosaic into the frame while the first reading runs.
      EditSubmission burn = submission_of(kMosaicBox);
      burn.burn_mosaics = true;
      std::thread save([&] { EXPECT_TRUE(save_still_edit(*desk.store, desk.id, burn).ok()); });
      save.join();
      return Lines{{"under the mosaic", 0.9f, {600, 60, 80, 20}}};
    }
    return Lines{{"what is left", 0.9f, {10, 10, 80, 20}}};
  };
  auto pass = read_capture_text(*desk.store, desk.id, fake);
  ASSERT_TRUE(pass.ok()) << pass.error_text();
  EXPECT_EQ(calls, 2);
  ASSERT_EQ(pass->lines.size(), 1u);
  EXPECT_EQ(pass->lines[0].text, "what is left");
  ASSERT_TRUE(desk.record().ocr);
  EXPECT_EQ(desk.record().ocr->lines[0].text, "what is left");
}

TEST(TextPass, TesseractReadsARenderedFrameInReadingOrder) {
  auto canvas = canvas::Canvas2d::new_raster_canvas_rgba(static_cast<std::int32_t>(kW),
                                                         static_cast<std::int32_t>(kH));
  canvas.set_fill_style("#ffffff");
  canvas.fill_rect(0, 0, kW, kH);
  canvas.set_fill_style("#000000");
  canvas.set_font("40px DejaVu Sans");
  canvas.fill_text("READS THIS", 120, 300);
  canvas.fill_text("ORVANE", 120, 150);
  SaveDesk desk(pixels::encode_png(canvas.read_rgba(), kW, kH).value());
  auto pass = read_capture_text(*desk.store, desk.id);
  if (!pass.ok() && pass.error_text() == platform::ocr::kUnavailable) GTEST_SKIP() << "no model";
  ASSERT_TRUE(pass.ok()) << pass.error_text();
  EXPECT_EQ(pass->engine, "tesseract");
  std::string text;
  for (const auto& l : pass->lines) text += (text.empty() ? "" : " ") + l.text;
  EXPECT_EQ(text, "ORVANE READS THIS");
  ASSERT_TRUE(desk.record().ocr);
}

}  // namespace
}  // namespace orvane::capture_edit
