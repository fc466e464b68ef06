// Grabbing a capture: the frame, the scales, the pointer, the overlay's scene through the
// real request registry, and the title and application shown.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "capture_editor/grab.hpp"
#include "capture_shot/capture_begin.hpp"

namespace orvane::capture_edit {
namespace {

using namespace std::chrono_literals;

capture_shot::ScreenFrame blank_frame(std::int32_t w, std::int32_t h) {
  capture_shot::ScreenFrame f;
  f.data = pixels::PixelBuffer(std::vector<std::uint8_t>(std::size_t(w) * h * 4, 255));
  f.width = w;
  f.height = h;
  return f;
}

// An overlay page that answers a scene request after a delay, through the registry.
class SlowOverlay : public capture_shot::OverlayWindows {
 public:
  SlowOverlay(capture_shot::SceneRequests& requests, std::chrono::milliseconds delay)
      : requests_(requests), delay_(delay) {}
  ~SlowOverlay() override {
    for (auto& t : answers_) t.join();
  }
  std::optional<Result<bool>> visible(std::string_view) override { return Result<bool>(true); }
  Status emit_to(std::string_view, std::string_view, const json::Value& payload) override {
    const std::string nonce = payload["nonce"];
    answers_.emplace_back([this, nonce] {
      std::this_thread::sleep_for(delay_);
      taken = requests_.answer(
          nonce, json::parse(R"({"annotations":[],"mosaics":[],"next":3,"doc":null,"inkScene":)"
                             R"({"shapes":[{"id":"r","type":"rect","transform":[1,0,0,1,0,0],)"
                             R"("geometry":{"w":500,"h":500},"style":{"color":"#ff0000",)"
                             R"("size":2,"fill":"#ff0000"}}]}})")
                     .value());
    });
    return {};
  }
  std::atomic<bool> taken{false};

 private:
  capture_shot::SceneRequests& requests_;
  std::chrono::milliseconds delay_;
  std::vector<std::thread> answers_;
};

GrabSystem system_of(capture_shot::OverlayAccess access) {
  GrabSystem s;
  s.frame = [](const std::string&) -> Result<capture_shot::ScreenFrame> {
    return blank_frame(400, 200);
  };
  s.rect = [](std::string_view) {
    return std::optional<base::RealRect>(base::RealRect{100, 50, 200, 100});
  };
  s.monitor_scale = [](double, double) { return std::optional<double>(1.5); };
  s.pointer = [] { return std::optional<std::array<double, 2>>({{150, 60}}); };
  s.cursor_shape = [] {
    return std::optional<PointerShape>(PointerShape{"arrow", "default", 1.5});
  };
  s.overlay_scene = [access](std::string_view source, std::uint32_t w, std::uint32_t h,
                             std::optional<double> content) {
    return capture_shot::request_overlay_scene(access, source, 1s, w, h, content);
  };
  s.source_windows = [] {
    return std::vector<screen_capture::MediaSource>{
        {"window:7", screen_capture::MediaSourceKind::window, "", 10, 10, "Notes"}};
  };
  s.top_level_windows = [] {
    std::vector<platform::TopLevelWindow> list(4);
    list[0] = {1, "hidden", 0, "Hidden", {100, 50, 50, 50}, false};
    list[1] = {4, "iconified", 0, "Minimised", {100, 50, 50, 50}, true, true};
    list[2] = {2, "elsewhere", 0, "Away", {1000, 1000, 50, 50}, true};
    list[3] = {3, "todo.txt", 0, "Editor", {0, 0, 150, 80}, true};
    return list;
  };
  return s;
}

TEST(CaptureGrab, FrameScalesPointerTitleAndATimelyScene) {
  capture_shot::SceneRequests requests;
  SlowOverlay overlay(requests, 20ms);
  auto grab = grab_capture_scene(system_of({&overlay, &requests}), "display:1");
  ASSERT_TRUE(grab.ok()) << grab.error_text();
  EXPECT_EQ(grab->frame->width, 400);
  EXPECT_TRUE(grab->has_rect);
  EXPECT_DOUBLE_EQ(grab->px_per_pt, 2.0);
  EXPECT_DOUBLE_EQ(*grab->pixel_ratio, 3.0);
  ASSERT_TRUE(grab->pointer);
  EXPECT_EQ(grab->pointer->at, (std::array<double, 2>{100, 20}));
  EXPECT_EQ(grab->pointer->scale, 1.5);
  EXPECT_EQ(grab->app, "Editor");
  EXPECT_EQ(grab->window_title, "todo.txt");
  ASSERT_TRUE(grab->scene);
  EXPECT_EQ((*grab->scene)["next"], 3);
  ASSERT_TRUE(grab->ink_png);  // the red square, at frame size
  auto ink = pixels::decode_png(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(grab->ink_png->data()), grab->ink_png->size()));
  ASSERT_TRUE(ink);
  EXPECT_EQ(ink->width, 400u);
  EXPECT_EQ(ink->pixels[(10 * 400 + 10) * 4], 255);     // inside 500 units = 200 px
  EXPECT_EQ(ink->pixels[(10 * 400 + 300) * 4 + 3], 0);  // outside
}

TEST(CaptureGrab, ALateOverlayLeavesNoSceneAndItsAnswerIsDropped) {
  capture_shot::SceneRequests requests;
  auto overlay = std::make_unique<SlowOverlay>(requests, 1500ms);
  auto grab = grab_capture_scene(system_of({overlay.get(), &requests}), "display:1");
  ASSERT_TRUE(grab.ok());
  EXPECT_FALSE(grab->scene);
  EXPECT_FALSE(grab->ink_png);
  overlay.reset();  // waits for the late answer
  EXPECT_EQ(requests.pending(), 0u);
}

TEST(CaptureGrab, BestEffortFacts) {
  capture_shot::SceneRequests requests;
  struct Case {
    std::string source;
    std::function<void(GrabSystem&)> change;
    bool pointer;
    std::optional<std::string> app, title;
  };
  const Case cases[] = {
      {"window:7", [](GrabSystem&) {}, true, "Notes", std::nullopt},
      {"display:1",
       [](GrabSystem& s) {
         s.pointer = [] { return std::optional<std::array<double, 2>>({{99, 60}}); };
       },
       false, "Editor", "todo.txt"},
      {"display:1", [](GrabSystem& s) { s.rect = nullptr; }, false, std::nullopt, std::nullopt},
      {"display:1", [](GrabSystem& s) { s.cursor_shape = nullptr; }, false, "Editor", "todo.txt"},
  };
  for (const auto& c : cases) {
    GrabSystem s = system_of({nullptr, &requests});
    c.change(s);
    auto grab = grab_capture_scene(s, c.source);
    ASSERT_TRUE(grab.ok()) << c.source;
    EXPECT_EQ(grab->pointer.has_value(), c.pointer) << c.source;
    EXPECT_EQ(grab->app, c.app) << c.source;
    EXPECT_EQ(grab->window_title, c.title) << c.source;
    EXPECT_FALSE(grab->scene);
  }
  GrabSystem failing = system_of({nullptr, &requests});
  failing.frame = [](const std::string&) -> Result<capture_shot::ScreenFrame> {
    return fail("the requested source is unavailable");
  };
  EXPECT_EQ(grab_capture_scene(failing, "display:9").error_text(),
            "the requested source is unavailable");
}

}  // namespace
}  // namespace orvane::capture_edit
