// The saved desk and the paired-peer list on a real store file: what loads, what is written
// back, what is logged, and edits that run at the same moment.
#include "desk_layout/layout.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "desk_layout/geometry.hpp"
#include "hub/test_support.hpp"
#include "orvane/testkit/log_capture.hpp"
#include "roam_link/paired_peers.hpp"

namespace orvane::desk_layout {
namespace {

using roam_link::Peer;

class SavedRecords : public ::testing::Test {
 protected:
  SavedRecords() { hub = harness.open(); }
  void store(const std::string& key, const std::string& value) {
    std::string quoted;
    for (char c : value) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    harness.exec("INSERT OR REPLACE INTO settings(key, value) VALUES ('" + key + "', '" + quoted +
                 "')");
  }
  std::size_t roam_events() {
    std::size_t n = 0;
    for (const auto& e : harness.sink->take()) n += e.name == "roam:changed";
    return n;
  }
  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub;
};

constexpr const char* kDidntParse = "roam: the desk didn't parse; starting from an empty one";
constexpr const char* kOlderShape = "roam: the saved desk is from an older shape; starting empty";
constexpr const char* kPeersDidntParse =
    "roam: the paired-peer list didn't parse; treating it as empty";

TEST_F(SavedRecords, SavedDeskLoadsOrFallsBackToTheEmptyDesk) {
  struct Case {
    std::optional<std::string> stored;
    const char* line;  // the one line logged, if any
    std::size_t mounts, loans;
  };
  const Case cases[] = {
      {std::nullopt, nullptr, 0, 0},
      {R"({"version":2,"mounts":{}})", nullptr, 0, 0},
      {R"({"version":2,"mounts":{"a":{"to":"@home","side":"top","at":0.5}},"loans":[{"screen":"display:1","to":"a"}],"extra":1})",
       nullptr, 1, 1},
      {R"({"version":1,"mounts":{}})", kOlderShape, 0, 0},
      {R"({"version":3,"mounts":{}})", kOlderShape, 0, 0},
      {R"({"version":2})", kDidntParse, 0, 0},
      {R"({"version":2.0,"mounts":{}})", kDidntParse, 0, 0},
      {R"({"version":-2,"mounts":{}})", kDidntParse, 0, 0},
      {R"({"version":2,"mounts":{"a":{"to":"@home","side":"middle","at":0}}})", kDidntParse, 0, 0},
      {R"({"version":2,"version":2,"mounts":{}})", kDidntParse, 0, 0},
      {R"({"version":2,"mounts":{}} x)", kDidntParse, 0, 0},
      {"not json", kDidntParse, 0, 0},
  };
  for (const auto& c : cases) {
    const std::string what = c.stored.value_or("(absent)");
    if (c.stored) {
      store("roam_layout", *c.stored);
    } else {
      harness.exec("DELETE FROM settings WHERE key = 'roam_layout'");
    }
    testkit::LogCapture logs;
    const Layout layout = load_saved_desk(*hub);
    EXPECT_EQ(layout.mounts.size(), c.mounts) << what;
    EXPECT_EQ(layout.loans.size(), c.loans) << what;
    const auto lines = logs.lines();
    std::size_t ours = 0;
    for (const auto& l : lines) {
      if (l.target != kDeskLayoutLog) continue;
      ++ours;
      EXPECT_EQ(l.message, c.line ? c.line : "(none)") << what;
      EXPECT_EQ(l.level, l.message == kOlderShape ? log::Level::info : log::Level::warn);
    }
    EXPECT_EQ(ours, c.line ? 1u : 0u) << what;
    // A discarded record stays stored.
    EXPECT_EQ(harness.row("roam_layout"), c.stored) << what;
  }
}

TEST_F(SavedRecords, SavedDeskIsWrittenCompactInKeyOrderAndLaterDuplicateMountsWin) {
  store(
      "roam_layout",
      R"({"mounts":{"b":{"at":0.25,"side":"left","to":"@home"},"a":{"to":"b","side":"bottom","at":1},)"
      R"("b":{"to":"@home","side":"right","at":0.5}},"version":2,"unknown":[1,2]})");
  Layout layout = load_saved_desk(*hub);
  ASSERT_EQ(layout.mounts.size(), 2u);
  EXPECT_EQ(layout.mounts.at("b"), (Mount{"@home", Side::right, 0.5}));
  ASSERT_TRUE(save_saved_desk(*hub, layout).ok());
  EXPECT_EQ(harness.row("roam_layout"),
            R"({"version":2,"mounts":{"a":{"to":"b","side":"bottom","at":1.0},)"
            R"("b":{"to":"@home","side":"right","at":0.5}},"loans":[]})");
  EXPECT_EQ(roam_events(), 1u);
}

TEST_F(SavedRecords, PeerRecordsAreWrittenWithEveryFieldAndMeaningReadsAsRole) {
  store(
      "roam_peers",
      R"([{"hostName":"Laptop","hostId":"h1","address":"10.0.0.2:36400","clientId":"c1","other":true},)"
      R"({"hostId":"h2","hostName":"Mac","address":"m:1","clientId":"c2","modifierStyle":"meaning",)"
      R"("shortcut":"command","publicKey":"AAAA","screens":[{"id":"s","x":0,"y":0,"width":10,"height":20}]}])");
  auto peers = roam_link::load_paired_peers(*hub);
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_TRUE(peers[0].screens.empty());
  EXPECT_EQ(peers[0].shortcut, std::nullopt);
  EXPECT_EQ(peers[0].modifier_style, roam_link::kStyleRole);
  EXPECT_EQ(peers[0].public_key, std::nullopt);
  EXPECT_EQ(peers[1].modifier_style, roam_link::kStyleRole);
  EXPECT_EQ(peers[1].shortcut, roam_link::ShortcutModifier::command);
  ASSERT_TRUE(roam_link::save_paired_peers(*hub, peers).ok());
  EXPECT_EQ(harness.row("roam_peers"),
            R"([{"hostId":"h1","hostName":"Laptop","address":"10.0.0.2:36400","clientId":"c1",)"
            R"("screens":[],"shortcut":null,"modifierStyle":"role","publicKey":null},)"
            R"({"hostId":"h2","hostName":"Mac","address":"m:1","clientId":"c2",)"
            R"("screens":[{"id":"s","x":0.0,"y":0.0,"width":10.0,"height":20.0}],)"
            R"("shortcut":"command","modifierStyle":"role","publicKey":"AAAA"}])");
}

TEST_F(SavedRecords, OneBadPeerRecordMakesTheWholeListUnreadable) {
  const char* bad[] = {
      R"([{"hostId":"h1","hostName":"A","address":"a","clientId":"c","modifierStyle":"Position"}])",
      R"([{"hostId":"h1","hostName":"A","address":"a","clientId":"c"},{"hostId":"h2"}])",
      R"([{"hostId":"h1","hostId":"h1","hostName":"A","address":"a","clientId":"c"}])",
      R"([{"hostId":"h1","hostName":"A","address":"a","clientId":"c","shortcut":"alt"}])",
      R"({"hostId":"h1"})",
  };
  for (const char* text : bad) {
    store("roam_peers", text);
    testkit::LogCapture logs;
    EXPECT_TRUE(roam_link::load_paired_peers(*hub).empty()) << text;
    EXPECT_EQ(logs.count(kPeersDidntParse), 1u) << text;
  }
}

Peer peer(std::string id, std::vector<roam_link::DeskDisplay> screens = {}) {
  Peer p;
  p.host_id = id;
  p.host_name = "name of " + id;
  p.address = id + ":36400";
  p.client_id = "client-" + id;
  p.screens = std::move(screens);
  return p;
}

TEST_F(SavedRecords, PeerEditsSaveOnlyWhatChanged) {
  ASSERT_TRUE(roam_link::save_paired_peers(*hub, {peer("a"), peer("b")}).ok());
  (void)roam_events();
  const std::vector<roam_link::DeskDisplay> reported{{"d1", 0, 0, 2880, 1800}};

  // Scale 1.5: stored scale-neutral; the same report twice saves once.
  EXPECT_TRUE(roam_link::remember_peer_screens(*hub, "a", reported, 1.5));
  EXPECT_FALSE(roam_link::remember_peer_screens(*hub, "a", reported, 1.5));
  EXPECT_EQ(roam_link::load_paired_peers(*hub)[0].screens,
            (std::vector<roam_link::DeskDisplay>{{"d1", 0, 0, 1920, 1200}}));
  // Scale 1 stores the numbers unchanged; an empty report keeps what is remembered.
  EXPECT_TRUE(roam_link::remember_peer_screens(*hub, "b", reported, 1));
  EXPECT_EQ(roam_link::load_paired_peers(*hub)[1].screens, reported);
  EXPECT_FALSE(roam_link::remember_peer_screens(*hub, "b", {}, 1));
  EXPECT_FALSE(roam_link::remember_peer_screens(*hub, "zz", reported, 1));
  EXPECT_EQ(roam_events(), 2u);

  EXPECT_TRUE(roam_link::remember_peer_shortcut(*hub, "a", roam_link::ShortcutModifier::control));
  EXPECT_FALSE(roam_link::remember_peer_shortcut(*hub, "a", roam_link::ShortcutModifier::control));
  EXPECT_FALSE(roam_link::remember_peer_shortcut(*hub, "zz", std::nullopt));
  EXPECT_EQ(roam_events(), 1u);

  EXPECT_FALSE(*roam_link::forget_paired_peer(*hub, "zz"));
  EXPECT_EQ(roam_events(), 0u);
  EXPECT_TRUE(*roam_link::forget_paired_peer(*hub, "a"));
  ASSERT_EQ(roam_link::load_paired_peers(*hub).size(), 1u);
  EXPECT_EQ(roam_events(), 1u);

  // Pairing again keeps the remembered screens and moves the record to the end.
  ASSERT_TRUE(roam_link::save_paired_peers(*hub, {peer("b", reported), peer("c")}).ok());
  ASSERT_TRUE(roam_link::remember_paired_peer(*hub, peer("b")).ok());
  auto peers = roam_link::load_paired_peers(*hub);
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[1].host_id, "b");
  EXPECT_EQ(peers[1].screens, reported);
}

TEST_F(SavedRecords, StoreErrorsAreReturnedByForgetAndLoggedByTheRememberOperations) {
  ASSERT_TRUE(roam_link::save_paired_peers(*hub, {peer("a")}).ok());
  harness.refuse_setting_writes();
  testkit::LogCapture logs;
  EXPECT_FALSE(roam_link::forget_paired_peer(*hub, "a").ok());
  EXPECT_FALSE(roam_link::remember_peer_screens(*hub, "a", {{"d", 0, 0, 1, 1}}, 1));
  EXPECT_FALSE(roam_link::remember_peer_shortcut(*hub, "a", roam_link::ShortcutModifier::command));
  EXPECT_EQ(logs.count("roam: couldn't remember how big a is"), 1u);
  EXPECT_EQ(logs.count("roam: couldn't remember which modifier a copies with"), 1u);
  harness.allow_setting_writes();
  EXPECT_EQ(roam_link::load_paired_peers(*hub).size(), 1u);
}

// Edits of one record from many threads at once: none is lost.
TEST_F(SavedRecords, EditsAtTheSameMomentAreNotLost) {
  std::vector<Peer> start;
  for (int i = 0; i < 8; ++i) start.push_back(peer("p" + std::to_string(i)));
  ASSERT_TRUE(roam_link::save_paired_peers(*hub, start).ok());
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      const std::string id = "p" + std::to_string(i);
      (void)roam_link::set_peer_modifier_style(*hub, id, roam_link::kStylePosition);
      (void)roam_link::remember_peer_shortcut(*hub, id, roam_link::ShortcutModifier::command);
      (void)edit_saved_desk(*hub, [&](Layout& l, std::optional<std::string>&) {
        return l.mount(id, "@home", Side::right, 0);
      });
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& p : roam_link::load_paired_peers(*hub)) {
    EXPECT_EQ(p.modifier_style, roam_link::kStylePosition) << p.host_id;
    EXPECT_EQ(p.shortcut, roam_link::ShortcutModifier::command) << p.host_id;
  }
  EXPECT_EQ(load_saved_desk(*hub).mounts.size(), 8u);
}

TEST(LayoutEdits, MountRefusesRingsAndHomeAndLendKeepsOneLoanPerScreenAndPeer) {
  Layout l;
  ASSERT_TRUE(l.mount("A", "@home", Side::right, 0));
  ASSERT_TRUE(l.mount("B", "A", Side::bottom, 0));
  const Layout before = l;
  EXPECT_FALSE(l.mount("A", "A", Side::left, 0));
  EXPECT_FALSE(l.mount("A", "B", Side::left, 0));
  EXPECT_FALSE(l.mount("@home", "A", Side::left, 0));
  EXPECT_EQ(l, before);

  l.loans = {{"S", "Q"}, {"T", "P"}, {"U", "R"}};
  EXPECT_FALSE(l.lend("S", "@home"));
  EXPECT_TRUE(l.lend("S", "P"));
  EXPECT_EQ(l.loans, (std::vector<Loan>{{"U", "R"}, {"S", "P"}}));
  l.drop_loans_to("R");
  l.drop_loan_of("nothing");
  EXPECT_EQ(l.loans, (std::vector<Loan>{{"S", "P"}}));
}

}  // namespace
}  // namespace orvane::desk_layout
