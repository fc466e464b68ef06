// The desk commands as the Settings page calls them, the desk view they read, and the peers'
// handling on the desk task (links stood in for, a clock moved by hand).
#include "desk_layout/desk_view.hpp"

#include <gtest/gtest.h>

#include "access/gates.hpp"
#include "commands/test_support.hpp"
#include "desk_layout/desk_peers.hpp"
#include "hub/test_support.hpp"
#include "roam_link/paired_peers.hpp"

namespace orvane::desk_layout {
namespace {

using commands::testing::Calls;
using commands::testing::error_of;
using screen_capture::MediaSource;

class Screens final : public screen_capture::CaptureBackend {
 public:
  bool supported() const override { return true; }
  bool permitted() const override { return true; }
  std::vector<MediaSource> sources() const override {
    MediaSource a;
    a.id = "display:1";
    a.title = "Left";
    a.width = 1920;
    a.height = 1080;
    a.origin = screen_capture::SourceOrigin{0, 0};
    MediaSource b = a;
    b.id = "display:2";
    b.title = "";
    b.origin = screen_capture::SourceOrigin{1920, 0};
    return {a, b};
  }
  std::vector<MediaSource> windows() const override {
    MediaSource w;
    w.id = "window:5";
    w.kind = screen_capture::MediaSourceKind::window;
    return {w};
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

// A link that only records what the desk sends it.
struct RecordedLink final : PeerLink {
  explicit RecordedLink(std::shared_ptr<std::vector<std::string>> sent) : sent(std::move(sent)) {}
  bool send(roam_link::LinkCommand command) override {
    if (ended_) return false;
    std::string what = "other";
    if (const auto* s = std::get_if<roam_link::command::Send>(&command)) {
      what = std::holds_alternative<net::ClientMessage::RequestPermission>(s->message.value)
                 ? "ask"
                 : "library-want";
    } else if (std::holds_alternative<roam_link::command::SetModifierStyle>(command)) {
      what = "style";
    }
    sent->push_back(what);
    return true;
  }
  bool ended() const override { return ended_; }
  std::shared_ptr<std::vector<std::string>> sent;
  bool ended_ = false;
};

roam_link::Peer paired(std::string id, std::vector<roam_link::DeskDisplay> screens = {}) {
  roam_link::Peer p;
  p.host_id = id;
  p.host_name = "name of " + id;
  p.address = id + ":36400";
  p.client_id = "client-" + id;
  p.screens = std::move(screens);
  return p;
}

class DeskCommands : public ::testing::Test {
 protected:
  DeskCommands() {
    hub = harness.open(true, {}, std::make_shared<Screens>());
    auto bodies = std::make_shared<commands::Bodies>();
    install_desk_commands(*bodies);
    EXPECT_TRUE(bodies->problems().empty());
    calls = std::make_unique<Calls>(bodies);
    calls->state->manage("Hub", hub);
    publish_desk_view({});
    publish_desk_geometry(nullptr);
    set_desk_requests({});
    desk.hub = hub;
    desk.hooks.now = [this] { return clock; };
    desk.hooks.start_link = [this](const roam_link::Peer& p, bool) {
      auto link = std::make_unique<RecordedLink>(sent[p.host_id] =
                                                     std::make_shared<std::vector<std::string>>());
      links[p.host_id] = link.get();
      return link;
    };
  }
  ~DeskCommands() override {
    publish_desk_view({});
    publish_desk_geometry(nullptr);
  }
  std::string call(std::string_view name, const std::string& args = "{}") {
    auto r = calls->call(name, args);
    return r.ok ? r.body : "error: " + error_of(r);
  }
  std::size_t roam_events() {
    std::size_t n = 0;
    for (const auto& e : harness.sink->take()) n += e.name == "roam:changed";
    return n;
  }

  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub;
  std::unique_ptr<Calls> calls;
  PeerDesk desk;
  DeskPeer::Clock::time_point clock{};
  std::map<std::string, std::shared_ptr<std::vector<std::string>>> sent;
  std::map<std::string, RecordedLink*> links;
};

TEST_F(DeskCommands, TheViewStartsEmptyAndRequestsAreNotQueuedBeforeTheDeskRuns) {
  EXPECT_EQ(call("get_roam_desk"),
            R"({"supported":true,"crossing":false,"home":{"screens":[],"frame":{"x":0.0,"y":0.0,)"
            R"("width":0.0,"height":0.0},"free":{"left":[],"right":[],"top":[],"bottom":[]}},)"
            R"("machines":[],"away":null,"loans":[]})");
  EXPECT_EQ(call("request_roam_permission", R"({"hostId":"a"})"), "false");
  EXPECT_EQ(call("connect_roam_peer", R"({"hostId":"a"})"), "false");
  EXPECT_EQ(call("plugins_ask_peers"), "null");
  std::vector<std::string> asked;
  set_desk_requests({[&](const std::string& h) { return asked.push_back("ask " + h), true; },
                     [&](const std::string& h) { return asked.push_back("connect " + h), true; },
                     [&](const std::string& t) { return asked.push_back("peers " + t), false; }});
  EXPECT_EQ(call("request_roam_permission", R"({"hostId":"a"})"), "true");
  EXPECT_EQ(call("connect_roam_peer", R"({"hostId":"unknown"})"), "true");
  EXPECT_EQ(call("plugins_ask_peers"), "null");
  EXPECT_EQ(asked, (std::vector<std::string>{"ask a", "connect unknown", "peers plugins"}));
}

TEST_F(DeskCommands, EditsRefuseWithTheirTextsAndSaveOnlyWhatChanged) {
  ASSERT_TRUE(
      roam_link::save_paired_peers(*hub, {paired("A"), paired("B", {{"b", 0, 0, 800, 600}})}).ok());
  refresh_desk(desk);
  (void)roam_events();
  struct Case {
    const char* command;
    const char* args;
    const char* answer;
    std::size_t saves;
  };
  const Case cases[] = {
      {"mount_roam_peer", R"({"hostId":"A","to":"B","side":"left","at":0})",
       "error: B isn't on the desk to hang anything on", 0},
      {"mount_roam_peer", R"({"hostId":"Z","to":"@home","side":"left","at":0})",
       "error: Z isn't paired with this computer", 0},
      {"mount_roam_peer", R"({"hostId":"@home","to":"@home","side":"left","at":0})",
       "error: a computer can't hang off something hanging off it", 0},
      {"mount_roam_peer", R"({"hostId":"A","to":"@home","side":"right","at":5})", "null", 1},
      {"unmount_roam_peer", R"({"hostId":"B"})", "null", 0},
      {"lend_roam_screen", R"({"screen":"window:5","to":"A"})",
       "error: window:5 isn't one of this computer's screens", 0},
      {"lend_roam_screen", R"({"screen":"display:1","to":"@home"})",
       "error: @home isn't on the desk", 0},
      {"lend_roam_screen", R"({"screen":"display:1","to":"B"})", "error: B isn't on the desk", 0},
      {"unlend_roam_screen", R"({"screen":"display:1"})", "null", 0},
      {"set_roam_modifier_style", R"({"hostId":"A","style":"Position"})",
       "error: Position is not a way to read a modifier", 0},
      {"set_roam_modifier_style", R"({"hostId":"A","style":"meaning"})", "null", 0},
      {"set_roam_modifier_style", R"({"hostId":"Z","style":"position"})", "null", 0},
      {"set_roam_modifier_style", R"({"hostId":"A","style":"position"})", "null", 1},
      {"set_roam_modifier_style", R"({"hostId":"A","style":"meaning"})", "null", 1},
      {"set_roam_modifier_style", R"({"hostId":"A","style":"position"})", "null", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.command, c.args), c.answer) << c.command << " " << c.args;
    EXPECT_EQ(roam_events(), c.saves) << c.command << " " << c.args;
  }
  // A never connected: its default 900 high frame asked at 5 is moved into the free right
  // side of the 1080 high home, as far as it must: 180 / 1080.
  EXPECT_EQ(load_saved_desk(*hub).mounts.at("A"), (Mount{"@home", Side::right, 180.0 / 1080}));
  EXPECT_EQ(roam_link::load_paired_peers(*hub)[0].modifier_style, roam_link::kStylePosition);

  // B hangs on A; A may then not hang on B.
  refresh_desk(desk);
  EXPECT_EQ(call("mount_roam_peer", R"({"hostId":"B","to":"A","side":"bottom","at":0})"), "null");
  refresh_desk(desk);
  const std::string before = *harness.row("roam_layout");
  EXPECT_EQ(call("mount_roam_peer", R"({"hostId":"A","to":"B","side":"top","at":0})"),
            "error: a computer can't hang off something hanging off it");
  EXPECT_EQ(harness.row("roam_layout"), before);

  // Forgetting a mounted peer with a loan: each record saved once.
  EXPECT_EQ(call("lend_roam_screen", R"({"screen":"display:1","to":"A"})"), "null");
  refresh_desk(desk);
  (void)roam_events();
  EXPECT_EQ(call("forget_roam_peer", R"({"hostId":"A"})"), "null");
  EXPECT_EQ(roam_events(), 2u);
  const Layout after = load_saved_desk(*hub);
  EXPECT_FALSE(after.mounts.contains("A"));
  EXPECT_EQ(after.mounts.at("B").to, "@home");  // re-hung where A hung
  EXPECT_TRUE(after.loans.empty());
  EXPECT_EQ(roam_link::load_paired_peers(*hub).size(), 1u);
}

TEST_F(DeskCommands, TheViewListsEveryPeerInItsFieldOrder) {
  auto b = paired("B", {{"b", 0, 0, 800, 600}});
  b.shortcut = roam_link::ShortcutModifier::command;
  ASSERT_TRUE(roam_link::save_paired_peers(*hub, {paired("A"), b}).ok());
  Layout l;
  l.mounts["B"] = {"@home", Side::bottom, 0};
  ASSERT_TRUE(save_saved_desk(*hub, l).ok());
  refresh_desk(desk);
  on_peer_link_state(desk, "A", "needs its OK to connect", false, true);
  const json::Value v = json::parse(call("get_roam_desk")).value();
  EXPECT_EQ(json::write(v["home"]["frame"]), R"({"x":0.0,"y":0.0,"width":3840.0,"height":1080.0})");
  ASSERT_EQ(v["machines"].size(), 2u);
  EXPECT_EQ(json::write(v["machines"][0]),
            R"({"hostId":"A","hostName":"name of A","address":"A:36400","connected":false,)"
            R"("eligible":false,"known":false,"size":{"width":1440.0,"height":900.0},"mount":null,)"
            R"("screens":[],"frame":null,"free":null,"seam":0.0,"note":"needs its OK to connect",)"
            R"("needsOk":true,"modifierStyle":"role","remaps":false})");
  const json::Value& placed = v["machines"][1];
  EXPECT_EQ(json::write(placed["mount"]), R"({"to":"@home","side":"bottom","at":0.0})");
  EXPECT_EQ(json::write(placed["frame"]), R"({"x":0.0,"y":1080.0,"width":800.0,"height":600.0})");
  EXPECT_EQ(placed["seam"], 800.0);
  EXPECT_EQ(placed["known"], true);
  EXPECT_EQ(placed["remaps"], true);
}

TEST_F(DeskCommands, PeersAreAskedAtMostOnceInFiveSecondsAndLinksRestartAfterTen) {
  ASSERT_TRUE(roam_link::save_paired_peers(*hub, {paired("A"), paired("B")}).ok());
  refresh_desk(desk);  // crossing off: quiet links
  ASSERT_EQ(desk.peers.size(), 2u);
  on_peer_link_state(desk, "A", std::nullopt, true, false);
  sent["A"]->clear();
  ask_permission(desk, "A");
  clock += std::chrono::seconds(3);
  ask_permission(desk, "A");
  clock += std::chrono::seconds(2);
  ask_permission(desk, "A");
  ask_permission(desk, "B");  // not connected
  EXPECT_EQ(*sent["A"], (std::vector<std::string>{"ask", "ask"}));
  EXPECT_EQ(std::count(sent["B"]->begin(), sent["B"]->end(), "ask"), 0);

  ask_peers(desk, "plugins");
  EXPECT_EQ(sent["A"]->back(), "library-want");
  EXPECT_EQ(asked_topics(*hub, "A"), (std::vector<std::string>{"plugins"}));
  EXPECT_TRUE(asked_topics(*hub, "B").empty());

  // B's link ends: not restarted before 10 whole seconds, then restarted.
  RecordedLink* first_b = links["B"];
  first_b->ended_ = true;
  EXPECT_TRUE(some_link_finished(desk));
  const auto started = desk.peers.at("B").link_started_at;
  clock = started + std::chrono::milliseconds(9999);
  refresh_desk(desk);
  EXPECT_EQ(links["B"], first_b);
  clock = started + std::chrono::seconds(10);
  refresh_desk(desk);
  EXPECT_NE(links["B"], first_b);
  EXPECT_FALSE(some_link_finished(desk));

  // Connect replaces a link that is not connected; a connected one stays.
  RecordedLink* a = links["A"];
  connect_peer(desk, "A");
  EXPECT_EQ(links["A"], a);
  RecordedLink* b = links["B"];
  connect_peer(desk, "B");
  EXPECT_NE(links["B"], b);

  // Unpaired: its entry goes.
  ASSERT_TRUE(roam_link::forget_paired_peer(*hub, "B").ok());
  refresh_desk(desk);
  EXPECT_FALSE(desk.peers.contains("B"));
}

TEST_F(DeskCommands, ScreensReportedByAPeerAreRememberedAndBringThePointerHomeWhenTheyMove) {
  ASSERT_TRUE(roam_link::save_paired_peers(*hub, {paired("A")}).ok());
  std::vector<std::string> homes;
  std::optional<std::string> away;
  desk.hooks.away_host = [&] { return away; };
  desk.hooks.come_home = [&](const std::string& why) { homes.push_back(why); };
  desk.hooks.display_scale = [] { return 1.0; };
  refresh_desk(desk);
  on_peer_link_state(desk, "A", std::nullopt, true, false);
  const std::vector<roam_link::DeskDisplay> screens{{"a1", 0, 0, 1280, 800}};
  on_peer_screens(desk, "A", screens, roam_link::ShortcutModifier::control);
  EXPECT_EQ(roam_link::load_paired_peers(*hub)[0].screens, screens);
  EXPECT_EQ(roam_link::load_paired_peers(*hub)[0].shortcut, roam_link::ShortcutModifier::control);
  (void)roam_events();
  away = "A";
  on_peer_screens(desk, "A", screens, roam_link::ShortcutModifier::control);
  EXPECT_EQ(roam_events(), 0u);
  EXPECT_TRUE(homes.empty());
  on_peer_screens(desk, "A", {{"a1", 0, 0, 1920, 1080}}, roam_link::ShortcutModifier::control);
  ASSERT_FALSE(homes.empty());
  EXPECT_EQ(homes.front(), "that machine's screens moved");
  // Unpaired while away: home at the next refresh.
  homes.clear();
  ASSERT_TRUE(roam_link::forget_paired_peer(*hub, "A").ok());
  refresh_desk(desk);
  EXPECT_EQ(homes, (std::vector<std::string>{"that machine stopped taking the pointer"}));
}

TEST_F(DeskCommands, AccessChecksKnowThePairedPeersByHostId) {
  ASSERT_TRUE(roam_link::save_paired_peers(*hub, {paired("A")}).ok());
  wire_desk_access_slots(hub);
  EXPECT_TRUE(access::slots::is_desk_peer.get()("A"));
  EXPECT_FALSE(access::slots::is_desk_peer.get()("client-A"));
  EXPECT_EQ(access::slots::desk_peer_name.get()("A"), "name of A");
  EXPECT_EQ(access::slots::desk_peer_name.get()("B"), std::nullopt);
  access::slots::is_desk_peer.clear();
  access::slots::desk_peer_name.clear();
}

}  // namespace
}  // namespace orvane::desk_layout
