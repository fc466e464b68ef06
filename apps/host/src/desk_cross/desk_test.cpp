// The desk task's crossing state machine on a fake clock, over the in-memory input hold:
// crossing out, the acknowledgement, every way of coming home, the input-hold handler, a
// drag that comes home and the channel.
#include <gtest/gtest.h>

#include "desk_cross/desk.hpp"
#include "desk_cross/drag.hpp"
#include "orvane/testkit/wait.hpp"

namespace orvane::desk_cross {
namespace {

using desk_layout::DeskDisplay;
using platform::HoldRecord;
namespace cmd = roam_link::command;

// This machine: one screen 1920 x 1080. Peer "B" ("Bee"): one screen 1280 x 1024 hung on
// this machine's right.
std::shared_ptr<const DeskGeometry> two_machines(bool b_connected = true) {
  desk_layout::Layout layout;
  layout.mounts["B"] =
      desk_layout::Mount{std::string(desk_layout::kHome), desk_layout::Side::right, 0};
  desk_layout::DeskMember b;
  b.host_id = "B";
  b.host_name = "Bee";
  b.screens = {DeskDisplay{"b1", 0, 0, 1280, 1024}};
  b.live = b_connected;
  b.connected = b_connected;
  return std::make_shared<const DeskGeometry>(
      desk_layout::layout_desk({DeskDisplay{"display:1", 0, 0, 1920, 1080}}, layout, {b}));
}

struct RunningLink final : desk_layout::PeerLink {
  bool send(roam_link::LinkCommand) override { return true; }
  bool ended() const override { return false; }
};

struct Rig {
  std::shared_ptr<platform::MemoryInputHolder> holder =
      std::make_shared<platform::MemoryInputHolder>();
  std::shared_ptr<platform::MemoryRawInput> input = std::make_shared<platform::MemoryRawInput>();
  std::shared_ptr<const DeskGeometry> geometry = two_machines();
  Clock::time_point now = Clock::now();
  std::vector<std::pair<std::string, roam_link::LinkCommand>> sent;
  std::vector<Point> warps;
  std::vector<bool> hidden;
  std::vector<std::string> emitted;
  std::optional<CrossingSummary> summary;
  DeskSender channel = std::make_shared<DeskChannel>();
  std::unique_ptr<Desk> desk;

  explicit Rig(std::chrono::microseconds idle = std::chrono::seconds(120)) {
    DeskSystem s;
    s.grab.holder = holder;
    s.grab.input = input;
    s.grab.tick = std::chrono::milliseconds(5);
    s.grab.idle = idle;
    s.warp = [this](double x, double y) {
      warps.push_back({x, y});
      return true;
    };
    s.hide_cursor = [this](bool hide) { hidden.push_back(hide); };
    s.emit = [this](std::string_view e) { emitted.emplace_back(e); };
    s.crossing_on = [] { return true; };
    s.now = [this] { return now; };
    s.geometry = [this] { return geometry; };
    s.send = [this](DeskPeer& peer, roam_link::LinkCommand c) {
      sent.emplace_back(peer.peer.host_id, std::move(c));
      return true;
    };
    s.publish_summary = [this](std::optional<CrossingSummary> next) {
      const bool changed = (next ? next->host_id : "") != (summary ? summary->host_id : "");
      summary = std::move(next);
      return changed;
    };
    desk = std::make_unique<Desk>(nullptr, std::move(s), DeskParts{}, channel);
    DeskPeer b;
    b.peer.host_id = "B";
    b.peer.host_name = "Bee";
    b.connected = true;
    b.link = std::make_unique<RunningLink>();
    b.live_screens = {DeskDisplay{"b1", 0, 0, 1280, 1024}};
    desk->peer_desk.peers.emplace("B", std::move(b));
  }

  void cross() {
    desk->desk_task(desk_event::EdgeCrossing{
        desk_layout::CrossingTarget{"B", "b1", 2.0 / 1280, 500.0 / 1024, 2, 500}, now, 1919, 500,
        false});
  }
  void advance(std::chrono::milliseconds d) {
    now += d;
    desk->tick(now);
  }
  // Runs the desk's input checks until the hold's end has been seen.
  void settle_hold() {
    ASSERT_TRUE(testkit::wait_for([&] {
      advance(std::chrono::milliseconds(100));
      return !desk->away.has_value();
    }));
  }
  template <class T>
  std::vector<T> sent_of(const std::string& host) const {
    std::vector<T> out;
    for (const auto& [h, c] : sent) {
      if (const auto* t = std::get_if<T>(&c); t && h == host) out.push_back(*t);
    }
    return out;
  }
  bool is_home() const {
    return !desk->away && !desk->hold && !holder->held() && !hidden.empty() && !hidden.back() &&
           !summary.has_value();
  }
  std::vector<DeskEvent> drained() {
    std::vector<DeskEvent> out;
    while (auto e = channel->try_receive()) out.push_back(std::move(*e));
    return out;
  }
};

TEST(DeskCrossingTest, CrossingOutHoldsTheInputHidesTheCursorAndEntersThePeer) {
  Rig rig;
  rig.cross();
  ASSERT_TRUE(rig.desk->away);
  EXPECT_EQ(rig.desk->away->host_id, "B");
  EXPECT_TRUE(rig.desk->away->ack_deadline);
  EXPECT_TRUE(rig.holder->held());
  EXPECT_EQ(rig.hidden, std::vector<bool>{true});
  ASSERT_EQ(rig.sent_of<cmd::Enter>("B").size(), 1u);
  EXPECT_EQ(rig.sent_of<cmd::Enter>("B")[0].source_id, "b1");
  ASSERT_EQ(rig.sent_of<cmd::Pointer>("B").size(), 1u);
  EXPECT_EQ(rig.sent_of<cmd::Pointer>("B")[0].action, 1);
  ASSERT_TRUE(rig.summary);
  EXPECT_EQ(rig.summary->host_name, "Bee");
  EXPECT_FALSE(rig.summary->settled);
  EXPECT_EQ(rig.emitted, std::vector<std::string>{"crossing:changed"});
  EXPECT_TRUE(rig.desk->edge_pause->load());

  // The acknowledgement settles the crossing; the deadline no longer brings it home.
  rig.desk->desk_task(desk_event::CrossingAnswer{"B", "b1", std::nullopt});
  EXPECT_TRUE(rig.summary->settled);
  rig.advance(std::chrono::milliseconds(500));
  EXPECT_TRUE(rig.desk->away);
  EXPECT_EQ(rig.emitted.size(), 1u);

  // A second push while away changes nothing.
  rig.cross();
  EXPECT_EQ(rig.sent_of<cmd::Enter>("B").size(), 1u);
  EXPECT_TRUE(rig.holder->held());
}

// Every way a crossing ends brings the pointer home, releases the hold and shows the cursor.
TEST(DeskCrossingTest, EveryEndBringsTheInputHome) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> end;
  };
  const Case cases[] = {
      {"quiet peer", [](Rig& r) { r.advance(std::chrono::milliseconds(200)); }},
      {"peer gave it back",
       [](Rig& r) {
         r.desk->desk_task(desk_event::CrossingAnswer{"B", std::nullopt, "busy"});
       }},
      {"escape chord",
       [](Rig& r) {
         auto key = [](std::uint16_t vkey, std::uint16_t scan, bool extended) {
           HoldRecord h;
           h.kind = HoldRecord::Kind::key;
           h.key = {scan, vkey, false, extended};
           return h;
         };
         r.holder->push(key(0x10, 0x2A, false));
         r.holder->push(key(0x11, 0x1D, false));
         r.holder->push(key(0x12, 0x38, false));
         r.holder->push(key(0x5B, 0x7D, true));
         r.settle_hold();
       }},
      {"hold dropped elsewhere",
       [](Rig& r) {
         r.desk->hold->release(local_input::GrabEnd::tap_disabled);
         r.settle_hold();
       }},
      {"pointer back over home",
       [](Rig& r) {
         r.desk->desk_task(desk_event::GrabbedInput{desk_event::grabbed::BackHome{1900, 500}});
       }},
      {"nowhere left",
       [](Rig& r) {
         r.desk->desk_task(desk_event::GrabbedInput{desk_event::grabbed::NowhereLeft{}});
       }},
      {"ended by the desk",
       [](Rig& r) { r.desk->come_home(std::nullopt, "that machine stopped taking the pointer"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.cross();
    ASSERT_TRUE(rig.desk->away);
    c.end(rig);
    EXPECT_TRUE(rig.is_home());
    EXPECT_EQ(rig.warps.size(), 1u);
    EXPECT_EQ(rig.sent_of<cmd::Leave>("B").size(), 1u);
    EXPECT_EQ(rig.emitted.size(), 2u);
    EXPECT_FALSE(rig.desk->edge_pause->load());
    EXPECT_TRUE(rig.desk->clipboard_window);
  }
}

TEST(DeskCrossingTest, TheWatchdogBringsTheInputHome) {
  Rig rig(std::chrono::milliseconds(30));  // nothing happens for 30 ms
  rig.cross();
  rig.settle_hold();
  EXPECT_TRUE(rig.is_home());
}

TEST(DeskCrossingTest, TheReturnPointIsWhereThePointerLeftThePeer) {
  Rig rig;
  rig.cross();
  rig.desk->desk_task(desk_event::CrossingAnswer{"B", "b1", std::nullopt});
  {
    std::lock_guard lock(rig.desk->pointer->mu);
    rig.desk->pointer->share.away_position = {0, 300};
  }
  rig.desk->come_home(std::nullopt, "test");
  ASSERT_EQ(rig.warps.size(), 1u);
  EXPECT_EQ(rig.warps[0], (Point{1920, 300}));
}

TEST(DeskCrossingTest, ARefusedHoldOrAPeerThatIsNotAnsweringLeavesThePointerHome) {
  {
    Rig rig;
    rig.holder->fail_holds(true);
    rig.cross();
    EXPECT_FALSE(rig.desk->away);
    EXPECT_TRUE(rig.hidden.empty());
    EXPECT_TRUE(rig.sent.empty());
    EXPECT_FALSE(rig.desk->edge_pause->load());
    // The next push tries again.
    rig.holder->fail_holds(false);
    rig.cross();
    EXPECT_TRUE(rig.desk->away);
  }
  {
    Rig rig;
    rig.desk->peer_desk.peers["B"].connected = false;
    rig.cross();
    EXPECT_FALSE(rig.desk->away);
    EXPECT_FALSE(rig.holder->held());
    EXPECT_TRUE(rig.sent.empty());
  }
}

TEST(DeskCrossingTest, KeysAndPointerGoToTheAwayPeerOnly) {
  Rig rig;
  rig.cross();
  (void)take_key_counts();
  rig.desk->desk_task(desk_event::GrabbedInput{desk_event::grabbed::Key{"B", "a", true}});
  rig.desk->desk_task(desk_event::GrabbedInput{desk_event::grabbed::Key{"B", "a", false}});
  ASSERT_EQ(rig.sent_of<cmd::Key>("B").size(), 2u);
  EXPECT_EQ(rig.sent_of<cmd::Key>("B")[0].key, "a");
  // Another screen of the same peer: enter again, no leave, no new deadline, no event.
  rig.desk->desk_task(desk_event::CrossingAnswer{"B", "b1", std::nullopt});
  rig.desk->desk_task(
      desk_event::GrabbedInput{desk_event::grabbed::PointerOn{"B", "b2", 0.5, 0.5, 0, 0, 0, 1}});
  EXPECT_EQ(rig.sent_of<cmd::Enter>("B").size(), 2u);
  EXPECT_TRUE(rig.sent_of<cmd::Leave>("B").empty());
  EXPECT_FALSE(rig.desk->away->ack_deadline);
  EXPECT_EQ(rig.emitted.size(), 1u);
  rig.desk->come_home(std::nullopt, "test");
  // Home: held input is dropped.
  rig.desk->desk_task(desk_event::GrabbedInput{desk_event::grabbed::Key{"B", "b", true}});
  EXPECT_EQ(rig.sent_of<cmd::Key>("B").size(), 2u);
  EXPECT_EQ(take_key_counts(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
}

TEST(AwayInputHandlerTest, ButtonsKeysWheelAndMovesBecomeDeskEvents) {
  auto geometry = two_machines();
  auto pointer = std::make_shared<SharedPointer>();
  pointer->share.away_host = "B";
  pointer->share.away_screen = "b1";
  pointer->share.away_position = {640, 512};
  auto channel = std::make_shared<DeskChannel>();
  auto handler = away_input_handler([&] { return geometry; }, pointer, channel);
  using E = local_input::GrabEvent;
  auto button = [](std::uint8_t b, bool down) {
    E e;
    e.kind = E::Kind::button;
    e.button = b;
    e.down = down;
    return e;
  };
  auto drained = [&] {
    std::vector<DeskEvent> out;
    while (auto e = channel->try_receive()) out.push_back(std::move(*e));
    return out;
  };
  auto pointer_on = [](const DeskEvent& e) {
    return std::get<desk_event::grabbed::PointerOn>(std::get<desk_event::GrabbedInput>(e));
  };

  EXPECT_EQ(handler(button(1, true)), 0);
  EXPECT_EQ(handler(button(1, false)), 0);
  auto events = drained();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(pointer_on(events[0]).change, 0);
  EXPECT_EQ(pointer_on(events[0]).buttons, 1);
  EXPECT_TRUE(std::holds_alternative<desk_event::grabbed::ButtonUp>(
      std::get<desk_event::GrabbedInput>(events[1])));
  EXPECT_EQ(pointer_on(events[2]).change, 2);
  EXPECT_EQ(pointer_on(events[2]).buttons, 0);
  EXPECT_DOUBLE_EQ(pointer_on(events[2]).nx, 0.5);

  // A fourth button and a key without a name are swallowed without a post.
  (void)take_key_counts();
  EXPECT_EQ(handler(button(4, true)), 0);
  E unnamed;
  unnamed.kind = E::Kind::key;
  EXPECT_EQ(handler(unnamed), 0);
  EXPECT_TRUE(drained().empty());
  EXPECT_EQ(take_key_counts().second, 1u);

  // A move stays on the peer.
  E move;
  move.kind = E::Kind::move;
  move.dx = 10;
  EXPECT_EQ(handler(move), 0);
  events = drained();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_DOUBLE_EQ(pointer_on(events[0]).dx, 10.0 / 1280);
  EXPECT_DOUBLE_EQ(pointer->share.away_position.x, 650);

  // Back across the left edge with no button held: home, and the hold lets go.
  move.dx = -700;
  EXPECT_EQ(handler(move), 2);
  events = drained();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<desk_event::grabbed::BackHome>(
      std::get<desk_event::GrabbedInput>(events[0])));

  // Once a drag was brought back, every event lets go.
  pointer->share.drag_state = 1;
  EXPECT_EQ(handler(button(1, true)), 2);
}

// A drag of files held when the pointer crosses: the drag here is called off before the
// input is held, the items are named to the peer after the enter, and coming home takes
// the offer back.
TEST(CarriedDragTest, TheDragGoesWithTheCrossingAndItsOfferIsTakenBackAtHome) {
  Rig rig;
  auto& desk = *rig.desk;
  std::vector<bool> held_at_cancel;
  desk.system.cancel_held_drag = [&] { held_at_cancel.push_back(rig.holder->held()); };
  desk.parts.peek_held_drag = [](Desk&) {
    std::vector<local_input::LocalOfferItem> items(2);
    items[0].name = "a.txt";
    items[0].size = 5;
    items[1].name = "b.png";
    items[1].size = 7;
    return items;
  };
  std::vector<std::pair<std::string, std::size_t>> handed;
  desk.parts.send_drag_to_peer = [&](Desk& d, const std::string& host, const std::string& label,
                                     std::vector<local_input::LocalOfferItem> items) {
    // The enter went first.
    EXPECT_EQ(rig.sent_of<cmd::Enter>("B").size(), 1u);
    EXPECT_EQ(d.away->drag_label, std::optional<std::string>(label));
    handed.emplace_back(host, items.size());
  };
  std::vector<std::tuple<std::string, std::string, std::uint64_t>> retracted;
  desk.parts.retract_drag_offer = [&](Desk&, const std::string& host, const std::string& label,
                                      std::uint64_t bytes) {
    retracted.emplace_back(host, label, bytes);
  };
  desk.desk_task(desk_event::EdgeCrossing{
      desk_layout::CrossingTarget{"B", "b1", 2.0 / 1280, 500.0 / 1024, 2, 500}, rig.now, 1919, 500,
      true});
  ASSERT_TRUE(desk.away);
  EXPECT_EQ(held_at_cancel, std::vector<bool>{false});
  EXPECT_TRUE(rig.holder->held());
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0], (std::pair<std::string, std::size_t>{"B", 2}));
  EXPECT_EQ(desk.away->drag, 1);
  EXPECT_EQ(desk.away->drag_bytes, 12u);
  const std::string label = *desk.away->drag_label;
  EXPECT_EQ(label.rfind("desk-drag/", 0), 0u);
  // The pointer goes over with the left button down.
  ASSERT_EQ(rig.sent_of<cmd::Pointer>("B").size(), 1u);
  EXPECT_EQ(rig.sent_of<cmd::Pointer>("B")[0].buttons, 1);

  desk.come_home(std::nullopt, "you brought it back");
  ASSERT_EQ(retracted.size(), 1u);
  EXPECT_EQ(retracted[0], (std::tuple<std::string, std::string, std::uint64_t>{"B", label, 12}));
}

// A left button held over the peer comes home: the returning drag is asked for, its items
// are dropped here, and its outcome brings the pointer home.
struct ReturnRig : Rig {
  std::vector<std::vector<roam_link::DraggedItem>> drops;
  void come_back_holding() {
    cross();
    desk->desk_task(desk_event::CrossingAnswer{"B", "b1", std::nullopt});
    {
      std::lock_guard lock(desk->pointer->mu);
      desk->pointer->share.drag_state = 0;
      desk->pointer->share.home_position = {1900, 400};
    }
    desk->desk_task(desk_event::GrabbedInput{desk_event::grabbed::BackHome{1900, 400}});
  }
  void deliver(const DeskEvent& e) {
    on_drag_event(*desk, e,
                  [this](Desk&, const std::string&, const std::string&,
                         std::vector<roam_link::DraggedItem> items) {
                    drops.push_back(std::move(items));
                  });
  }
  json::Value items_json(const std::string& name) {
    auto items = json::Value::array();
    items.push_back(json::Value{{"name", name}, {"size", 5u}, {"type", "text/plain"}});
    return items;
  }
};

TEST(ReturningDragTest, TheItemsAreDroppedHereAndTheOutcomeBringsThePointerHome) {
  ReturnRig rig;
  rig.come_back_holding();
  ASSERT_TRUE(rig.desk->returning_drag);
  const std::string request = rig.desk->returning_drag->request_id;
  EXPECT_EQ(request.rfind("desk-drag/", 0), 0u);
  EXPECT_TRUE(rig.desk->away);  // the pointer stays away until the drop is known
  bool asked = false;
  for (const auto& m : rig.sent_of<cmd::Send>("B")) {
    if (const auto* r = m.message.get_if<net::ClientMessage::RoamReturn>()) {
      asked = r->request_id == request;
    }
  }
  EXPECT_TRUE(asked);

  // An answer to another request, or from another machine, is dropped.
  rig.deliver(desk_event::ReturningDrag{"B", "desk-drag/1", rig.items_json("a.txt")});
  rig.deliver(desk_event::ReturningDrag{"C", request, rig.items_json("a.txt")});
  EXPECT_TRUE(rig.drops.empty());
  rig.deliver(desk_event::ReturningDrag{"B", request, rig.items_json("a.txt")});
  ASSERT_EQ(rig.drops.size(), 1u);
  EXPECT_EQ(rig.drops[0][0].name, "a.txt");
  EXPECT_TRUE(rig.desk->returning_drag->started);
  EXPECT_FALSE(rig.desk->returning_drag->deadline);
  // The deadline no longer brings it home once the drop runs.
  rig.advance(std::chrono::seconds(2));
  EXPECT_TRUE(rig.desk->away);

  rig.deliver(desk_event::DragOutcome{"B", std::nullopt});
  EXPECT_TRUE(rig.is_home());
  EXPECT_FALSE(rig.desk->returning_drag);
  EXPECT_EQ(rig.desk->pointer->share.drag_state, 1);
  ASSERT_EQ(rig.warps.size(), 1u);
  EXPECT_EQ(rig.warps[0], (Point{1900, 400}));
}

TEST(ReturningDragTest, EveryOtherEndComesHomeWithoutADrop) {
  struct Case {
    const char* name;
    std::function<void(ReturnRig&, const std::string& request)> end;
  };
  const Case cases[] = {
      {"no answer in time",
       [](ReturnRig& r, const std::string&) { r.advance(std::chrono::seconds(1)); }},
      {"an answer after the deadline",
       [](ReturnRig& r, const std::string& request) {
         r.now += std::chrono::seconds(1);
         r.deliver(desk_event::ReturningDrag{"B", request, r.items_json("a.txt")});
         r.desk->tick(r.now);
       }},
      {"nothing came back",
       [](ReturnRig& r, const std::string& request) {
         r.deliver(desk_event::ReturningDrag{"B", request, json::Value::array()});
       }},
      {"items that fail the checks",
       [](ReturnRig& r, const std::string& request) {
         r.deliver(desk_event::ReturningDrag{"B", request, r.items_json("../a")});
       }},
      {"the button came up first",
       [](ReturnRig& r, const std::string& request) {
         r.desk->pointer->share.button_released = 1;
         r.deliver(desk_event::ReturningDrag{"B", request, r.items_json("a.txt")});
       }},
      {"the drop failed",
       [](ReturnRig& r, const std::string& request) {
         r.deliver(desk_event::ReturningDrag{"B", request, r.items_json("a.txt")});
         r.deliver(desk_event::DragOutcome{"B", std::string("the proxy did not go up in time")});
       }},
      {"home while the drop runs",
       [](ReturnRig& r, const std::string& request) {
         r.deliver(desk_event::ReturningDrag{"B", request, r.items_json("a.txt")});
         r.desk->come_home(std::nullopt, "it was stopped");
         // The drop is cancelled and still in place; its outcome brings the pointer home.
         ASSERT_TRUE(r.desk->returning_drag);
         EXPECT_TRUE(r.desk->returning_drag->cancel->load());
         EXPECT_TRUE(r.desk->away);
         r.deliver(desk_event::DragOutcome{"B", std::nullopt});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReturnRig rig;
    rig.come_back_holding();
    ASSERT_TRUE(rig.desk->returning_drag);
    c.end(rig, rig.desk->returning_drag->request_id);
    EXPECT_TRUE(rig.is_home());
    EXPECT_FALSE(rig.desk->returning_drag);
  }
}

TEST(ReturningDragTest, TheDropStartsTheDragAtHomeOnlyWhileTheGestureWantsIt) {
  struct Case {
    const char* name;
    bool cancelled;
    bool released_on_start;
    std::optional<std::string> open_error;
    std::optional<std::string> error;
    bool started;
    bool closed;
  };
  const std::string ended = "the physical gesture ended before the drag was ready";
  const Case cases[] = {
      {"dropped", false, false, std::nullopt, std::nullopt, true, false},
      {"cancelled before", true, false, std::nullopt, ended, false, false},
      {"the proxy refused", false, false, std::string("no window server"),
       std::string("no window server"), false, false},
      {"released while starting", false, true, std::nullopt, ended, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedPointer pointer;
    pointer.share.drag_state = 0;
    pointer.share.home_position = {10, 20};
    std::atomic<bool> cancel{c.cancelled};
    std::vector<Point> starts;
    int cancels = 0, closes = 0, opens = 0;
    DropSystem sys;
    sys.crossing_on = [] { return true; };
    sys.open_proxy = [&](const std::string& host, const std::string& request,
                         const std::vector<roam_link::DraggedItem>&) {
      EXPECT_EQ(host, "B");
      EXPECT_EQ(request, "desk-drag/7");
      ++opens;
      return c.open_error;
    };
    sys.start_drag = [&](double x, double y) -> std::optional<std::string> {
      starts.push_back({x, y});
      if (c.released_on_start) pointer.share.button_released = 1;
      return std::nullopt;
    };
    sys.cancel_held_drag = [&] { ++cancels; };
    sys.close_drag_proxy = [&] { ++closes; };
    EXPECT_EQ(run_returning_drop(sys, cancel, pointer, "B", "desk-drag/7",
                                 {roam_link::DraggedItem{"a", 1, "text/plain"}}),
              c.error);
    EXPECT_EQ(opens, c.cancelled ? 0 : 1);
    EXPECT_EQ(!starts.empty(), c.started);
    if (!starts.empty()) {
      EXPECT_EQ(starts[0], (Point{10, 20}));
    }
    EXPECT_EQ(closes, c.closed ? 1 : 0);
    EXPECT_EQ(cancels, c.closed ? 1 : 0);
  }
}

TEST(EdgeWatchTest, RawRecordsBecomeMotionOnlyWhenSomethingMoved) {
  const std::optional<std::pair<std::int32_t, std::int32_t>> at = std::pair{1919, 500};
  auto cursor = [&] { return at; };
  struct Case {
    platform::RawMouseRecord record;
    bool reported;
    Point motion;
    bool injected;
  };
  EdgeWatchState state;
  state.speed = 2;
  platform::RawMouseRecord relative{3, -1};
  platform::RawMouseRecord first_absolute{100, 100, 0, 1};
  platform::RawMouseRecord next_absolute{104, 100, 0, 1};
  platform::RawMouseRecord press{0, 0, 0x0001};
  platform::RawMouseRecord own;
  own.dx = 5;
  own.no_device = true;
  const Case cases[] = {
      {relative, true, {6, -2}, false},        // times the speed factor
      {first_absolute, false, {0, 0}, false},  // a tablet's first record: no motion
      {next_absolute, true, {4, 0}, false},
      {press, true, {0, 0}, false},  // a button went down without motion
      {own, true, {10, 0}, true},    // no source device: injected
  };
  for (const auto& c : cases) {
    auto m = raw_mouse_motion(c.record, state, cursor);
    ASSERT_EQ(m.has_value(), c.reported);
    if (!m) continue;
    EXPECT_EQ(m->motion, c.motion);
    EXPECT_EQ(m->injected, c.injected);
    EXPECT_EQ(m->cursor, (Point{1919, 500}));
  }
  EXPECT_TRUE(state.held);
}

// The held flag an edge crossing carries starts from the buttons that are down when the
// watch subscribes: a drag begun before a peer came up still crosses as a drag.
TEST(EdgeWatchTest, TheHeldFlagStartsFromTheButtonsDownAtSubscription) {
  struct Case {
    const char* name;
    bool down_at_start;
    std::vector<platform::RawMouseRecord> before;  // records before the push through the edge
    bool held;
  };
  const platform::RawMouseRecord left_up{0, 0, 0x0002};
  const platform::RawMouseRecord right_down{0, 0, 0x0004};
  const Case cases[] = {
      {"down before the watch", true, {}, true},
      {"nothing down", false, {}, false},
      {"released after the watch started", true, {left_up}, false},
      {"pressed after the watch started", false, {right_down}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = std::make_shared<platform::MemoryRawInput>();
    input->set_cursor(std::pair{1919, 500});
    input->set_mouse_button_held(c.down_at_start);
    auto geometry = two_machines();
    auto pause = std::make_shared<std::atomic<bool>>(false);
    auto channel = std::make_shared<DeskChannel>();
    auto watch = start_edge_watch(
        input, [geometry] { return geometry; }, pause, channel);
    ASSERT_NE(watch, nullptr);
    // The state is read once, at subscription: a later change is seen only through records.
    input->set_mouse_button_held(!c.down_at_start);
    for (const auto& r : c.before) input->push_mouse(r);
    input->push_mouse(platform::RawMouseRecord{5, 0});
    auto event = channel->receive_until(Clock::now() + std::chrono::seconds(20));
    ASSERT_TRUE(event.has_value());
    const auto* crossing = std::get_if<desk_event::EdgeCrossing>(&*event);
    ASSERT_NE(crossing, nullptr);
    EXPECT_EQ(crossing->target.machine, "B");
    EXPECT_EQ(crossing->held, c.held);
    EXPECT_TRUE(pause->load());
  }
}

TEST(DeskChannelTest, AFullOrClosedChannelHandsTheEventBack) {
  DeskChannel channel(2);
  EXPECT_FALSE(channel.post(desk_event::AskPeers{"a"}));
  EXPECT_FALSE(channel.post(desk_event::AskPeers{"b"}));
  EXPECT_TRUE(channel.post(desk_event::AskPeers{"c"}));
  EXPECT_EQ(channel.refused(), 1u);
  // One sender's events come out in posting order.
  EXPECT_EQ(std::get<desk_event::AskPeers>(*channel.try_receive()).topic, "a");
  EXPECT_EQ(std::get<desk_event::AskPeers>(*channel.try_receive()).topic, "b");
  channel.close();
  EXPECT_TRUE(channel.post(desk_event::AskPeers{"d"}));
  EXPECT_TRUE(post_desk_event(nullptr, desk_event::AskPeers{"e"}));
}

}  // namespace
}  // namespace orvane::desk_cross
