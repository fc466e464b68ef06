// Boost.Asio for code that spawns coroutines or timers on the runtime's io_context.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/named_steps.hpp"
#include "runtime/runtime.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::runtime {

// Runs `task` on `executor`, each of its steps a job named `name` of the stall watch; what
// escapes it is handed to `failed` (the exception's text, or none for what is not a
// std::exception), never thrown at the runtime.
template <class Executor, class Awaitable, class Failed>
void spawn_reported(Executor executor, std::string name, Awaitable task, Failed failed) {
  boost::asio::co_spawn(NamedSteps<Executor>(std::move(executor), std::move(name)),
                        std::move(task),
                        [failed = std::move(failed)](std::exception_ptr e) {
                          if (!e) return;
                          try {
                            std::rethrow_exception(e);
                          } catch (const std::exception& ex) {
                            failed(std::optional<std::string_view>(ex.what()));
                          } catch (...) {
                            failed(std::optional<std::string_view>());
                          }
                        });
}

namespace detail {
// A value that need not be default-constructible, as co_spawn's answer must be.
template <class T>
[[gnu::noinline]] boost::asio::awaitable<std::optional<T>> held_in_optional(
    boost::asio::awaitable<T> task) {
  co_return co_await std::move(task);
}
}  // namespace detail

// Awaits `task` run on `executor` (the awaiting task's own, as `co_await
// boost::asio::this_coro::executor` gives it) with each of its steps a job named `name` of the
// stall watch, so that a part of a longer task is named by what it does. What `task` throws
// is thrown to the awaiting task.
template <class Executor, class T>
[[gnu::noinline]] boost::asio::awaitable<T> await_named(Executor executor, std::string name,
                                                        boost::asio::awaitable<T> task) {
  auto named =
      boost::asio::co_spawn(NamedSteps<Executor>(std::move(executor), std::move(name)),
                            detail::held_in_optional(std::move(task)), boost::asio::use_awaitable);
  std::optional<T> out = co_await std::move(named);
  co_return std::move(*out);
}

}  // namespace orvane::runtime
