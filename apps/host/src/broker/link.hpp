// The broker link: while remote access is on and the account is signed in, one WebSocket
// (wss, verified) to the cloud broker keeps this host registered. Peers that join through
// the relay get a session of their own on the broker path; their session messages travel
// as "signal" payloads both ways.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/result.hpp"
#include "server/net/broker_message.hpp"
#include "wiring/slots.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::broker {

class BrokerStatusCell;

// An unbounded queue between the link and a broker-path session that wakes its reader.
// `bound` > 0 caps what may wait: a push beyond it fails (the link then drops the peer).
template <class T>
class Inbox {
 public:
  explicit Inbox(std::size_t bound = 0) : bound_(bound) {}
  bool push(T value) {
    std::function<void()> wake;
    {
      std::lock_guard lock(mu_);
      if (closed_ || (bound_ != 0 && items_.size() >= bound_)) return false;
      items_.push_back(std::move(value));
      wake = wake_;
    }
    if (wake) wake();
    return true;
  }
  std::optional<T> try_pop() {
    std::lock_guard lock(mu_);
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }
  void close() {
    std::function<void()> wake;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      wake = wake_;
    }
    if (wake) wake();
  }
  // Closed and drained.
  bool finished() const {
    std::lock_guard lock(mu_);
    return closed_ && items_.empty();
  }
  void set_wake(std::function<void()> wake) {
    std::lock_guard lock(mu_);
    wake_ = std::move(wake);
  }

 private:
  mutable std::mutex mu_;
  std::deque<T> items_;
  bool closed_ = false;
  std::size_t bound_;
  std::function<void()> wake_;
};

// What the sessions hand the link: (peer, payload), ended peers, refresh requests.
struct Outbound {
  struct Item {
    enum class Kind { signal, done, refresh } kind;
    std::string peer;
    std::string payload;
  };
  Inbox<Item> items;
};

// Payloads from the broker waiting for one peer's session, at most this many at once.
inline constexpr std::size_t kPeerInboxBound = 4096;

// What one broker-path session runs with.
struct BrokerPath {
  std::string peer;
  std::vector<net::TurnServer> turn_servers;
  std::optional<std::string> stun_server;
  std::shared_ptr<Inbox<std::string>> signals_in;
  std::shared_ptr<Inbox<std::vector<net::TurnServer>>> turns_in;
  std::shared_ptr<Outbound> out;
  std::shared_ptr<hub::Hub> hub;
};

namespace slots {
// Runs one client session on the broker path until it ends, then calls `ended`; filled by
// the session server at start-up. Unfilled, a joined peer's session ends at once.
using RunBrokerPathSession = std::function<void(BrokerPath path, std::function<void()> ended)>;
extern wiring::Slot<RunBrokerPathSession> run_broker_path_session;
// The answer to a cloud agent's link request; filled by the agent links. Unfilled, every
// request is refused as "disabled". Answers what aborts the request while it still waits
// (the registration's end aborts what its requests still wait for), or nothing.
using AgentLinkHandler = std::function<std::function<void()>(
    std::shared_ptr<hub::Hub> hub, net::broker::AgentLinkRequest request,
    std::string web_client_address, std::string api_origin,
    std::function<void(net::AgentLinkResult)> done)>;
extern wiring::Slot<AgentLinkHandler> agent_link_request;
}  // namespace slots

// Starts the supervisor on the Hub's runtime; it runs for the life of the process.
void start_broker(std::shared_ptr<hub::Hub> hub, std::shared_ptr<BrokerStatusCell> cell,
                  std::string version);

// The wait before the next attempt, in seconds: min(backoff, 5) while sessions are held.
std::chrono::seconds backoff_wait(std::uint32_t backoff_secs, bool sessions_held);

// Whether a registration accepted at `registered_at` (none: never) that ends at `now` held
// long enough (60 s) to count as stable.
bool held_stable(std::optional<std::chrono::steady_clock::time_point> registered_at,
                 std::chrono::steady_clock::time_point now);

// What the supervisor keeps between registrations to decide what follows a failed one: the
// back-off (1, 2, 4, … up to 60 s; back to 1 after a registration that ended by itself or
// had held 60 s) and when the link went down. Sessions held while the link is down are kept
// until a failure ends 25 s or more into the outage; while they are held the waits are
// capped at 5 s. Times come from the caller.
class Recovery {
 public:
  using Clock = std::chrono::steady_clock;
  struct Step {
    std::chrono::seconds wait;
    bool tear_down = false;  // the held sessions go now
  };
  // A registration failed at `now` with `sessions_held` broker-path sessions kept.
  Step failed(Clock::time_point now, bool was_stable, std::size_t sessions_held);
  // A registration ended by itself (opt-out or sign-out).
  void ended_well() { backoff_secs_ = 1; }
  // The broker accepted a registration, or remote access was found off.
  void link_up() { down_since_.reset(); }
  std::optional<Clock::time_point> down_since() const { return down_since_; }
  std::uint32_t backoff_secs() const { return backoff_secs_; }

 private:
  std::uint32_t backoff_secs_ = 1;
  std::optional<Clock::time_point> down_since_;
};

}  // namespace orvane::broker
