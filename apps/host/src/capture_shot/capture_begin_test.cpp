#include "capture_shot/capture_begin.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "capture_shot/test_support.hpp"
#include "captures/test_support.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/pixels/png.hpp"

namespace orvane::capture_shot {
namespace {

using namespace std::chrono_literals;
using captures::testing::TempDir;
using testing::take_log;

std::shared_ptr<screen_capture::ScreenFrame> frame_of(std::int32_t w, std::int32_t h,
                                                      std::vector<std::uint8_t> bgra = {}) {
  auto f = std::make_shared<screen_capture::ScreenFrame>();
  f->width = w;
  f->height = h;
  f->data = bgra.empty() ? std::vector<std::uint8_t>(std::size_t(w) * h * 4, 128) : std::move(bgra);
  return f;
}

TEST(LumaPlane, GridFactorAndWeights) {
  struct Case {
    std::uint32_t w, gw;
  };
  for (Case c : {Case{639, 639}, Case{640, 320}, Case{1000, 334}}) {
    std::vector<std::uint8_t> px(std::size_t(c.w) * 3 * 4, 50);
    EXPECT_EQ(luma_plane(px, c.w, 3, 0.114f, 0.587f, 0.299f).width, c.gw) << c.w;
  }
  // B, G, R = (0, 0, 255), (0, 255, 0), (255, 0, 0).
  std::vector<std::uint8_t> three = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255};
  auto g = luma_plane(three, 3, 1, 0.114f, 0.587f, 0.299f);
  EXPECT_EQ(g.cells, (std::vector<std::uint8_t>{76, 149, 29}));
  // Cells average their pixels: 2 × 2 blocks of a 640 × 2 picture.
  std::vector<std::uint8_t> stripes(640 * 2 * 4, 0);
  for (std::size_t i = 0; i < 640 * 2; i += 2) stripes[i * 4] = 200;  // every other pixel
  auto s = luma_plane(stripes, 640, 2, 1.0f, 0, 0);
  EXPECT_EQ(s.height, 1u);
  EXPECT_EQ(s.cells[0], 100);
}

TEST(Backdrops, WritesPngInkAndPlanesAndSkipsFailedJobs) {
  TempDir tmp;
  std::vector<std::uint8_t> px = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255};
  std::vector<BackdropJob> jobs = {
      {"first", tmp.path() / "missing" / "a.png", std::nullopt, frame_of(3, 1, px)},
      {"second", tmp.path() / "b.png", std::string("INK"), frame_of(3, 1, px)},
      {"third", tmp.path() / "c", std::string("INK3"), frame_of(2, 2)},
  };
  take_log();
  auto planes = write_capture_backdrops(std::move(jobs));
  std::vector<std::string> lines;
  for (auto& l : take_log()) {
    if (!l.starts_with("debug ")) lines.push_back(l);
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("warn capture begin: backdrop write failed for first: "))
      << lines[0];
  ASSERT_EQ(planes.size(), 2u);
  EXPECT_EQ(json::write(to_json(planes.at("second"))),
            R"({"width":3,"height":1,"luma":")" + base::base64_encode(std::string("\x4c\x95\x1d")) +
                "\"}");
  EXPECT_EQ(base::read_file(tmp.path() / "b.ink.png").value(), "INK");
  EXPECT_EQ(base::read_file(tmp.path() / "c.ink.png").value(), "INK3");
  auto png = base::read_file(tmp.path() / "b.png").value();
  auto back =
      pixels::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixels[0], 255);  // red of the first pixel
  // The same plane from the PNG on disk (RGBA, opaque as the picture is); a picture with
  // transparency is written and read the same way.
  EXPECT_EQ(static_cast<int>(png.at(25)), 6);
  EXPECT_EQ(png_file_luma(tmp.path() / "b.png"), planes.at("second"));
  {
    std::vector<std::uint8_t> rgba = back->pixels;
    rgba[3] = 254;
    auto see_through = pixels::encode_png(rgba, back->width, back->height);
    ASSERT_TRUE(see_through.ok());
    EXPECT_EQ(static_cast<int>(see_through->at(25)), 6);
    ASSERT_TRUE(base::write_file_atomic(tmp.path() / "rgba.png", *see_through).ok());
    EXPECT_EQ(png_file_luma(tmp.path() / "rgba.png"), planes.at("second"));
  }
  ASSERT_TRUE(base::write_file_atomic(tmp.path() / "junk.png", "not a png").ok());
  EXPECT_FALSE(png_file_luma(tmp.path() / "junk.png"));
  EXPECT_FALSE(png_file_luma(tmp.path() / "nothing.png"));
}

class FakeOverlays : public OverlayWindows {
 public:
  std::optional<Result<bool>> visible(std::string_view label) override {
    if (label != "overlay:display:1") return std::nullopt;
    return Result<bool>(shown);
  }
  Status emit_to(std::string_view label, std::string_view event,
                 const json::Value& payload) override {
    emitted.push_back(std::string(label) + " " + std::string(event) + " " + json::write(payload));
    if (!emit_ok) return fail("gone");
    if (answer_after) {
      std::string nonce = payload["nonce"];
      answerers.emplace_back([this, nonce, delay = *answer_after] {
        std::this_thread::sleep_for(delay);
        late_taken = requests->answer(nonce, json::parse(R"({"annotations":[1]})").value());
      });
    }
    return {};
  }
  bool shown = true;
  bool emit_ok = true;
  std::optional<std::chrono::milliseconds> answer_after;
  SceneRequests* requests = nullptr;
  std::vector<std::string> emitted;
  std::atomic<bool> late_taken{true};
  std::vector<std::jthread> answerers;  // the late answers; joined at the latest when it goes
};

TEST(OverlayScene, AsksTheVisibleOverlayAndWaitsBoundedly) {
  FakeOverlays overlays;
  SceneRequests requests;
  overlays.requests = &requests;
  OverlayAccess access{&overlays, &requests};

  overlays.answer_after = 10ms;
  auto scene = request_overlay_scene(access, "display:1", 1s, 1920, 1080, 640.5);
  ASSERT_TRUE(scene);
  EXPECT_EQ((*scene)["annotations"][0], 1);
  ASSERT_EQ(overlays.emitted.size(), 1u);
  const std::string& sent = overlays.emitted[0];
  EXPECT_TRUE(sent.starts_with(R"(overlay:display:1 overlay:scene-request {"nonce":")")) << sent;
  EXPECT_TRUE(sent.ends_with(R"(","inkWidth":1920,"inkHeight":1080,"contentWidth":640.5})"))
      << sent;
  const std::string nonce = json::parse(sent.substr(sent.find('{'))).value()["nonce"];
  EXPECT_EQ(nonce.size(), 32u);
  EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(requests.pending(), 0u);

  // A late answer finds no taker.
  overlays.answer_after = 300ms;
  EXPECT_FALSE(request_overlay_scene(access, "display:1", 50ms, 0, 0, std::nan("")));
  EXPECT_TRUE(overlays.emitted.back().ends_with(R"("contentWidth":null})"));
  overlays.answerers.clear();  // waits for the late answer
  EXPECT_FALSE(overlays.late_taken);
  EXPECT_EQ(requests.pending(), 0u);

  overlays.answer_after.reset();
  overlays.emit_ok = false;
  EXPECT_FALSE(request_overlay_scene(access, "display:1", 1s, 0, 0, std::nullopt));
  EXPECT_EQ(requests.pending(), 0u);
  EXPECT_FALSE(request_overlay_scene({&overlays, nullptr}, "display:1", 1s, 0, 0, std::nullopt));
  EXPECT_FALSE(request_overlay_scene(access, "display:2", 1s, 0, 0, std::nullopt));

  // Hidden: no event at all.
  overlays.shown = false;
  overlays.emitted.clear();
  EXPECT_TRUE(overlay_highlight_boxes(access, "display:1", 100, 100, nullptr).empty());
  EXPECT_FALSE(overlay_is_visible(access, "display:1"));
  EXPECT_TRUE(overlays.emitted.empty());
}

TEST(OverlayScene, HighlightBoxesAreCutAtThePicture) {
  FakeOverlays overlays;
  SceneRequests requests;
  overlays.requests = &requests;
  overlays.answer_after = 5ms;
  double seen_scale = 0;
  HighlightCollector collect = [&](const json::Value& annotations, double s, double, double) {
    seen_scale = s;
    EXPECT_EQ(annotations[0], 1);
    return std::vector<Quad>{{{{{10.5, 20.2}, {150.2, 20.2}, {150.2, 30.9}, {10.5, 30.9}}}},
                             {{{{-5, -5}, {2, -5}, {2, 3}, {-5, 3}}}},
                             {{{{std::nan(""), 1}, {1, 1}, {1, 1}, {1, 1}}}}};
  };
  auto boxes = overlay_highlight_boxes({&overlays, &requests}, "display:1", 100, 50, collect);
  EXPECT_DOUBLE_EQ(seen_scale, 0.1);
  EXPECT_EQ(boxes, (std::vector<PixelBox>{{10, 20, 90, 11}, {0, 0, 2, 3}, {1, 1, 0, 0}}));
}

TEST(OverlayScene, RequestsMeetTheirOwnAnswersOnce) {
  SceneRequests requests;
  auto a = requests.register_request("a");
  auto b = requests.register_request("b");
  // Answered in the other order, each reaches its own wait.
  EXPECT_TRUE(requests.answer("b", json::Value("for b")));
  EXPECT_TRUE(requests.answer("a", json::Value("for a")));
  EXPECT_EQ(a->pop_for(10ms), json::Value("for a"));
  EXPECT_EQ(b->pop_for(10ms), json::Value("for b"));
  // A second answer, or one to a nonce nobody waits on, is dropped.
  EXPECT_FALSE(requests.answer("a", json::Value("again")));
  EXPECT_FALSE(requests.answer("nobody", json::Value(1)));
  EXPECT_EQ(requests.pending(), 0u);

  // The same nonce registered twice ends the first wait at once, empty.
  auto first = requests.register_request("n");
  auto second = requests.register_request("n");
  EXPECT_TRUE(first->closed());
  EXPECT_FALSE(first->pop_for(10s));
  EXPECT_TRUE(requests.answer("n", json::Value(2)));
  EXPECT_EQ(second->pop_for(10ms), json::Value(2));

  // After the requester gave up, the answer finds nothing.
  auto gone = requests.register_request("late");
  requests.drop("late");
  EXPECT_FALSE(requests.answer("late", json::Value(3)));
  EXPECT_EQ(requests.pending(), 0u);
}

}  // namespace
}  // namespace orvane::capture_shot
