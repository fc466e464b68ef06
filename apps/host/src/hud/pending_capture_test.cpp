#include "hud/pending_capture.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/json/value.hpp"

namespace orvane::hud {
namespace {

SourceFrames one_frame(const std::string& source, const std::string& path) {
  SourceFrame f;
  f.path = path;
  f.width = 40;
  f.height = 30;
  f.raster = FrameRaster{"AAAA", 2, 2};
  return SourceFrames{{source, f}};
}

TEST(PendingCapture, EpisodesOpenOneAtATimeWithIdsCountingUp) {
  PendingCapture p;
  EXPECT_FALSE(p.crop_is_active());
  const auto first = p.begin_episode(CaptureMode::screenshot);
  ASSERT_TRUE(first);
  EXPECT_FALSE(p.begin_episode(CaptureMode::quick));  // one is open
  EXPECT_TRUE(p.set_episode_mode(CaptureMode::scroll));
  EXPECT_EQ(p.episode_mode(), CaptureMode::scroll);
  EXPECT_EQ(p.episode_id(), first);

  EXPECT_TRUE(p.end_episode(*first));
  EXPECT_FALSE(p.crop_is_active());
  EXPECT_FALSE(p.set_episode_mode(CaptureMode::quick));
  const auto second = p.begin_episode(CaptureMode::quick);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first + 1);
  // An old session's end does not end the newer episode.
  EXPECT_FALSE(p.end_episode(*first));
  EXPECT_TRUE(p.is_episode(*second));
}

TEST(PendingCapture, AFillForAClosedEpisodeHandsTheFramesBack) {
  PendingCapture p;
  const auto old = *p.begin_episode(CaptureMode::quick);
  ASSERT_TRUE(p.take());  // cancelled
  const auto fresh = *p.begin_episode(CaptureMode::quick);
  auto back = p.fill_episode(old, std::nullopt, one_frame("display:1", "/tmp/a.png"), {});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at("display:1").path, "/tmp/a.png");
  EXPECT_FALSE(p.image_for_source("display:1"));  // the fresh episode was not touched

  EXPECT_FALSE(p.fill_episode(fresh, SelectedText{"x = 1", std::nullopt, "t", "code"},
                              one_frame("display:1", "/tmp/b.png"), {}));
  EXPECT_EQ(p.image_for_source("display:1"),
            (FrameImage{"/tmp/b.png", std::nullopt, 40, 30}));
  EXPECT_EQ(p.capture_for_code()->text, "x = 1");
  const auto taken = p.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->size(), 1u);
  EXPECT_FALSE(p.take());  // nothing open any more
}

TEST(PendingCapture, TheViewOfASourceWithAndWithoutAFrame) {
  PendingCapture p;
  EXPECT_FALSE(p.for_source("display:1", false));
  const auto id = *p.begin_episode(CaptureMode::code);
  EXPECT_EQ(json::write(to_json(*p.for_source("display:1", true))),
            R"({"mode":"code","regions":[],"recording":true})");

  capture_shot::AreaEntry area;
  area.id = "a1";
  area.app = "Editor";
  area.width = 0.5;
  area.height = 0.25;
  SourceFrames frames = one_frame("display:1", "/tmp/f.png");
  frames["display:1"].ink = "/tmp/ink.png";
  SourceRegions regions{{"display:2", {area}}};
  ASSERT_FALSE(p.fill_episode(id, SelectedText{"sel", "file:///x", std::nullopt, "ed"},
                              std::move(frames), std::move(regions)));
  EXPECT_EQ(json::write(to_json(*p.for_source("display:1", false))),
            R"({"mode":"code","image":{"path":"/tmp/f.png","width":40,"height":30,)"
            R"("ink":"/tmp/ink.png"},"regions":[],"raster":{"width":2,"height":2,"luma":"AAAA"},)"
            R"("code":{"text":"sel","documentUrl":"file:///x","app":"ed"},"recording":false})");
  const json::Value other = to_json(*p.for_source("display:2", false));
  EXPECT_FALSE(other.contains("image"));
  EXPECT_FALSE(other.contains("raster"));
  ASSERT_EQ(other["regions"].size(), 1u);
  EXPECT_EQ(other["regions"][0]["id"], "a1");
}

TEST(PendingCapture, ASelectedSourceIsKeptOnlyWhileAnEpisodeIsOpen) {
  PendingCapture p;
  p.set_source("display:1");
  EXPECT_FALSE(p.episode_source());
  p.begin_episode(CaptureMode::quick);
  EXPECT_EQ(p.episode_source(), std::nullopt);
  p.set_source("display:1");
  p.set_source("window:42");
  EXPECT_EQ(p.episode_source(), "window:42");
}

TEST(PendingCapture, ATakeOfAnUnfilledEpisodeWakesTheWaiters) {
  PendingCapture p;
  p.begin_episode(CaptureMode::quick);
  const auto seen = p.changed.generation();
  std::atomic<bool> woke{false};
  std::thread waiter([&] { woke = p.changed.wait_past(seen, std::chrono::minutes(5)); });
  int called = 0;
  p.changed.on_change(seen, [&] { ++called; });
  const auto taken = p.take();
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(called, 1);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->empty());
  // A callback for a generation already past runs at once.
  p.changed.on_change(seen, [&] { ++called; });
  EXPECT_EQ(called, 2);
}

TEST(PendingCapture, ModeNamesGoBothWays) {
  for (auto m : {CaptureMode::quick, CaptureMode::screenshot, CaptureMode::record,
                 CaptureMode::scroll, CaptureMode::code}) {
    EXPECT_EQ(parse_capture_mode(capture_mode_name(m)), m);
  }
  EXPECT_FALSE(parse_capture_mode("Quick"));
  EXPECT_EQ(CaptureError::source_unavailable().text(), "the requested source is unavailable");
}

}  // namespace
}  // namespace orvane::hud
