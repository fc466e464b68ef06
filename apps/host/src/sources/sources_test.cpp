// Source sharing, saved areas, clients' virtual monitors and lent display spots on a Hub
// over a real store file, with a listing and a monitor backend that the tests set.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "access/access.hpp"
#include "access/devices.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/screen_capture/source_ids.hpp"
#include "orvane/testkit/wait.hpp"
#include "sources/lent_spots.hpp"
#include "sources/monitors.hpp"
#include "sources/saved_areas.hpp"
#include "sources/sharing.hpp"
#include "store/rows.hpp"

namespace orvane::sources {
namespace {

using namespace std::chrono_literals;
using screen_capture::MediaSourceKind;

MediaSource display_source(std::uint32_t n, std::string title = "Screen") {
  MediaSource s;
  s.id = screen_capture::display_source_id(n);
  s.title = std::move(title);
  s.width = 1920;
  s.height = 1080;
  return s;
}

MediaSource window_source(std::uint32_t n, std::string title) {
  MediaSource s;
  s.id = screen_capture::window_source_id(n);
  s.kind = MediaSourceKind::window;
  s.title = std::move(title);
  s.width = 640;
  s.height = 480;
  return s;
}

// Lists what the test sets; streams and pictures are not part of these tests.
struct ListedCapture final : screen_capture::CaptureBackend {
  mutable std::mutex mu;
  std::vector<MediaSource> displays{display_source(1), display_source(2), display_source(10)};
  std::vector<MediaSource> wins{window_source(5, "Notes"), window_source(77, "Mail")};
  bool supported() const override { return true; }
  bool permitted() const override { return true; }
  std::vector<MediaSource> sources() const override {
    std::lock_guard lock(mu);
    return displays;
  }
  std::vector<MediaSource> windows() const override {
    std::lock_guard lock(mu);
    return wins;
  }
  screen_capture::CaptureResult<std::thread> start_stream(std::string,
                                                          screen_capture::CaptureOptions,
                                                          screen_capture::FrameSink,
                                                          screen_capture::StopFlag) const override {
    return screen_capture::CaptureError::unsupported();
  }
  screen_capture::CaptureResult<std::optional<screen_capture::ScreenFrame>> screenshot(
      std::string_view, screen_capture::CaptureOptions) const override {
    return screen_capture::CaptureError::unsupported();
  }
};

// Makes displays 100, 101, ... that show in the listing at once (unless `listed` is off).
struct MadeMonitors final : hub::VirtualMonitorBackend {
  explicit MadeMonitors(std::shared_ptr<ListedCapture> c) : capture(std::move(c)) {}
  std::shared_ptr<ListedCapture> capture;
  std::mutex mu;
  std::uint32_t next = 100;
  bool listed = true;
  std::vector<std::uint32_t> made, destroyed;
  std::vector<std::uint32_t> serials;
  std::vector<std::pair<std::uint32_t, std::array<double, 4>>> rects;
  bool supported() const override { return true; }
  bool ready() const override { return true; }
  Result<std::uint32_t> create(std::uint32_t, std::uint32_t, std::uint32_t serial) override {
    std::lock_guard lock(mu);
    const std::uint32_t n = next++;
    made.push_back(n);
    serials.push_back(serial);
    if (listed) {
      std::lock_guard c(capture->mu);
      capture->displays.push_back(display_source(n, "Virtual"));
    }
    return n;
  }
  bool is_separate_display(std::uint32_t) override { return true; }
  bool place_after_others(std::uint32_t) override { return true; }
  bool place(std::uint32_t, std::uint8_t, std::optional<std::uint32_t>, std::int32_t,
             std::int32_t) override {
    return true;
  }
  std::vector<std::pair<std::uint32_t, std::array<double, 4>>> display_rects() override {
    std::lock_guard lock(mu);
    return rects;
  }
  void destroy(std::uint32_t d) override {
    std::lock_guard lock(mu);
    destroyed.push_back(d);
    std::erase(made, d);
    std::lock_guard c(capture->mu);
    std::erase_if(capture->displays, [&](const MediaSource& s) {
      return s.id == screen_capture::display_source_id(d);
    });
  }
  std::vector<std::uint32_t> created_displays() override {
    std::lock_guard lock(mu);
    return made;
  }
  Status set_up() override { return {}; }
  Status remove() override { return {}; }
};

class Sources : public ::testing::Test {
 protected:
  void SetUp() override {
    capture = std::make_shared<ListedCapture>();
    monitors = std::make_shared<MadeMonitors>(capture);
    hub = harness.open(true, {}, capture, monitors);
  }
  std::vector<std::string> event_names() { return harness.sink->names(); }
  std::string payload_of(const std::string& name) {
    for (const auto& e : harness.sink->events()) {
      if (e.name == name) return e.payload;
    }
    return "<none>";
  }
  std::string make_monitor(const std::string& client) {
    auto made = create_client_virtual_monitor(*hub, client, "Phone", 1280, 720);
    auto* id = std::get_if<std::string>(&made);
    return id ? *id : std::string();
  }

  hub::testing::HubHarness harness;
  std::shared_ptr<ListedCapture> capture;
  std::shared_ptr<MadeMonitors> monitors;
  std::shared_ptr<hub::Hub> hub;
};

// ---- sharing ----

TEST_F(Sources, VirtualMonitorDisplayIdsAreReadStrictly) {
  const std::string mine = make_monitor("client-a");
  ASSERT_EQ(mine, "display:100");
  struct Case {
    const char* id;
    bool virtual_monitor;
  } cases[] = {
      {"display:100", true},   {"display:+100", true},        {"display:0100", true},
      {"display:", false},     {"display:+", false},          {"display:-100", false},
      {"display:100x", false}, {"display:4294967296", false}, {"display:1", false},
      {"window:100", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_virtual_monitor_display(*hub, c.id), c.virtual_monitor) << c.id;
  }
}

TEST_F(Sources, ShareAllSwitchesReadOnlyTheExactTextTrue) {
  struct Case {
    const char* stored;
    bool on;
  } cases[] = {{"true", true}, {"TRUE", false}, {"1", false}, {"", false}, {"true ", false}};
  for (const auto& c : cases) {
    ASSERT_TRUE(hub->write_setting(kShareAllWindowsKey, c.stored).ok());
    EXPECT_EQ(share_all_setting(*hub, kShareAllWindowsKey), c.on) << c.stored;
    EXPECT_EQ(is_shared_source(*hub, "window:5"), c.on) << c.stored;
  }
  EXPECT_FALSE(share_all_setting(*hub, kShareAllScreensKey));  // no row
}

TEST_F(Sources, ShareAllCoversItsKindButNeverAVirtualMonitor) {
  const std::string vm = make_monitor("client-a");
  ASSERT_TRUE(set_share_all_windows(*hub, true).ok());
  ASSERT_TRUE(set_share_all_screens(*hub, true).ok());
  struct Case {
    const char* id;
    bool shared;
  } cases[] = {{"window:", true},     {"window:123", true},   {"display:1", true},
               {"display:999", true}, {"display:100", false}, {"other:1", false}};
  for (const auto& c : cases) EXPECT_EQ(is_shared_source(*hub, c.id), c.shared) << c.id;
  // The client sharing test: its own monitor to that client only, whatever the switches.
  EXPECT_TRUE(is_shared_with_client(*hub, std::string("client-a"), vm));
  EXPECT_FALSE(is_shared_with_client(*hub, std::string("client-b"), vm));
  EXPECT_FALSE(is_shared_with_client(*hub, std::nullopt, vm));
  EXPECT_TRUE(is_shared_with_client(*hub, std::nullopt, "display:1"));
  // Listing: every real source, displays first, no virtual monitor.
  std::vector<std::string> ids;
  for (const auto& s : list_shared_sources(*hub)) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"display:1", "display:2", "display:10", "window:5",
                                           "window:77"}));
  const auto names = event_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "share-all-windows:changed"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "share-all-screens:changed"), names.end());
}

TEST_F(Sources, TheSharedSetCollapsesSortsByBytesAndDropsVirtualMonitorsAndGoneSources) {
  const std::string vm = make_monitor("client-a");
  auto notices = hub->channels().sources.subscribe();
  set_shared_sources(
      *hub, {"window:5", "display:2", "display:2", "display:10", "display:1", vm, "window:404"});
  EXPECT_EQ(shared_sources(*hub),
            (std::vector<std::string>{"display:1", "display:10", "display:2", "window:5"}));
  EXPECT_EQ(hub->read_setting(kSharedSourcesKey),
            std::optional<std::string>(R"(["display:1","display:10","display:2","window:5"])"));
  EXPECT_TRUE(notices.try_recv().has_value());
  // The same set again still announces itself.
  harness.sink->take();
  set_shared_sources(*hub, shared_sources(*hub));
  EXPECT_EQ(event_names(), std::vector<std::string>{"sources:changed"});
  EXPECT_EQ(payload_of("sources:changed"), "null");
  // A virtual monitor stays unshared even when the set lists it.
  EXPECT_FALSE(is_shared_source(*hub, vm));
  EXPECT_TRUE(is_shared_source(*hub, "display:10"));
  EXPECT_FALSE(is_shared_source(*hub, "window:77"));
}

TEST_F(Sources, TheSharedSetIsReadBackAtStartAndAnUnreadableRowIsEmpty) {
  set_shared_sources(*hub, {"display:2", "window:77"});
  auto again = harness.open(false, {}, capture, monitors);
  EXPECT_EQ(shared_sources(*again), (std::vector<std::string>{"display:2", "window:77"}));
  ASSERT_TRUE(again->write_setting(kSharedSourcesKey, "{not json").ok());
  auto third = harness.open(false, {}, capture, monitors);
  EXPECT_TRUE(shared_sources(*third).empty());
}

TEST_F(Sources, CaptureSourceListOffersEverythingButVirtualMonitors) {
  make_monitor("client-a");
  set_shared_sources(*hub, {"window:77"});
  const json::Value list = list_capture_sources(*hub);
  EXPECT_EQ(json::write(list["permission"]), R"({"supported":true,"granted":true})");
  std::vector<std::string> ids;
  for (const auto& s : list["available"]) ids.push_back(s["id"].get<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{"display:1", "display:2", "display:10", "window:5",
                                           "window:77"}));
  EXPECT_EQ(json::write(list["shared"]), R"(["window:77"])");
  EXPECT_EQ(json::write(list["available"][3]),
            R"({"id":"window:5","kind":"window","title":"Notes","width":640,"height":480})");
}

// ---- virtual monitors ----

TEST_F(Sources, AClientKeepsItsOneMonitorAndTheFifthClientIsRefused) {
  const std::string first = make_monitor("client-a");
  harness.sink->take();
  EXPECT_EQ(make_monitor("client-a"), first);
  EXPECT_TRUE(event_names().empty());
  EXPECT_EQ(monitors->serials.size(), 1u);
  for (const char* c : {"client-b", "client-c", "client-d"}) EXPECT_FALSE(make_monitor(c).empty());
  auto fifth = create_client_virtual_monitor(*hub, "client-e", "Fifth", 1280, 720);
  EXPECT_EQ(std::get_if<access::MonitorRefusal>(&fifth) != nullptr
                ? *std::get_if<access::MonitorRefusal>(&fifth)
                : access::MonitorRefusal::denied,
            access::MonitorRefusal::no_free_slot);
  EXPECT_EQ(monitors->serials.size(), 4u);
  // "active" in byte order of the client ids.
  const auto state = virtual_monitor_state(*hub);
  ASSERT_EQ(state["active"].size(), 4u);
  EXPECT_EQ(state["active"][0]["clientId"], "client-a");
  EXPECT_EQ(state["active"][3]["clientId"], "client-d");
}

TEST_F(Sources, SizesOutsideTheLimitsAreRefused) {
  struct Case {
    double w, h, scale;
    bool taken;
  } cases[] = {{320, 240, 1, true},   {319, 240, 1, false},   {320, 239, 1, false},
               {8193, 720, 1, false}, {1280, 8193, 1, false}, {1280, 720, 0, false},
               {8192, 8192, 2, true}, {NAN, 720, 1, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(monitor_size_allowed(c.w, c.h, c.scale), c.taken)
        << c.w << "x" << c.h << "@" << c.scale;
  }
  auto refused = create_client_virtual_monitor(*hub, "client-a", "A", 319, 720);
  EXPECT_TRUE(std::holds_alternative<access::MonitorRefusal>(refused));
  EXPECT_TRUE(monitors->serials.empty());
}

TEST_F(Sources, TheSerialComesFromTheClientIdsDigest) {
  make_monitor("client-a");
  ASSERT_EQ(monitors->serials.size(), 1u);
  EXPECT_EQ(monitors->serials[0], monitor_serial("client-a"));
  // "client-a": SHA-256 begins 0x...; the rule is the digest's first four bytes.
  const auto d = base::sha256("client-a");
  EXPECT_EQ(monitor_serial("client-a"), (std::uint32_t{d[0]} << 24) | (std::uint32_t{d[1]} << 16) |
                                            (std::uint32_t{d[2]} << 8) | d[3]);
}

TEST_F(Sources, ADisplayThatNeverListsIsRemovedAfterTheWait) {
  monitors->listed = false;
  auto made = create_client_virtual_monitor(*hub, "client-a", "A", 1280, 720);
  ASSERT_TRUE(std::holds_alternative<access::MonitorRefusal>(made));
  EXPECT_EQ(std::get<access::MonitorRefusal>(made), access::MonitorRefusal::never_capturable);
  EXPECT_EQ(monitors->destroyed, std::vector<std::uint32_t>{100});
  EXPECT_FALSE(is_virtual_monitor_display(*hub, "display:100"));
  EXPECT_EQ(client_virtual_monitor(*hub, "client-a"), std::nullopt);
}

// The program ends while a client's display is made and not yet listed: the display goes
// with the others, once, and the creation under way refuses, as does any after it.
TEST_F(Sources, ADisplayStillBeingMadeWhenTheProgramEndsGoesWithTheOthers) {
  {
    std::lock_guard lock(monitors->mu);
    monitors->listed = false;
  }
  access::LentMonitor made;
  std::thread creating(
      [&] { made = create_client_virtual_monitor(*hub, "client-a", "A", 1280, 720); });
  ASSERT_TRUE(testkit::wait_for([&] { return !monitors->created_displays().empty(); }, 10s, 5ms));
  destroy_all_virtual_monitors(*hub);
  creating.join();
  ASSERT_TRUE(std::holds_alternative<access::MonitorRefusal>(made));
  EXPECT_EQ(std::get<access::MonitorRefusal>(made), access::MonitorRefusal::refused_by_system);
  EXPECT_EQ(monitors->destroyed, std::vector<std::uint32_t>{100});
  EXPECT_TRUE(monitors->created_displays().empty());
  EXPECT_EQ(client_virtual_monitor(*hub, "client-a"), std::nullopt);
  {
    std::lock_guard lock(monitors->mu);
    monitors->listed = true;
  }
  EXPECT_TRUE(std::holds_alternative<access::MonitorRefusal>(
      create_client_virtual_monitor(*hub, "client-b", "B", 1280, 720)));
  EXPECT_TRUE(monitors->created_displays().empty());
}

TEST_F(Sources, RemovalOneByOneAndAllAtOnceAnnounceAsTheyShould) {
  EXPECT_FALSE(destroy_client_virtual_monitor(*hub, "nobody"));
  for (const char* c : {"client-a", "client-b", "client-c"}) make_monitor(c);
  harness.sink->take();
  destroy_virtual_monitors(*hub);
  EXPECT_EQ(event_names(), std::vector<std::string>(3, "virtual-monitor:changed"));
  for (const char* c : {"client-a", "client-b", "client-c"}) make_monitor(c);
  harness.sink->take();
  destroy_all_virtual_monitors(*hub);
  EXPECT_EQ(event_names(), std::vector<std::string>{"virtual-monitor:changed"});
  harness.sink->take();
  destroy_all_virtual_monitors(*hub);
  EXPECT_TRUE(event_names().empty());
  EXPECT_TRUE(monitors->created_displays().empty());
}

TEST_F(Sources, TurningTheSwitchOffRemovesEveryMonitor) {
  ASSERT_TRUE(hub->write_setting(hub::keys::virtual_monitor_enabled, "true").ok());
  make_monitor("client-a");
  ASSERT_TRUE(hub->write_setting(hub::keys::virtual_monitor_enabled, "false").ok());
  recheck_virtual_monitors(*hub);
  EXPECT_EQ(client_virtual_monitor(*hub, "client-a"), std::nullopt);
  EXPECT_EQ(monitors->destroyed, std::vector<std::uint32_t>{100});
}

TEST_F(Sources, AClientWhoseRightsNoLongerAllowAMonitorLosesItAlone) {
  access::load_access(*hub);
  ASSERT_TRUE(hub->write_setting(hub::keys::virtual_monitor_enabled, "true").ok());
  ASSERT_TRUE(access::set_kind_setting(*hub, access::PrincipalKind::device,
                                       access::PermissionResource::virtual_monitor,
                                       access::PermissionSetting::allow)
                  .ok());
  auto tablet = access::register_paired_device(*hub, "Tablet", std::nullopt, false);
  ASSERT_TRUE(tablet);
  make_monitor(tablet->client_id);
  recheck_virtual_monitors(*hub);
  EXPECT_TRUE(client_virtual_monitor(*hub, tablet->client_id));
  ASSERT_TRUE(access::set_kind_setting(*hub, access::PrincipalKind::device,
                                       access::PermissionResource::virtual_monitor,
                                       access::PermissionSetting::deny)
                  .ok());
  recheck_virtual_monitors(*hub);
  EXPECT_EQ(client_virtual_monitor(*hub, tablet->client_id), std::nullopt);
  EXPECT_EQ(monitors->destroyed, std::vector<std::uint32_t>{100});
}

// ---- saved areas ----

SavedArea area(std::string id, std::string name) {
  return SavedArea{std::move(id), std::move(name), "#ff0000", 0.1, 0.2, 0.3, 0.4};
}

TEST_F(Sources, SavedAreaRowsReadAsTheyShould) {
  struct Case {
    const char* name;
    const char* stored;
    std::size_t areas;  // 0: the whole value reads as empty
  } cases[] = {
      {"object", R"([{"id":"a","name":"A","color":"red","x":0,"y":0.5,"width":1e-1,"height":1}])",
       1},
      {"extra key",
       R"([{"id":"a","name":"A","color":"red","x":0,"y":0,"width":1,"height":1,"z":[1]}])", 1},
      {"array form", R"([["a","A","red",0,0,1,1]])", 1},
      {"array of eight", R"([["a","A","red",0,0,1,1,9]])", 0},
      {"x twice", R"([{"id":"a","name":"A","color":"red","x":0,"x":1,"y":0,"width":1,"height":1}])",
       0},
      {"x as text", R"([{"id":"a","name":"A","color":"red","x":"0","y":0,"width":1,"height":1}])",
       0},
      {"missing key", R"([{"id":"a","name":"A","color":"red","x":0,"y":0,"width":1}])", 0},
      {"not an array", R"({"id":"a"})", 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(hub->write_setting("saved_areas:display:1", c.stored).ok());
    EXPECT_EQ(saved_areas(*hub, "display:1").size(), c.areas) << c.name;
  }
}

TEST_F(Sources, WritingAnnouncesTheBareIdAndAnEmptyListRemovesTheRow) {
  auto names = hub->channels().saved_areas.subscribe();
  write_saved_areas(*hub, "display:1", {area("a", "First"), area("a", "Twin"), area("b", "B")});
  EXPECT_EQ(payload_of("saved-areas:changed"), R"("display:1")");
  EXPECT_EQ(names.try_recv().value, std::optional<std::string>("display:1"));
  // Rename changes the first of two equal ids only, trimmed; delete removes both.
  EXPECT_TRUE(rename_saved_area(*hub, "display:1", "a", " \u3000 Kitchen\t "));
  auto areas = saved_areas(*hub, "display:1");
  ASSERT_EQ(areas.size(), 3u);
  EXPECT_EQ(areas[0].name, "Kitchen");
  EXPECT_EQ(areas[1].name, "Twin");
  EXPECT_TRUE(rename_saved_area(*hub, "display:1", "b", "   "));
  EXPECT_EQ(saved_areas(*hub, "display:1")[2].name, "");
  harness.sink->take();
  EXPECT_FALSE(rename_saved_area(*hub, "display:1", "zzz", "x"));
  EXPECT_FALSE(delete_saved_area(*hub, "display:1", "zzz"));
  EXPECT_TRUE(event_names().empty());
  EXPECT_TRUE(delete_saved_area(*hub, "display:1", "a"));
  EXPECT_EQ(saved_areas(*hub, "display:1").size(), 1u);
  EXPECT_TRUE(delete_saved_area(*hub, "display:1", "b"));
  EXPECT_EQ(hub->read_setting("saved_areas:display:1"), std::nullopt);
  EXPECT_TRUE(list_saved_areas(*hub).empty());
}

TEST_F(Sources, TheListingTitlesDisplaysAndSkipsLookalikeKeys) {
  write_saved_areas(*hub, "display:2", {area("a", "A")});
  write_saved_areas(*hub, "window:5", {area("w", "W")});
  write_saved_areas(*hub, "", {area("e", "E")});
  ASSERT_TRUE(hub->write_setting("Saved_areas:display:1", R"([["a","A","red",0,0,1,1]])").ok());
  ASSERT_TRUE(hub->write_setting("savedXareas:display:1", R"([["a","A","red",0,0,1,1]])").ok());
  ASSERT_TRUE(hub->write_setting("saved_areas:display:10", "broken").ok());
  const auto list = list_saved_areas(*hub);
  ASSERT_EQ(list.size(), 3u) << json::write(list);
  EXPECT_EQ(json::write(list[0]["sourceId"]), R"("")");
  EXPECT_EQ(list[1]["sourceId"], "display:2");
  EXPECT_EQ(list[1]["title"], "Screen");
  EXPECT_EQ(list[1]["present"], true);
  EXPECT_EQ(list[2]["title"], "window:5");
  EXPECT_EQ(list[2]["present"], false);
  // A new list for the unreadable source replaces its row.
  write_saved_areas(*hub, "display:10", {area("n", "N")});
  EXPECT_EQ(saved_areas(*hub, "display:10").size(), 1u);
}

// ---- lent display spots ----

DisplayRect rect(std::uint32_t n, double x, double y, double w, double h) {
  return {n, std::array<double, 4>{x, y, w, h}};
}

TEST(LentSpots, TheLongestSharedEdgeAnchorsTheSpot) {
  struct Case {
    const char* name;
    std::vector<DisplayRect> list;
    std::optional<BesideSpot> spot;
  } cases[] = {
      {"a 1080 edge beats an 800 edge",
       {rect(1, 0, 0, 1920, 1080), rect(2, 1920, 1080, 800, 600), rect(9, 1920, 0, 1280, 1080)},
       BesideSpot{1, 1920, 0, Side::Right}},
      {"two equal edges: the later display",
       {rect(1, 0, 0, 1000, 1000), rect(9, 1000, 0, 1000, 1000), rect(2, 2000, 0, 1000, 1000)},
       BesideSpot{2, -1000, 0, Side::Right}},
      {"0.6 pixels apart touches",
       {rect(1, 0, 0, 1000, 1000), rect(9, 1000.6, 10.4, 500, 500)},
       BesideSpot{1, 1001, 10, Side::Right}},
      {"1 pixel apart does not",
       {rect(1, 0, 0, 1000, 1000), rect(9, 1001, 0, 500, 500)},
       std::nullopt},
      {"below, sharing the horizontal range",
       {rect(1, 0, 0, 1000, 1000), rect(9, -200, 1000, 500, 300)},
       BesideSpot{1, -200, 1000, Side::Right}},
      {"corner only", {rect(1, 0, 0, 1000, 1000), rect(9, 1000, 1000, 500, 500)}, std::nullopt},
      {"not listed", {rect(1, 0, 0, 1000, 1000)}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = spot_of_display(9, c.list, Side::Right);
    if (!c.spot) {
      EXPECT_EQ(got, std::nullopt) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(std::get<BesideSpot>(*got), *c.spot) << c.name;
    }
  }
}

TEST(LentSpots, SpotsReadInBothFormsAndDifferAsTheyShould) {
  struct Case {
    const char* text;
    bool reads;
  } cases[] = {{R"({"side":"left"})", true},
               {R"({"beside":{"anchor":1,"dx":-5,"dy":7,"or":"top"}})", true},
               {R"({"beside":[1,-5,7,"top"]})", true},
               {R"({"beside":[1,-5,7]})", false},
               {R"("left")", false},
               {R"({"side":"Left"})", false},
               {R"({"beside":{"anchor":-1,"dx":0,"dy":0,"or":"top"}})", false}};
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(spot_of_json(v.value()).has_value(), c.reads) << c.text;
  }
  const Spot object =
      *spot_of_json(json::parse(R"({"beside":{"anchor":1,"dx":-5,"dy":7,"or":"top"}})").value());
  const Spot array = *spot_of_json(json::parse(R"({"beside":[1,-5,7,"top"]})").value());
  EXPECT_EQ(object, array);
  EXPECT_EQ(json::write(spot_json(object)), R"({"beside":{"anchor":1,"dx":-5,"dy":7,"or":"top"}})");
  EXPECT_TRUE(spot_differs(std::nullopt, object));
  EXPECT_TRUE(spot_differs(Spot{Side::Top}, object));
  EXPECT_FALSE(spot_differs(object, array));
  EXPECT_TRUE(spot_differs(object, Spot{BesideSpot{1, -5, 8, Side::Top}}));
  EXPECT_TRUE(spot_differs(object, Spot{BesideSpot{1, -5, 7, Side::Left}}));
}

TEST_F(Sources, MovedLentDisplaysAreRememberedPerClientAndSide) {
  monitors->rects = {rect(1, 0, 0, 1920, 1080)};
  auto lent = [&](const char* client, Side side) {
    return create_client_virtual_monitor(*hub, client, "Lent", 1280, 720, 1.0, side);
  };
  ASSERT_TRUE(std::holds_alternative<std::string>(lent("peer-a", Side::Left)));  // display 100
  ASSERT_TRUE(std::holds_alternative<std::string>(lent("peer-b", Side::Left)));  // display 101
  make_monitor("browser");                                                       // display 102
  // Nothing moved: nothing written.
  keep_lent_display_spot(*hub);
  EXPECT_EQ(hub->read_setting(kLentSpotsKey), std::nullopt);
  monitors->rects = {rect(1, 0, 0, 1920, 1080), rect(100, -1280, 100, 1280, 720),
                     rect(101, 0, 1080, 1280, 720), rect(102, 1920, 0, 1280, 720)};
  keep_lent_display_spot(*hub);
  const auto map = lent_display_spots(*hub);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(std::get<BesideSpot>(map.at("peer-a/Left")), (BesideSpot{1, -1280, 100, Side::Left}));
  EXPECT_EQ(std::get<BesideSpot>(map.at("peer-b/Left")), (BesideSpot{1, 0, 1080, Side::Left}));
  EXPECT_EQ(saved_lent_display_spot(*hub, "peer-a", Side::Top), std::nullopt);
  // An unreadable map is replaced by the newly moved displays only.
  ASSERT_TRUE(hub->write_setting(kLentSpotsKey, "[1,2]").ok());
  monitors->rects[1] = rect(100, -1280, 200, 1280, 720);
  keep_lent_display_spot(*hub);
  const auto again = lent_display_spots(*hub);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(std::get<BesideSpot>(again.at("peer-a/Left")).dy, 200);
}

}  // namespace
}  // namespace orvane::sources
