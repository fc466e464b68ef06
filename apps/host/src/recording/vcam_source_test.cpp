#include "recording/vcam_source.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/vcam_feed/vcam_feed.hpp"
#include "recording/webcam_overlay.hpp"

namespace orvane::recording {
namespace {

TEST(VcamSource, KeepsTheChosenCameraAndRefusesItself) {
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  EXPECT_EQ(json::write(to_json(vcam_source(*hub))),
            R"({"deviceId":null,"feeding":false,"viewers":0})");

  ASSERT_TRUE(set_vcam_source(*hub, std::string("USB Cam")).ok());
  EXPECT_EQ(harness.row("vcam_source_device"), "USB Cam");
  EXPECT_EQ(harness.sink->events().back().name, "vcam-source:changed");
  EXPECT_EQ(harness.sink->events().back().payload,
            R"({"deviceId":"USB Cam","feeding":false,"viewers":0})");

  const auto before = harness.sink->events().size();
  const auto refused = set_vcam_source(*hub, std::string("Orvane Camera"));
  EXPECT_EQ(refused.error_text(), "the virtual camera cannot stand in for itself");
  EXPECT_EQ(vcam_source_device(*hub), std::optional<std::string>("USB Cam"));

  // A row that cannot be written changes nothing and announces nothing.
  harness.refuse_setting_writes();
  EXPECT_FALSE(set_vcam_source(*hub, std::nullopt).ok());
  EXPECT_EQ(vcam_source_device(*hub), std::optional<std::string>("USB Cam"));
  EXPECT_EQ(harness.sink->events().size(), before);
  harness.allow_setting_writes();

  ASSERT_TRUE(set_vcam_source(*hub, std::nullopt).ok());
  EXPECT_EQ(harness.row("vcam_source_device"), "");
  EXPECT_FALSE(vcam_source_device(*hub));
  // A stored virtual camera reads as none.
  ASSERT_TRUE(hub->write_setting("vcam_source_device", "Orvane Camera").ok());
  EXPECT_FALSE(vcam_source_device(*hub));
}

using namespace std::chrono_literals;

TEST(VcamSource, FramesAreLetterboxedAndSampledForThePreview) {
  struct Case {
    std::uint32_t w, h, pw, ph;
  } cases[] = {{1280, 720, 640, 360}, {1920, 1080, 480, 270}, {400, 300, 400, 300}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> frame(std::size_t(c.w) * c.h * 4, 0x40);
    auto p = sample_vcam_preview(c.w, c.h, frame);
    ASSERT_TRUE(p) << c.w;
    EXPECT_EQ(p->width, c.pw);
    EXPECT_EQ(p->height, c.ph);
    EXPECT_EQ(p->rgb.size(), std::size_t(c.pw) * c.ph * 3);
  }
  // Rows shorter than the width, or fewer rows than the step: no preview.
  EXPECT_FALSE(sample_vcam_preview(1280, 720, std::vector<std::uint8_t>(1280 * 720 * 2)));
  EXPECT_FALSE(sample_vcam_preview(1920, 3, std::vector<std::uint8_t>(1920 * 3 * 4)));
  // A 4:3 picture sits between black borders, left and right.
  std::vector<std::uint8_t> square(640 * 480 * 4, 0xff);
  const auto boxed = letterbox_vcam_frame(640, 480, square);
  ASSERT_EQ(boxed.size(), platform::kVcamFrameBytes);
  EXPECT_EQ(boxed[0], 0);                          // left border
  EXPECT_EQ(boxed[(360 * 1280 + 640) * 4], 0xff);  // centre
}

// The stand-in camera with a memory feed and memory webcams.
class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    hub_ = harness_.open();
    auto& area = hub_->area<VcamSourceArea>();
    feed_ = std::make_shared<platform::MemoryVcamFeed>();
    area.feed = feed_;
    area.open = [this](const std::string& name) -> Result<std::shared_ptr<Webcam>> {
      ++opens_;
      if (refuse_) return fail("busy");
      auto cam = std::make_shared<MemoryWebcam>(name, name);
      last_ = cam;
      return std::shared_ptr<Webcam>(cam);
    };
    ASSERT_TRUE(hub_->settings().set_host_switch(hub::HostSwitch::camera, true).ok());
  }
  bool feeding() { return vcam_source(*hub_).feeding; }
  std::size_t changes() {
    std::size_t n = 0;
    for (const auto& e : harness_.sink->events()) n += e.name == "vcam-source:changed";
    return n;
  }

  hub::testing::HubHarness harness_;
  std::shared_ptr<hub::Hub> hub_;
  std::shared_ptr<platform::MemoryVcamFeed> feed_;
  std::atomic<int> opens_{0};
  std::atomic<bool> refuse_{false};
  std::weak_ptr<MemoryWebcam> last_;
};

TEST_F(StandIn, FeedsOnlyWhileWatchedAndYieldsToAClientsCamera) {
  testkit::LogCapture logs;
  feed_->set_viewers(0);
  ASSERT_TRUE(set_vcam_source(*hub_, std::string("Cam A")).ok());
  // Nobody watches: no camera, the state repeated at the watcher's pace.
  ASSERT_TRUE(testkit::wait_for([&] { return changes() >= 4; }, 5s));
  EXPECT_EQ(opens_.load(), 0);
  EXPECT_EQ(json::write(to_json(vcam_source(*hub_))),
            R"({"deviceId":"Cam A","feeding":false,"viewers":0})");

  feed_->set_viewers(1);
  ASSERT_TRUE(testkit::wait_for([&] { return feeding(); }, 5s));
  EXPECT_EQ(logs.count("virtual camera: 1 app(s) watching"), 1u);
  EXPECT_EQ(logs.count("virtual camera: standing in with Cam A"), 1u);
  auto cam = last_.lock();
  ASSERT_TRUE(cam);
  cam->frame(640, 480);
  EXPECT_EQ(feed_->published(), 1u);
  EXPECT_EQ(logs.count("virtual camera: this computer's camera is feeding it"), 1u);
  cam.reset();

  // A client's camera takes precedence, then the stand-in comes back.
  note_client_camera_frame(*hub_);
  ASSERT_TRUE(testkit::wait_for([&] { return !feeding(); }, 5s));
  EXPECT_EQ(logs.count("virtual camera: this computer's camera is standing down (nothing to stand "
                       "in for)"),
            1u);
  ASSERT_TRUE(testkit::wait_for([&] { return feeding(); }, 5s));

  // Choosing no camera ends both watchers and the viewer count.
  ASSERT_TRUE(set_vcam_source(*hub_, std::nullopt).ok());
  EXPECT_FALSE(feeding());
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        auto& area = hub_->area<VcamSourceArea>();
        std::lock_guard lock(area.watchers_mu);
        return !area.watchers_running && area.viewers.load() == 0;
      },
      5s));
}

TEST_F(StandIn, StandsDownForTheOverlayAndHoldsAfterAFailedStart) {
  testkit::LogCapture logs;
  feed_->set_viewers(2);
  ASSERT_TRUE(set_vcam_source(*hub_, std::string("Cam A")).ok());
  ASSERT_TRUE(testkit::wait_for([&] { return feeding(); }, 5s));

  // The overlay opens the same camera: the stand-in yields it.
  hub_->area<WebcamOverlayArea>().open =
      [](const std::optional<std::string>& d) -> Result<std::shared_ptr<Webcam>> {
    return std::shared_ptr<Webcam>(std::make_shared<MemoryWebcam>(d, d));
  };
  wiring::ScopedFill armed(slots::recording_armed, [] { return true; });
  WebcamOverlayConfig overlay;
  overlay.enabled = true;
  overlay.device_id = "Cam A";
  ASSERT_TRUE(set_webcam_overlay(*hub_, overlay).ok());
  EXPECT_FALSE(feeding());
  EXPECT_EQ(logs.count("virtual camera: this computer's camera is standing down (the recording "
                       "overlay has it)"),
            1u);
  overlay.enabled = false;
  ASSERT_TRUE(set_webcam_overlay(*hub_, overlay).ok());
  ASSERT_TRUE(testkit::wait_for([&] { return feeding(); }, 5s));

  // A camera that will not open is tried again only after the hold, or when chosen anew.
  refuse_ = true;
  ASSERT_TRUE(set_vcam_source(*hub_, std::string("Cam B")).ok());
  EXPECT_FALSE(feeding());
  const int tried = opens_.load();
  update_vcam_stand_in(*hub_);
  update_vcam_stand_in(*hub_);
  EXPECT_EQ(opens_.load(), tried);
  EXPECT_EQ(logs.count("virtual camera: Cam B would not open: busy"), 1u);
  // Choosing again clears the hold: tried at once, and a new run of failures warns again.
  ASSERT_TRUE(set_vcam_source(*hub_, std::string("Cam B")).ok());
  EXPECT_EQ(opens_.load(), tried + 1);
  EXPECT_EQ(logs.count("virtual camera: Cam B would not open: busy"), 2u);
}

TEST_F(StandIn, AViewerSectionThatCannotBeOpenedKeepsTheCameraStopped) {
  testkit::LogCapture logs;
  feed_->set_viewers(std::nullopt);
  ASSERT_TRUE(set_vcam_source(*hub_, std::string("Cam A")).ok());
  const std::string cannot_tell =
      "virtual camera: this computer cannot tell whether any app has it open, so a stand-in "
      "camera will not run";
  // The state changes before the line is written: both are waited for.
  ASSERT_TRUE(testkit::wait_for(
      [&] { return vcam_source(*hub_).viewers == -1 && logs.count(cannot_tell) > 0; }, 5s));
  EXPECT_EQ(logs.count(cannot_tell), 1u);
  EXPECT_FALSE(feeding());
  EXPECT_EQ(opens_.load(), 0);
}

// A Hub that ends while its stand-in watchers are starting ends whole: each watcher works on
// the area that started it, which stops it, and never makes a new one the Hub would not end.
TEST(VcamSourceTeardown, AHubEndingAsItsWatchersStartEnds) {
  for (int i = 0; i < 40; ++i) {
    hub::testing::HubHarness harness;
    auto hub = harness.open();
    auto& area = hub->area<VcamSourceArea>();
    area.feed = std::make_shared<platform::MemoryVcamFeed>();
    area.open = [](const std::string& name) -> Result<std::shared_ptr<Webcam>> {
      return std::shared_ptr<Webcam>(std::make_shared<MemoryWebcam>(name, name));
    };
    ASSERT_TRUE(hub->settings().set_host_switch(hub::HostSwitch::camera, true).ok());
    ASSERT_TRUE(set_vcam_source(*hub, std::string("Cam A")).ok());
    // The Hub ends on a thread of its own, so that a watcher left waiting fails the test
    // instead of holding it.
    auto ended = std::make_shared<std::promise<void>>();
    auto done = ended->get_future();
    std::thread([hub = std::move(hub), ended]() mutable {
      hub.reset();
      ended->set_value();
    }).detach();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "round " << i;
  }
}

}  // namespace
}  // namespace orvane::recording
