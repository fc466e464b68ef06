// Small concurrency tools shared by every module: a bounded broadcast channel with
// lag reporting, a multi-producer queue, a set-once cell, a one-time answer and a
// cancellation token.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace orvane::base {

// ---- broadcast channel -------------------------------------------------------------

// What a broadcast receiver gets: a value, a report that it fell behind and
// `missed` values were overwritten before it read them, or the end of the channel.
template <class T>
struct Received {
  enum class Kind { value, lagged, closed, empty };
  Kind kind = Kind::empty;
  std::optional<T> value;
  std::uint64_t missed = 0;

  bool has_value() const { return kind == Kind::value; }
};

template <class T>
class Broadcast;

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver() = default;
  // Blocks until a value arrives, the receiver has lagged, or the channel closes.
  Received<T> recv() { return recv_until(std::nullopt); }
  template <class Rep, class Period>
  Received<T> recv_for(std::chrono::duration<Rep, Period> d) {
    return recv_until(std::chrono::steady_clock::now() + d);
  }
  Received<T> try_recv();
  bool valid() const { return shared_ != nullptr; }

 private:
  friend class Broadcast<T>;
  BroadcastReceiver(std::shared_ptr<typename Broadcast<T>::Shared> s, std::uint64_t next)
      : shared_(std::move(s)), next_(next) {}
  Received<T> recv_until(std::optional<std::chrono::steady_clock::time_point> deadline);
  Received<T> take_locked();

  std::shared_ptr<typename Broadcast<T>::Shared> shared_;
  std::uint64_t next_ = 0;
};

// A bounded channel where every receiver sees every value sent after it subscribed,
// unless it falls more than `capacity` values behind: then it is told how many it
// missed and continues with the oldest value still kept. Senders never block.
template <class T>
class Broadcast {
 public:
  explicit Broadcast(std::size_t capacity) : shared_(std::make_shared<Shared>()) {
    shared_->capacity = std::max<std::size_t>(1, capacity);
  }
  ~Broadcast() { close(); }
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;

  // Answers how many receivers existed when the value was sent.
  std::size_t send(T value) {
    std::vector<std::shared_ptr<std::function<void()>>> listeners;
    std::size_t receivers = 0;
    {
      std::lock_guard lock(shared_->mu);
      if (shared_->closed) return 0;
      shared_->ring.push_back(std::move(value));
      shared_->tail++;
      if (shared_->ring.size() > shared_->capacity) {
        shared_->ring.pop_front();
        shared_->head++;
      }
      shared_->cv.notify_all();
      receivers = static_cast<std::size_t>(shared_.use_count() - 1);
      listeners = live_listeners_locked();
    }
    for (const auto& listener : listeners) (*listener)();
    return receivers;
  }
  // Calls `listener` after each value sent, on the sender's thread and outside the channel's
  // lock, for as long as the answered handle is kept: a reader that drains its receiver
  // when told, instead of looking at it again and again. A call may still be running when
  // the handle goes, so the listener holds what it touches weakly.
  [[nodiscard]] std::shared_ptr<void> on_send(std::function<void()> listener) {
    auto held = std::make_shared<std::function<void()>>(std::move(listener));
    std::lock_guard lock(shared_->mu);
    shared_->listeners.push_back(held);
    return held;
  }
  BroadcastReceiver<T> subscribe() {
    std::lock_guard lock(shared_->mu);
    return BroadcastReceiver<T>(shared_, shared_->tail);
  }
  std::size_t receiver_count() const { return static_cast<std::size_t>(shared_.use_count() - 1); }
  void close() {
    std::lock_guard lock(shared_->mu);
    shared_->closed = true;
    shared_->cv.notify_all();
  }

 private:
  friend class BroadcastReceiver<T>;
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> ring;
    std::uint64_t head = 0;  // sequence number of ring.front()
    std::uint64_t tail = 0;  // sequence number of the next value sent
    std::size_t capacity = 1;
    bool closed = false;
    std::vector<std::weak_ptr<std::function<void()>>> listeners;
  };
  // The listeners still kept; the ones let go of are dropped. `shared_->mu` is held.
  std::vector<std::shared_ptr<std::function<void()>>> live_listeners_locked() {
    std::vector<std::shared_ptr<std::function<void()>>> live;
    auto& all = shared_->listeners;
    for (auto it = all.begin(); it != all.end();) {
      if (auto l = it->lock()) {
        live.push_back(std::move(l));
        ++it;
      } else {
        it = all.erase(it);
      }
    }
    return live;
  }
  std::shared_ptr<Shared> shared_;
};

template <class T>
Received<T> BroadcastReceiver<T>::take_locked() {
  auto& s = *shared_;
  Received<T> r;
  if (next_ < s.head) {
    r.kind = Received<T>::Kind::lagged;
    r.missed = s.head - next_;
    next_ = s.head;
    return r;
  }
  if (next_ < s.tail) {
    r.kind = Received<T>::Kind::value;
    r.value = s.ring[static_cast<std::size_t>(next_ - s.head)];
    next_++;
    return r;
  }
  r.kind = s.closed ? Received<T>::Kind::closed : Received<T>::Kind::empty;
  return r;
}

template <class T>
Received<T> BroadcastReceiver<T>::try_recv() {
  if (!shared_) return Received<T>{Received<T>::Kind::closed, std::nullopt, 0};
  std::lock_guard lock(shared_->mu);
  return take_locked();
}

template <class T>
Received<T> BroadcastReceiver<T>::recv_until(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!shared_) return Received<T>{Received<T>::Kind::closed, std::nullopt, 0};
  std::unique_lock lock(shared_->mu);
  for (;;) {
    Received<T> r = take_locked();
    if (r.kind != Received<T>::Kind::empty) return r;
    if (deadline) {
      if (shared_->cv.wait_until(lock, *deadline) == std::cv_status::timeout) {
        return take_locked();
      }
    } else {
      shared_->cv.wait(lock);
    }
  }
}

// ---- multi-producer queue -------------------------------------------------------------

// A queue of many senders and one (or more) consumers. Bounded when `capacity` is
// given: `push` then waits for room and `try_push` refuses. Closing wakes everyone;
// values already queued can still be taken.
template <class T>
class Queue {
 public:
  explicit Queue(std::size_t capacity = 0) : capacity_(capacity) {}

  // Both wake a waiting taker after letting go of the lock, so that it does not wake
  // only to wait for the lock.
  bool push(T value) {
    {
      std::unique_lock lock(mu_);
      not_full_.wait(lock, [&] { return closed_ || capacity_ == 0 || items_.size() < capacity_; });
      if (closed_) return false;
      items_.push_back(std::move(value));
    }
    not_empty_.notify_one();
    return true;
  }
  bool try_push(T value) {
    {
      std::lock_guard lock(mu_);
      if (closed_ || (capacity_ != 0 && items_.size() >= capacity_)) return false;
      items_.push_back(std::move(value));
    }
    not_empty_.notify_one();
    return true;
  }
  // Waits for a value; empty once the queue is closed and drained.
  std::optional<T> pop() {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return take_locked();
  }
  template <class Rep, class Period>
  std::optional<T> pop_for(std::chrono::duration<Rep, Period> d) {
    std::unique_lock lock(mu_);
    not_empty_.wait_for(lock, d, [&] { return closed_ || !items_.empty(); });
    return take_locked();
  }
  std::optional<T> try_pop() {
    std::lock_guard lock(mu_);
    return take_locked();
  }
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
  }
  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  std::optional<T> take_locked() {
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return v;
  }
  mutable std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<T> items_;
  std::size_t capacity_;
  bool closed_ = false;
};

// ---- set-once cell ------------------------------------------------------------------

// Holds a value set at most once; a second set keeps the first and answers false.
template <class T>
class OnceCell {
 public:
  bool set(T value) {
    std::lock_guard lock(mu_);
    if (value_) return false;
    value_.emplace(std::move(value));
    ready_.store(true, std::memory_order_release);
    return true;
  }
  // The value, or null while unset. Once set, the pointer stays valid.
  const T* get() const {
    if (!ready_.load(std::memory_order_acquire)) return nullptr;
    return &*value_;
  }
  bool is_set() const { return ready_.load(std::memory_order_acquire); }
  template <class F>
  const T& get_or_init(F&& make) {
    if (const T* v = get()) return *v;
    std::lock_guard lock(mu_);
    if (!value_) {
      value_.emplace(make());
      ready_.store(true, std::memory_order_release);
    }
    return *value_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<T> value_;
  std::atomic<bool> ready_{false};
};

// ---- one-time answer ------------------------------------------------------------------

// An answer given once (the first give wins) to one waiter, who is called with it rather
// than waiting for it: at once when it is in already, else on the thread that gives it.
// Nothing blocks; runtime/answer.hpp awaits one with a time limit.
template <class T>
class AnswerSlot {
 public:
  // Whether this was the first answer. The waiter runs after the lock is let go of.
  bool give(T value) {
    std::function<void(T)> waiter;
    {
      std::lock_guard lock(mu_);
      if (value_) return false;
      value_.emplace(value);
      waiter = std::move(waiter_);
      waiter_ = nullptr;
    }
    if (waiter) waiter(std::move(value));
    return true;
  }
  // Calls `waiter` with the answer, now when it is in, else when it comes. One waiter: a
  // later one takes the place of an earlier one.
  void on_answer(std::function<void(T)> waiter) {
    std::optional<T> now;
    {
      std::lock_guard lock(mu_);
      if (!value_) {
        waiter_ = std::move(waiter);
        return;
      }
      now = value_;
    }
    waiter(std::move(*now));
  }
  // The answer, or none while none was given.
  std::optional<T> answer() const {
    std::lock_guard lock(mu_);
    return value_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<T> value_;
  std::function<void(T)> waiter_;
};

// ---- cancellation token ---------------------------------------------------------------

// Shared by a job and whoever may stop it. Copies refer to the same state.
class CancelToken {
 public:
  CancelToken() : s_(std::make_shared<State>()) {}

  void cancel() const {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(s_->mu);
      if (s_->cancelled) return;
      s_->cancelled = true;
      callbacks.swap(s_->callbacks);
      s_->cv.notify_all();
    }
    for (auto& cb : callbacks) cb();
  }
  bool cancelled() const {
    std::lock_guard lock(s_->mu);
    return s_->cancelled;
  }
  // Waits up to `d`; answers true when cancelled (at once or during the wait).
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> d) const {
    std::unique_lock lock(s_->mu);
    return s_->cv.wait_for(lock, d, [&] { return s_->cancelled; });
  }
  void wait() const {
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return s_->cancelled; });
  }
  // Runs `cb` on cancellation (at once, on this thread, when already cancelled).
  void on_cancel(std::function<void()> cb) const {
    {
      std::lock_guard lock(s_->mu);
      if (!s_->cancelled) {
        s_->callbacks.push_back(std::move(cb));
        return;
      }
    }
    cb();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool cancelled = false;
    std::vector<std::function<void()>> callbacks;
  };
  std::shared_ptr<State> s_;
};

}  // namespace orvane::base
