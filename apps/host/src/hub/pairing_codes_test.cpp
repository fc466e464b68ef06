#include "hub/pairing_codes.hpp"

#include <gtest/gtest.h>

#include <set>

namespace orvane::hub {
namespace {

using std::chrono::seconds;

struct BookClock {
  PairingCodes::Instant t{std::chrono::hours(1)};
  void advance(seconds s) { t += s; }
};

TEST(PairingCodeBook, NormalisedCodeRedeemsOnceThenIsUsedThenForgotten) {
  PairingCodes book;
  BookClock clock;
  PairingCode code = book.issue(clock.t, 1'000'000);
  EXPECT_EQ(code.expires_at_ms, 1'000'000 + kPairingLifetimeMs);
  std::string typed = "  " + code.code.substr(0, 4) + "-" + code.code.substr(4) + "\t\xC2\xA0";
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(book.redeem(typed, "10.0.0.1", clock.t), std::nullopt);
  EXPECT_EQ(book.redeem(code.code, "10.0.0.1", clock.t), PairRefusal::used_code);
  clock.advance(seconds(180));
  EXPECT_EQ(book.redeem(code.code, "10.0.0.1", clock.t), PairRefusal::used_code);  // exactly 180 s stays
  clock.advance(seconds(1));
  EXPECT_EQ(book.redeem(code.code, "10.0.0.1", clock.t), PairRefusal::invalid_code);
}

// A code typed after it lapsed is told expired (the other side's card says so too), as long
// again as it lived; after that it is no code at all. Expired, it is no wrong guess either.
TEST(PairingCodeBook, CodePresentedAfterItLapsedIsExpiredThenInvalid) {
  PairingCodes book;
  BookClock clock;
  PairingCode code = book.issue(clock.t, 0);
  PairingCode later = book.issue(clock.t + seconds(100), 0);
  clock.advance(seconds(181));
  EXPECT_EQ(book.redeem(code.code, "10.0.0.1", clock.t), PairRefusal::expired_code);
  EXPECT_EQ(book.redeem(code.code, "10.0.0.1", clock.t), PairRefusal::expired_code);
  EXPECT_TRUE(book.is_live(later.code, clock.t));
  clock.advance(seconds(179));  // 180 s after it lapsed, exactly
  EXPECT_EQ(book.redeem(code.code, "10.0.0.1", clock.t), PairRefusal::expired_code);
  clock.advance(seconds(1));
  EXPECT_EQ(book.redeem(code.code, "10.0.0.1", clock.t), PairRefusal::invalid_code);
  // The later code lapsed in the meantime: expired as well.
  EXPECT_EQ(book.redeem(later.code, "10.0.0.1", clock.t), PairRefusal::expired_code);
}

TEST(PairingCodeBook, RedeemingOneCodeDropsTheOthersWhenThePairingDropsLiveCodes) {
  PairingCodes book;
  BookClock clock;
  PairingCode a = book.issue(clock.t, 0);
  PairingCode b = book.issue(clock.t, 0);
  EXPECT_NE(a.code, b.code);
  ASSERT_EQ(book.redeem(a.code, "10.0.0.1", clock.t), std::nullopt);
  EXPECT_EQ(book.drop_live(), std::vector<std::string>{b.code});
  EXPECT_EQ(book.redeem(b.code, "10.0.0.1", clock.t), PairRefusal::invalid_code);
}

TEST(PairingCodeBook, EleventhAttemptInAMinuteIsRateLimitedWhateverTheCode) {
  PairingCodes book;
  BookClock clock;
  PairingCode good = book.issue(clock.t, 0);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(book.redeem("WRONG" + std::to_string(i), "10.0.0.1", clock.t), PairRefusal::invalid_code) << i;
  }
  EXPECT_EQ(book.redeem(good.code, "10.0.0.1", clock.t), PairRefusal::rate_limited);
  clock.advance(seconds(60));
  // The attempts of 60 s ago still count (exactly 60 s stays), and so does the refused one.
  EXPECT_EQ(book.redeem(good.code, "10.0.0.1", clock.t), PairRefusal::rate_limited);
  clock.advance(seconds(61));
  EXPECT_EQ(book.redeem(good.code, "10.0.0.1", clock.t), std::nullopt);
}

TEST(PairingCodeBook, TheLimitIsKeptPerSourceUnderACeilingNoSourceReachesAlone) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> wrong;  // source, wrong guesses, in order
    std::string owner;
    std::optional<PairRefusal> owner_gets;
  };
  const std::vector<Case> cases = {
      {"a stranger's ten guesses leave another source's code working",
       {{"10.0.0.9", 10}},
       "10.0.0.1",
       std::nullopt},
      {"a stranger hammering past its limit still leaves the owner room",
       {{"10.0.0.9", 40}},
       "10.0.0.1",
       std::nullopt},
      {"the owner's own ten wrong guesses limit the owner",
       {{"10.0.0.1", 10}},
       "10.0.0.1",
       PairRefusal::rate_limited},
      {"ten sources' ten wrong codes each spend their own limits, not the owner's",
       {{"10.0.0.10", 10}, {"10.0.0.11", 10}, {"10.0.0.12", 10}, {"10.0.0.13", 10},
        {"10.0.0.14", 10}, {"10.0.0.15", 10}, {"10.0.0.16", 10}, {"10.0.0.17", 10},
        {"10.0.0.18", 10}, {"10.0.0.19", 10}},
       "10.0.0.1",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PairingCodes book;
    BookClock clock;
    PairingCode good = book.issue(clock.t, 0);
    for (const auto& [source, n] : c.wrong) {
      for (int i = 0; i < n; ++i) (void)book.redeem("WRONG" + std::to_string(i), source, clock.t);
    }
    EXPECT_EQ(book.redeem(good.code, c.owner, clock.t), c.owner_gets);
  }
}

// 250 wrong codes a second from 1,700 sources for a minute leave the code shown working,
// 10 s after: no number of sources withdraws it.
TEST(PairingCodeBook, ManySourcesWrongCodesLeaveTheCodeShownWorking) {
  PairingCodes book;
  BookClock clock;
  const PairingCode shown = book.issue(clock.t, 0);
  std::size_t sent = 0;
  for (int second = 0; second < 60; ++second) {
    for (int i = 0; i < 250; ++i, ++sent) {
      const std::size_t s = sent % 1700;
      const std::string source = "10.1." + std::to_string(s / 250) + "." + std::to_string(s % 250);
      auto got = book.redeem_telling("WRONG" + std::to_string(sent), source, clock.t);
      EXPECT_EQ(got.refusal, PairRefusal::invalid_code);
      ASSERT_TRUE(got.withdrawn.empty()) << "after " << sent << " wrong codes";
    }
    clock.advance(seconds(1));
  }
  clock.advance(seconds(10));
  EXPECT_EQ(book.redeem(shown.code, "10.0.0.1", clock.t), std::nullopt);
}

// A code that has taken its budget of wrong codes in its life, from however many sources,
// is retired once and told; a code minted after it counts afresh and pairs.
TEST(PairingCodeBook, ACodeThatTookItsBudgetOfWrongCodesIsRetired) {
  static_assert(PairingCodes::kWrongGuessBudget * 1000000ull < (1ull << 40),
                "one code's budget leaves less than one chance in a million");
  PairingCodes book;
  BookClock clock;
  const PairingCode shown = book.issue(clock.t, 0);
  std::vector<std::string> withdrawn;
  PairingCode later;
  for (std::size_t n = 0; n < PairingCodes::kWrongGuessBudget; ++n) {
    // 1,000 a second from 10,000 sources: within the code's life.
    if (n % 1000 == 999) clock.advance(seconds(1));
    if (n == 1) later = book.issue(clock.t, 0);
    const std::size_t s = n % 10000;
    auto got = book.redeem_telling(
        "WRONG", "10.2." + std::to_string(s / 250) + "." + std::to_string(s % 250), clock.t);
    withdrawn.insert(withdrawn.end(), got.withdrawn.begin(), got.withdrawn.end());
  }
  EXPECT_EQ(withdrawn, std::vector<std::string>{shown.code});
  EXPECT_EQ(book.redeem(shown.code, "10.0.0.1", clock.t), PairRefusal::used_code);
  // The code minted after the first wrong code is one short of its budget.
  EXPECT_TRUE(book.is_live(later.code, clock.t));
  const PairingCode fresh = book.issue(clock.t, 0);
  auto next = book.redeem_telling("WRONG", "10.3.0.1", clock.t);
  EXPECT_EQ(next.withdrawn, std::vector<std::string>{later.code});
  EXPECT_EQ(book.redeem(fresh.code, "10.0.0.2", clock.t), std::nullopt);
}

TEST(PairingCodeBook, WithdrawnCodeIsUsedAndCountsNoAttempt) {
  PairingCodes book;
  BookClock clock;
  PairingCode code = book.issue(clock.t, 0);
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(book.withdraw("nothing", clock.t));
  EXPECT_TRUE(book.withdraw(code.code, clock.t));
  EXPECT_FALSE(book.is_live(code.code, clock.t));
  EXPECT_EQ(book.redeem(code.code, "10.0.0.1", clock.t), PairRefusal::used_code);
}

TEST(PairingCodeBook, CodesUseTheAlphabetAndAreDistinct) {
  PairingCodes book;
  BookClock clock;
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    PairingCode code = book.issue(clock.t, -5);
    EXPECT_EQ(code.expires_at_ms, kPairingLifetimeMs);
    ASSERT_EQ(code.code.size(), 8u);
    for (char c : code.code) EXPECT_NE(kPairingAlphabet.find(c), std::string::npos);
    EXPECT_TRUE(seen.insert(code.code).second);
  }
  EXPECT_EQ(book.live_count(), 200u);
  EXPECT_EQ(wire_name(PairRefusal::rate_limited), "rate-limited");
}

}  // namespace
}  // namespace orvane::hub
