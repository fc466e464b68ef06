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

}  // namespace
}  // namespace orvane::scroll_shot
