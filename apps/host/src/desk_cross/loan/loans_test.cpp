// Screen loans against a scripted borrower: the loan asked and re-asked, the borrower's
// answers, the picture tiers on crossing and coming home, and clicks on the picture.
#include "desk_cross/loan/loans.hpp"

#include <gtest/gtest.h>

#include "orvane/testkit/log_capture.hpp"
#include "server/net/client_message.hpp"

namespace orvane::desk_cross::loan {
namespace {

using desk_layout::Loan;

// The borrower: it answers "loan-open" with a display of its own (unless told to refuse)
// and remembers every message it was sent, as the client message text.
struct ScriptedBorrower {
  std::vector<std::string> sent;
  std::optional<std::string> refuse;
  int displays = 0;
  std::vector<roam_link::LoanNews> replies;

  void take(const roam_link::LinkCommand& command) {
    const auto* s = std::get_if<roam_link::command::Send>(&command);
    ASSERT_NE(s, nullptr);
    sent.push_back(net::write_client_message(s->message));
    if (s->message.get_if<net::ClientMessage::LoanOpen>()) {
      if (refuse) {
        replies.push_back({std::nullopt, roam_link::loan::Refused{*refuse}});
      } else {
        replies.push_back(
            {std::nullopt, roam_link::loan::Opened{"display:" + std::to_string(90 + ++displays)}});
      }
    }
  }
  std::vector<std::string> take_sent() { return std::exchange(sent, {}); }
};

struct Loans : ::testing::Test {
  Peers peers;
  ScriptedBorrower borrower;
  std::vector<std::string> effects;  // what the lent screens and the desk were told
  bool pip = true;
  Descriptions displays = {{"display:1", {"display:1", "Left", 1920, 1080, 1, 60}},
                           {"display:2", {"display:2", std::nullopt, 1280, 1024, 1.5, 60}}};
  DeskGeometry geometry;
  LoanEffects fx;

  void SetUp() override {
    DeskPeer& p = peers["h-b"];
    p.peer.host_id = "h-b";
    p.peer.host_name = "Desk B";
    p.connected = true;
    p.live_screens = {{"display:50", 0, 0, 1920, 1080}};
    // display:1 at (0, 0), display:2 to its left; B hangs on the right of display:1.
    desk_layout::PlacedMachine home;
    home.id = "@home";
    home.screens = {{"display:1", 0, 0, 1920, 1080}, {"display:2", -1280, 0, 1280, 1024}};
    home.origin = {-1280, 0};
    home.size = {3200, 1080};
    home.has_screens = true;
    desk_layout::PlacedMachine b;
    b.id = "h-b";
    b.name = "Desk B";
    b.screens = {{"display:50", 0, 0, 1920, 1080}};
    b.borrowed = {{"display:91", {1920, 0, 1920, 1080}, "display:1"}};
    b.mount = desk_layout::Mount{"@home", Side::right, 0};
    b.size = {1920, 1080};
    b.offset = {1920, 0};
    b.has_screens = true;
    geometry.machines = {home, b};
    geometry.index = {{"@home", 0}, {"h-b", 1}};

    fx.send = [this](DeskPeer&, roam_link::LinkCommand c) { borrower.take(c); };
    fx.open_lent_screen = [this](const std::string& s, const std::string& n) {
      effects.push_back("open " + s + " " + n);
    };
    fx.close_lent_screen = [this](const std::string& s) { effects.push_back("close " + s); };
    fx.update_lent_screen_shown = [this](const std::string& s, bool viewer,
                                         std::optional<std::string> from) {
      effects.push_back("shown " + s + (viewer ? " viewer " : " home ") + from.value_or("-"));
    };
    fx.lent_screen_pip_of = [this](const std::string&) { return pip; };
    fx.hide_lent_pointer = [this] { effects.push_back("hide pointer"); };
    fx.refresh_desk = [this] { effects.push_back("refresh"); };
    fx.rebuild_view = [this] { effects.push_back("view"); };
  }
  // Delivers what the borrower answered.
  void answer(bool away = false) {
    auto replies = std::exchange(borrower.replies, {});
    for (const auto& r : replies) on_loan_news(peers["h-b"], r, away, fx);
  }
  bool reconcile(std::vector<Loan> saved) {
    return reconcile_loans(peers, saved, displays, geometry, fx);
  }
};

TEST_F(Loans, LendingOpensTheLoanAndTheLentScreen) {
  testkit::LogCapture logs;
  EXPECT_FALSE(reconcile({{"display:1", "h-b"}}));
  EXPECT_EQ(borrower.take_sent(),
            (std::vector<std::string>{
                R"({"type":"loan-open","screen":{"width":1920.0,"height":1080.0,"scale":1.0,)"
                R"("refreshHz":60.0,"name":"Left"},"side":"left"})"}));
  EXPECT_EQ(logs.count("roam: lending display:1 to Desk B on its left side"), 1u);
  answer();
  const auto sent = borrower.take_sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].rfind(
                R"({"type":"select-source","sourceId":"display:91","videoDecoders":["h264"])", 0),
            0u)
      << sent[0];
  EXPECT_EQ(sent[1], R"({"type":"loan-picture","sourceId":"display:91","tier":"pip"})");
  EXPECT_EQ(effects, (std::vector<std::string>{"open display:1 Desk B", "refresh"}));
  EXPECT_EQ(logs.count("roam: Desk B holds a display for display:1"), 1u);
  EXPECT_TRUE(peers["h-b"].loan_open());
  // Nothing changed: nothing is asked again.
  EXPECT_FALSE(reconcile({{"display:1", "h-b"}}));
  EXPECT_TRUE(borrower.take_sent().empty());
}

TEST_F(Loans, AScreenThatDoesNotTouchThePeerAsksForTheOppositeSideAndTheLaterLoanWins) {
  reconcile({{"display:1", "h-b"}, {"display:2", "h-b"}});
  const auto sent = borrower.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(
                R"("width":1280.0,"height":1024.0,"scale":1.5,"refreshHz":60.0},"side":"right")"),
            std::string::npos)
      << sent[0];
}

TEST_F(Loans, ADescriptionChangeClosesAndAsksAgain) {
  reconcile({{"display:1", "h-b"}});
  answer();
  borrower.take_sent();
  effects.clear();
  displays["display:1"].scale = 2;
  EXPECT_TRUE(reconcile({{"display:1", "h-b"}}));
  const auto sent = borrower.take_sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], R"({"type":"loan-close","sourceId":"display:91"})");
  EXPECT_EQ(sent[1].rfind(R"({"type":"loan-open")", 0), 0u);
  EXPECT_EQ(effects, (std::vector<std::string>{"close display:1"}));
  EXPECT_EQ(peers["h-b"].picture_tier, desk_layout::kNoTierAsked);
}

TEST_F(Loans, TakenBackOrGoneBeforeTheAnswer) {
  reconcile({{"display:1", "h-b"}});
  // Taken back before the borrower answered: no "loan-close" (no display yet), and the
  // borrower's late display is closed again; no window opens.
  EXPECT_TRUE(reconcile({}));
  EXPECT_EQ(borrower.take_sent().size(), 1u);
  answer();
  EXPECT_EQ(borrower.take_sent(),
            (std::vector<std::string>{R"({"type":"loan-close","sourceId":"display:91"})"}));
  EXPECT_EQ(effects, (std::vector<std::string>{"close display:1"}));
  // A link that is down, or a peer without screens, holds no loan.
  peers["h-b"].live_screens.clear();
  EXPECT_FALSE(reconcile({{"display:1", "h-b"}}));
  EXPECT_TRUE(borrower.take_sent().empty());
  // A screen this machine does not have asks nothing.
  peers["h-b"].live_screens = {{"display:50", 0, 0, 1920, 1080}};
  EXPECT_FALSE(reconcile({{"display:9", "h-b"}}));
  EXPECT_TRUE(borrower.take_sent().empty());
}

TEST_F(Loans, RefusalIsShownAndNotRetried) {
  testkit::LogCapture logs;
  borrower.refuse = "unsupported";
  reconcile({{"display:1", "h-b"}});
  answer();
  EXPECT_EQ(peers["h-b"].loan_refusal, "unsupported");
  EXPECT_EQ(effects, (std::vector<std::string>{"view"}));
  EXPECT_EQ(logs.count("roam: Desk B would not hold a display for display:1 (unsupported)"), 1u);
  borrower.take_sent();
  EXPECT_FALSE(reconcile({{"display:1", "h-b"}}));
  EXPECT_TRUE(borrower.take_sent().empty());
  on_loan_news(peers["h-b"], {std::nullopt, roam_link::loan::Refused{"no"}}, false, fx);
  on_link_down(peers["h-b"], fx);
  on_loan_news(peers["h-b"], {std::nullopt, roam_link::loan::Refused{"again"}}, false, fx);
  EXPECT_EQ(logs.count("roam: Desk B would not hold a display for a screen (again)"), 1u);
}

TEST_F(Loans, TiersFollowTheCrossing) {
  reconcile({{"display:1", "h-b"}});
  answer();
  borrower.take_sent();
  effects.clear();
  auto tiers = [&] {
    std::vector<std::string> out;
    for (const auto& s : borrower.take_sent()) out.push_back(s.substr(s.rfind(':') + 2, 4));
    return out;
  };
  on_crossing_published(peers, std::string("h-b"), geometry, fx);
  EXPECT_EQ(tiers(), (std::vector<std::string>{"full"}));
  EXPECT_EQ(effects, (std::vector<std::string>{"shown display:1 viewer right"}));
  on_crossing_published(peers, std::string("h-b"), geometry, fx);
  EXPECT_TRUE(tiers().empty());
  pip = false;  // the page hid its panel before the pointer came home...
  effects.clear();
  on_crossing_published(peers, std::nullopt, geometry, fx);
  EXPECT_EQ(tiers(), (std::vector<std::string>{"hidd"}));
  EXPECT_EQ(effects, (std::vector<std::string>{"shown display:1 home right", "hide pointer"}));
  pip = true;  // ...and the registry offers it again when the pointer comes home
  update_picture_tier(peers["h-b"], false, fx);
  EXPECT_EQ(tiers(), (std::vector<std::string>{"pip\""}));
}

TEST_F(Loans, ClicksLandOnTheLentDisplay) {
  EXPECT_EQ(lent_screen_entry_point(peers, geometry, "display:1", 0.5, 0.5), std::nullopt);
  reconcile({{"display:1", "h-b"}});
  answer();
  const std::pair<std::array<double, 2>, std::array<double, 4>> cases[] = {
      {{0.5, 0.25}, {0.5, 0.25, 1920 + 960, 270}},
      {{-3, 7}, {0, 1, 1920, 1080}},
      {{std::nan(""), 1}, {0, 1, 1920, 1080}},
  };
  for (const auto& [at, want] : cases) {
    auto entry = lent_screen_entry_point(peers, geometry, "display:1", at[0], at[1]);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->host_id, "h-b");
    EXPECT_EQ(entry->source_id, "display:91");
    EXPECT_EQ((std::array<double, 4>{entry->fx, entry->fy, entry->point.x, entry->point.y}), want);
  }
  EXPECT_EQ(lent_screen_entry_point(peers, geometry, "display:2", 0.5, 0.5), std::nullopt);
}

TEST_F(Loans, SignallingReachesOnlyTheOpenLoan) {
  std::vector<std::string> relayed;
  fx.relay_offer = [&](const std::string& s, std::string sdp, std::optional<std::uint32_t> e) {
    relayed.push_back("offer " + s + " " + sdp + " " + std::to_string(e.value_or(0)));
  };
  fx.relay_ice = [&](const std::string& s, std::string c, std::uint32_t,
                     std::optional<std::uint32_t>) { relayed.push_back("ice " + s + " " + c); };
  const roam_link::LoanNews offer{3, roam_link::loan::WebrtcOffer{"v=0", {"display:91"}}};
  on_loan_news(peers["h-b"], offer, false, fx);  // no loan yet
  EXPECT_FALSE(send_lent_screen_answer(peers, "display:1", "a", 3, fx));
  reconcile({{"display:1", "h-b"}});
  answer();
  borrower.take_sent();
  on_loan_news(peers["h-b"], offer, false, fx);
  on_loan_news(peers["h-b"], {3, roam_link::loan::WebrtcOffer{"v=1", {"display:7"}}}, false, fx);
  on_loan_news(peers["h-b"], {3, roam_link::loan::WebrtcIce{"candidate:1", 0}}, false, fx);
  EXPECT_EQ(relayed,
            (std::vector<std::string>{"offer display:1 v=0 3", "ice display:1 candidate:1"}));
  EXPECT_TRUE(send_lent_screen_answer(peers, "display:1", "answer", 3, fx));
  EXPECT_TRUE(send_lent_screen_ice(peers, "display:1", "candidate:2", 0, std::nullopt, fx));
  EXPECT_FALSE(send_lent_screen_ice(peers, "display:2", "candidate:2", 0, std::nullopt, fx));
  EXPECT_EQ(
      borrower.take_sent(),
      (std::vector<std::string>{
          R"({"type":"webrtc-answer","sdp":"answer","epoch":3})",
          R"({"type":"webrtc-ice","candidate":"candidate:2","sdpMLineIndex":0,"epoch":null})"}));
  on_link_down(peers["h-b"], fx);
  EXPECT_EQ(effects.back(), "close display:1");
  EXPECT_FALSE(peers["h-b"].loan);
}

TEST_F(Loans, TheLentPointerShowsOnlyOverTheLentDisplay) {
  std::vector<std::string> pointer;
  fx.place_lent_pointer = [&](const std::string& s, double x, double y) {
    pointer.push_back(s + " " + std::to_string(x) + " " + std::to_string(y));
  };
  fx.hide_lent_pointer = [&] { pointer.push_back("hidden"); };
  pointer_on_peer(peers["h-b"], "display:91", 0.5, 0.5, fx);
  reconcile({{"display:1", "h-b"}});
  answer();
  pointer_on_peer(peers["h-b"], "display:91", 0.25, 0.75, fx);
  pointer_on_peer(peers["h-b"], "display:50", 0.25, 0.75, fx);
  EXPECT_EQ(pointer, (std::vector<std::string>{"hidden", "display:1 0.250000 0.750000", "hidden"}));
}

}  // namespace
}  // namespace orvane::desk_cross::loan
