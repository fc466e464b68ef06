#include "orvane/base/sync.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace orvane::base {
namespace {
using namespace std::chrono_literals;

TEST(Broadcast, EveryReceiverSeesEveryValueInOrder) {
  Broadcast<int> ch(8);
  auto a = ch.subscribe();
  auto b = ch.subscribe();
  EXPECT_EQ(ch.send(1), 2u);
  ch.send(2);
  for (auto* r : {&a, &b}) {
    auto x = r->try_recv();
    ASSERT_TRUE(x.has_value());
    EXPECT_EQ(*x.value, 1);
    EXPECT_EQ(*r->try_recv().value, 2);
    EXPECT_EQ(r->try_recv().kind, Received<int>::Kind::empty);
  }
}

TEST(Broadcast, SlowReceiverIsToldHowManyItMissed) {
  Broadcast<int> ch(3);
  auto r = ch.subscribe();
  for (int i = 0; i < 7; ++i) ch.send(i);
  auto lag = r.try_recv();
  EXPECT_EQ(lag.kind, Received<int>::Kind::lagged);
  EXPECT_EQ(lag.missed, 4u);
  EXPECT_EQ(*r.try_recv().value, 4);
  EXPECT_EQ(*r.try_recv().value, 5);
  EXPECT_EQ(*r.try_recv().value, 6);
}

TEST(Broadcast, LateSubscriberSeesOnlyLaterValuesAndCloseWakesWaiters) {
  Broadcast<int> ch(4);
  ch.send(1);
  auto r = ch.subscribe();
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    ch.send(2);
    ch.close();
  });
  auto v = r.recv();
  EXPECT_EQ(*v.value, 2);
  EXPECT_EQ(r.recv().kind, Received<int>::Kind::closed);
  t.join();
  EXPECT_EQ(r.recv_for(1ms).kind, Received<int>::Kind::closed);
}

TEST(Broadcast, SendListenerReadsTheValueSentAndIsQuietOnceItsHandleGoes) {
  Broadcast<int> ch(4);
  auto r = ch.subscribe();
  std::vector<int> seen;
  // The listener runs outside the channel's lock: it can read the value just sent.
  auto handle = ch.on_send([&] {
    while (auto got = r.try_recv().value) seen.push_back(*got);
  });
  ch.send(1);
  ch.send(2);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  handle.reset();
  ch.send(3);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_EQ(*r.try_recv().value, 3);
  // The listener is not a receiver.
  auto quiet = ch.on_send([] {});
  EXPECT_EQ(ch.receiver_count(), 1u);
}

TEST(Queue, ManyProducersNothingLostAndCloseDrains) {
  Queue<int> q(16);
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&q, p] {
      for (int i = 0; i < 1000; ++i) q.push(p * 1000 + i);
    });
  }
  long sum = 0;
  for (int i = 0; i < 4000; ++i) sum += *q.pop();
  for (auto& t : producers) t.join();
  EXPECT_EQ(sum, 3999L * 4000 / 2);
  q.push(5);
  q.close();
  EXPECT_FALSE(q.push(6));
  EXPECT_EQ(q.pop(), 5);
  EXPECT_EQ(q.pop(), std::nullopt);
}

TEST(Queue, BoundedTryPushRefusesWhenFull) {
  Queue<int> q(1);
  EXPECT_TRUE(q.try_push(1));
  EXPECT_FALSE(q.try_push(2));
  EXPECT_EQ(q.pop_for(1ms), 1);
  EXPECT_EQ(q.pop_for(1ms), std::nullopt);
}

TEST(OnceCell, SecondSetKeepsTheFirst) {
  OnceCell<std::string> cell;
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_TRUE(cell.set("first"));
  EXPECT_FALSE(cell.set("second"));
  EXPECT_EQ(*cell.get(), "first");
  EXPECT_EQ(cell.get_or_init([] { return std::string("third"); }), "first");
}

TEST(CancelToken, CallbacksRunOnceAndWaitersWake) {
  CancelToken token;
  int calls = 0;
  token.on_cancel([&] { ++calls; });
  EXPECT_FALSE(token.wait_for(1ms));
  std::thread t([copy = token] { copy.cancel(); });
  token.wait();
  t.join();
  token.cancel();
  EXPECT_EQ(calls, 1);
  token.on_cancel([&] { ++calls; });
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(token.cancelled());
}

}  // namespace
}  // namespace orvane::base
