#include "hub/settings/settings.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "hub/backends.hpp"
#include "hub/channels.hpp"
#include "hub/commands.hpp"
#include "hub/effects.hpp"
#include "hub/hub.hpp"
#include "hub/test_support.hpp"
#include "logging/logging.hpp"
#include "orvane/base/log.hpp"
#include "orvane/testkit/wait.hpp"

namespace orvane::hub {
namespace {

using namespace std::chrono_literals;

using testing::FakeBlobStore;
using testing::HubHarness;
using testing::pending;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { hub_ = h_.open(); }
  Settings s() { return hub_->settings(); }

  HubHarness h_;
  std::shared_ptr<Hub> hub_;
};

struct FakeCaptureStore : CaptureStoreLink {
  void set_naming_template(std::string_view t) override { naming = std::string(t); }
  void set_retention_days(std::uint32_t a, std::uint32_t b) override { retention = {a, b}; }
  void set_reading(bool on) override { reading = on; }
  std::string naming;
  CaptureRetention retention{0, 0};
  std::optional<bool> reading;
};

TEST_F(SettingsTest, AFreshStoreReadsEveryDefault) {
  EXPECT_FALSE(s().attach_auto());
  EXPECT_TRUE(s().cursor_grid());
  EXPECT_FALSE(s().developer_mode());
  EXPECT_FALSE(s().capturable_windows());
  EXPECT_FALSE(s().camera_ext_installed());
  EXPECT_FALSE(s().capture_reading_enabled());
  EXPECT_FALSE(s().roam_crossing());
  EXPECT_FALSE(s().virtual_monitor_enabled());
  EXPECT_FALSE(s().host_switch(HostSwitch::input));
  EXPECT_EQ(s().theme(), Theme::dark);
  EXPECT_EQ(s().log_level(), LogLevel::debug);
  EXPECT_EQ(s().client_log_level(), ClientLogLevel::off);
  EXPECT_EQ(s().quality_preset(), QualityPreset::adaptive);
  EXPECT_TRUE(s().experiments().empty());
  EXPECT_FALSE(s().screen_recording_experiment_on());
  EXPECT_EQ(s().capture_naming(), "{app} - {window}");
  EXPECT_EQ(s().capture_retention(), (CaptureRetention{14, 30}));
  EXPECT_EQ(s().blob_retention(), (BlobRetention{7, 2147483648ull}));
  EXPECT_EQ(s().cursor_capture(), CursorStyle{});
  EXPECT_TRUE(s().last_crop_regions().empty());
  EXPECT_EQ(s().code_theme(), "");
  EXPECT_EQ(s().framing(), "");
  EXPECT_EQ(s().camera_surface(), "");
  EXPECT_EQ(s().plugin_values(), "");
  EXPECT_EQ(s().plugins_disabled(), "");
  EXPECT_EQ(s().roam_peers(), std::nullopt);
  EXPECT_EQ(s().roam_layout(), std::nullopt);
  EXPECT_EQ(s().keychord(), "CmdOrCtrl+Shift+Space");
  EXPECT_EQ(s().mcp_tool_overrides(), (NameSet{"run_command"}));
}

TEST_F(SettingsTest, StoredTextsThatAreNotTheFormReadAsTheDefault) {
  struct Case {
    const char* key;
    const char* text;
    std::function<void(Settings&)> check;
  };
  const std::vector<Case> cases = {
      {"attach_auto", "TRUE", [](Settings& s) { EXPECT_FALSE(s.attach_auto()); }},
      {"attach_auto", " true", [](Settings& s) { EXPECT_FALSE(s.attach_auto()); }},
      {"cursor_grid", "False", [](Settings& s) { EXPECT_TRUE(s.cursor_grid()); }},
      {"cursor_grid", "false", [](Settings& s) { EXPECT_FALSE(s.cursor_grid()); }},
      {"theme", "\"light\"", [](Settings& s) { EXPECT_EQ(s.theme(), Theme::dark); }},
      {"log_level", "warn", [](Settings& s) { EXPECT_EQ(s.log_level(), LogLevel::debug); }},
      {"quality_preset", "datasaver",
       [](Settings& s) { EXPECT_EQ(s.quality_preset(), QualityPreset::adaptive); }},
      {"capture_retention", R"({"archivedDays": 9000, "backupDays": 5})",
       [](Settings& s) {
         EXPECT_EQ(s.capture_retention(), (CaptureRetention{3650, 5}));
       }},
      {"capture_retention", R"({"archivedDays": 9000})",
       [](Settings& s) {
         EXPECT_EQ(s.capture_retention(), (CaptureRetention{14, 30}));
       }},
      {"blob_retention", R"({"graceDays": 9000, "capBytes": 5})",
       [](Settings& s) {
         EXPECT_EQ(s.blob_retention(), (BlobRetention{3650, 5}));
       }},
      {"experiments", R"(["a", 1])", [](Settings& s) { EXPECT_TRUE(s.experiments().empty()); }},
      {"experiments", R"(["screen-recording"] x)",
       [](Settings& s) { EXPECT_FALSE(s.screen_recording_experiment_on()); }},
      {"last_crop_regions", R"({"display:1": {"x": 1, "y": 2, "width": 3}})",
       [](Settings& s) { EXPECT_TRUE(s.last_crop_regions().empty()); }},
      {"cursor_capture@2", R"({"size": "big"})",
       [](Settings& s) { EXPECT_EQ(s.cursor_capture(), CursorStyle{}); }},
      {"roam_peers", "", [](Settings& s) { EXPECT_EQ(s.roam_peers(), std::nullopt); }},
      {"keychord", "  \t", [](Settings& s) { EXPECT_EQ(s.keychord(), "CmdOrCtrl+Shift+Space"); }},
      {"capture_naming", "", [](Settings& s) { EXPECT_EQ(s.capture_naming(), ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.text);
    ASSERT_TRUE(hub_->write_setting(c.key, c.text).ok());
    Settings settings = s();
    c.check(settings);
  }
}

TEST_F(SettingsTest, TheLegacyCursorKeyIsReadOnlyWhileTheNewOneIsAbsent) {
  ASSERT_TRUE(hub_->write_setting("cursor_capture",
                                  R"({"off": true, "texture": "dot", "size": 9, "opacity": 0})")
                  .ok());
  EXPECT_EQ(s().cursor_capture(), (CursorStyle{true, "captured", 4.0, 0.05}));
  ASSERT_TRUE(s().set_cursor_capture({false, "ring", 0.1, 3}).ok());
  EXPECT_EQ(h_.row("cursor_capture@2"),
            R"({"off":false,"texture":"ring","size":0.5,"opacity":1.0})");
  EXPECT_EQ(s().cursor_capture(), (CursorStyle{false, "ring", 0.5, 1.0}));
  EXPECT_EQ(h_.row("cursor_capture"),
            R"({"off": true, "texture": "dot", "size": 9, "opacity": 0})");
}

TEST_F(SettingsTest, RetentionIsLoweredBeforeItIsStoredAndPassedOn) {
  auto captures = std::make_shared<FakeCaptureStore>();
  auto blobs = std::make_shared<FakeBlobStore>();
  hub_->set_capture_store(captures);
  hub_->set_blob_store(blobs);
  ASSERT_TRUE(s().set_capture_retention(5000, 20).ok());
  EXPECT_EQ(h_.row("capture_retention"), R"({"archivedDays":3650,"backupDays":20})");
  EXPECT_EQ(captures->retention, (CaptureRetention{3650, 20}));
  auto events = h_.sink->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "capture-retention:changed");
  EXPECT_EQ(events[0].payload, R"({"archivedDays":3650,"backupDays":20})");

  ASSERT_TRUE(s().set_blob_retention(123, 4000).ok());
  EXPECT_EQ(h_.row("blob_retention"), R"({"graceDays":3650,"capBytes":123})");
  EXPECT_EQ(blobs->got, (BlobRetention{3650, 123}));
  EXPECT_TRUE(h_.sink->take().empty());

  // The command reads the value back and announces it.
  ASSERT_TRUE(commands::set_blob_retention(*hub_, BlobRetention{9, 77}).ok());
  events = h_.sink->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "blob-retention:changed");
  EXPECT_EQ(events[0].payload, R"({"graceDays":9,"capBytes":77})");
  h_.refuse_setting_writes();
  EXPECT_FALSE(commands::set_blob_retention(*hub_, BlobRetention{1, 1}).ok());
  EXPECT_TRUE(h_.sink->take().empty());
  EXPECT_EQ(blobs->got, (BlobRetention{9, 77}));
}

TEST_F(SettingsTest, CaptureNamingAndReadingReachTheCaptureStoreAndTheHud) {
  auto captures = std::make_shared<FakeCaptureStore>();
  hub_->set_capture_store(captures);
  std::atomic<int> pushes{0};
  wiring::ScopedFill push_fill(slots::push_capture_hud, [&] { ++pushes; });

  ASSERT_TRUE(s().set_capture_naming("{app}").ok());
  EXPECT_EQ(captures->naming, "{app}");
  EXPECT_EQ(pushes.load(), 1);
  ASSERT_TRUE(s().set_capture_reading_enabled(true).ok());
  EXPECT_EQ(captures->reading, true);
  EXPECT_EQ(pushes.load(), 2);
  auto events = h_.sink->take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].name, "capture-naming:changed");
  EXPECT_EQ(events[1].payload, R"({"template":"{app}"})");

  // Without the event sink the HUD is not pushed.
  HubHarness quiet;
  auto hub = quiet.open(/*with_sink=*/false);
  std::atomic<int> quiet_pushes{0};
  wiring::ScopedFill quiet_fill(slots::push_capture_hud, [&] { ++quiet_pushes; });
  ASSERT_TRUE(hub->settings().set_capture_naming("x").ok());
  EXPECT_EQ(quiet_pushes.load(), 0);
}

TEST_F(SettingsTest, AdoptingTheReadingDefaultHonoursAStoredValue) {
  ASSERT_TRUE(s().set_experiment_enabled("capture-insight", true).ok());
  ASSERT_TRUE(hub_->write_setting("capture_reading_enabled", "false").ok());
  ASSERT_TRUE(s().adopt_capture_reading_default().ok());
  EXPECT_FALSE(s().capture_reading_enabled());

  HubHarness fresh;
  auto hub = fresh.open();
  ASSERT_TRUE(hub->settings().adopt_capture_reading_default().ok());
  EXPECT_EQ(fresh.row("capture_reading_enabled"), std::nullopt);  // no insight: nothing stored
  ASSERT_TRUE(hub->settings().set_experiment_enabled("capture-insight", true).ok());
  ASSERT_TRUE(hub->settings().adopt_capture_reading_default().ok());
  EXPECT_TRUE(hub->settings().capture_reading_enabled());
  EXPECT_TRUE(hub->settings().experiments().count("capture-insight"));
}

TEST_F(SettingsTest, SwitchingAnExperimentOffSwitchesOffWhatDependsOnIt) {
  auto camera = hub_->channels().camera_switch.subscribe();
  auto experiments = hub_->channels().experiments.subscribe();
  std::atomic<int> stops{0};
  wiring::ScopedFill stop_fill(slots::stop_recording, [&] { ++stops; });
  ASSERT_TRUE(s().set_host_switch(HostSwitch::camera, true).ok());
  ASSERT_TRUE(s().set_host_switch(HostSwitch::mic, true).ok());
  for (auto name : {"virtual-camera", "virtual-microphone", "screen-recording", "other"}) {
    ASSERT_TRUE(s().set_experiment_enabled(name, true).ok());
  }
  h_.sink->take();
  EXPECT_EQ(pending(camera), 1);

  ASSERT_TRUE(s().set_experiment_enabled("virtual-camera", false).ok());
  EXPECT_FALSE(s().host_switch(HostSwitch::camera));
  auto events = h_.sink->take();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "experiments:changed");
  EXPECT_EQ(events[0].payload, R"({"enabled":["other","screen-recording","virtual-microphone"]})");
  EXPECT_EQ(events[1].name, "permissions:changed");
  EXPECT_EQ(events[1].payload, "null");
  EXPECT_EQ(events[2].name, "camera:changed");
  EXPECT_EQ(events[2].payload, R"({"enabled":false})");
  EXPECT_EQ(pending(camera), 1);

  ASSERT_TRUE(s().set_experiment_enabled("virtual-microphone", false).ok());
  EXPECT_FALSE(s().host_switch(HostSwitch::mic));
  EXPECT_EQ(h_.sink->take().back().name, "mic:changed");

  ASSERT_TRUE(s().set_experiment_enabled("screen-recording", false).ok());
  EXPECT_EQ(stops.load(), 1);
  ASSERT_TRUE(s().set_experiment_enabled("other", false).ok());
  EXPECT_EQ(stops.load(), 1);
  EXPECT_TRUE(s().experiments().empty());
  EXPECT_EQ(pending(experiments), 8);
}

TEST_F(SettingsTest, ConcurrentListChangesKeepEachOther) {
  constexpr int kThreads = 8;
  constexpr int kEach = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Settings settings = hub_->settings();
      for (int i = 0; i < kEach; ++i) {
        const std::string n = std::to_string(t) + "-" + std::to_string(i);
        ASSERT_TRUE(settings.set_experiment_enabled("x" + n, true).ok());
        settings.remember_crop_regions("display:" + n, {double(t), double(i), 1, 1});
        ASSERT_TRUE(settings.set_mcp_tools_enabled({"tool" + n}, i % 2 == 0).ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(s().experiments().size(), std::size_t(kThreads * kEach));
  const CropRegions regions = s().last_crop_regions();
  EXPECT_EQ(regions.size(), std::size_t(kThreads * kEach));
  EXPECT_EQ(regions.at("display:3-7"), (CropRegion{3, 7, 1, 1}));
  const NameSet off = s().mcp_tool_overrides();
  EXPECT_EQ(off.size(), std::size_t(kThreads * kEach / 2 + 1));  // the odd ones and run_command
  EXPECT_TRUE(off.count("tool5-3"));
  EXPECT_FALSE(off.count("tool5-4"));
}

TEST_F(SettingsTest, McpToolSwitchesMoveNamesBetweenTheTwoSets) {
  ASSERT_TRUE(s().set_mcp_tool_enabled("run_command", true).ok());
  EXPECT_TRUE(s().mcp_tool_overrides().empty());
  ASSERT_TRUE(s().set_mcp_tools_enabled({"a", "b"}, false).ok());
  EXPECT_EQ(s().mcp_tool_overrides(), (NameSet{"a", "b"}));
  EXPECT_EQ(h_.row("mcp_disabled_tools"), R"(["a","b"])");
  EXPECT_EQ(h_.row("mcp_enabled_tools"), R"(["run_command"])");
  ASSERT_TRUE(s().set_mcp_tools_enabled({"a", "run_command"}, false).ok());
  EXPECT_EQ(s().mcp_tool_overrides(), (NameSet{"a", "b", "run_command"}));
  EXPECT_EQ(h_.row("mcp_enabled_tools"), "[]");
  EXPECT_TRUE(h_.sink->events().empty());
}

TEST_F(SettingsTest, ChangesAnnounceThemselvesWithTheirPayloads) {
  struct Case {
    const char* name;
    std::function<Status(Settings&)> apply;
    std::string event;
    std::string payload;
  };
  const std::vector<Case> cases = {
      {"attach", [](Settings& s) { return s.set_attach_auto(true); }, "attach-auto:changed",
       R"({"on":true})"},
      {"grid", [](Settings& s) { return s.set_cursor_grid(false); }, "cursor-grid:changed",
       R"({"on":false})"},
      {"theme", [](Settings& s) { return s.set_theme(Theme::light); }, "theme:changed",
       R"({"theme":"light"})"},
      {"quality", [](Settings& s) { return s.set_quality_preset(QualityPreset::data_saver); },
       "quality:changed", R"({"preset":"dataSaver"})"},
      {"naming", [](Settings& s) { return s.set_capture_naming("a \"b\""); },
       "capture-naming:changed", R"({"template":"a \"b\""})"},
      {"keychord", [](Settings& s) { return s.set_keychord("Alt+X"); }, "shortcuts:changed",
       R"("Alt+X")"},
      {"crossing off", [](Settings& s) { return s.set_roam_crossing(false); }, "roam:changed",
       R"({"enabled":false})"},
      {"roam on", [](Settings& s) { return s.set_host_switch(HostSwitch::roam, true); },
       "roam:changed", R"({"enabled":true})"},
      {"crossing with roam on", [](Settings& s) { return s.set_roam_crossing(true); },
       "roam:changed", R"({"enabled":true})"},
      {"peers", [](Settings& s) { return s.set_roam_peers("[]"); }, "roam:changed",
       R"({"enabled":true})"},
      {"input", [](Settings& s) { return s.set_host_switch(HostSwitch::input, true); },
       "input:changed", R"({"enabled":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings = s();
    ASSERT_TRUE(c.apply(settings).ok());
    auto events = h_.sink->take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, c.event);
    EXPECT_EQ(events[0].payload, c.payload);
  }

  // Channels that carry these changes.
  auto& ch = hub_->channels();
  auto quality = ch.quality.subscribe();
  auto client = ch.client_log_level.subscribe();
  auto shortcut = ch.drawing_shortcut.subscribe();
  auto roam = ch.roam.subscribe();
  auto input = ch.input_switch.subscribe();
  ASSERT_TRUE(s().set_quality_preset(QualityPreset::high).ok());
  ASSERT_TRUE(s().set_client_log_level(ClientLogLevel::info).ok());
  ASSERT_TRUE(s().set_keychord("Alt+Y").ok());
  ASSERT_TRUE(s().set_roam_layout("{}").ok());
  ASSERT_TRUE(s().set_host_switch(HostSwitch::input, false).ok());
  EXPECT_EQ(pending(quality), 1);
  EXPECT_EQ(pending(client), 1);
  EXPECT_EQ(pending(shortcut), 1);
  EXPECT_EQ(pending(roam), 1);
  EXPECT_EQ(pending(input), 1);
}

// The stored choice is handed on parsed, or as no choice when it is not JSON; the surface
// opens on the blocking pool, so the choice is stored before it has opened.
TEST_F(SettingsTest, TheCameraSurfaceIsHandedOnParsedOrAsNoChoice) {
  std::mutex mu;
  std::vector<std::string> seen;
  hub_->set_plugins_dir("/tmp/plugins");
  wiring::ScopedFill camera_fill(
      slots::apply_camera_surface,
      [&](const std::optional<std::filesystem::path>& dir, const json::Value* choice) {
        std::lock_guard lock(mu);
        seen.push_back((dir ? dir->string() : "none") + " " +
                       (choice ? json::write(*choice) : "none"));
      });
  const auto last_handed = [&] {
    std::lock_guard lock(mu);
    return seen.empty() ? std::string() : seen.back();
  };
  const struct {
    const char* stored;
    const char* handed;
  } cases[] = {
      {R"({"id": "ring", "values": {"r": 2}})", R"(/tmp/plugins {"id":"ring","values":{"r":2}})"},
      {"not json", "/tmp/plugins none"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(s().set_camera_surface(c.stored).ok());
    EXPECT_EQ(s().camera_surface(), c.stored);
    EXPECT_TRUE(orvane::testkit::wait_for([&] { return last_handed() == c.handed; }, 10s))
        << c.stored << ": " << last_handed();
  }
}

// Choosing does not wait for the surface to open: while one choice is still opening, later
// ones are stored at once, and the last of them is what opens next.
TEST_F(SettingsTest, ChoosingACameraSurfaceDoesNotWaitForTheOneStillOpening) {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::vector<std::string> handed;
  wiring::ScopedFill camera_fill(
      slots::apply_camera_surface,
      [&](const std::optional<std::filesystem::path>&, const json::Value* choice) {
        std::unique_lock lock(mu);
        handed.push_back(choice ? json::write(*choice) : "none");
        cv.wait_for(lock, 10s, [&] { return released; });
      });
  const auto count = [&] {
    std::lock_guard lock(mu);
    return handed.size();
  };
  ASSERT_TRUE(s().set_camera_surface(R"({"id":"a"})").ok());
  ASSERT_TRUE(orvane::testkit::wait_for([&] { return count() == 1; }, 10s));
  // The first is held opening; these return at once.
  for (const char* next : {R"({"id":"b"})", R"({"id":"c"})", R"({"id":"d"})"}) {
    ASSERT_TRUE(s().set_camera_surface(next).ok());
  }
  EXPECT_EQ(count(), 1u);
  EXPECT_EQ(s().camera_surface(), R"({"id":"d"})");
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  EXPECT_TRUE(orvane::testkit::wait_for([&] { return count() == 2; }, 10s));
  std::lock_guard lock(mu);
  EXPECT_EQ(handed, (std::vector<std::string>{R"({"id":"a"})", R"({"id":"d"})"}));
}

TEST_F(SettingsTest, CommandBodiesAnswerNullOrTheErrorText) {
  std::atomic<int> reapplied{0};
  wiring::ScopedFill policy_fill(slots::reapply_surface_capture_policy, [&] { ++reapplied; });
  auto answer = commands::set_capturable_windows(*hub_, true);
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(reapplied.load(), 1);

  logging::LogFilterHandle reload;
  ASSERT_TRUE(commands::set_log_level(*hub_, LogLevel::trace, reload).ok());
  EXPECT_EQ(reload.current(), "info,orvane=trace,orvane::client=debug");
  EXPECT_EQ(s().log_level(), LogLevel::trace);
  EXPECT_EQ(json::write(commands::quality_state(QualityPreset::balanced)),
            R"({"preset":"balanced"})");

  h_.refuse_setting_writes();
  auto refused = commands::set_theme(*hub_, Theme::light);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error_text().find("disk full"), std::string::npos);
  EXPECT_FALSE(commands::set_capturable_windows(*hub_, false).ok());
  EXPECT_EQ(reapplied.load(), 1);
}

TEST_F(SettingsTest, ReleasingAStoredFileReachesTheBlobStoreWhenOneIsOpen) {
  // No blob store yet: nothing to release, and that is no failure.
  auto answer = commands::release_stored_file(*hub_, "ab12");
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer->is_null());

  auto blobs = std::make_shared<FakeBlobStore>();
  hub_->set_blob_store(blobs);
  EXPECT_TRUE(commands::release_stored_file(*hub_, "ab12").ok());
  blobs->refuse = true;
  auto refused = commands::release_stored_file(*hub_, "cd34");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error_text(), "database is locked");
  EXPECT_EQ(blobs->released, (std::vector<std::string>{"ab12", "cd34"}));
}

TEST_F(SettingsTest, AFailedCropRegionWriteIsLoggedAndLeavesTheMap) {
  s().remember_crop_regions("display:1", {1, 1, 1, 1});
  h_.refuse_setting_writes();
  s().remember_crop_regions("display:2", {2, 2, 2, 2});
  EXPECT_EQ(s().last_crop_regions().size(), 1u);
}

}  // namespace
}  // namespace orvane::hub
