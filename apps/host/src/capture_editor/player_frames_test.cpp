// The player's hand-over and overlay blits, and the framing preview requests.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "capture_editor/framing_preview.hpp"
#include "capture_editor/player_frames.hpp"

namespace orvane::capture_edit {
namespace {

TEST(PlayerFrames, HandOverRefusals) {
  PlayerFrameState player;
  EXPECT_EQ(present_player_sheet(player, 7, {1280, 720, std::nullopt}).error_text(),
            "laid out before");
  player.laid_out = true;
  player.artifact_width = 1280;
  player.artifact_height = 721;
  EXPECT_EQ(present_player_sheet(player, 7, {1280, 720, std::nullopt}).error_text(),
            "frame 7 was composed (1280, 720) for an artifact of (1280, 721)");
  player.artifact_width = 0;
  player.artifact_height = 0;
  EXPECT_EQ(present_player_sheet(player, 1, {1, 1, std::nullopt}).error_text(),
            "a sheet with no GPU");
  EXPECT_EQ(player_readback_error(3, Error("lost")).text(), "frame 3 could not be read back: lost");
}

TEST(PlayerFrames, HandOverReadsTheSheetBackIntoTheFrame) {
  auto gpu = gpu::plugin_gpu();
  if (!gpu) GTEST_SKIP() << "no GPU context";
  PlayerFrameState player;
  player.laid_out = true;
  player.artifact_width = 3;
  player.artifact_height = 2;
  player.frame.assign(100, 0xEE);  // longer than the frame: cut to 3 x 2 x 4
  std::vector<std::uint8_t> pixels(3 * 2 * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t(i * 9);
  auto sheet = gpu::Sheet::with_pixels(*gpu, 3, 2, pixels.data(), pixels.size(), 12);
  ASSERT_TRUE(sheet);
  ComposedSheet composed{3, 2, std::move(sheet).value()};
  ASSERT_TRUE(present_player_sheet(player, 4, std::move(composed)));
  EXPECT_EQ(player.frame, pixels);
}

canvas::Canvas2d filled_layer(std::int32_t w, std::int32_t h, const char* colour) {
  auto c = canvas::Canvas2d::new_raster_canvas_rgba(w, h);
  c.set_fill_style(colour);
  c.fill_rect(0, 0, w, h);
  return c;
}

std::array<std::uint8_t, 4> overlay_pixel(const OverlayCanvas& o, std::uint32_t x,
                                          std::uint32_t y) {
  auto px = o.canvas.read_rgba();
  const std::size_t i = (std::size_t(y) * o.width + x) * 4;
  return {px[i], px[i + 1], px[i + 2], px[i + 3]};
}

TEST(PlayerFrames, BlitsReplaceOrDrawOver) {
  using Px = std::array<std::uint8_t, 4>;
  // A full-size transparent layer at the origin replaces every pixel while the overlay is to
  // be cleared first.
  OverlayCanvas full(4, 2);
  auto red = filled_layer(4, 2, "#ff0000");
  blit_layer_onto_overlay(full, red, 4, 2, 0, 0);
  EXPECT_EQ(overlay_pixel(full, 3, 1), (Px{255, 0, 0, 255}));
  full.clear_first = true;
  auto clear = canvas::Canvas2d::new_raster_canvas_rgba(4, 2);
  blit_layer_onto_overlay(full, clear, 4, 2, 0, 0);
  EXPECT_EQ(overlay_pixel(full, 3, 1), (Px{0, 0, 0, 0}));
  EXPECT_FALSE(full.clear_first);

  // At (1, 0) the overlay is cleared and the layer drawn over it.
  blit_layer_onto_overlay(full, red, 4, 2, 0, 0);
  full.clear_first = true;
  auto blue = filled_layer(2, 2, "#0000ff");
  blit_layer_onto_overlay(full, blue, 2, 2, 1, 0);
  EXPECT_EQ(overlay_pixel(full, 0, 0), (Px{0, 0, 0, 0}));
  EXPECT_EQ(overlay_pixel(full, 1, 0), (Px{0, 0, 255, 255}));
  EXPECT_EQ(overlay_pixel(full, 3, 0), (Px{0, 0, 0, 0}));
  // Without the flag layers stack.
  blit_layer_onto_overlay(full, blue, 2, 2, 2, 0);
  EXPECT_EQ(overlay_pixel(full, 1, 0), (Px{0, 0, 255, 255}));
  EXPECT_EQ(overlay_pixel(full, 3, 0), (Px{0, 0, 255, 255}));
}

TEST(PlayerFrames, PainterThreadRunsJobsInOrder) {
  std::promise<std::vector<int>> done;
  auto seen = std::make_shared<std::vector<int>>();
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(send_to_clip_preview_painter([seen, i] { seen->push_back(i); }));
  ASSERT_TRUE(send_to_clip_preview_painter([seen, &done] { done.set_value(*seen); }));
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(f.get(), (std::vector<int>{0, 1, 2}));
}

TEST(FramingPreviewRequests, PassesSizesAndMoments) {
  auto r = framing_preview_request(json::Value::object(), 0, 0, 2, "front", std::nullopt, "l");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->width, 1u);
  EXPECT_EQ(r->height, 1u);
  EXPECT_TRUE(r->front);
  EXPECT_FALSE(r->moment);
  EXPECT_EQ(framing_preview_request({}, 1, 1, 1, "Front", std::nullopt, "l").error_text(),
            "no framing pass \"Front\"");
  EXPECT_EQ(framing_preview_request({}, 1, 1, 1, "b\"\n", std::nullopt, "l").error_text(),
            "no framing pass \"b\\\"\\n\"");
  auto m = framing_preview_request({}, 1, 1, 1, "back",
                                   json::parse(R"({"t":"soon","pointer":[1,2]})").value(), "l");
  ASSERT_TRUE(m.ok());
  EXPECT_FALSE(m->front);
  ASSERT_TRUE(m->moment);
  EXPECT_FALSE(m->moment->t);
  EXPECT_EQ(json::write(*m->moment->pointer), "[1,2]");
  auto bare = framing_preview_request({}, 1, 1, 1, "back", json::parse(R"({"t":3})").value(), "l");
  EXPECT_EQ(bare->moment->t, 3.0);
  EXPECT_FALSE(bare->moment->pointer);
  EXPECT_EQ(render_framing_preview(*r).error_text(), kFramingPreviewNotRunning);
  EXPECT_EQ(render_plugin_preview(plugin_preview_request({}, 0, 5, std::nullopt, "l")).error_text(),
            kFramingPreviewNotRunning);
}

}  // namespace
}  // namespace orvane::capture_edit
