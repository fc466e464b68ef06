// Helpers of the commands' tests: calling the handler and waiting for the one answer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/invoke.hpp"
#include "orvane/base/thread.hpp"
#include "runtime/runtime.hpp"

namespace orvane::commands::testing {

// Collects the replies of one call; counts them so a second answer is seen.
class Replies : public std::enable_shared_from_this<Replies> {
 public:
  Respond respond() {
    return [self = shared_from_this()](Reply r) {
      std::lock_guard lock(self->mu_);
      self->replies_.push_back(std::move(r));
      self->cv_.notify_all();
    };
  }
  // Waits for the first reply (up to 10 s).
  Reply wait() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !replies_.empty(); })) {
      ADD_FAILURE() << "no answer";
      return Reply{false, "\"no answer\""};
    }
    return replies_.front();
  }
  std::size_t count() const {
    std::lock_guard lock(mu_);
    return replies_.size();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Reply> replies_;
};

inline Caller local_caller(std::string label = "main") {
  return Caller{std::move(label), std::string(kLocalOrigin), true};
}

// A handler with its own runtime.
struct Calls {
  explicit Calls(std::shared_ptr<Bodies> b = std::make_shared<Bodies>())
      : bodies(std::move(b)),
        runtime(runtime::Runtime::start(2, "cmd-test")),
        state(std::make_shared<SharedState>()) {}

  // Calls and waits for the answer.
  Reply call(std::string_view name, const std::string& payload_json,
             Caller caller = local_caller()) {
    return call(name, Payload::json(nlohmann::ordered_json::parse(payload_json)),
                std::move(caller));
  }
  Reply call(std::string_view name, Payload payload, Caller caller = local_caller()) {
    auto replies = std::make_shared<Replies>();
    Handler handler(bodies, runtime);
    handler.invoke(name, std::move(payload), std::move(caller), state, replies->respond());
    Reply r = replies->wait();
    // Give a stray second answer a moment to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(replies->count(), 1u) << name;
    return r;
  }

  // Calls and waits for the answer, and names the thread that answered: a command that
  // must not hold the thread delivering page calls is answered from the blocking pool.
  struct Answered {
    Reply reply;
    std::string thread;
  };
  Answered call_noting_thread(std::string_view name, const std::string& payload_json,
                              Caller caller = local_caller()) {
    auto replies = std::make_shared<Replies>();
    auto thread = std::make_shared<std::string>();
    auto mu = std::make_shared<std::mutex>();
    Handler handler(bodies, runtime);
    handler.invoke(name, Payload::json(nlohmann::ordered_json::parse(payload_json)),
                   std::move(caller), state,
                   [mu, thread, respond = replies->respond()](Reply r) {
                     {
                       std::lock_guard lock(*mu);
                       *thread = base::current_thread_name();
                     }
                     respond(std::move(r));
                   });
    Answered out;
    out.reply = replies->wait();
    std::lock_guard lock(*mu);
    out.thread = *thread;
    return out;
  }

  std::shared_ptr<Bodies> bodies;
  std::shared_ptr<runtime::Runtime> runtime;
  std::shared_ptr<SharedState> state;
};

// The error text of a failed reply (the JSON string's content).
inline std::string error_of(const Reply& r) {
  EXPECT_FALSE(r.ok) << r.body;
  auto v = nlohmann::ordered_json::parse(r.body);
  return v.is_string() ? v.get<std::string>() : r.body;
}

}  // namespace orvane::commands::testing
