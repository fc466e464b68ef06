// Waiting for a one-time answer (base::AnswerSlot) with a time limit, holding no thread: a
// person's choice, a peer's reply, a frame reaching the screen. A timer of the runtime gives
// the slot its `otherwise` answer once the time is up, so an answer that comes later is not
// the first; whichever comes first resumes the waiter.
//
// A task awaits it with `co_await await_answer(runtime, slot, wait, otherwise)` and resumes
// on its own executor; callback code hands its continuation to `answer_within`, which runs
// on a worker of the runtime (never on the thread that gave the answer, which may hold
// locks of its own).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "orvane/base/sync.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timer.hpp"

namespace orvane::runtime {

namespace detail {
// Arms the time limit and calls `deliver` with the first answer, on the thread that gave it.
template <class T>
void arm_answer(const std::shared_ptr<Runtime>& runtime,
                const std::shared_ptr<base::AnswerSlot<T>>& slot, std::chrono::milliseconds wait,
                T otherwise, std::function<void(T)> deliver) {
  // The timer's job holds the slot until the timer is cancelled; the waiter holds the timer
  // until it has been called, so nothing is kept once the answer is in.
  auto timer = std::make_shared<Timer>(
      Timer::after(runtime, wait, [slot, otherwise]() mutable { slot->give(std::move(otherwise)); }));
  slot->on_answer([timer, deliver = std::move(deliver)](T value) mutable {
    timer->cancel();
    deliver(std::move(value));
  });
}
}  // namespace detail

// Calls `done` on a worker of `runtime` (a job named `name` for the stall watch) with the
// slot's answer, or with `otherwise` once `wait` passed without one. When the runtime is
// stopping, `done` runs on the thread the answer came from.
template <class T>
void answer_within(const std::shared_ptr<Runtime>& runtime, std::string name,
                   std::shared_ptr<base::AnswerSlot<T>> slot, std::chrono::milliseconds wait,
                   T otherwise, std::function<void(T)> done) {
  std::weak_ptr<Runtime> weak = runtime;
  detail::arm_answer<T>(
      runtime, slot, wait, std::move(otherwise),
      [weak, name = std::move(name), done = std::move(done)](T value) mutable {
        auto run = [done, value = std::move(value)]() mutable { done(std::move(value)); };
        auto rt = weak.lock();
        if (!rt || !rt->post(name, run)) run();
      });
}

// Awaits the slot's answer, or `otherwise` once `wait` passed without one; the awaiting task
// resumes on its own executor. Not a coroutine itself: the operation it starts is awaited.
template <class T>
boost::asio::awaitable<T> await_answer(const std::shared_ptr<Runtime>& runtime,
                                       std::shared_ptr<base::AnswerSlot<T>> slot,
                                       std::chrono::milliseconds wait, T otherwise) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(T)>(
      [runtime, slot = std::move(slot), wait, otherwise = std::move(otherwise)](
          auto handler) mutable {
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        detail::arm_answer<T>(runtime, slot, wait, std::move(otherwise), [held](T value) {
          auto ex = boost::asio::get_associated_executor(*held);
          boost::asio::post(ex, [held, value = std::move(value)]() mutable {
            std::move (*held)(std::move(value));
          });
        });
      },
      boost::asio::use_awaitable);
}

}  // namespace orvane::runtime
