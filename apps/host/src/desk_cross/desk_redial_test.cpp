// The desk task dialling a paired peer again after its link ended, on a fake clock: the
// desk's timers must bring the new attempt 10 s (60 s while the peer wants its OK) after the
// ended one was started, not a whole refresh interval later.
#include <gtest/gtest.h>

#include "desk_cross/desk.hpp"
#include "hub/test_support.hpp"
#include "roam_link/paired_peers.hpp"

namespace orvane::desk_cross {
namespace redial_test {
namespace {

using namespace std::chrono_literals;

struct StoodInLink final : desk_layout::PeerLink {
  bool send(roam_link::LinkCommand) override { return true; }
  bool ended() const override { return *ended_; }
  std::shared_ptr<bool> ended_ = std::make_shared<bool>(false);
};

roam_link::Peer peer_b() {
  roam_link::Peer p;
  p.host_id = "B";
  p.host_name = "Bee";
  p.address = "127.0.0.1:9";
  p.client_id = "client-B";
  return p;
}

// A desk with one paired peer whose link attempts are stood in for; the clock is the test's.
// Time passes as the desk task's loop lets it: the clock jumps to whatever the desk said was
// due next (or by the loop's idle wait), and the desk's timers run.
struct Redial {
  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub = harness.open(false);
  Clock::time_point now = Clock::time_point{} + 1000h;
  std::vector<std::pair<Clock::time_point, std::shared_ptr<bool>>> dials;
  std::unique_ptr<Desk> desk;

  Redial() {
    EXPECT_TRUE(roam_link::save_paired_peers(*hub, {peer_b()}).ok());
    DeskSystem s;
    s.now = [this] { return now; };
    s.crossing_on = [] { return false; };
    desk = std::make_unique<Desk>(hub, std::move(s), DeskParts{}, std::make_shared<DeskChannel>());
    desk->peer_desk.hooks.list_displays = [] { return std::vector<screen_capture::MediaSource>{}; };
    desk->peer_desk.hooks.start_link = [this](const roam_link::Peer&, bool) {
      auto link = std::make_unique<StoodInLink>();
      dials.emplace_back(now, link->ended_);
      return link;
    };
    desk->next_refresh = now;
    desk_layout::refresh_desk(desk->peer_desk);
  }

  void run_for(Clock::duration span) {
    const auto until = now + span;
    while (now < until) {
      auto next = now + 250ms;
      if (auto due = desk->next_due(); due && *due < next) next = std::max(*due, now);
      // The loop wakes a little after what it waits for, and the refresh that starts a link
      // takes a moment before it reads the clock.
      now = std::min(next + 3ms, until);
      desk->tick(now);
      now += 2ms;
    }
  }
  // The link of the last dial reports its end (as the link does, before its run is over),
  // then its run is over.
  void end_last_link(bool needs_ok) {
    desk_layout::on_peer_link_state(desk->peer_desk, "B",
                                    needs_ok ? "needs its OK to connect" : "can't reach it", false,
                                    needs_ok);
    *dials.back().second = true;
  }
};

TEST(DeskRedialTest, AnEndedLinkIsDialledAgainWhenItsWaitIsOverNotOneIntervalLater) {
  struct Case {
    const char* what;
    bool needs_ok;
    Clock::duration ran;   // how long the ended attempt ran
    Clock::duration wait;  // from the ended attempt's start to the next one
  };
  const Case cases[] = {
      {"unreachable at once", false, 0ms, 10s},
      {"unreachable after a while", false, 7s, 10s},
      {"would have to ask its operator", true, 0ms, 60s},
      {"ran longer than its wait", false, 30s, 30s},
  };
  for (const auto& c : cases) {
    Redial r;
    // The first attempt fails; the second one is started by the desk's timers.
    r.end_last_link(false);
    r.run_for(10s);
    ASSERT_EQ(r.dials.size(), 2u) << c.what << ": the first attempt was not dialled again";
    const auto started = r.dials.back().first;
    r.run_for(c.ran);
    r.end_last_link(c.needs_ok);
    r.run_for(c.wait - c.ran + 1s);
    ASSERT_GE(r.dials.size(), 3u) << c.what;
    const auto waited = r.dials[2].first - started;
    EXPECT_GE(waited, c.wait) << c.what;
    EXPECT_LE(waited, c.wait + 300ms) << c.what;
  }
}

TEST(DeskRedialTest, APeerThatStoppedAnsweringAfterALongSessionIsDialledAgainAtOnce) {
  Redial r;
  r.run_for(10min);  // connected all along
  ASSERT_EQ(r.dials.size(), 1u);
  r.end_last_link(false);
  const auto ended = r.now;
  r.run_for(1s);
  ASSERT_EQ(r.dials.size(), 2u);
  EXPECT_LE(r.dials[1].first - ended, 300ms);
}

}  // namespace
}  // namespace redial_test
}  // namespace orvane::desk_cross
