#include "native_surfaces/ink_render.hpp"

#include <gtest/gtest.h>

#include "orvane/json/value.hpp"

namespace orvane::native_surfaces {
namespace {

using namespace ink_message;

constexpr const char* kInkRect =
    R"({"id":"r","type":"rect","transform":[1,0,0,1,10,10],"geometry":{"w":20,"h":10},)"
    R"("style":{"color":"#ff0000","size":4}})";
constexpr const char* kInkMosaic =
    R"({"id":"m","type":"mosaic","transform":[1,0,0,1,0,0],"geometry":{"w":20,"h":20},)"
    R"("style":{"color":"#000000","size":1}})";

InkScene scene_of(std::initializer_list<const char*> shapes) {
  InkScene s;
  for (const char* text : shapes) s.shapes.push_back(*json::parse(text));
  return s;
}

// The render thread's state driven by hand: jobs are kept instead of posted.
struct Driven {
  std::vector<InkFrameJob> jobs;
  std::vector<std::string> backdrops;
  std::vector<InkMessage> sent_self;
  bool post_ok = true;
  bool backdrop_ok = true;
  InkRenderer renderer{hooks()};

  InkRendererHooks hooks() {
    InkRendererHooks h;
    h.post = [this](InkFrameJob job) {
      if (!post_ok) return false;
      jobs.push_back(std::move(job));
      return true;
    };
    h.start_backdrop = [this](const std::string& s) {
      backdrops.push_back(s);
      return backdrop_ok;
    };
    h.send_self = [this](InkMessage m) { sent_self.push_back(std::move(m)); };
    return h;
  }
  void displays(std::map<std::string, InkDisplaySize> sizes, double now = 0) {
    renderer.handle(Displays{std::move(sizes)}, now);
  }
  InkAnswer scene(const std::string& source, std::optional<InkScene> s, double now) {
    auto answer = std::make_shared<base::AnswerSlot<bool>>();
    renderer.handle(Scene{answer, source, std::move(s), draw::kIdentity}, now);
    return answer;
  }
  // What present_frame does once the event loop ran the job.
  void present(std::size_t i) {
    jobs[i].in_flight->store(false);
    answer_ink_waiters(jobs[i].waiters, true);
  }
};

std::optional<bool> answered(const InkAnswer& a) {
  return a->answer();
}

TEST(InkRenderer, ASceneForAnUnknownSourceIsAnsweredFalseAtOnce) {
  Driven d;
  auto a = d.scene("display:1", scene_of({kInkRect}), 0);
  EXPECT_EQ(answered(a), false);
  d.renderer.pass(100);
  EXPECT_TRUE(d.jobs.empty());
}

TEST(InkRenderer, PaintsTheSceneCroppedToItsPixelsAndAnswersOnceShown) {
  Driven d;
  d.displays({{"display:1", {200, 100, 1.5}}});
  auto a = d.scene("display:1", scene_of({kInkRect}), 0);
  d.renderer.pass(0);
  ASSERT_EQ(d.jobs.size(), 1u);
  const InkFrameJob& job = d.jobs[0];
  ASSERT_TRUE(job.frame);
  EXPECT_TRUE(job.in_flight->load());
  EXPECT_EQ(job.waiters.size(), 1u);
  // The stroked box runs from 8 to 32 by 8 to 22 logical pixels, painted at 1.5.
  EXPECT_GT(job.frame->width, 30);
  EXPECT_LT(job.frame->width, 40);
  EXPECT_NEAR(job.frame->x, 8, 1.5);
  EXPECT_NEAR(job.frame->y, 8, 1.5);
  EXPECT_NEAR(job.frame->w * 1.5, job.frame->width, 1e-9);
  EXPECT_EQ(job.frame->pixels->size(), std::size_t(job.frame->width) * job.frame->height * 4);
  EXPECT_FALSE(answered(a));
  d.present(0);
  EXPECT_EQ(answered(a), true);
}

TEST(InkRenderer, PacesPaintsAndKeepsOneFrameInFlight) {
  struct Step {
    const char* what;
    double now;
    bool scene;          // hand a new scene over first
    bool present_first;  // the event loop ran the last job first
    std::size_t jobs;    // jobs posted so far after the pass
    bool work;           // whether the thread is to look again soon, or wait for a message
  };
  const Step steps[] = {
      {"first paint", 0, true, false, 1, false},
      {"in flight: skipped", 5, true, false, 1, true},
      {"presented, but a new scene inside 16 ms of the last paint", 10, false, true, 1, true},
      {"16 ms later the latest scene is painted", 16, false, false, 2, false},
      {"nothing changed", 40, false, true, 2, false},
  };
  Driven d;
  d.displays({{"display:1", {100, 100, 1}}});
  for (const auto& s : steps) {
    if (s.present_first) d.present(d.jobs.size() - 1);
    if (s.scene) (void)d.scene("display:1", scene_of({kInkRect}), s.now);
    d.renderer.pass(s.now);
    EXPECT_EQ(d.jobs.size(), s.jobs) << s.what;
    EXPECT_EQ(d.renderer.has_work(), s.work) << s.what;
  }
}

TEST(InkRenderer, TwoScenesInOnePassMakeOnePaintThatAnswersBoth) {
  Driven d;
  d.displays({{"display:1", {100, 100, 1}}});
  auto a = d.scene("display:1", scene_of({kInkRect}), 0);
  auto b = d.scene("display:1", scene_of({kInkRect, kInkRect}), 0);
  d.renderer.pass(0);
  ASSERT_EQ(d.jobs.size(), 1u);
  EXPECT_EQ(d.jobs[0].waiters.size(), 2u);
  EXPECT_EQ(d.renderer.display("display:1")->shapes.size(), 2u);
  d.present(0);
  EXPECT_EQ(answered(a), true);
  EXPECT_EQ(answered(b), true);
}

TEST(InkRenderer, AnEmptySceneClearsAWindowThatShowsInkElseAnswersAtOnce) {
  Driven d;
  d.displays({{"display:1", {100, 100, 1}}});
  // Nothing shown: answered true without a job.
  auto a = d.scene("display:1", scene_of({}), 0);
  d.renderer.pass(0);
  EXPECT_EQ(answered(a), true);
  EXPECT_TRUE(d.jobs.empty());
  // Shown: an empty job clears it and answers.
  (void)d.scene("display:1", scene_of({kInkRect}), 20);
  d.renderer.pass(20);
  d.present(0);
  auto b = d.scene("display:1", std::nullopt, 40);
  d.renderer.pass(40);
  ASSERT_EQ(d.jobs.size(), 2u);
  EXPECT_FALSE(d.jobs[1].frame);
  d.present(1);
  EXPECT_EQ(answered(b), true);
}

TEST(InkRenderer, UnreadableShapesAreLeftOut) {
  Driven d;
  d.displays({{"display:1", {100, 100, 1}}});
  (void)d.scene("display:1", scene_of({R"({"id":"x"})", kInkRect, "5"}), 0);
  EXPECT_EQ(d.renderer.display("display:1")->shapes.size(), 1u);
}

TEST(InkRenderer, MosaicShapesAskForABackdropAboutOnceASecond) {
  Driven d;
  d.displays({{"display:1", {100, 100, 1}}});
  (void)d.scene("display:1", scene_of({kInkMosaic}), 0);
  d.renderer.pass(0);
  EXPECT_EQ(d.backdrops.size(), 1u);
  d.renderer.pass(2000);  // still waiting for the worker
  EXPECT_EQ(d.backdrops.size(), 1u);
  BackdropPicture picture{std::vector<std::uint8_t>(16, 255), 2, 2};
  d.present(0);
  d.renderer.handle(Backdrop{"display:1", picture}, 2100);
  EXPECT_TRUE(d.renderer.display("display:1")->backdrop);
  EXPECT_TRUE(d.renderer.display("display:1")->dirty);
  d.renderer.pass(2500);
  EXPECT_EQ(d.backdrops.size(), 1u);
  d.renderer.pass(3100);
  EXPECT_EQ(d.backdrops.size(), 2u);
  // The mosaic goes: a late backdrop is dropped and does not repaint.
  d.present(d.jobs.size() - 1);
  (void)d.scene("display:1", scene_of({kInkRect}), 3200);
  d.renderer.pass(3200);
  d.present(d.jobs.size() - 1);
  const auto jobs = d.jobs.size();
  d.renderer.handle(Backdrop{"display:1", picture}, 3300);
  EXPECT_FALSE(d.renderer.display("display:1")->backdrop);
  d.renderer.pass(3400);
  EXPECT_EQ(d.jobs.size(), jobs);
  // Once a scene without mosaic forgot the backdrop time, a mosaic added again asks in
  // the next pass.
  (void)d.scene("display:1", scene_of({kInkRect}), 3450);
  (void)d.scene("display:1", scene_of({kInkMosaic}), 3500);
  d.renderer.pass(3500);
  EXPECT_EQ(d.backdrops.size(), 3u);
}

TEST(InkRenderer, AWorkerThatCannotStartAnswersWithoutPicture) {
  Driven d;
  d.backdrop_ok = false;
  d.displays({{"display:1", {100, 100, 1}}});
  (void)d.scene("display:1", scene_of({kInkMosaic}), 0);
  d.renderer.pass(0);
  ASSERT_EQ(d.sent_self.size(), 1u);
  const auto* b = std::get_if<Backdrop>(&d.sent_self[0]);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->picture);
}

TEST(InkRenderer, DisplaysDropAndChangeRecords) {
  Driven d;
  d.displays({{"display:1", {100, 100, 1}}, {"display:2", {50, 50, 1}}});
  (void)d.scene("display:1", scene_of({kInkRect}), 0);
  d.renderer.pass(0);
  d.present(0);
  // A scale change alone drops the canvas and repaints at the new pixel size.
  d.displays({{"display:1", {100, 100, 2}}}, 30);
  EXPECT_EQ(d.renderer.display("display:2"), nullptr);
  d.renderer.pass(30);
  ASSERT_EQ(d.jobs.size(), 2u);
  EXPECT_EQ(d.renderer.display("display:1")->canvas->width(), 200);
  auto late = d.scene("display:2", scene_of({kInkRect}), 40);
  EXPECT_EQ(answered(late), false);
}

TEST(InkRenderer, StopAnswersEveryWaiterFalse) {
  Driven d;
  d.displays({{"display:1", {100, 100, 1}}});
  auto a = d.scene("display:1", scene_of({kInkRect}), 0);
  EXPECT_FALSE(d.renderer.handle(Stop{}, 1));
  EXPECT_EQ(answered(a), false);
}

TEST(InkRenderer, AJobThatCannotBePostedClearsTheFlag) {
  Driven d;
  d.post_ok = false;
  d.displays({{"display:1", {100, 100, 1}}});
  (void)d.scene("display:1", scene_of({kInkRect}), 0);
  d.renderer.pass(0);
  EXPECT_FALSE(d.renderer.display("display:1")->in_flight->load());
}

TEST(InkRenderer, ClipsCutThePaintedInk) {
  Driven d;
  d.displays({{"display:1", {100, 100, 1}}});
  d.renderer.handle(Clip{"display:1", std::vector<ClipBox>{{0, 0, 20, 100}}}, 0);
  (void)d.scene("display:1", scene_of({kInkRect}), 0);
  d.renderer.pass(0);
  ASSERT_EQ(d.jobs.size(), 1u);
  ASSERT_TRUE(d.jobs[0].frame);
  EXPECT_LE(d.jobs[0].frame->x + d.jobs[0].frame->w, 20);
  // A clip that hides everything leaves nothing to show.
  d.present(0);
  d.renderer.handle(Clip{"display:1", std::vector<ClipBox>{}}, 20);
  d.renderer.pass(20);
  ASSERT_EQ(d.jobs.size(), 2u);
  EXPECT_FALSE(d.jobs[1].frame);
}

TEST(InkBackdrop, ReducesToAtMost640OnTheLongerSideAsRgba) {
  std::vector<std::uint8_t> bgra(1280 * 2 * 4);
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    bgra[i] = 10;
    bgra[i + 1] = 20;
    bgra[i + 2] = 30;
    bgra[i + 3] = 255;
  }
  const auto p = reduce_backdrop_bgra(bgra.data(), 1280, 2);
  EXPECT_EQ(p.width, 640u);
  EXPECT_EQ(p.height, 1u);
  EXPECT_EQ(p.rgba[0], 30);
  EXPECT_EQ(p.rgba[2], 10);
  const auto small = reduce_backdrop_bgra(bgra.data(), 4, 2);
  EXPECT_EQ(small.width, 4u);
  EXPECT_EQ(small.height, 2u);
}

}  // namespace
}  // namespace orvane::native_surfaces
