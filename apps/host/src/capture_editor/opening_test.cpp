// Opening a capture in the still editor: the answer's keys, what the draft overrides, the
// guess, the offered areas and the grey picture, and the captures that open as null.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "capture_editor/canvas.hpp"
#include "capture_editor/opening.hpp"
#include "captures/manifest.hpp"
#include "captures/save.hpp"
#include "captures/sources.hpp"
#include "captures/store.hpp"
#include "captures/test_support.hpp"
#include "hub/test_support.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "sources/saved_areas.hpp"

namespace orvane::capture_edit {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kOpenW = 64, kOpenH = 32;

// A library with one still capture of a grey frame.
struct OpenDesk {
  OpenDesk() {
    store = std::make_shared<captures::CaptureStore>(
        captures::CaptureStore::open(tmp.path(), "1.0.0").value());
    std::vector<std::uint8_t> rgba(std::size_t(kOpenW) * kOpenH * 4, 128);
    const std::string png = pixels::encode_png(rgba, kOpenW, kOpenH).value();
    auto saved = captures::save_new_capture(
        *store, captures::testing::editable_still(png, kOpenW, kOpenH), std::nullopt);
    EXPECT_TRUE(saved.ok()) << saved.error_text();
    id = saved->id;
  }
  captures::CaptureId cid() const { return captures::CaptureId::parse(id).value(); }
  EditRecord record() const { return captures::read_edit_record_typed(*store, cid()).value(); }
  void put(const EditRecord& r) const {
    ASSERT_TRUE(captures::write_edit_record(*store, cid(), r).ok());
  }
  void put(const Draft& d) const {
    ASSERT_TRUE(
        base::write_file_atomically(captures::draft_path(*store, cid()), write_draft_text(d)).ok());
  }
  void guessed(const char* headline) const {
    const auto dir = captures::find_capture_dir(*store, id).value();
    auto m = captures::read_capture_manifest(dir).value();
    m.guessed = Insight{"e", headline, "sum"};
    ASSERT_TRUE(captures::write_capture_manifest(dir, m).ok());
  }
  json::Value open() const {
    auto o = open_still_edit(*store, id);
    EXPECT_TRUE(o.ok()) << o.error_text();
    return o.ok() ? *o : json::Value("failed");
  }

  testkit::TempDir tmp;
  std::shared_ptr<captures::CaptureStore> store;
  std::string id;
};

std::vector<std::string> keys_of(const json::Value& o) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : o.items()) keys.push_back(k);
  return keys;
}

TEST(EditOpening, APlainCaptureAnswersEveryKeyInOrderFromItsRecord) {
  OpenDesk desk;
  const auto o = desk.open();
  EXPECT_EQ(keys_of(o), (std::vector<std::string>{
                            "sourcePath",    "sourceVersion", "width",        "height",
                            "scale",         "pointsScale",   "kind",         "sourceId",
                            "origin",        "crop",          "scene",        "annotationsOff",
                            "cursor",        "code",          "ocr",          "ax",
                            "textOff",       "uiOff",         "guess",        "describing",
                            "mosaicsBurned", "originScene",   "originShapes", "draft",
                            "regions",       "raster",        "background",   "framing",
                            "unsaved"}));
  EXPECT_TRUE(fs::is_regular_file(o["sourcePath"].get<std::string>()));
  EXPECT_GT(o["sourceVersion"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(o["width"], kOpenW);
  EXPECT_EQ(o["sourceId"], "display:1");
  EXPECT_EQ(o["pointsScale"], o["scale"]);
  EXPECT_FALSE(o["draft"].get<bool>());
  EXPECT_FALSE(o["unsaved"].get<bool>());
  EXPECT_TRUE(o["guess"].is_null());
  EXPECT_EQ(o["raster"]["width"].is_number(), true);
  EXPECT_TRUE(o["regions"].empty());
  EXPECT_TRUE(o["originScene"].is_null());
  EXPECT_EQ(o["originShapes"], 0);
}

// What a draft changes, what it cannot, and which areas are offered in which order.
TEST(EditOpening, ADraftOverridesTheRecordOnlyWhereItMay) {
  OpenDesk desk;
  auto r = desk.record();
  r.crop = Region{0.1, 0.1, 0.5, 0.5};
  r.origin = Region{0.2, 0.2, 0.3, 0.3};
  r.text_off = true;
  r.background.reset();
  r.origin_scene =
      json::parse(R"({"shapes":[{"id":"a","fields":{"type":"rect","geometry":{}}},)"
                  R"({"id":"b","fields":{"type":"rect","geometry":{},"deleted":true}}]})")
          .value();
  desk.put(r);
  Draft d;
  d.crop.reset();  // a null crop in the draft stays null
  d.scene = json::parse(R"({"shapes":[]})").value();
  d.annotations_off = true;
  d.cursor = CursorMark{};  // no recorded pointer: the draft cannot add one
  d.ui_off = true;
  d.guess = GuessEdit{true, "mine", "mine too"};  // no base guess: ignored
  desk.put(d);
  const auto o = desk.open();
  EXPECT_TRUE(o["draft"].get<bool>());
  EXPECT_TRUE(o["crop"].is_null());
  EXPECT_EQ(o["scene"], d.scene);
  EXPECT_TRUE(o["annotationsOff"].get<bool>());
  EXPECT_TRUE(o["cursor"].is_null());
  EXPECT_TRUE(o["textOff"].get<bool>());  // the draft does not set it
  EXPECT_TRUE(o["uiOff"].get<bool>());
  EXPECT_TRUE(o["guess"].is_null());
  EXPECT_EQ(o["originShapes"], 1);
  ASSERT_EQ(o["regions"].size(), 1u);
  EXPECT_EQ(o["regions"][0]["id"], "original");
  EXPECT_EQ(o["regions"][0]["x"], 0.2);
}

TEST(EditOpening, TheGuessComesFromTheManifestThenTheWithheldOneThenTheDraft) {
  struct Case {
    const char* name;
    bool manifest, withheld, draft_guess;
    json::Value want;
  };
  const std::vector<Case> cases = {
      {"none", false, false, true, json::Value()},
      {"guessed", true, false, false,
       json::parse(R"({"off":false,"headline":"From reading","summary":"sum"})").value()},
      {"withheld", false, true, false,
       json::parse(R"({"off":true,"headline":"Held","summary":"back"})").value()},
      {"draft over guessed", true, false, true,
       json::parse(R"({"off":true,"headline":"Mine","summary":""})").value()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenDesk desk;
    if (c.manifest) desk.guessed("From reading");
    if (c.withheld) {
      auto r = desk.record();
      r.guess_withheld = Insight{"e", "Held", "back"};
      desk.put(r);
    }
    if (c.draft_guess) {
      Draft d;
      d.guess = GuessEdit{true, "Mine", ""};
      desk.put(d);
    }
    EXPECT_EQ(desk.open()["guess"], c.want);
  }
}

// A code capture and a sheet with a background get no grey picture; a sheet no source path.
TEST(EditOpening, TheGreyPictureIsOnlyForAPlainFrame) {
  OpenDesk desk;
  auto r = desk.record();
  r.code = CodeSource{"int x;", "cpp", "dark", "", CodeOrigin::typed, std::nullopt, std::nullopt};
  desk.put(r);
  EXPECT_TRUE(desk.open()["raster"].is_null());
  r.code.reset();
  r.background = "#ffffff";
  desk.put(r);
  const auto o = desk.open();
  EXPECT_TRUE(o["raster"].is_null());
  EXPECT_EQ(o["sourcePath"], "");
  EXPECT_EQ(o["background"], "#ffffff");
}

TEST(EditOpening, CapturesThatCannotBeEditedOpenAsNullOrFail) {
  {
    OpenDesk desk;
    fs::remove(captures::source_frame_path(*desk.store, desk.cid()));
    EXPECT_TRUE(desk.open().is_null());
  }
  {
    OpenDesk desk;
    fs::remove(captures::edit_record_path(*desk.store, desk.cid()));
    EXPECT_TRUE(desk.open().is_null());
  }
  OpenDesk desk;
  {
    // A recording opens as null even beside an edit record of its name.
    const std::string rec = "recording-20260101-000000-vidos";
    fs::create_directories(desk.store->root() / rec);
    ASSERT_TRUE(base::write_file_atomically(desk.store->root() / rec / (rec + ".mp4"), "v").ok());
    fs::copy_file(captures::edit_record_path(*desk.store, desk.cid()),
                  desk.store->root() / ".sources" / (rec + ".edit.json"));
    auto o = open_still_edit(*desk.store, rec);
    ASSERT_TRUE(o.ok()) << o.error_text();
    EXPECT_TRUE(o->is_null());
  }
  for (const char* bad : {"../etc", "no-such-capture"}) {
    auto o = open_still_edit(*desk.store, bad);
    EXPECT_FALSE(o.ok()) << bad;
  }
}

TEST(EditOpening, AnOpenCanvasIsUnsavedWithoutGuessOrDraft) {
  OpenDesk desk;
  CanvasEntry canvas;
  canvas.id = "canvas-1";
  canvas.source = "display:2";
  canvas.background = "#102030";
  canvas.width = 800;
  canvas.height = 600;
  const auto o = open_canvas_edit(*desk.store, canvas);
  EXPECT_EQ(o.size(), 29u);
  EXPECT_TRUE(o["unsaved"].get<bool>());
  EXPECT_FALSE(o["draft"].get<bool>());
  EXPECT_EQ(o["sourcePath"], "");
  EXPECT_EQ(o["sourceVersion"], 0);
  EXPECT_EQ(o["width"], 800);
  EXPECT_EQ(o["background"], "#102030");
  EXPECT_TRUE(o["raster"].is_null());
  EXPECT_TRUE(o["guess"].is_null());
}

// With the hub, the saved areas of the source follow the original area, in stored order, in
// a capture's opening and in an open canvas's.
TEST(EditOpening, TheSavedAreasOfTheSourceFollowTheOriginalArea) {
  OpenDesk desk;
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  auto r = desk.record();
  r.origin = Region{0.2, 0.2, 0.3, 0.3};
  desk.put(r);
  sources::write_saved_areas(*hub, r.source_id,
                             {{"s1", "Header", "#00ff00", 0, 0, 1, 0.2}, {"s2", "", "", 0, 0.5, 1, 0.5}});
  sources::write_saved_areas(*hub, "display:2", {{"c1", "Corner", "", 0.75, 0.75, 0.25, 0.25}});
  const auto ids = [](const json::Value& o) {
    std::vector<std::string> out;
    for (const auto& e : o["regions"]) out.push_back(e["id"].get<std::string>() + " " + e["app"].get<std::string>());
    return out;
  };
  auto opened = open_still_edit(*desk.store, desk.id, hub.get());
  ASSERT_TRUE(opened.ok()) << opened.error_text();
  EXPECT_EQ(ids(*opened), (std::vector<std::string>{"original Original area", "saved:s1 Header",
                                                    "saved:s2 Saved area"}));
  EXPECT_EQ((*opened)["regions"][1]["color"], "#00ff00");
  EXPECT_EQ(ids(desk.open()), std::vector<std::string>{"original Original area"})
      << "without the hub, no saved areas";
  CanvasEntry canvas;
  canvas.id = "canvas-1";
  canvas.source = "display:2";
  canvas.background = "#102030";
  canvas.width = 800;
  canvas.height = 600;
  EXPECT_EQ(ids(open_canvas_edit(*desk.store, canvas, hub.get())),
            std::vector<std::string>{"saved:c1 Corner"});
}

}  // namespace
}  // namespace orvane::capture_edit
