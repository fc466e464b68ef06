#include "access/gates.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "access/agents.hpp"
#include "access/devices.hpp"
#include "access/test_support.hpp"
#include "hub/backends.hpp"
#include "hub/hub.hpp"
#include "hub/network/network.hpp"
#include "hub/settings/settings.hpp"

namespace orvane::access {
namespace {

using testing::ManualClock;
using R = PermissionResource;

// A computer that can carry virtual monitors but has none yet.
struct SupportedMonitors : hub::VirtualMonitorBackend {
  bool supported() const override { return true; }
  bool ready() const override { return true; }
  Result<std::uint32_t> create(std::uint32_t, std::uint32_t, std::uint32_t) override {
    return fail(ErrorKind::unavailable, "creation-failed");
  }
  bool is_separate_display(std::uint32_t) override { return true; }
  bool place_after_others(std::uint32_t) override { return false; }
  bool place(std::uint32_t, std::uint8_t, std::optional<std::uint32_t>, std::int32_t,
             std::int32_t) override {
    return false;
  }
  std::vector<std::pair<std::uint32_t, std::array<double, 4>>> display_rects() override {
    return {};
  }
  void destroy(std::uint32_t) override {}
  std::vector<std::uint32_t> created_displays() override { return {}; }
  Status set_up() override { return {}; }
  Status remove() override { return {}; }
};

struct GateFixture : ::testing::Test {
  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub = harness.open();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  GateFixture() { use_clock(*hub, clock); }
  ~GateFixture() override {
    slots::is_shared_source.clear();
    slots::bring_window_to_front.clear();
    slots::is_desk_peer.clear();
    slots::desk_peer_name.clear();
    slots::plugin_library_available.clear();
    slots::create_client_virtual_monitor.clear();
    slots::shared_sources.clear();
  }
  std::string paired(const char* name, bool computer) {
    auto d = register_paired_device(*hub, name, std::nullopt, computer);
    EXPECT_TRUE(d);
    return d ? d->client_id : std::string();
  }
  void set(const std::string& kind, const std::string& id, R r, const char* setting) {
    ASSERT_TRUE(set_principal_permission(*hub, kind, id, wire_name(r), setting).ok());
  }
  std::size_t prompts() { return list_pending_permissions(*hub).size(); }
};

TEST(WindowSourceNumber, AcceptsOnlyAnUnsigned32BitDecimalAfterThePrefix) {
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"window:42", 42u},          {"window:+42", 42u},        {"window:4294967295", 4294967295u},
      {"window:0", 0u},            {"window:", std::nullopt},  {"window:+", std::nullopt},
      {"window:-42", std::nullopt}, {"window:4294967296", std::nullopt},
      {"window:12a", std::nullopt}, {"window: 1", std::nullopt}, {"display:1", std::nullopt},
      {"window:99999999999999999999999", std::nullopt}};
  for (const auto& [text, number] : cases) EXPECT_EQ(window_source_number(text), number) << text;
}

TEST_F(GateFixture, BringToFrontWalksItsStepsAndShowsEachOutcomesText) {
  ASSERT_TRUE(hub->settings().set_host_switch(hub::HostSwitch::input, true).ok());
  const std::string id = paired("Tablet", false);
  std::vector<std::uint32_t> asked;
  slots::is_shared_source.fill([](std::string_view s) { return s != "window:9"; });
  slots::bring_window_to_front.fill([&](std::uint32_t w) {
    asked.push_back(w);
    return w == 7 ? FrontOutcome::brought : FrontOutcome::not_found;
  });

  // Input is asked of the operator first: no answer yet, so not permitted, one prompt.
  set("device", id, R::input, "ask");
  EXPECT_EQ(bring_source_to_front(*hub, id, "window:7"), FrontOutcome::not_permitted);
  EXPECT_EQ(prompts(), 1u);
  set("device", id, R::input, "allow");
  EXPECT_EQ(bring_source_to_front(*hub, id, "window:7"), FrontOutcome::brought);
  EXPECT_EQ(bring_source_to_front(*hub, id, "window:8"), FrontOutcome::not_found);
  for (const char* source : {"display:1", "window:", "window:-3", "window:4294967296", "window:9"}) {
    EXPECT_EQ(bring_source_to_front(*hub, id, source), FrontOutcome::not_shared_window) << source;
  }
  EXPECT_EQ(bring_source_to_front(*hub, id, std::nullopt), FrontOutcome::not_shared_window);
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{7, 8}));
  slots::bring_window_to_front.clear();
  EXPECT_EQ(bring_source_to_front(*hub, id, "window:7"), FrontOutcome::unsupported);

  const std::pair<FrontOutcome, const char*> texts[] = {
      {FrontOutcome::not_permitted, "remote input is not permitted"},
      {FrontOutcome::not_shared_window, "source is not a shared window"},
      {FrontOutcome::unsupported, "bring-to-front unsupported on this OS"},
      {FrontOutcome::not_found, "window or owning app not found"},
      {FrontOutcome::declined, "OS declined to activate the app"},
      {FrontOutcome::brought, ""}};
  for (const auto& [outcome, text] : texts) EXPECT_EQ(front_outcome_text(outcome), text);
}

TEST_F(GateFixture, WithoutThePagesBringToFrontIsDeclined) {
  hub.reset();
  hub = harness.open(false);
  use_clock(*hub, clock);
  ASSERT_TRUE(hub->settings().set_host_switch(hub::HostSwitch::input, true).ok());
  const std::string id = paired("Tablet", false);
  set("device", id, R::input, "allow");
  slots::is_shared_source.fill([](std::string_view) { return true; });
  slots::bring_window_to_front.fill([](std::uint32_t) { return FrontOutcome::brought; });
  EXPECT_EQ(bring_source_to_front(*hub, id, "window:7"), FrontOutcome::declined);
}

TEST_F(GateFixture, AskingAgainForgetsARememberedNoButKeepsAYes) {
  ASSERT_TRUE(hub->settings().set_host_switch(hub::HostSwitch::input, true).ok());
  const std::string id = paired("Tablet", false);
  ASSERT_TRUE(set_global_permission(*hub, "device", "input", "ask").ok());
  remember_answer(*hub, id, R::input, false);
  EXPECT_FALSE(check_or_ask_permission(*hub, id, R::input));
  EXPECT_EQ(prompts(), 0u);  // a remembered no refuses without asking
  EXPECT_FALSE(ask_permission_again(*hub, id, R::input));
  EXPECT_EQ(prompts(), 1u);
  EXPECT_EQ(remembered_permission_answer(*hub, id, R::input), std::nullopt);
  remember_answer(*hub, id, R::input, true);
  EXPECT_TRUE(ask_permission_again(*hub, id, R::input));
  EXPECT_TRUE(permission_allowed_now(*hub, id, R::input));
  // A client that is neither an agent client nor paired is asked about by a fallback name.
  EXPECT_FALSE(check_or_ask_permission(*hub, "stranger", R::input));
  bool found = false;
  for (const auto& p : list_pending_permissions(*hub)) {
    if (p["clientId"] == "stranger") {
      found = true;
      EXPECT_EQ(p["principalName"], "Unknown client");
      EXPECT_EQ(p["principalKind"], "device");
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(display_name_or_unknown(std::nullopt), "Unknown client");
}

TEST_F(GateFixture, TransferConsumersFollowTheirTable) {
  const std::string device = paired("Tablet", false);
  const std::string computer = paired("Desk", true);
  ASSERT_TRUE(hub->settings().set_host_switch(hub::HostSwitch::roam, true).ok());
  ASSERT_TRUE(hub->settings().set_host_switch(hub::HostSwitch::drawing, true).ok());
  set("computer", computer, R::roam, "allow");
  note_library_want(*hub, device, "captures");
  note_library_want(*hub, computer, "captures");
  note_library_want(*hub, device, "plugins");

  auto allowed = [&](const std::string& id, const char* consumer) {
    return transfer_consumer_allowed(*hub, id, consumer);
  };
  // "files" follows the transfer switch alone; "desk-files" needs a roam peer too.
  ASSERT_TRUE(hub->settings().set_host_switch(hub::HostSwitch::transfer, true).ok());
  EXPECT_TRUE(allowed(device, "files"));
  EXPECT_TRUE(allowed("stranger", "files"));
  EXPECT_FALSE(allowed(device, "desk-files"));
  EXPECT_TRUE(allowed(computer, "desk-files"));
  ASSERT_TRUE(hub->settings().set_host_switch(hub::HostSwitch::transfer, false).ok());
  EXPECT_FALSE(allowed(device, "files"));
  EXPECT_FALSE(allowed(computer, "desk-files"));

  EXPECT_FALSE(allowed(device, "desk-clipboard"));  // no roam peer, whatever its setting
  EXPECT_TRUE(allowed(computer, "desk-clipboard"));
  EXPECT_TRUE(allowed(computer, "desk-drag"));
  // A desk peer under a device's id is a roam peer too.
  slots::is_desk_peer.fill([&](std::string_view id) { return id == device; });
  EXPECT_FALSE(allowed(device, "desk-drag"));  // roam does not apply to its kind
  slots::is_desk_peer.clear();

  // Captures: never for a roam peer, only with the capture store open and when asked for.
  EXPECT_FALSE(allowed(device, "captures"));  // no capture store in this Hub
  EXPECT_FALSE(allowed(computer, "captures"));

  // Plugins: the library must be available and asked for.
  EXPECT_FALSE(allowed(device, "plugins"));
  slots::plugin_library_available.fill([] { return true; });
  EXPECT_TRUE(allowed(device, "plugins"));
  EXPECT_FALSE(allowed(computer, "plugins"));
  forget_library_wants(*hub, device);
  EXPECT_FALSE(allowed(device, "plugins"));

  // Drawing: allowed, or ask with a remembered yes.
  set("device", device, R::drawing, "ask");
  EXPECT_FALSE(allowed(device, "drawing"));
  remember_answer(*hub, device, R::drawing, true);
  EXPECT_TRUE(allowed(device, "drawing"));
  remember_answer(*hub, device, R::drawing, false);
  EXPECT_FALSE(allowed(device, "drawing"));
  set("device", device, R::drawing, "allow");
  EXPECT_TRUE(allowed(device, "drawing"));

  EXPECT_FALSE(allowed(device, "anything-else"));
  EXPECT_EQ(prompts(), 0u);  // the gate never asks
}

TEST_F(GateFixture, LentMonitorsOnlyForAllowedComputersAndNamedAfterThem) {
  const std::string device = paired("Tablet", false);
  const std::string computer = paired("Desk", true);
  ASSERT_TRUE(hub->settings().set_host_switch(hub::HostSwitch::roam, true).ok());
  std::vector<std::string> names;
  slots::create_client_virtual_monitor.fill(
      [&](std::string_view, std::string_view name, std::uint32_t w, std::uint32_t h,
          double) -> LentMonitor {
        names.emplace_back(name);
        if (w > 8192 || h > 8192) return MonitorRefusal::size_out_of_range;
        return std::string("display:77");
      });
  EXPECT_EQ(create_lent_monitor(*hub, device, 1920, 1080, 1.0, "Tablet"),
            LentMonitor(MonitorRefusal::denied));
  EXPECT_EQ(create_lent_monitor(*hub, computer, 1920, 1080, 1.0, "Desk"),
            LentMonitor(MonitorRefusal::denied));  // roam is ask with nothing remembered
  remember_answer(*hub, computer, R::roam, true);
  // No backend that makes virtual monitors in this Hub.
  EXPECT_EQ(create_lent_monitor(*hub, computer, 1920, 1080, 1.0, "Desk"),
            LentMonitor(MonitorRefusal::unsupported));
  EXPECT_TRUE(names.empty());

  hub.reset();
  auto conn = store::open_store(harness.store_file());
  ASSERT_TRUE(conn.ok());
  hub::HubConfig config;
  config.identity = std::make_shared<identity::Identity>(identity::generate_identity());
  config.store = std::make_unique<store::Connection>(std::move(conn).value());
  config.interfaces = harness.interfaces;
  config.virtual_monitors = std::make_shared<SupportedMonitors>();
  hub = hub::Hub::create(std::move(config));
  use_clock(*hub, clock);
  set("computer", computer, R::roam, "allow");
  EXPECT_EQ(create_lent_monitor(*hub, computer, 1920, 1080, 2.0,
                                display_name_or_unknown(std::nullopt)),
            LentMonitor(std::string("display:77")));
  EXPECT_EQ(create_lent_monitor(*hub, computer, 1920, 1080, 1.0, "   "),
            LentMonitor(std::string("display:77")));
  EXPECT_EQ(create_lent_monitor(*hub, computer, 9000, 1080, 1.0, "  Desk  "),
            LentMonitor(MonitorRefusal::size_out_of_range));
  EXPECT_EQ(names, (std::vector<std::string>{"Orvane Lent Monitor - Unknown client",
                                             "Orvane Lent Monitor",
                                             "Orvane Lent Monitor - Desk"}));
  slots::create_client_virtual_monitor.clear();
  EXPECT_EQ(create_lent_monitor(*hub, computer, 1920, 1080, 1.0, "Desk"),
            LentMonitor(MonitorRefusal::unsupported));
}

TEST_F(GateFixture, RoutesNameTheInterfaceOrClassifyTheAddress) {
  harness.interfaces->set({{"eth0", {192, 168, 1, 20}}, {"lo", {127, 0, 0, 1}}});
  auto json_of = [&](std::optional<std::string_view> address) {
    return json::write(to_json(connection_route(*hub, address)));
  };
  const std::pair<std::optional<std::string_view>, const char*> cases[] = {
      {std::nullopt, R"({"transport":"broker","label":"Cloud relay"})"},
      {"192.168.1.20", R"({"transport":"lan","label":"eth0","ip":"192.168.1.20","kind":"lan"})"},
      {"127.0.0.1", R"({"transport":"lan","label":"lo","ip":"127.0.0.1","kind":"loopback"})"},
      {"127.0.0.2",
       R"({"transport":"lan","label":"127.0.0.2","ip":"127.0.0.2","kind":"loopback"})"},
      {"169.254.3.4",
       R"({"transport":"lan","label":"169.254.3.4","ip":"169.254.3.4","kind":"linklocal"})"},
      {"172.31.0.9", R"({"transport":"lan","label":"172.31.0.9","ip":"172.31.0.9","kind":"lan"})"},
      {"172.32.0.9",
       R"({"transport":"lan","label":"172.32.0.9","ip":"172.32.0.9","kind":"other"})"},
      {"10.1.2.3", R"({"transport":"lan","label":"10.1.2.3","ip":"10.1.2.3","kind":"lan"})"},
      {"8.8.8.8", R"({"transport":"lan","label":"8.8.8.8","ip":"8.8.8.8","kind":"other"})"},
      {"::1", R"({"transport":"lan","label":"::1","ip":"::1"})"},
      {"FE80:0:0:0:0:0:0:1", R"({"transport":"lan","label":"fe80::1","ip":"fe80::1"})"},
  };
  for (const auto& [address, expected] : cases) {
    EXPECT_EQ(json_of(address), expected) << address.value_or("broker");
  }
}

TEST_F(GateFixture, TheMicrophoneLevelFadesAfter400Milliseconds) {
  note_inbound_mic_level(*hub, 0.5F);
  const auto now = std::chrono::steady_clock::now();
  hub->note_mic_level_at(now, 0.25F);
  EXPECT_EQ(hub->mic_level_at(now + std::chrono::milliseconds(399)), 0.25F);
  EXPECT_EQ(hub->mic_level_at(now + std::chrono::milliseconds(400)), 0.0F);
}

TEST_F(GateFixture, ConnectionOptionsListEnabledInterfacesModesAndTheMonitor) {
  harness.interfaces->set({{"eth0", {192, 168, 1, 20}}, {"lo", {127, 0, 0, 1}},
                           {"wlan0", {10, 0, 0, 5}}});
  ASSERT_TRUE(hub->network().set_interface_enabled("wlan0", false).ok());
  ASSERT_TRUE(hub->settings().set_host_switch(hub::HostSwitch::input, true).ok());
  ASSERT_TRUE(hub->settings().set_host_switch(hub::HostSwitch::drawing, false).ok());
  slots::shared_sources.fill([] {
    json::Value list = json::Value::array();
    list.push_back(json::Value::object({{"id", "window:5"}}));
    return list;
  });
  auto options = client_connection_options(*hub, "oauth-1", false);
  std::vector<std::string> keys;
  for (const auto& [key, value] : options.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"sources", "interfaces", "defaultInterfaceId", "modes",
                                            "virtualMonitor"}));
  EXPECT_EQ(json::write(options["sources"]), R"([{"id":"window:5"}])");
  EXPECT_EQ(json::write(options["interfaces"]),
            R"([{"id":"lo","label":"lo","url":"http://127.0.0.1:36400","kind":"loopback","default":false},)"
            R"({"id":"eth0","label":"eth0","url":"http://192.168.1.20:36400","kind":"lan","default":true}])");
  EXPECT_EQ(options["defaultInterfaceId"], "eth0");
  EXPECT_EQ(json::write(options["modes"]),
            R"([{"mode":"view","available":true,"opens":"view"},)"
            R"({"mode":"input","available":true,"opens":"input"},)"
            R"({"mode":"drawing","available":false,"opens":"drawing"},)"
            R"({"mode":"screenshot","available":true,"opens":"capture","lean":"screenshot"},)"
            R"({"mode":"record","available":false,"opens":"capture","lean":"record"}])");
  EXPECT_EQ(options["virtualMonitor"]["defaultWidth"], 1440);
  EXPECT_EQ(options["virtualMonitor"]["defaultHeight"], 900);

  ASSERT_TRUE(hub->settings().set_experiment_enabled("screen-recording", true).ok());
  set("agent", "oauth-1", R::input, "deny");
  auto loopback = client_connection_options(*hub, "oauth-1", true);
  EXPECT_EQ(loopback["defaultInterfaceId"], "lo");
  EXPECT_EQ(loopback["interfaces"][0]["default"], true);
  EXPECT_EQ(loopback["modes"][1]["available"], false);
  EXPECT_EQ(loopback["modes"][4]["available"], true);

  harness.interfaces->set({});
  auto none = client_connection_options(*hub, "oauth-1", true);
  EXPECT_TRUE(none["defaultInterfaceId"].is_null());
  EXPECT_TRUE(none["interfaces"].empty());
}

// A client whose session waits for it to come back is listed away since it went, until no
// session of it waits any more.
TEST_F(GateFixture, AClientWhoseSessionWaitsForItIsListedAwayUntilItIsBack) {
  const std::string tablet = paired("Tablet", false);
  note_client_connected(*hub, tablet);
  note_client_away(*hub, tablet, true);
  auto devices = activity_entries(*hub)["devices"];
  ASSERT_EQ(devices.size(), 1u);
  ASSERT_TRUE(devices[0].contains("away"));
  const json::Value since = devices[0]["away"];
  EXPECT_TRUE(since.is_string());
  EXPECT_EQ(list_devices(*hub)[0]["away"], since);
  // Two sessions parked: back in one, it is still away, since the first went.
  note_client_away(*hub, tablet, true);
  note_client_away(*hub, tablet, false);
  EXPECT_EQ(activity_entries(*hub)["devices"][0]["away"], since);
  note_client_away(*hub, tablet, false);
  EXPECT_FALSE(activity_entries(*hub)["devices"][0].contains("away"));
  EXPECT_TRUE(list_devices(*hub)[0]["online"].get<bool>());
  // Gone: neither connected nor away.
  note_client_away(*hub, tablet, true);
  note_client_gone(*hub, tablet);
  EXPECT_TRUE(activity_entries(*hub)["devices"].empty());
  EXPECT_EQ(client_away_since(*hub, tablet), std::nullopt);
}

TEST_F(GateFixture, TheActivityListsConnectedPrincipalsAndWhatEachMayUse) {
  // Nothing connected: empty lists and an empty object.
  EXPECT_EQ(json::write(activity_entries(*hub)),
            R"({"devices":[],"agentClients":[],"agentSessions":[],"cloudConversations":[],)"
            R"("allowed":{},"pointerHere":null})");

  ASSERT_TRUE(hub->settings().set_host_switch(hub::HostSwitch::roam, true).ok());
  ASSERT_TRUE(hub->settings().set_host_switch(hub::HostSwitch::audio, true).ok());
  const std::string tablet = paired("Tablet", false);
  const std::string desk = paired("Desk", true);
  const std::string away = paired("Not here", false);
  (void)away;
  note_client_connected(*hub, tablet, connection_route(*hub, std::nullopt));
  note_client_connected(*hub, desk);
  ASSERT_TRUE(set_global_permission(*hub, "device", "audio", "deny").ok());
  set("device", tablet, R::audio, "allow");

  auto view = activity_entries(*hub);
  // Newest pairing first; the one not connected is left out; kind before name.
  EXPECT_EQ(json::write(view["devices"]),
            R"([{"clientId":")" + desk + R"(","kind":"computer","name":"Desk"},)" +
                R"({"clientId":")" + tablet + R"(","kind":"device","name":"Tablet",)" +
                R"("connectedVia":{"transport":"broker","label":"Cloud relay"}}])");
  EXPECT_EQ(view["allowed"].size(), 2u);
  EXPECT_EQ(json::write(view["allowed"][tablet]), R"([{"resource":"audio","label":")" + std::string(label(R::audio)) + R"("}])");
  // A computer whose roam is ask lists it only with a remembered yes.
  EXPECT_TRUE(view["allowed"][desk].empty());
  remember_answer(*hub, desk, R::roam, true);
  EXPECT_EQ(json::write(activity_entries(*hub)["allowed"][desk]),
            R"([{"resource":"roam","label":")" + std::string(label(R::roam)) + R"("}])");
  remember_answer(*hub, desk, R::roam, false);
  EXPECT_TRUE(activity_entries(*hub)["allowed"][desk].empty());

  // An MCP agent session is a key of its own.
  const std::string session = begin_agent_session(*hub, "oauth-1");
  set("agent", "oauth-1", R::record, "allow");
  set("agent", "oauth-1", R::audio, "deny");
  auto with_agent = activity_entries(*hub);
  EXPECT_EQ(with_agent["agentSessions"].size(), 1u);
  EXPECT_EQ(json::write(with_agent["allowed"][session]),
            R"([{"resource":"record","label":)" + json::write(json::Value(label(R::record))) +
                "}]");

  // The pointer of a client that crossed onto this host.
  ASSERT_TRUE(hub->claim_crossing(desk));
  EXPECT_EQ(json::write(activity_entries(*hub)["pointerHere"]),
            R"({"id":")" + desk + R"(","name":"Desk"})");
  hub->release_crossing(desk);
  ASSERT_TRUE(hub->claim_crossing("peer-9"));
  EXPECT_EQ(activity_entries(*hub)["pointerHere"]["name"], "a device");
  slots::desk_peer_name.fill([](std::string_view) { return std::string("Laptop"); });
  EXPECT_EQ(activity_entries(*hub)["pointerHere"]["name"], "Laptop");
}

TEST(ActivityRecords, WriteTheirMembersInOrder) {
  EXPECT_EQ(json::write(recording_record("display:1", true, 2.5)),
            R"({"sourceId":"display:1","paused":true,"elapsedSecs":2.5})");
  EXPECT_EQ(json::write(recording_record("display:1", false, 0.1)),
            R"({"sourceId":"display:1","paused":false,"elapsedSecs":0.1})");
  EXPECT_EQ(json::write(recording_record("d", false, std::numeric_limits<double>::infinity())),
            R"({"sourceId":"d","paused":false,"elapsedSecs":null})");
  EXPECT_EQ(json::write(recording_record("d", false, std::nan(""))),
            R"({"sourceId":"d","paused":false,"elapsedSecs":null})");

  EXPECT_EQ(json::write(watchers_record({{7, "c", "2026-01-01T00:00:00Z"}, {2, "a", ""},
                                         {5, "b", "2026-01-02T00:00:00Z"}})),
            R"([{"id":2,"name":"a","connectedAt":""},)"
            R"({"id":5,"name":"b","connectedAt":"2026-01-02T00:00:00Z"},)"
            R"({"id":7,"name":"c","connectedAt":"2026-01-01T00:00:00Z"}])");
  EXPECT_EQ(json::write(watchers_record({})), "[]");

  EXPECT_EQ(json::write(pointer_record(std::nullopt)), "null");
  EXPECT_EQ(json::write(pointer_record(std::pair<std::string, std::string>{"h1", "Laptop"})),
            R"({"id":"h1","name":"Laptop"})");

  // The Base64 keeps its padding.
  EXPECT_EQ(json::write(camera_preview_record(2, 1, std::string("\xff\xd8\xff\xd9", 4))),
            R"({"width":2,"height":1,"dataUrl":"data:image/jpeg;base64,/9j/2Q=="})");
  EXPECT_EQ(camera_preview_record(2, 1, std::string("\xff\xd8\xff\xd9\x00", 5))["dataUrl"],
            "data:image/jpeg;base64,/9j/2QA=");
}

}  // namespace
}  // namespace orvane::access
