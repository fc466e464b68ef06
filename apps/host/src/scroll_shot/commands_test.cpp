#include "scroll_shot/commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "captures/store.hpp"
#include "commands/test_support.hpp"
#include "hub/hub.hpp"
#include "hub/test_support.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/pixels/png.hpp"

namespace orvane::scroll_shot {
namespace {

TEST(ScrollShotCommandsTest, StopReachesTheRunningCaptureAndTheScrollArgumentIsRead) {
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  commands::testing::Calls calls;
  install_scroll_shot_commands(*calls.bodies);
  EXPECT_TRUE(calls.bodies->problems().empty());
  calls.state->manage<hub::Hub>("Hub", hub);

  // Nothing running: the stop answers null and changes nothing.
  auto idle = calls.call("captures_stop_scrolling_capture", "{}");
  EXPECT_TRUE(idle.ok);
  EXPECT_EQ(idle.body, "null");
  EXPECT_FALSE(hub->area<Running>().active());

  ASSERT_TRUE(hub->area<Running>().begin(Method::Auto, std::nullopt, 300, Axis::Vertical));
  auto stop = calls.call("captures_stop_scrolling_capture", "{}");
  EXPECT_TRUE(stop.ok);
  EXPECT_TRUE(hub->area<Running>().is_stopping());

  // The finish command's scroll argument is read as a request: `method` is required.
  auto bad = calls.call("captures_finish_capture",
                        R"({"source":"display:1","scroll":{"axis":"vertical"}})");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.body.find("missing field `method`"), std::string::npos) << bad.body;
}

TEST(ScrollShotCommandsTest, TheTallPictureIsSavedWithItsDocumentBlock) {
  ScrollShot shot;
  shot.picture.width = 4;
  shot.picture.height = 40;
  shot.picture.tiles = 3;
  shot.picture.sticky_top = 2;
  shot.picture.pixels.resize(4 * 40 * 4);
  for (std::size_t i = 0; i < shot.picture.pixels.size(); ++i) {
    shot.picture.pixels[i] = static_cast<std::uint8_t>(i * 7);
  }
  shot.viewports = {json::Value::object(), std::nullopt, json::Value::object()};
  shot.window = std::make_pair(std::string("Notes"), std::optional<std::string>("editor"));
  shot.capture_time = base::SystemTime(std::chrono::seconds(1'700'000'000));
  shot.scale = 1.0;
  shot.points_scale = 2.0;
  shot.crop = {10, 20, 4, 13};
  shot.viewport_px = 13;
  shot.end = RunEnd::Limit;

  auto finished = finished_scroll_capture(shot);
  ASSERT_TRUE(finished.ok()) << finished.error_text();
  auto decoded = pixels::decode_png(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(finished->png.data()), finished->png.size()));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixels, shot.picture.pixels);
  const auto& doc = *finished->sidecar.document;
  EXPECT_EQ(doc.axis, capture_edit::ScrollAxis::vertical);
  EXPECT_EQ(doc.viewports, 3u);
  EXPECT_EQ(doc.viewport_px, 13u);
  EXPECT_EQ(doc.sticky_top_px, 2u);
  EXPECT_TRUE(doc.incomplete);  // ended at the tile limit
  EXPECT_EQ(doc.viewports_read, 2u);
  EXPECT_EQ(finished->sidecar.context.window_title, "Notes");
  EXPECT_EQ(finished->sidecar.context.app, "editor");
  EXPECT_EQ(finished->sidecar.frame.points_scale, 2.0);

  hub::testing::TempDir dir;
  auto store = captures::CaptureStore::open(dir.path(), "1.0.0");
  ASSERT_TRUE(store.ok()) << store.error_text();
  auto record = captures::save_new_capture(*store, *finished, std::nullopt);
  ASSERT_TRUE(record.ok()) << record.error_text();
  auto bytes = base::read_file(record->path);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, finished->png);
}

TEST(ScrollShotCommandsTest, OnlyARunThatMovedTheDocumentToItsEndIsComplete) {
  struct Case {
    RunEnd end;
    std::uint32_t tiles;
    bool incomplete;
  };
  for (const Case c : {Case{RunEnd::End, 3, false}, Case{RunEnd::End, 1, true},
                       Case{RunEnd::Cancelled, 3, true}, Case{RunEnd::Lost, 1, true}}) {
    ScrollShot shot;
    shot.picture.width = 4;
    shot.picture.height = 40;
    shot.picture.tiles = c.tiles;
    shot.picture.pixels.assign(4 * 40 * 4, 200);
    shot.viewport_px = 13;
    shot.end = c.end;
    auto finished = finished_scroll_capture(shot);
    ASSERT_TRUE(finished.ok()) << finished.error_text();
    EXPECT_EQ(finished->sidecar.document->incomplete, c.incomplete)
        << log_name(c.end) << " after " << c.tiles << " tile(s)";
  }
}

// A reading of one window whose root covers the window, at x, y, w, h of the grabbed frame.
json::Value one_window_reading(const std::string& id, capture_edit::IntBox box) {
  capture_edit::UiWindow w;
  w.id = id;
  w.app = "notes";
  w.bbox = box;
  w.root.role = "panel";
  w.root.bbox = box;
  return capture_edit::to_json(capture_edit::UiPass{"atspi", {w}});
}

struct WalkCase {
  const char* name;
  Axis axis;
};

void PrintTo(const WalkCase& c, std::ostream* os) {
  *os << c.name;
}

class ScrollFinishUi : public ::testing::TestWithParam<WalkCase> {};

// Three viewports of 50 rows (columns, across) from a crop at (10, 20) of the grabbed frame:
// the first gives rows 0-50, the second rows 30-50 landing at 50, the third was not read.
// Each reading's windows are cut to the band its viewport gave and moved to where it landed;
// the same toolbar in two viewports is kept once per viewport that still shows it.
TEST_P(ScrollFinishUi, ReadingsAreCutToTheirBandsAndTheSourceIsTheUnframedPicture) {
  const bool across = GetParam().axis == Axis::Horizontal;
  // (along, side, length along, length across) to a box in frame pixels.
  const auto box = [&](std::int64_t along, std::int64_t side, std::int64_t len,
                       std::int64_t thick) {
    return across ? capture_edit::IntBox{along, side, len, thick}
                  : capture_edit::IntBox{side, along, thick, len};
  };
  ScrollShot shot;
  shot.axis = GetParam().axis;
  shot.source = "display:7";
  shot.picture.width = across ? 70 : 100;
  shot.picture.height = across ? 100 : 70;
  shot.picture.tiles = 3;
  shot.picture.pixels.assign(std::size_t(70) * 100 * 4, 200);
  shot.picture.segments = {{0, 0, 50, 0}, {1, 30, 20, 50}};
  shot.crop = across ? PixelCrop{20, 10, 50, 100} : PixelCrop{10, 20, 100, 50};
  shot.viewport_px = 50;
  shot.scale = 1.0;
  shot.points_scale = 1.0;
  // The toolbar sits at the top of every viewport; the content window near the bottom.
  json::Value second = one_window_reading("window:1", box(20, 10, 10, 100));
  second["windows"].push_back(one_window_reading("window:2", box(55, 10, 10, 100))["windows"][0]);
  shot.viewports = {one_window_reading("window:1", box(20, 10, 10, 100)), second, std::nullopt};

  auto finished = finished_scroll_capture(shot);
  ASSERT_TRUE(finished.ok()) << finished.error_text();
  const auto& ui = finished->sidecar.ui;
  ASSERT_TRUE(ui.has_value());
  EXPECT_EQ(ui->engine, "atspi");
  ASSERT_EQ(ui->windows.size(), 2u);
  // The first viewport's toolbar at the picture's start; the second viewport's toolbar lies
  // outside its band and goes; its content window lands 50 further along.
  EXPECT_EQ(ui->windows[0].id, "window:1");
  EXPECT_EQ(ui->windows[0].bbox, box(0, 0, 10, 100));
  EXPECT_EQ(ui->windows[1].id, "window:2");
  EXPECT_EQ(ui->windows[1].bbox, box(55, 0, 10, 100));
  EXPECT_EQ(finished->sidecar.document->viewports_read, 2u);
  EXPECT_EQ(finished->sidecar.document->axis,
            across ? capture_edit::ScrollAxis::horizontal : capture_edit::ScrollAxis::vertical);
  EXPECT_EQ(finished->sidecar.context.crop_origin_px, (std::array<std::uint32_t, 2>{0, 0}));
  EXPECT_FALSE(finished->sidecar.frame.points_scale.has_value());

  // Without a framing the artifact, the clean frame and the retained source are the same
  // stitched picture.
  ASSERT_TRUE(finished->sources.has_value());
  EXPECT_EQ(finished->sources->frame_png, finished->png);
  EXPECT_EQ(finished->sidecar.base_png, finished->png);
  EXPECT_EQ(finished->sources->width, shot.picture.width);
  EXPECT_EQ(finished->sources->height, shot.picture.height);
  EXPECT_EQ(finished->sources->source_id, "display:7");
  ASSERT_TRUE(finished->sources->scroll_document.has_value());
  EXPECT_EQ(finished->sources->ax, ui) << "the edit record keeps the assembled reading";
  EXPECT_FALSE(finished->sidecar.framing.has_value());
}

INSTANTIATE_TEST_SUITE_P(Walks, ScrollFinishUi,
                         ::testing::Values(WalkCase{"down", Axis::Vertical},
                                           WalkCase{"across", Axis::Horizontal}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScrollShotCommandsTest, ARunThatReadNoViewportHasNoUiBlock) {
  ScrollShot shot;
  shot.picture.width = 2;
  shot.picture.height = 2;
  shot.picture.tiles = 1;
  shot.picture.pixels.assign(16, 9);
  shot.picture.segments = {{0, 0, 2, 0}};
  shot.crop = {0, 0, 2, 2};
  auto finished = finished_scroll_capture(shot);
  ASSERT_TRUE(finished.ok()) << finished.error_text();
  EXPECT_FALSE(finished->sidecar.ui.has_value());
  EXPECT_EQ(finished->sidecar.document->viewports_read, 0u);
}

}  // namespace
}  // namespace orvane::scroll_shot
