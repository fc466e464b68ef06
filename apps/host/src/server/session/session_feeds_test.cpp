// Source feeds, roam feedback and the crossing release of a session, over a Hub on a
// temporary store with a scripted dispatcher side.
#include "server/session/session_feeds.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "access/access.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "orvane/base/log.hpp"
#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "server/session/teardown.hpp"
#include "store/rows.hpp"

namespace orvane::session {
namespace {

using access::PermissionResource;
using access::PermissionSetting;
namespace h = net::host;
using Clock = std::chrono::steady_clock;

// What the scripted dispatcher holds for one session, and what was asked of it in order.
struct Scripted {
  bool crossing = false;
  bool own_hand = false;
  std::optional<Clock::time_point> lease;
  std::optional<std::string> tree, attach;
  std::vector<std::string> calls;
};
Scripted* scripted = nullptr;

const DispatcherSide* scripted_side() {
  static const DispatcherSide side = [] {
    DispatcherSide d;
    d.crossing_under_way = [](SessionState&) { return scripted->crossing; };
    d.take_crossing = [](SessionState&) {
      scripted->calls.push_back("take");
      return std::exchange(scripted->crossing, false);
    };
    d.stop_own_hand = [](SessionState&) { scripted->calls.push_back("stop hand"); };
    d.own_hand_reported = [](SessionState&) { return std::exchange(scripted->own_hand, false); };
    d.held_key_lease = [](SessionState&) { return scripted->lease; };
    d.clear_held_keys = [](SessionState&) {
      scripted->calls.push_back("clear keys");
      scripted->lease.reset();
    };
    d.release_injected_input = [](SessionState&) { scripted->calls.push_back("release input"); };
    d.release_session_overlay = [](SessionState&) { scripted->calls.push_back("release overlay"); };
    d.ax_tree_source = [](SessionState&) { return scripted->tree; };
    d.attach_source = [](SessionState&) { return scripted->attach; };
    d.ax_tree_answer = [](SessionState&, const std::string& source) {
      return std::optional<net::HostMessage>(
          h::AxTree{source, std::nullopt, std::nullopt, std::nullopt});
    };
    d.attach_targets_answer = [](SessionState&, const std::string& source) {
      return std::optional<net::HostMessage>(
          h::AttachTargets{source, std::nullopt, std::nullopt, false});
    };
    d.lendable_sources = [](SessionState&) -> net::HostMessage { return h::RoamGeometry{}; };
    return d;
  }();
  return &side;
}

// Each message as its type, a space and the one detail the tests look at.
std::vector<std::string> feed_texts(const FeedTurn& turn) {
  std::vector<std::string> out;
  for (const auto& push : turn.out) {
    std::string t(net::host_message_tag(push.message));
    if (const auto* c = std::get_if<h::RoamCrossing>(&push.message))
      t += " " + c->reason.value_or("-");
    if (const auto* a = std::get_if<h::SavedAreas>(&push.message)) {
      t += " " + a->source_id + " " + std::to_string(a->areas.size());
    }
    if (const auto* l = std::get_if<h::LayoutShift>(&push.message)) {
      t += " " + l->source_id + " " + std::to_string(l->shifts.size());
    }
    if (const auto* x = std::get_if<h::AxTree>(&push.message)) t += " " + x->source_id;
    if (const auto* x = std::get_if<h::AttachTargets>(&push.message)) t += " " + x->source_id;
    if (const auto* x = std::get_if<h::AttachPoses>(&push.message)) t += " " + x->source_id;
    out.push_back(t);
  }
  return out;
}

using Texts = std::vector<std::string>;

// No rectangles and no pointer; the protected windows of a display as set.
class LoanSensors final : public FeedSensors {
 public:
  std::vector<h::HiddenWindow> hidden;
  std::optional<FeedRect> source_rect(std::string_view) override { return std::nullopt; }
  std::optional<std::pair<double, double>> cursor_position() override { return std::nullopt; }
  std::optional<FeedShape> poll_shape() override { return std::nullopt; }
  std::string pointer_style() override { return "os"; }
  std::optional<h::CursorImage> cursor_image(std::string_view) override { return std::nullopt; }
  std::vector<h::HiddenWindow> protected_windows(std::string_view) override { return hidden; }
};

TEST(LentScreen, ProtectedWindowsAreSentWhenTheyChange) {
  LoanSensors sensors;
  LoanView view;
  const std::optional<std::string> monitor = "display:5";
  std::vector<std::string> shown = {"display:1", "display:5"};
  auto check = [&](bool admitted, const std::optional<std::string>& m) {
    auto got = loan_hidden_message(sensors, admitted, m, shown, view);
    return got ? static_cast<int>(got->windows.size()) : -1;
  };
  // Nothing protected: nothing to say (the view starts empty).
  EXPECT_EQ(check(true, monitor), -1);
  sensors.hidden = {h::HiddenWindow{"Vault", {{0.1, 0.1, 0.2, 0.2}}}};
  EXPECT_EQ(check(true, monitor), 1);
  EXPECT_EQ(check(true, monitor), -1);  // unchanged
  sensors.hidden[0].parts[0][2] = 0.3;
  EXPECT_EQ(check(true, monitor), 1);  // a part changed
  sensors.hidden.clear();
  EXPECT_EQ(check(true, monitor), 0);  // the window went: the empty list once
  EXPECT_EQ(check(true, monitor), -1);
  // Not showing the monitor clears the view; showing it again sends the list at once.
  sensors.hidden = {h::HiddenWindow{std::nullopt, {{0, 0, 1, 1}}}};
  EXPECT_EQ(check(true, monitor), 1);
  shown = {"display:1"};
  EXPECT_EQ(check(true, monitor), -1);
  EXPECT_FALSE(view.source);
  shown = {"display:5"};
  EXPECT_EQ(check(true, monitor), 1);
  EXPECT_EQ(check(false, monitor), -1);      // not admitted
  EXPECT_EQ(check(true, std::nullopt), -1);  // the monitor is not ready
  EXPECT_TRUE(view.windows.empty());
}

TEST(AccessibilityWatch, TakesTheNewSourceBeforeGivingTheOldBack) {
  std::vector<std::string> calls;
  wiring::ScopedFill<std::function<void(const std::string&)>> take(
      slots::acquire_ax_watch, [&](const std::string& s) { calls.push_back("+" + s); });
  wiring::ScopedFill<std::function<void(const std::string&)>> give(
      slots::release_ax_watch, [&](const std::string& s) { calls.push_back("-" + s); });
  std::optional<std::string> watch;
  set_ax_watch(watch, std::string("window:1"));
  set_ax_watch(watch, std::string("window:1"));
  set_ax_watch(watch, std::string("window:2"));
  set_ax_watch(watch, std::nullopt);
  set_ax_watch(watch, std::nullopt);
  EXPECT_EQ(calls, (std::vector<std::string>{"+window:1", "+window:2", "-window:1", "-window:2"}));
}

class SessionFeedsTest : public ::testing::Test {
 protected:
  // The log lines of this test, from every thread.
  testkit::LogCapture logs;
  std::size_t feed_line_count(std::string_view text) const { return logs.count(text); }
  testkit::TempDir home{"orvane-session-feeds-home"};
  testkit::EnvScope env;
  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub;
  Scripted script;
  SessionState s;
  std::optional<wiring::ScopedFill<std::function<const DispatcherSide*()>>> side;
  const access::Principal device{"client-1", access::PrincipalKind::device};
  const access::Principal computer{"desk-1", access::PrincipalKind::computer};

  void SetUp() override {
    env.set("HOME", home.path().string());
    hub = harness.open();
    {
      auto db = hub->store();
      ASSERT_TRUE(store::insert_device(*db, "client-1", "phone", "", std::nullopt, false).ok());
      // A paired computer: roam applies to its kind only.
      ASSERT_TRUE(store::insert_device(*db, "desk-1", "desk", "", std::nullopt, true).ok());
    }
    scripted = &script;
    side.emplace(slots::dispatcher_side, &scripted_side);
    s.hub = hub;
    s.client_id = "client-1";
  }
  void TearDown() override {
    side.reset();
    scripted = nullptr;
  }
  void set(PermissionResource r, bool allow) { set_for(device, r, allow); }
  void set_for(const access::Principal& p, PermissionResource r, bool allow) {
    ASSERT_TRUE(access::set_principal_setting(
                    *hub, p, r, allow ? PermissionSetting::allow : PermissionSetting::deny)
                    .ok());
  }
  // A time before the first lent-screen check, so the other sources are polled.
  static Clock::time_point early() { return Clock::time_point{}; }
};

TEST_F(SessionFeedsTest, CrossingReleaseTakesEverythingApartOnce) {
  std::atomic<int> drags{0};
  wiring::ScopedFill<std::function<void()>> drag(slots::close_drag_proxy, [&] { ++drags; });
  ASSERT_TRUE(hub->claim_crossing("client-1"));
  script.crossing = true;
  EXPECT_TRUE(end_roam_crossing(s));
  EXPECT_EQ(script.calls, (Texts{"take", "stop hand", "clear keys", "release input"}));
  EXPECT_EQ(drags.load(), 1);
  EXPECT_FALSE(hub->crossing_owner());
  // The second call finds no crossing and touches nothing else.
  script.calls.clear();
  EXPECT_FALSE(end_roam_crossing(s));
  EXPECT_EQ(script.calls, (Texts{"take"}));
  EXPECT_EQ(drags.load(), 1);
}

TEST_F(SessionFeedsTest, RoamSwitchTellsWhatTheClientMayBorrowOrEndsTheCrossing) {
  (void)hub->settings().set_host_switch(hub::HostSwitch::roam, true);
  struct Case {
    const char* name;
    bool admitted, allowed, crossing;
    Texts expected;
    bool crossing_after;
  };
  const Case cases[] = {
      {"allowed, crossing kept", true, true, true, {"roam-geometry"}, true},
      {"no longer allowed",
       true,
       false,
       true,
       {"roam-crossing that machine stopped allowing it"},
       false},
      {"no crossing", true, false, false, {"roam-geometry"}, false},
      {"not admitted", false, false, false, {}, false},
  };
  for (const auto& c : cases) {
    SessionFeeds feeds(*hub);
    set_for(computer, PermissionResource::roam, c.allowed);
    script.crossing = c.crossing;
    s.client_id = "desk-1";
    if (!c.admitted) s.client_id.reset();
    hub::notify(hub->channels().roam);
    const auto turn = feeds.poll_roam(s, early());
    EXPECT_TRUE(turn.handled) << c.name;
    EXPECT_EQ(feed_texts(turn), c.expected) << c.name;
    EXPECT_EQ(script.crossing, c.crossing_after) << c.name;
    EXPECT_FALSE(feeds.poll_roam(s, early()).handled) << c.name;  // one notice, one turn
  }
}

TEST_F(SessionFeedsTest, HeldKeysAreReleasedAtTheLeaseAndCrossingMessagesNeedACrossing) {
  SessionFeeds feeds(*hub);
  const auto now = Clock::now();
  script.lease = now + std::chrono::seconds(30);
  EXPECT_FALSE(feeds.poll_roam(s, now).handled);
  const std::size_t expired = feed_line_count("roam: held-key lease expired; releasing");
  const auto turn = feeds.poll_roam(s, now + std::chrono::seconds(30));
  EXPECT_TRUE(turn.handled);
  EXPECT_TRUE(turn.out.empty());
  EXPECT_EQ(script.calls, (Texts{"clear keys", "release input"}));
  EXPECT_EQ(feed_line_count("roam: held-key lease expired; releasing"), expired + 1);
  EXPECT_FALSE(feeds.poll_roam(s, now + std::chrono::seconds(31)).handled);

  const net::HostMessage pointer = h::RoamPointer{true, std::nullopt};
  script.crossing = true;
  s.crossing_messages->push(pointer);
  EXPECT_EQ(feed_texts(feeds.poll_roam(s, now)), (Texts{"roam-pointer"}));
  script.crossing = false;
  s.crossing_messages->push(pointer);
  auto late = feeds.poll_roam(s, now);
  EXPECT_TRUE(late.handled);
  EXPECT_TRUE(late.out.empty());  // after the crossing: dropped
}

TEST_F(SessionFeedsTest, SourceNoticesReachOnlyAClientThatShowsTheSource) {
  (void)hub->settings().set_host_switch(hub::HostSwitch::drawing, true);
  (void)hub->settings().set_host_switch(hub::HostSwitch::input, true);
  set(PermissionResource::drawing, true);
  set(PermissionResource::input, true);
  ASSERT_TRUE(
      hub->write_setting(
             "saved_areas:display:1",
             R"([{"id":"a","name":"Top","color":"#f00","x":0,"y":0,"width":0.5,"height":0.5}])")
          .ok());
  auto poses = std::make_shared<base::Broadcast<AttachPoseNotice>>(8);
  wiring::ScopedFill<std::function<AttachPoseReceiver()>> attach_fill(
      slots::subscribe_attach_poses, [poses]() -> AttachPoseReceiver {
        auto rx = std::make_shared<base::BroadcastReceiver<AttachPoseNotice>>(poses->subscribe());
        return [rx] { return rx->try_recv(); };
      });
  s.shown_sources = {"display:1", "window:7"};
  script.tree = "window:7";
  script.attach = "display:1";
  struct Case {
    const char* name;
    std::function<void()> action;
    Texts expected;
  };
  const std::vector<hub::WindowShift> shifts = {{7, 1.5, 2.5}};
  const Case cases[] = {
      {"saved areas",
       [&] { hub->channels().saved_areas.send("display:1"); },
       {"saved-areas display:1 1"}},
      {"saved areas of a source not shown",
       [&] { hub->channels().saved_areas.send("display:2"); },
       {}},
      {"layout shift: the attach source first",
       [&] { hub->channels().windows_translated.send(shifts); },
       {"layout-shift display:1 1"}},
      {"layout shift: the tree source without drawing",
       [&] {
         set(PermissionResource::drawing, false);
         hub->channels().windows_translated.send(shifts);
       },
       {"layout-shift window:7 1"}},
      {"tree changed",
       [&] { ax_change_broadcast().send(std::string("window:7")); },
       {"ax-tree window:7"}},
      {"attach targets changed, drawing denied",
       [&] { ax_change_broadcast().send(std::string("display:1")); },
       {}},
      {"attach targets changed",
       [&] {
         set(PermissionResource::drawing, true);
         ax_change_broadcast().send(std::string("display:1"));
       },
       {"attach-targets display:1"}},
      {"change of a source not shown",
       [&] { ax_change_broadcast().send(std::string("window:9")); },
       {}},
      {"attach poses",
       [&] {
         poses->send(AttachPoseNotice{"display:1", {}, {"x"}});
       },
       {"attach-poses display:1"}},
      {"attach poses of another source",
       [&] {
         poses->send(AttachPoseNotice{"window:7", {}, {}});
       },
       {}},
  };
  for (const auto& c : cases) {
    SessionFeeds feeds(*hub);
    c.action();
    const auto turn = feeds.poll_sources(s, *std::make_unique<LoanSensors>(), early());
    EXPECT_TRUE(turn.handled) << c.name;
    EXPECT_EQ(feed_texts(turn), c.expected) << c.name;
    EXPECT_FALSE(feeds.poll_sources(s, *std::make_unique<LoanSensors>(), early()).handled)
        << c.name;
  }
}

TEST_F(SessionFeedsTest, WatchesFollowTheShownSourcesAndEndWithTheSession) {
  std::map<std::string, int> refs;
  wiring::ScopedFill<std::function<void(const std::string&)>> take(
      slots::acquire_ax_watch, [&](const std::string& s) { ++refs[s]; });
  wiring::ScopedFill<std::function<void(const std::string&)>> give(
      slots::release_ax_watch, [&](const std::string& s) { --refs[s]; });
  script.tree = "window:7";
  script.attach = "display:1";
  {
    SessionFeeds feeds(*hub);
    feeds.keep_watches(s);
    EXPECT_EQ(refs["window:7"] + refs["display:1"], 0);  // nothing shown yet
    s.shown_sources = {"display:1", "window:7"};
    feeds.keep_watches(s);
    feeds.keep_watches(s);
    EXPECT_EQ(refs["window:7"], 1);
    EXPECT_EQ(refs["display:1"], 1);
    s.shown_sources = {"display:1"};
    feeds.keep_watches(s);
    EXPECT_EQ(refs["window:7"], 0);
  }
  EXPECT_EQ(refs["display:1"], 0);
}

TEST_F(SessionFeedsTest, OwnHandEndsTheCrossingWithItsReason) {
  const std::string line = "roam: this machine's own hand ended the crossing";
  const std::size_t before = feed_line_count(line);
  SessionFeeds feeds(*hub);
  script.own_hand = true;
  auto idle = feeds.poll_sources(s, *std::make_unique<LoanSensors>(), early());
  EXPECT_TRUE(idle.handled);
  EXPECT_TRUE(idle.out.empty());  // no crossing: only the watcher is stopped
  script.own_hand = true;
  script.crossing = true;
  auto turn = feeds.poll_sources(s, *std::make_unique<LoanSensors>(), early());
  EXPECT_EQ(feed_texts(turn), (Texts{"roam-crossing someone is using that machine"}));
  EXPECT_FALSE(script.crossing);
  EXPECT_EQ(feed_line_count(line), before + 1);
}

TEST_F(SessionFeedsTest, EditedPermissionsLetGoOfWhatIsNoLongerAllowed) {
  (void)hub->settings().set_host_switch(hub::HostSwitch::roam, true);
  (void)hub->settings().set_host_switch(hub::HostSwitch::input, true);
  (void)hub->settings().set_host_switch(hub::HostSwitch::drawing, true);
  set(PermissionResource::input, true);
  set(PermissionResource::drawing, true);
  SessionFeeds feeds(*hub);
  EXPECT_TRUE(feeds.after_permissions_edited(s).out.empty());
  EXPECT_EQ(script.calls, (Texts{"take"}));  // a device never roams: no crossing to end
  script.calls.clear();
  set(PermissionResource::input, false);
  set(PermissionResource::drawing, false);
  EXPECT_TRUE(feeds.after_permissions_edited(s).out.empty());
  EXPECT_EQ(script.calls, (Texts{"release input", "release overlay", "take"}));

  // A computer crossed in: its crossing ends once roam is no longer allowed.
  s.client_id = "desk-1";
  set_for(computer, PermissionResource::roam, true);
  script.crossing = true;
  script.calls.clear();
  EXPECT_TRUE(feeds.after_permissions_edited(s).out.empty());
  EXPECT_TRUE(script.crossing);
  set_for(computer, PermissionResource::roam, false);
  const std::string line = "roam: the crossing ended \xe2\x80\x94 that machine may no longer enter";
  const std::size_t before = feed_line_count(line);
  script.calls.clear();
  const auto turn = feeds.after_permissions_edited(s);
  // It also learns that no screen here is left to land on (its lent screen went with the
  // change).
  EXPECT_EQ(feed_texts(turn),
            (Texts{"roam-crossing that machine stopped allowing it", "roam-geometry"}));
  EXPECT_EQ(script.calls, (Texts{"release input", "release overlay", "take", "stop hand",
                                 "clear keys", "release input"}));
  EXPECT_EQ(feed_line_count(line), before + 1);
}

TEST_F(SessionFeedsTest, LaggedDrawingResendsTheFirstSourceWhileDrawingIsAllowed) {
  wiring::ScopedFill<std::function<h::DrawOps(hub::Hub&, const std::string&)>> resync(
      slots::drawing_ops_resync, [](hub::Hub&, const std::string& source) {
        return h::DrawOps{source, 3, 0, json::Value::array()};
      });
  (void)hub->settings().set_host_switch(hub::HostSwitch::drawing, true);
  SessionFeeds feeds(*hub);
  s.shown_sources = {"display:1", "display:2"};
  set(PermissionResource::drawing, false);
  EXPECT_FALSE(feeds.drawing_resync(s));
  set(PermissionResource::drawing, true);
  const auto push = feeds.drawing_resync(s);
  ASSERT_TRUE(push);
  EXPECT_EQ(push->lane, ChannelClass::sync);
  EXPECT_EQ(std::get<h::DrawOps>(push->message).source, "display:1");
  s.shown_sources.clear();
  EXPECT_FALSE(feeds.drawing_resync(s));
}

}  // namespace
}  // namespace orvane::session
