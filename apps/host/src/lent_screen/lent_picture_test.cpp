// The native viewer's picture on memory windows: a surface over the lent display while the
// viewer is up or the page shows its panel, stacked below the lent screen's window, showing
// the latest frame whole or shrunk into the panel's box.
#include "lent_screen/lent_picture.hpp"

#include <gtest/gtest.h>

#include "platform/native_surface/native_window.hpp"

namespace orvane::lent_screen {
namespace {

ViewerFrame solid(std::uint8_t blue) {
  ViewerFrame f{64, 48, {}};
  for (int i = 0; i < 64 * 48; ++i) f.bgra.insert(f.bgra.end(), {blue, 0, 0, 255});
  return f;
}

TEST(LentPictures, ShowsTheLatestFrameBelowThePageWhileTheViewerIsUp) {
  auto windows = std::make_shared<platform::MemoryNativeWindows>();
  std::vector<std::function<void()>> jobs;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> below;
  LentPictureServices s;
  s.surfaces.windows = windows;
  s.surfaces.run_on_main = [&](base::stall::JobName, std::function<void()> job) {
    jobs.push_back(std::move(job));
    return true;
  };
  s.surfaces.order_below = [&](std::uint32_t w, std::uint32_t anchor) {
    below.emplace_back(w, anchor);
  };
  s.display_bounds = [](std::string_view source) -> std::optional<base::RealRect> {
    if (source != "display:1") return std::nullopt;
    return base::RealRect{100, 0, 64, 48};
  };
  s.window_id = [](const std::string& label) -> std::optional<std::uint32_t> {
    return label == "lent-screen:display:1" ? std::optional<std::uint32_t>(77) : std::nullopt;
  };
  auto pictures = LentPictures::create(std::move(s));
  const auto run = [&] {
    auto now = std::exchange(jobs, {});
    for (auto& j : now) j();
  };
  EXPECT_EQ(pictures->size_of("display:1"), (std::pair{64, 48}));
  EXPECT_EQ(pictures->size_of("display:9"), std::nullopt);

  // Frames while the pointer is home are kept, not shown.
  pictures->frame("display:1", solid(10));
  pictures->frame("display:1", solid(20));
  run();
  EXPECT_TRUE(windows->live().empty());

  pictures->set_viewer("display:1", true);
  pictures->frame("display:1", solid(30));  // before the job runs: one job, the latest frame
  EXPECT_EQ(jobs.size(), 1u);
  run();
  ASSERT_EQ(windows->live().size(), 1u);
  const auto id = windows->live()[0];
  EXPECT_EQ(windows->creations().at(0), (std::array<std::int32_t, 4>{100, 0, 64, 48}));
  ASSERT_FALSE(below.empty());
  EXPECT_EQ(below.back(), (std::pair<std::uint32_t, std::uint32_t>{id, 77}));
  EXPECT_TRUE(windows->visible(id));
  const auto shown = windows->shown(id);
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(shown[0], 30);

  pictures->set_viewer("display:1", false);
  run();
  EXPECT_FALSE(windows->visible(id));

  // The page's panel: the picture shrunk into its box, nothing around it; the box moving
  // moves the picture without a new frame; no box, no picture.
  const auto blue_at = [&](int x, int y) { return windows->shown(id).at((y * 64 + x) * 4); };
  pictures->set_pip_box("display:1", PipBox{8, 6, 16, 12});
  pictures->frame("display:1", solid(40));
  EXPECT_EQ(jobs.size(), 1u);
  run();
  EXPECT_TRUE(windows->visible(id));
  EXPECT_EQ(blue_at(8, 6), 40);
  EXPECT_EQ(blue_at(23, 17), 40);
  EXPECT_EQ(blue_at(24, 18), 0);
  EXPECT_EQ(blue_at(0, 0), 0);
  pictures->set_pip_box("display:1", PipBox{40, 30, 16, 12});
  run();
  EXPECT_EQ(blue_at(8, 6), 0);
  EXPECT_EQ(blue_at(40, 30), 40);
  // Back to the full-screen viewer: the whole picture again.
  pictures->set_viewer("display:1", true);
  run();
  EXPECT_EQ(blue_at(0, 0), 40);
  pictures->set_viewer("display:1", false);
  pictures->set_pip_box("display:1", std::nullopt);
  run();
  EXPECT_FALSE(windows->visible(id));

  pictures->drop("display:1");
  run();
  EXPECT_TRUE(windows->live().empty());
}

TEST(LentPictures, ResizingTakesTheMeanOfTheCoveredPixels) {
  struct Case {
    const char* name;
    std::int32_t width, height;
    std::vector<std::uint8_t> in;
    std::int32_t to_width, to_height;
    std::vector<std::uint8_t> out;
  };
  const Case cases[] = {
      {"two into one", 2, 1, {0, 10, 20, 255, 100, 30, 21, 255}, 1, 1, {50, 20, 21, 255}},
      {"one into two", 1, 1, {7, 8, 9, 255}, 2, 1, {7, 8, 9, 255, 7, 8, 9, 255}},
      {"a short picture", 2, 2, {1, 1, 1, 1}, 1, 1, {}},
      {"to nothing", 1, 1, {1, 1, 1, 1}, 0, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resize_bgra(c.in, c.width, c.height, c.to_width, c.to_height), c.out);
  }
}

}  // namespace
}  // namespace orvane::lent_screen
