// The limits of what a client may hold of the host: places among unadmitted connections
// (who gives way when the table is full, the admission deadline) and byte budgets.
#include "server/http/client_limits.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane::server {
namespace {

using namespace std::chrono_literals;
using Clock = StrangerTable::Clock;

TEST(StrangerTable, AFullTableRefusesStrangersBeforeAClientFromAQuietAddress) {
  const Clock::time_point t0{};
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> held;  // address, connections taken at t0
    std::string newcomer;
    Clock::duration at;
    bool taken;
    std::string evicted_from;  // empty: nobody gives way
  };
  const std::vector<Case> cases = {
      {"room to spare", {{"a", 2}}, "b", 0s, true, ""},
      {"a full address, its oldest past grace gives way", {{"a", 4}}, "a", 6s, true, "a"},
      {"a full address within grace refuses its own newcomer", {{"a", 4}}, "a", 1s, false, ""},
      {"a full table: the busiest address gives way to a quiet one",
       {{"a", 4}, {"b", 3}, {"c", 1}},
       "d",
       6s,
       true,
       "a"},
      {"a full table: the busiest address gives way to a quiet one however young",
       {{"a", 4}, {"b", 4}},
       "d",
       0s,
       true,
       "a"},
      {"a full table: a quiet address gets in beside many busier ones, at once",
       {{"a", 2}, {"b", 2}, {"c", 2}, {"d", 2}},
       "e",
       0s,
       true,
       "a"},
      {"a full table refuses a newcomer from an address as busy as any",
       {{"a", 2}, {"b", 2}, {"c", 2}, {"d", 2}},
       "a",
       6s,
       false,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StrangerTable table({4, 8, 5s, 120s});
    std::map<std::uint64_t, std::string> owner;
    for (const auto& [peer, n] : c.held) {
      for (int i = 0; i < n; ++i) {
        auto taken = table.take(peer, t0);
        ASSERT_TRUE(taken.id);
        owner[*taken.id] = peer;
      }
    }
    const std::size_t before = table.total();
    const auto taken = table.take(c.newcomer, t0 + c.at);
    EXPECT_EQ(taken.id.has_value(), c.taken);
    if (c.evicted_from.empty()) {
      EXPECT_FALSE(taken.evicted);
    } else {
      ASSERT_TRUE(taken.evicted);
      EXPECT_EQ(owner[*taken.evicted], c.evicted_from);
      // The oldest of that address: the first it took.
      for (const auto& [id, peer] : owner) {
        if (peer == c.evicted_from) {
          EXPECT_EQ(*taken.evicted, id);
          break;
        }
      }
    }
    EXPECT_EQ(table.total(), before + (taken.id ? 1 : 0) - (taken.evicted ? 1 : 0));
  }
}

// Strangers from more addresses than the table holds at their limit keep taking each
// other's places; a client from another address still gets a place every time, and keeps
// it while the strangers go on.
TEST(StrangerTable, StrangersThatRefillAFullTableNeverKeepAQuietAddressOut) {
  const Clock::time_point t0{};
  StrangerTable table({4, 16, 5s, 120s});
  std::map<std::uint64_t, std::string> owner;
  const std::vector<std::string> strangers = {"s1", "s2", "s3", "s4", "s5"};  // 20 > 16
  Clock::time_point now = t0;
  for (int round = 0; round < 50; ++round) {
    for (const auto& s : strangers) {
      now += 1ms;
      auto taken = table.take(s, now);
      if (taken.id) owner[*taken.id] = s;
      if (taken.evicted) owner.erase(*taken.evicted);
    }
  }
  EXPECT_EQ(table.total(), 16u);
  const auto mine = table.take("device", now);
  ASSERT_TRUE(mine.id);
  ASSERT_TRUE(mine.evicted);
  EXPECT_NE(owner[*mine.evicted], "device");
  owner.erase(*mine.evicted);
  // A hundred more strangers' reconnections, however young the places they take: the
  // device's place is never the one that gives way.
  for (int i = 0; i < 100; ++i) {
    now += 1ms;
    auto taken = table.take(strangers[i % strangers.size()], now);
    if (taken.evicted) {
      EXPECT_NE(*taken.evicted, *mine.id);
    }
  }
  EXPECT_EQ(table.held("device"), 1u);
}

TEST(StrangerTable, AddressesShareTheirPlacesPerNetwork) {
  EXPECT_EQ(address_group("192.168.1.20"), "192.168.1.0/24");
  EXPECT_EQ(address_group("192.168.1.200"), address_group("192.168.1.3"));
  EXPECT_NE(address_group("192.168.2.3"), address_group("192.168.1.3"));
  EXPECT_EQ(address_group("::ffff:10.0.0.7"), "10.0.0.0/24");
  EXPECT_EQ(address_group("fd00:1:2:3:aaaa::1"), "fd00:0001:0002:0003::/64");
  EXPECT_EQ(address_group("fd00:1:2:3:bbbb::9"), address_group("fd00:1:2:3::1"));
  EXPECT_NE(address_group("fd00:1:2:4::1"), address_group("fd00:1:2:3::1"));
  EXPECT_EQ(address_group("not an address"), "not an address");
}

// Strangers on 2,000 addresses, one socket each, reconnect as fast as they are closed: a
// device gets a place at its first try and, proving itself 0.5 s after its welcome (which
// took 0.3 s), keeps it, 10 times of 10, whether the strangers come from eight networks or
// each from its own.
TEST(StrangerTable, StrangersOnThousandsOfAddressesLeaveADeviceItsTimeToProveItself) {
  struct Case {
    const char* what;
    std::size_t per_network;  // stranger addresses in each /24
  };
  for (const Case& c : {Case{"eight networks", 250}, Case{"a network each", 1}}) {
    SCOPED_TRACE(c.what);
    StrangerTable table({32, 512, 5s, 120s});
    std::vector<std::string> strangers;
    for (std::size_t i = 0; i < 2000; ++i) {
      strangers.push_back("10." + std::to_string(i / c.per_network / 250) + "." +
                          std::to_string(i / c.per_network % 250) + "." +
                          std::to_string(i % c.per_network + 1));
    }
    std::map<std::string, std::optional<std::uint64_t>> held;  // stranger -> its place
    std::map<std::uint64_t, std::string> owner;                // place -> stranger
    auto took = [&](const std::string& s, const StrangerTable::Taken& taken) {
      held[s] = taken.id;
      if (taken.id) owner[*taken.id] = s;
      if (!taken.evicted) return;
      auto it = owner.find(*taken.evicted);
      if (it == owner.end()) return;
      held[it->second].reset();
      owner.erase(it);
    };
    Clock::time_point now{};
    std::size_t next = 0;
    // Each millisecond the next 5 strangers are looked at: each one without a place (never
    // given one, or closed to make room) connects again.
    auto churn = [&](Clock::duration for_how_long) {
      const auto until = now + for_how_long;
      while (now < until) {
        now += 1ms;
        for (int k = 0; k < 5; ++k) {
          const std::string& s = strangers[next++ % strangers.size()];
          if (held[s]) continue;  // it holds its socket
          took(s, table.take(s, now));
        }
      }
    };
    churn(3s);
    int kept = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
      churn(700ms);
      // The device gets a place at its first try.
      const std::optional<std::uint64_t> device = table.take("192.168.7.20", now).id;
      if (!device) continue;
      std::optional<std::uint64_t> evicted;
      auto watch = [&](Clock::duration d) {
        const auto until = now + d;
        while (now < until && !evicted) {
          now += 1ms;
          for (int k = 0; k < 5 && !evicted; ++k) {
            const std::string& s = strangers[next++ % strangers.size()];
            if (held[s]) continue;
            const auto taken = table.take(s, now);
            if (taken.evicted == device) evicted = taken.evicted;
            took(s, taken);
          }
        }
      };
      watch(300ms);  // the welcome is on its way
      table.welcomed(*device, now);
      watch(500ms);  // the device proves itself
      if (!evicted) ++kept;
      if (evicted) continue;
      table.proving(*device);
      watch(100ms);  // its proof is checked
      if (evicted) continue;
      table.admitted(*device, now);
      table.release(*device, now);
    }
    EXPECT_EQ(kept, 10);
  }
}

// Every place is sheltered: a newcomer from a network as large as any, and whose address
// stands no better, is refused, and the oldest place out of its shelter gives way once
// there is one.
TEST(StrangerTable, ShelteredPlacesGiveWayOnlyToASmallerNetwork) {
  const Clock::time_point t0{};
  StrangerTable table({4, 4, 5s, 120s, 2s});
  const auto a = table.take("10.0.1.1", t0);
  const auto b = table.take("10.0.2.1", t0 + 100ms);
  const auto c = table.take("10.0.3.1", t0 + 200ms);
  const auto d = table.take("10.0.4.1", t0 + 300ms);
  ASSERT_TRUE(a.id && b.id && c.id && d.id);
  EXPECT_FALSE(table.take("10.0.5.1", t0 + 1s).id);  // all sheltered
  table.welcomed(*a.id, t0 + 1s);                    // a's welcome: sheltered until 3 s
  const auto e = table.take("10.0.5.1", t0 + 2100ms);
  ASSERT_TRUE(e.id);
  EXPECT_EQ(e.evicted, b.id);  // a is sheltered from its welcome; b is the oldest out
  // The address refused before stands worse than a new one: its sheltered place gives way.
  const auto g = table.take("10.0.6.1", t0 + 2150ms);
  ASSERT_TRUE(g.id);
  EXPECT_EQ(g.evicted, e.id);
  EXPECT_FALSE(table.take("10.0.5.1", t0 + 2160ms).id);
  // Two more from a's network: the network holding two gives way to any single one.
  table.release(*c.id, t0 + 2200ms);
  const auto a2 = table.take("10.0.1.2", t0 + 2200ms);
  ASSERT_TRUE(a2.id);
  EXPECT_FALSE(a2.evicted);
  const auto f = table.take("10.0.7.1", t0 + 2250ms);
  ASSERT_TRUE(f.id);
  ASSERT_TRUE(f.evicted);
  EXPECT_EQ(*f.evicted, *a.id);  // its busiest address's oldest, however sheltered
}

// What an address's connections did decides what gives way in a full table whose places
// are all sheltered: the places of addresses whose connections ended unproved give way to a
// newcomer from an address that stands better, however young, the worst first; never to
// one that stands as badly; an address admitted lately stands best; a place whose client is
// proving itself never gives way.
TEST(StrangerTable, WhatAnAddressDidDecidesWhoGivesWay) {
  const Clock::time_point t0{};
  StrangerTable table({4, 4, 5s, 120s, 2s});
  // Four strangers, each of whose earlier connection ended unproved (one twice).
  std::map<std::string, std::uint64_t> place;
  for (const std::string s : {"10.0.1.1", "10.0.2.1", "10.0.3.1", "10.0.4.1"}) {
    table.release(*table.take(s, t0).id, t0);
  }
  table.release(*table.take("10.0.2.1", t0).id, t0);
  for (const std::string s : {"10.0.1.1", "10.0.2.1", "10.0.3.1", "10.0.4.1"}) {
    place[s] = *table.take(s, t0 + 10ms).id;
  }
  EXPECT_FALSE(table.stands_clear("10.0.1.1", t0 + 10ms));
  EXPECT_TRUE(table.stands_clear("10.0.9.1", t0 + 10ms));
  // A device from a quiet address: the worst standing gives way, however sheltered.
  const auto device = table.take("192.168.7.20", t0 + 20ms);
  ASSERT_TRUE(device.id);
  EXPECT_EQ(device.evicted, place["10.0.2.1"]);
  // A stranger as clear as the device takes a stranger's place, never the device's.
  const auto clear = table.take("10.0.9.1", t0 + 30ms);
  ASSERT_TRUE(clear.id);
  EXPECT_EQ(clear.evicted, place["10.0.1.1"]);
  // One whose connections ended unproved finds nobody worse, all sheltered: refused.
  EXPECT_FALSE(table.take("10.0.2.1", t0 + 40ms).id);
  // Out of its shelter, the device's place gives way, unless it is proving itself.
  table.proving(*device.id);
  const auto later = table.take("10.0.2.1", t0 + 2500ms);
  ASSERT_TRUE(later.id);
  ASSERT_TRUE(later.evicted);
  EXPECT_NE(*later.evicted, *device.id);
  // Admitted, its address stands best: a clear stranger's sheltered place makes room for it.
  table.admitted(*device.id, t0 + 2600ms);
  table.release(*device.id, t0 + 2600ms);
  const auto filler = table.take("10.0.8.1", t0 + 2600ms);
  ASSERT_TRUE(filler.id);
  const auto again = table.take("192.168.7.20", t0 + 2700ms);
  ASSERT_TRUE(again.id);
  EXPECT_TRUE(again.evicted);
}

// A paired device proved itself once from each of seventeen addresses of one network, and
// holds 32 never-authenticating connections from each, reconnecting as they are closed (544
// wanted, 512 places): only 32 of them are kept as the device's, and another device from
// that network (or another), not admitted lately, gets a place at once and keeps it through
// its shelter, ten times of ten.
TEST(StrangerTable, ADevicesStandingIsItsOwnWhereverItComesFrom) {
  for (const std::string device_at : {"10.0.0.100", "10.9.0.1"}) {
    SCOPED_TRACE(device_at);
    StrangerTable table({32, 512, 5s, 120s, 2s});
    Clock::time_point now{};
    std::vector<std::string> flood;
    for (int a = 0; a < 17; ++a) {
      flood.push_back("10.0.0." + std::to_string(2 + a));
      auto proof = table.take(flood.back(), now);
      ASSERT_TRUE(proof.id);
      table.proving(*proof.id);
      table.admitted(*proof.id, now, "flooder");
      table.release(*proof.id, now);
    }
    auto refill = [&](int rounds) {
      for (int r = 0; r < rounds; ++r) {
        for (const auto& peer : flood) {
          now += 1ms;
          (void)table.take(peer, now);
        }
      }
    };
    refill(40);
    EXPECT_EQ(table.total(), 512u);
    int kept = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
      now += 3s;
      refill(2);
      const auto mine = table.take(device_at, now);
      if (!mine.id) continue;
      table.welcomed(*mine.id, now);
      bool lost = false;
      // The flood goes on through the device's shelter; then it proves itself.
      for (int r = 0; r < 40 && !lost; ++r) {
        for (const auto& peer : flood) {
          now += 1ms;
          const auto taken = table.take(peer, now);
          if (taken.evicted == mine.id) lost = true;
        }
      }
      if (lost) continue;
      table.proving(*mine.id);
      ++kept;
      table.release(*mine.id, now);
    }
    EXPECT_EQ(kept, 10);
  }
}

// An address at its share of the table, its places young: a newcomer is let in on trial
// beside them. A trial that sends no proof within its shelter is closed; one that proves
// itself stays while it is checked. Trials are few: a newcomer takes the place of the oldest
// trial past its hold, of its own address first, and is refused when none is.
TEST(StrangerTable, NewcomersOnAFullAddressProveThemselvesOnTrial) {
  StrangerTable::Limits limits{2, 8, 5s, 120s, 2s, 2, 3, 500ms};
  StrangerTable table(limits);
  const Clock::time_point t0{};
  ASSERT_TRUE(table.take("a", t0).id);
  ASSERT_TRUE(table.take("a", t0).id);
  // Within its places' grace: on trial.
  const auto first = table.take("a", t0 + 1s);
  ASSERT_TRUE(first.id);
  EXPECT_FALSE(first.evicted);
  EXPECT_EQ(table.held("a"), 2u);
  EXPECT_EQ(table.on_trial("a"), 1u);
  const auto second = table.take("a", t0 + 1s);
  ASSERT_TRUE(second.id);
  // The address's trials are taken and none is past its hold: refused.
  EXPECT_FALSE(table.take("a", t0 + 1200ms).id);
  // Past its hold, the oldest trial gives way to a newcomer of its address.
  const auto third = table.take("a", t0 + 1600ms);
  ASSERT_TRUE(third.id);
  EXPECT_EQ(third.evicted, first.id);
  table.welcomed(*third.id, t0 + 1700ms);
  table.proving(*second.id);
  // Trials in all: another address's newcomer closes the trial of an address holding more.
  ASSERT_TRUE(table.take("b", t0).id);
  ASSERT_TRUE(table.take("b", t0).id);
  const auto other = table.take("b", t0 + 2s);
  ASSERT_TRUE(other.id);
  EXPECT_EQ(table.on_trial(), 3u);
  const auto more = table.take("b", t0 + 2300ms);
  ASSERT_TRUE(more.id);
  EXPECT_EQ(more.evicted, third.id);  // the proving one stays
  // Past their shelter, the trials that did not prove themselves are closed; the one being
  // checked is not.
  const auto closed = table.overdue(t0 + 5s);
  EXPECT_EQ(closed, (std::vector<std::uint64_t>{*other.id, *more.id}));
  EXPECT_EQ(table.on_trial(), 1u);
  table.admitted(*second.id, t0 + 5s, "phone");
  table.release(*second.id, t0 + 5s);
  EXPECT_EQ(table.on_trial(), 0u);
  EXPECT_EQ(table.total(), 4u);
  // Without trials, a full address within grace refuses its newcomer.
  StrangerTable none({2, 8, 5s, 120s, 2s});
  ASSERT_TRUE(none.take("a", t0).id);
  ASSERT_TRUE(none.take("a", t0).id);
  EXPECT_FALSE(none.take("a", t0 + 1s).id);
}

TEST(StrangerTable, PlacesPastTheDeadlineAreAnsweredOnceAndReleasedPlacesAreFree) {
  const Clock::time_point t0{};
  StrangerTable table({2, 8, 5s, 120s});
  const auto first = table.take("a", t0);
  const auto second = table.take("a", t0 + 60s);
  ASSERT_TRUE(first.id && second.id);
  EXPECT_TRUE(table.overdue(t0 + 119s).empty());
  EXPECT_EQ(table.overdue(t0 + 120s), std::vector<std::uint64_t>{*first.id});
  EXPECT_TRUE(table.overdue(t0 + 121s).empty());
  EXPECT_EQ(table.held("a"), 1u);
  table.release(*first.id, t0 + 121s);  // already forgotten: nothing changes
  table.release(*second.id, t0 + 121s);
  EXPECT_EQ(table.total(), 0u);
  EXPECT_EQ(table.held("a"), 0u);
}

// The agent listener's table: a full peer or listener closes the connection that has
// waited longest on its peer to read its answers (or on a person), once past the grace its
// reader has, else the oldest half-open request of an address never served, else the oldest
// half-open one of any, else (for an agent's own newcomer) a kept-alive connection between
// requests; of the newcomer's address or of one that holds as many places as the
// newcomer's would; a connection being served or answered is never closed.
TEST(RequestTable, WhatWaitsLongestOnItsReaderThenOnItsHeadGivesWay) {
  struct Case {
    const char* what;
    std::vector<std::string> taken;                  // in order, each unfinished
    std::vector<int> served;                         // indexes into `taken` whose heads are in
    std::vector<int> waiting_again;                  // served, then waiting for their next request
    std::vector<std::pair<int, Awaited>> answering;  // served, then waiting on their answers
    std::string newcomer;
    bool admitted;
    int evicted;         // index into `taken`; -1: nobody
    bool in_grace = {};  // the newcomer comes within the answers' grace, not after it
  };
  const std::vector<Case> cases = {
      {"room to spare", {"a", "b"}, {}, {}, {}, "a", true, -1},
      {"a full listener: the oldest unfinished of anyone, from the newcomer's own address too",
       {"a", "b", "a", "b"},
       {},
       {},
       {},
       "a",
       true,
       0},
      {"served connections are passed over", {"a", "b", "a", "b"}, {0, 1}, {}, {}, "c", true, 2},
      {"a kept-alive connection between requests goes after half-open ones",
       {"a", "b", "a", "b"},
       {0},
       {0},
       {},
       "c",
       true,
       1},
      {"half-open requests of addresses never served go first, one place each",
       {"a", "b", "c", "d"},
       {0},
       {0},
       {},
       "e",
       true,
       1},
      {"kept-alive connections give way to a newcomer of a served address only",
       {"a", "b", "a", "b"},
       {0, 1, 2, 3},
       {0, 1, 2, 3},
       {},
       "c",
       false,
       -1},
      {"an agent's newcomer closes its kept-alive connection that waited longest",
       {"a", "b", "a", "b"},
       {0, 1, 2, 3},
       {2, 1, 0, 3},
       {},
       "b",
       true,
       1},
      {"a full peer closes its own longest waiting",
       {"a", "a", "a", "b"},
       {},
       {},
       {},
       "a",
       true,
       0},
      {"every place served: the newcomer is refused",
       {"a", "b", "c", "d"},
       {0, 1, 2, 3},
       {},
       {},
       "e",
       false,
       -1},
      {"an unread answer gives way before older heads",
       {"a", "b", "a", "b"},
       {3},
       {},
       {{3, Awaited::reader}},
       "c",
       true,
       3},
      {"so does a wait on a person, the longest first",
       {"a", "b", "a", "b"},
       {1, 2},
       {},
       {{2, Awaited::person}, {1, Awaited::reader}},
       "c",
       true,
       2},
      {"a full peer closes its own unread answer first",
       {"a", "a", "a", "b"},
       {2, 3},
       {},
       {{3, Awaited::reader}, {2, Awaited::reader}},
       "a",
       true,
       2},
      {"a newcomer of a served address closes a half-open request of one never served",
       {"b", "a", "b", "c"},
       {0, 2},
       {},
       {},
       "b",
       true,
       1},
      {"an address holding more does not close the place of one holding fewer",
       {"b", "a", "b", "c"},
       {1, 3},
       {1, 3},
       {},
       "b",
       true,
       0},
      {"one holding none closes the oldest of anyone's",
       {"b", "a", "b", "c"},
       {0, 2},
       {},
       {},
       "d",
       true,
       1},
      {"an answer being written passes its turn to half-open heads, of addresses never served",
       {"a", "b", "a", "b"},
       {2},
       {},
       {{2, Awaited::reader}},
       "a",
       true,
       1,
       true},
      {"a full peer's answer being written passes its turn to its own heads",
       {"a", "a", "a", "b"},
       {2},
       {},
       {{2, Awaited::reader}},
       "a",
       true,
       0,
       true},
      {"one that asked ahead of taking its answers gives way at once",
       {"a", "b", "a", "b"},
       {0, 1, 2, 3},
       {},
       {{3, Awaited::ahead}, {1, Awaited::reader}},
       "c",
       true,
       3,
       true},
      {"with no head waiting an answer being written never gives way",
       {"a", "b", "a", "b"},
       {0, 1, 2, 3},
       {},
       {{3, Awaited::reader}, {1, Awaited::person}},
       "a",
       false,
       -1,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RequestTable table({3, 4, 1s});
    const auto t0 = RequestTable::Clock::now();
    std::vector<std::uint64_t> ids;
    for (const auto& peer : c.taken) {
      auto taken = table.take(peer, t0);
      ASSERT_TRUE(taken.id && !taken.evicted);
      ids.push_back(*taken.id);
    }
    for (int i : c.served) table.serve(ids[i], Awaited::host, t0);
    for (int i : c.waiting_again) table.serve(ids[i], Awaited::request, t0);
    for (const auto& [i, awaited] : c.answering) table.serve(ids[i], awaited, t0);
    const std::size_t before = table.total();
    const auto got = table.take(c.newcomer, t0 + (c.in_grace ? 500ms : 2s));
    EXPECT_EQ(got.id.has_value(), c.admitted);
    if (c.evicted < 0) {
      EXPECT_FALSE(got.evicted);
    } else {
      ASSERT_TRUE(got.evicted);
      EXPECT_EQ(*got.evicted, ids[c.evicted]);
    }
    EXPECT_EQ(table.total(), before + (got.id ? 1 : 0) - (got.evicted ? 1 : 0));
  }
}

TEST(ByteBook, BudgetsPerSessionPerAddressAndForAllStrangers) {
  const ByteBook::Limits limits{10, 25, 40, 100, 150};
  struct Charge {
    std::string peer;
    int session;
    std::size_t bytes;
    bool admitted;
    bool ok;
  };
  struct Case {
    const char* what;
    std::vector<Charge> charges;
  };
  const std::vector<Case> cases = {
      {"a session up to its budget, not a byte over",
       {{"a", 0, 10, false, true}, {"a", 0, 1, false, false}}},
      {"one message over the session's budget is refused whole", {{"a", 0, 11, false, false}}},
      {"the sessions of one address share its budget",
       {{"a", 0, 10, false, true},
        {"a", 1, 10, false, true},
        {"a", 2, 6, false, false},
        {"b", 3, 6, false, true}}},
      {"all strangers share one budget",
       {{"a", 0, 10, false, true},
        {"b", 1, 10, false, true},
        {"c", 2, 10, false, true},
        {"d", 3, 10, false, true},
        {"e", 4, 1, false, false}}},
      {"an admitted session has the larger budgets, and no shared one",
       {{"a", 0, 10, false, true},
        {"b", 1, 10, false, true},
        {"c", 2, 10, false, true},
        {"d", 3, 10, false, true},
        {"e", 4, 100, true, true},
        {"e", 5, 51, true, false}}},
      {"what admitted sessions hold leaves the strangers' share alone",
       {{"a", 0, 100, true, true}, {"b", 1, 10, false, true}, {"c", 2, 10, false, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ByteBook book(limits);
    std::map<int, ByteBook::Held> held;
    for (const auto& charge : c.charges) {
      const std::size_t before = held[charge.session].all;
      EXPECT_EQ(book.charge(charge.peer, held[charge.session], charge.bytes, charge.admitted),
                charge.ok)
          << charge.peer << " " << charge.bytes;
      EXPECT_EQ(held[charge.session].all, before + (charge.ok ? charge.bytes : 0));
    }
  }
}

TEST(ByteBook, WhatASessionTookBeforeAdmissionIsRefundedFirst) {
  ByteBook book(ByteBook::Limits{10, 100, 10, 100, 100});
  ByteBook::Held one, two;
  ASSERT_TRUE(book.charge("a", one, 8, false));
  ASSERT_TRUE(book.charge("a", one, 50, true));   // admitted since
  EXPECT_FALSE(book.charge("b", two, 3, false));  // the strangers' share is nearly gone
  book.refund("a", one, 8);
  EXPECT_EQ(one.unadmitted, 0u);
  EXPECT_TRUE(book.charge("b", two, 3, false));
}

// Once admitted, a device's sessions share one budget wherever they come from; what one
// held before counts for the device from then on, and its address's budget is free for others.
TEST(ByteBook, OneDevicesSessionsShareOneBudgetWhereverTheyComeFrom) {
  auto book = std::make_shared<ByteBook>(ByteBook::Limits{10, 20, 40, 100, 150});
  ByteAccount first(book, "a");
  ByteAccount second(book, "b");
  ASSERT_TRUE(first.charge(8, false));
  first.admitted_as("phone");
  second.admitted_as("phone");
  EXPECT_EQ(book->held("a"), 0u);
  ASSERT_TRUE(first.charge(92, true));
  ASSERT_TRUE(second.charge(50, true));
  EXPECT_FALSE(second.charge(1, true));  // the device's 150, from two addresses
  ByteAccount stranger(book, "a");
  EXPECT_TRUE(stranger.charge(10, false));
  ByteAccount other(book, "b");
  ASSERT_TRUE(other.charge(1, false));
  other.admitted_as("laptop");
  EXPECT_TRUE(other.charge(99, true));
  {
    ByteAccount third(book, "c");
    third.admitted_as("phone");
    EXPECT_FALSE(third.charge(1, true));
  }
  second.refund(50);
  EXPECT_TRUE(second.charge(50, true));
}

TEST(ByteBook, AnAccountRefundsWhatItHoldsWhenItEnds) {
  auto book = std::make_shared<ByteBook>(ByteBook::Limits{10, 10, 10, 10, 10});
  {
    ByteAccount first(book, "a");
    ASSERT_TRUE(first.charge(8, false));
    first.refund(3);
    EXPECT_EQ(first.held(), 5u);
    EXPECT_EQ(book->held("a"), 5u);
    ByteAccount second(book, "a");
    EXPECT_FALSE(second.charge(6, false));
    EXPECT_TRUE(second.charge(5, false));
  }
  EXPECT_EQ(book->held("a"), 0u);
  ByteAccount third(book, "a");
  EXPECT_TRUE(third.charge(10, false));
}

}  // namespace
}  // namespace orvane::server
