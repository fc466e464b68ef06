#include "runtime/answer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "runtime/asio.hpp"
#include "runtime/blocking.hpp"

namespace orvane::runtime {
namespace {

using std::chrono::milliseconds;
using Slot = base::AnswerSlot<int>;
constexpr auto kAnswerWait = std::chrono::seconds(10);

TEST(AnswerSlot, TheFirstAnswerCountsAndReachesItsWaiterOnce) {
  Slot slot;
  EXPECT_EQ(slot.answer(), std::nullopt);
  std::vector<int> seen;
  slot.on_answer([&](int v) { seen.push_back(v); });
  EXPECT_TRUE(slot.give(4));
  EXPECT_FALSE(slot.give(5));
  EXPECT_EQ(seen, std::vector<int>{4});
  EXPECT_EQ(slot.answer(), 4);
  // A waiter that comes after the answer is called at once with it.
  slot.on_answer([&](int v) { seen.push_back(v); });
  EXPECT_EQ(seen, (std::vector<int>{4, 4}));
}

// Many waits at once on a runtime of one worker: each is answered, by its giver or by its
// time limit, while no thread of the runtime or its pool is held by any of them.
TEST(AwaitAnswer, ManyWaitsAtOnceHoldNoThread) {
  auto rt = Runtime::start(1, "answer-test");
  constexpr int kWaits = 32;
  std::vector<std::shared_ptr<Slot>> slots;
  for (int i = 0; i < kWaits; ++i) slots.push_back(std::make_shared<Slot>());
  std::mutex mu;
  std::vector<std::optional<int>> got(kWaits);
  std::atomic<int> ended{0};
  std::promise<void> all;
  for (int i = 0; i < kWaits; ++i) {
    // The odd ones are never given an answer: their time limit gives -1.
    const auto wait = i % 2 ? milliseconds(300) : milliseconds(30'000);
    boost::asio::co_spawn(
        rt->io(),
        [&, i, wait]() -> boost::asio::awaitable<void> {
          const int v = co_await await_answer<int>(rt, slots[i], wait, -1);
          {
            std::lock_guard lock(mu);
            got[i] = v;
          }
          if (++ended == kWaits) all.set_value();
        },
        boost::asio::detached);
  }
  // Every wait has started and none holds the only worker: a job posted now runs.
  std::promise<void> ran;
  ASSERT_TRUE(rt->post([&] { ran.set_value(); }));
  ASSERT_EQ(ran.get_future().wait_for(kAnswerWait), std::future_status::ready);
  for (int i = 0; i < kWaits; i += 2) EXPECT_TRUE(slots[i]->give(i));
  ASSERT_EQ(all.get_future().wait_for(kAnswerWait), std::future_status::ready);
  for (int i = 0; i < kWaits; ++i) EXPECT_EQ(got[i], i % 2 ? -1 : i) << i;
  // The time limit is the answer: one that comes later is not the first.
  EXPECT_FALSE(slots[1]->give(1));
  EXPECT_EQ(rt->blocking().counts().threads, 0u);
}

TEST(AnswerWithin, TheContinuationRunsOnAWorkerWithTheAnswerOrTheTimeLimitsOwn) {
  auto rt = Runtime::start(2, "answer-test");
  struct Case {
    std::optional<int> given_before;  // answered before the wait starts
    bool given_during;                // answered from another thread while it waits
    int want;
  };
  const Case cases[] = {{7, false, 7}, {std::nullopt, true, 8}, {std::nullopt, false, -1}};
  for (const auto& c : cases) {
    auto slot = std::make_shared<Slot>();
    if (c.given_before) slot->give(*c.given_before);
    std::promise<std::pair<int, bool>> done;
    answer_within<int>(rt, "answer test", slot, milliseconds(c.given_during ? 30'000 : 100), -1,
                       [&](int v) { done.set_value({v, rt->on_worker()}); });
    std::thread giver;
    if (c.given_during) giver = std::thread([slot] { slot->give(8); });
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(kAnswerWait), std::future_status::ready);
    const auto [value, on_worker] = f.get();
    EXPECT_EQ(value, c.want);
    EXPECT_TRUE(on_worker);
    if (giver.joinable()) giver.join();
  }
}

}  // namespace
}  // namespace orvane::runtime
