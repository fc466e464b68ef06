#include "hub/hub.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include "hub/channels.hpp"
#include "hub/cloud/cloud.hpp"
#include "hub/effects.hpp"
#include "hub/network/network.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "orvane/testkit/wait.hpp"

namespace orvane::hub {
namespace {

using namespace std::chrono_literals;
using testing::HubHarness;
using testing::pending;

struct Change {
  const char* name;
  std::function<Status(Hub&)> apply;
  const char* key;                  // the row it writes
  std::string stored;               // the row's text afterwards
  std::vector<std::string> events;  // the events it emits, in order
};

// Every writer of the module, with the row it writes and the events it emits.
std::vector<Change> all_changes() {
  using V = std::vector<std::string>;
  return {
      {"attach_auto", [](Hub& h) { return h.settings().set_attach_auto(true); }, "attach_auto",
       "true", V{"attach-auto:changed"}},
      {"cursor_grid", [](Hub& h) { return h.settings().set_cursor_grid(false); }, "cursor_grid",
       "false", V{"cursor-grid:changed"}},
      {"developer_mode", [](Hub& h) { return h.settings().set_developer_mode(true); },
       "developer_mode", "true", V{}},
      {"capturable_windows", [](Hub& h) { return h.settings().set_capturable_windows(true); },
       "capturable_windows", "true", V{}},
      {"camera_ext_installed", [](Hub& h) { return h.settings().set_camera_ext_installed(true); },
       "camera_ext_installed", "true", V{}},
      {"capture_reading", [](Hub& h) { return h.settings().set_capture_reading_enabled(true); },
       "capture_reading_enabled", "true", V{"capture-naming:changed"}},
      {"roam_crossing", [](Hub& h) { return h.settings().set_roam_crossing(true); },
       "roam_crossing", "true", V{"roam:changed"}},
      {"theme", [](Hub& h) { return h.settings().set_theme(Theme::light); }, "theme", "light",
       V{"theme:changed"}},
      {"log_level", [](Hub& h) { return h.settings().set_log_level(LogLevel::trace); }, "log_level",
       "trace", V{}},
      {"client_log_level",
       [](Hub& h) { return h.settings().set_client_log_level(ClientLogLevel::debug); },
       "client_log_level", "debug", V{}},
      {"quality_preset",
       [](Hub& h) { return h.settings().set_quality_preset(QualityPreset::data_saver); },
       "quality_preset", "dataSaver", V{"quality:changed"}},
      {"experiments",
       [](Hub& h) { return h.settings().set_experiment_enabled("screen-recording", true); },
       "experiments", "[\"screen-recording\"]", V{"experiments:changed", "permissions:changed"}},
      {"capture_naming", [](Hub& h) { return h.settings().set_capture_naming("{window}"); },
       "capture_naming", "{window}", V{"capture-naming:changed"}},
      {"capture_retention", [](Hub& h) { return h.settings().set_capture_retention(20, 40); },
       "capture_retention", "{\"archivedDays\":20,\"backupDays\":40}",
       V{"capture-retention:changed"}},
      {"blob_retention", [](Hub& h) { return h.settings().set_blob_retention(1000, 3); },
       "blob_retention", "{\"graceDays\":3,\"capBytes\":1000}", V{}},
      {"cursor_capture",
       [](Hub& h) {
         return h.settings().set_cursor_capture({true, "dot", 2.0, 0.5});
       },
       "cursor_capture@2", "{\"off\":true,\"texture\":\"dot\",\"size\":2.0,\"opacity\":0.5}", V{}},
      {"crop_regions",
       [](Hub& h) {
         h.settings().remember_crop_regions("display:1", {1, 2, 3, 4.5});
         return Status();
       },
       "last_crop_regions", "{\"display:1\":{\"x\":1.0,\"y\":2.0,\"width\":3.0,\"height\":4.5}}",
       V{}},
      {"code_theme", [](Hub& h) { return h.settings().set_code_theme("nord"); }, "code_theme",
       "nord", V{}},
      {"framing", [](Hub& h) { return h.settings().set_framing("{\"pad\": 4}"); }, "framing",
       "{\"pad\": 4}", V{}},
      {"camera_surface",
       [](Hub& h) { return h.settings().set_camera_surface("{\"id\":\"ring\"}"); },
       "camera_surface", "{\"id\":\"ring\"}", V{}},
      {"plugin_values", [](Hub& h) { return h.settings().set_plugin_values("{\"a\":1}"); },
       "plugin_values", "{\"a\":1}", V{}},
      {"plugins_disabled", [](Hub& h) { return h.settings().set_plugins_disabled("[\"p\"]"); },
       "plugins_disabled", "[\"p\"]", V{}},
      {"roam_peers", [](Hub& h) { return h.settings().set_roam_peers("[{\"id\":1}]"); },
       "roam_peers", "[{\"id\":1}]", V{"roam:changed"}},
      {"roam_layout", [](Hub& h) { return h.settings().set_roam_layout("{\"version\":1}"); },
       "roam_layout", "{\"version\":1}", V{"roam:changed"}},
      {"keychord", [](Hub& h) { return h.settings().set_keychord("Ctrl+K"); }, "keychord", "Ctrl+K",
       V{"shortcuts:changed"}},
      {"mcp_tools", [](Hub& h) { return h.settings().set_mcp_tool_enabled("run_command", true); },
       "mcp_enabled_tools", "[\"run_command\"]", V{}},
      {"camera switch",
       [](Hub& h) { return h.settings().set_host_switch(HostSwitch::camera, true); },
       "camera_enabled", "true", V{"camera:changed"}},
      {"terminal switch",
       [](Hub& h) { return h.settings().set_host_switch(HostSwitch::terminal, true); },
       "terminal_enabled", "true", V{"terminal:changed"}},
      {"interface switch", [](Hub& h) { return h.network().set_interface_enabled("eth0", false); },
       "iface_enabled:eth0", "false", V{"interfaces:changed"}},
      {"selected interface", [](Hub& h) { return h.network().set_selected_interface("lo"); },
       "selected_interface", "lo", V{"interfaces:changed"}},
      {"broker", [](Hub& h) { return h.cloud().set_broker_enabled(true); }, "broker_enabled",
       "true", V{"cloud-broker:changed"}},
      {"credentials",
       [](Hub& h) { return h.cloud().set_cloud_credentials(std::string("{\"t\":\"s\"}")); },
       "cloud_credentials", "{\"t\":\"s\"}", V{}},
  };
}

TEST(HubTest, ChangesAreStoredThenAnnouncedOnceAndSurviveARestart) {
  HubHarness h;
  h.interfaces->set({{"lo", {127, 0, 0, 1}}, {"eth0", {192, 168, 1, 5}}});
  {
    auto hub = h.open();
    for (const auto& change : all_changes()) {
      SCOPED_TRACE(change.name);
      ASSERT_TRUE(change.apply(*hub).ok());
      auto events = h.sink->take();
      ASSERT_EQ(events.size(), change.events.size());
      for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].name, change.events[i]);
        EXPECT_FALSE(events[i].store_held) << "emitted under the store lock";
        // The row was written (and visible to another connection) before the event.
        EXPECT_EQ(events[i].rows[change.key], change.stored);
      }
      EXPECT_EQ(h.row(change.key), change.stored);
    }
  }  // the Hub goes, and with it the connection

  auto hub = h.open();
  Settings s = hub->settings();
  EXPECT_TRUE(s.attach_auto());
  EXPECT_FALSE(s.cursor_grid());
  EXPECT_TRUE(s.developer_mode());
  EXPECT_TRUE(s.capturable_windows());
  EXPECT_TRUE(s.camera_ext_installed());
  EXPECT_TRUE(s.capture_reading_enabled());
  EXPECT_TRUE(s.roam_crossing());
  EXPECT_EQ(s.theme(), Theme::light);
  EXPECT_EQ(s.log_level(), LogLevel::trace);
  EXPECT_EQ(s.client_log_level(), ClientLogLevel::debug);
  EXPECT_EQ(s.quality_preset(), QualityPreset::data_saver);
  EXPECT_EQ(s.experiments(), (NameSet{"screen-recording"}));
  EXPECT_TRUE(s.screen_recording_experiment_on());
  EXPECT_EQ(s.capture_naming(), "{window}");
  EXPECT_EQ(s.capture_retention(), (CaptureRetention{20, 40}));
  EXPECT_EQ(s.blob_retention(), (BlobRetention{3, 1000}));
  EXPECT_EQ(s.cursor_capture(), (CursorStyle{true, "dot", 2.0, 0.5}));
  EXPECT_EQ(s.last_crop_regions(), (CropRegions{{"display:1", CropRegion{1, 2, 3, 4.5}}}));
  EXPECT_EQ(s.code_theme(), "nord");
  EXPECT_EQ(s.framing(), "{\"pad\": 4}");
  EXPECT_EQ(s.camera_surface(), "{\"id\":\"ring\"}");
  EXPECT_EQ(s.plugin_values(), "{\"a\":1}");
  EXPECT_EQ(s.plugins_disabled(), "[\"p\"]");
  EXPECT_EQ(s.roam_peers(), "[{\"id\":1}]");
  EXPECT_EQ(s.roam_layout(), "{\"version\":1}");
  EXPECT_EQ(s.keychord(), "Ctrl+K");
  EXPECT_TRUE(s.mcp_tool_overrides().empty());
  EXPECT_TRUE(s.host_switch(HostSwitch::camera));
  EXPECT_TRUE(s.host_switch(HostSwitch::terminal));
  EXPECT_FALSE(s.host_switch(HostSwitch::mic));
  EXPECT_FALSE(hub->network().is_interface_enabled("eth0", InterfaceKind::lan));
  EXPECT_EQ(hub->network().selected_interface(), "lo");
  EXPECT_TRUE(hub->cloud().broker_enabled());
  EXPECT_EQ(hub->cloud().cloud_credentials(), "{\"t\":\"s\"}");
}

TEST(HubTest, AFailedWriteReturnsTheErrorAndAnnouncesNothing) {
  HubHarness h;
  h.interfaces->set({{"eth0", {10, 0, 0, 2}}});
  auto hub = h.open();
  auto& c = hub->channels();
  std::vector<base::BroadcastReceiver<Notice>> rx;
  for (auto* ch : {&c.experiments, &c.quality, &c.roam, &c.interfaces, &c.cloud,
                   &c.client_log_level, &c.drawing_shortcut, &c.camera_switch}) {
    rx.push_back(ch->subscribe());
  }
  h.refuse_setting_writes();
  for (const auto& change : all_changes()) {
    SCOPED_TRACE(change.name);
    Status st = change.apply(*hub);
    if (std::string(change.key) != "last_crop_regions") {
      ASSERT_FALSE(st.ok());
      EXPECT_NE(st.error_text().find("disk full"), std::string::npos) << st.error_text();
    }
    EXPECT_EQ(h.row(change.key), std::nullopt);
  }
  EXPECT_TRUE(h.sink->events().empty());
  for (auto& r : rx) EXPECT_EQ(pending(r), 0);
}

TEST(HubTest, EventsWaitForTheAppHandleButChannelsDoNot) {
  HubHarness h;
  auto hub = h.open(/*with_sink=*/false);
  auto quality = hub->channels().quality.subscribe();
  ASSERT_TRUE(hub->settings().set_quality_preset(QualityPreset::high).ok());
  EXPECT_EQ(h.row("quality_preset"), "high");
  EXPECT_EQ(pending(quality), 1);
  EXPECT_FALSE(hub->can_emit());

  auto first = std::make_shared<testing::RecordingSink>(h.store_file(), hub.get());
  auto second = std::make_shared<testing::RecordingSink>(h.store_file(), hub.get());
  EXPECT_TRUE(hub->set_app_handle(first));
  EXPECT_FALSE(hub->set_app_handle(second));  // the first one stays
  EXPECT_TRUE(first->events().empty());       // nothing was queued for later

  ASSERT_TRUE(hub->settings().set_quality_preset(QualityPreset::balanced).ok());
  ASSERT_EQ(first->events().size(), 1u);
  EXPECT_EQ(first->events()[0].name, "quality:changed");
  EXPECT_EQ(first->events()[0].payload, "{\"preset\":\"balanced\"}");
  EXPECT_TRUE(second->events().empty());

  // An event the shell does not accept is not emitted.
  first->refuse("theme:changed");
  ASSERT_TRUE(hub->settings().set_theme(Theme::light).ok());
  EXPECT_EQ(first->events().size(), 1u);
}

TEST(HubTest, ChannelsLagDropAndCarryTheirMessages) {
  HubHarness h;
  auto hub = h.open();
  auto& c = hub->channels();
  hub->send_draw_frame("display:1", json::Value{{"op", "line"}});  // nobody listens: dropped

  auto frames = c.drawing_frames.subscribe();
  for (int i = 0; i < 300; ++i) hub->send_draw_frame("display:1", json::Value(i));
  auto r = frames.try_recv();
  ASSERT_EQ(r.kind, base::Received<DrawFrameMessage>::Kind::lagged);
  EXPECT_EQ(r.missed, 300u - kDrawFrameCapacity);
  r = frames.try_recv();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r.value->source_id, "display:1");
  EXPECT_EQ(*r.value->frame, json::Value(300 - kDrawFrameCapacity));

  auto roam = c.roam.subscribe();
  for (int i = 0; i < 17; ++i) ASSERT_TRUE(hub->settings().set_roam_crossing(i % 2 == 0).ok());
  auto lag = roam.try_recv();
  EXPECT_EQ(lag.kind, base::Received<Notice>::Kind::lagged);
  EXPECT_EQ(lag.missed, 1u);
  EXPECT_EQ(pending(roam), 16);
}

TEST(HubTest, MicLevelIsFreshForUnder400Milliseconds) {
  HubHarness h;
  auto hub = h.open();
  const auto t = std::chrono::steady_clock::now();
  EXPECT_EQ(hub->mic_level_at(t), 0.0f);
  hub->note_mic_level_at(t, 0.75f);
  EXPECT_EQ(hub->mic_level_at(t + 399ms), 0.75f);
  EXPECT_EQ(hub->mic_level_at(t + 399999999ns), 0.75f);
  EXPECT_EQ(hub->mic_level_at(t + 400ms), 0.0f);
  hub->note_mic_level(0.5f);
  EXPECT_EQ(hub->mic_level(), 0.5f);
}

TEST(HubTest, OnlyOneClientHoldsTheCrossingSlot) {
  HubHarness h;
  auto hub = h.open();
  EXPECT_TRUE(hub->claim_crossing("a"));
  EXPECT_TRUE(hub->claim_crossing("a"));
  EXPECT_FALSE(hub->claim_crossing("b"));
  EXPECT_EQ(hub->crossing_owner(), "a");
  hub->release_crossing("b");  // not the holder: nothing happens
  EXPECT_EQ(hub->crossing_owner(), "a");
  EXPECT_EQ(h.sink->names(), std::vector<std::string>{"crossing:changed"});
  hub->release_crossing("a");
  EXPECT_EQ(hub->crossing_owner(), std::nullopt);
  EXPECT_EQ(h.sink->names().size(), 2u);
  EXPECT_EQ(h.sink->events()[1].payload, "null");

  // Many claim at once: exactly one wins.
  hub->release_crossing("a");
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { winners += hub->claim_crossing("c" + std::to_string(i)); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
}

TEST(HubTest, TheViewedSourceAnnouncesOnlyChanges) {
  HubHarness h;
  auto hub = h.open();
  EXPECT_EQ(hub->viewed_source(), std::nullopt);
  hub->release_viewer(7);  // nobody: nothing happens
  hub->note_viewer(1, "display:1");
  hub->note_viewer(1, "display:1");
  EXPECT_EQ(hub->viewed_source(), "display:1");
  hub->note_viewer(2, "display:2");
  hub->release_viewer(1);  // not the latest viewer: nothing changes
  EXPECT_EQ(hub->viewed_source(), "display:2");
  hub->release_viewer(2);
  EXPECT_EQ(hub->viewed_source(), std::nullopt);
  EXPECT_EQ(h.sink->names(), (std::vector<std::string>{"view:changed", "view:changed",
                                                       "view:changed"}));
  EXPECT_EQ(h.sink->events()[0].payload, "null");
}

// A source stays viewed while any viewer still views it; one whose viewer is away is viewed
// but shown to nobody.
TEST(HubTest, ASourceStaysViewedWhileAnyViewerViewsItAndIsShownWhileOneIsThere) {
  HubHarness h;
  auto hub = h.open();
  hub->note_viewer(1, "display:1");
  hub->note_viewer(2, "display:1");
  hub->set_viewer_away(2, true);
  EXPECT_EQ(hub->viewed_source(), "display:1");
  EXPECT_EQ(hub->shown_source(), "display:1");
  hub->release_viewer(2);  // the away viewer's session ends; the other still views
  EXPECT_EQ(hub->viewed_source(), "display:1");
  EXPECT_EQ(hub->shown_source(), "display:1");
  hub->set_viewer_away(1, true);
  EXPECT_EQ(hub->viewed_source(), "display:1");
  EXPECT_EQ(hub->shown_source(), std::nullopt);
  hub->set_viewer_away(1, false);
  EXPECT_EQ(hub->shown_source(), "display:1");
  EXPECT_EQ(h.sink->names(),
            (std::vector<std::string>{"view:changed", "view:changed", "view:changed"}));
}

struct CountedArea {
  static inline std::atomic<int> built{0};
  static inline std::atomic<int> gone{0};
  explicit CountedArea(Hub& hub) : port(hub.session_port()) { ++built; }
  ~CountedArea() { ++gone; }
  std::uint16_t port;
  std::atomic<int> uses{0};
};

TEST(HubTest, AnAreaIsBuiltOnceOnFirstUseAndGoesWithTheHub) {
  HubHarness h;
  CountedArea::built = 0;
  CountedArea::gone = 0;
  {
    auto hub = h.open();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        for (int k = 0; k < 100; ++k) hub->area<CountedArea>().uses++;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(CountedArea::built.load(), 1);
    EXPECT_EQ(hub->area<CountedArea>().uses.load(), 800);
    EXPECT_EQ(hub->area<CountedArea>().port, 36400);
  }
  EXPECT_EQ(CountedArea::gone.load(), 1);
}

TEST(HubTest, PluginSyncRunsOnceForWritesWithin400Milliseconds) {
  HubHarness h;
  auto hub = h.open();
  // Each run notes how many writes had returned and the value it saw.
  std::mutex mu;
  int written = 0;
  std::vector<std::pair<int, std::string>> runs;
  wiring::ScopedFill sync_fill(slots::sync_plugin_library, [&] {
    const std::string seen = hub->settings().plugins_disabled();
    std::lock_guard lock(mu);
    runs.emplace_back(written, seen);
  });
  auto write = [&](const std::string& value) {
    ASSERT_TRUE(hub->settings().set_plugins_disabled(value).ok());
    std::lock_guard lock(mu);
    ++written;
  };
  auto synced = [&](const std::string& value) {
    return testkit::wait_for([&] {
      std::lock_guard lock(mu);
      return !runs.empty() && runs.back().second == value;
    });
  };
  for (int i = 0; i < 10; ++i) write("[\"p" + std::to_string(i) + "\"]");
  ASSERT_TRUE(synced("[\"p9\"]"));
  // A later write schedules the next run.
  write("[]");
  ASSERT_TRUE(synced("[]"));
  std::lock_guard lock(mu);
  // A burst that ended before the first run is synced once, and the later write once. On
  // a machine so slow that the burst outlasted the delay, more runs are right.
  if (runs.front().first == 10) {
    EXPECT_EQ(runs.size(), 2u);
  }
}

TEST(HubTest, ExpiryInOneHourIsAnRfc3339TimeAnHourAhead) {
  const std::string text = expiry_in_one_hour();
  auto t = base::parse_rfc3339(text);
  ASSERT_TRUE(t.has_value()) << text;
  const auto ahead = *t - std::chrono::system_clock::now();
  EXPECT_GT(ahead, 3590s);
  EXPECT_LE(ahead, 3600s);
  EXPECT_EQ(text.back(), 'Z');
}

}  // namespace
}  // namespace orvane::hub
