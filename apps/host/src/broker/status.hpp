// The broker link's status for the Settings page, and the broker's WebSocket address.
// Log target `orvane::broker`.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "orvane/base/result.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::broker {

struct BrokerStatus {
  enum class State { disabled, connecting, online, error };
  State state = State::disabled;
  std::string detail;  // error only
  static BrokerStatus error(std::string detail) { return {State::error, std::move(detail)}; }
  bool operator==(const BrokerStatus& o) const {
    return state == o.state && (state != State::error || detail == o.detail);
  }
};

// The process's one status, shared with the pages' command.
class BrokerStatusCell {
 public:
  BrokerStatus get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  // Stores the value; true when it differed from the one held.
  bool replace(BrokerStatus value) {
    std::lock_guard lock(mu_);
    if (value == value_) return false;
    value_ = std::move(value);
    return true;
  }

 private:
  mutable std::mutex mu_;
  BrokerStatus value_;
};

BrokerStatus broker_status(const BrokerStatusCell& cell);
// Stores and, on an actual change, emits "cloud-broker:changed" (after the lock is let go).
void set_broker_status(BrokerStatusCell& cell, hub::Hub& hub, BrokerStatus value);
// {"state":...} with "detail" for error only.
std::string write_broker_status(const BrokerStatus& value);

// wss://<origin's host>/v1/broker/host/<hostId>?name=..&platform=linux&publicKey=..
// &appVersion=..[&clientOrigins=..]; an https origin only (http on loopback gives ws).
Result<std::string> broker_url(hub::Hub& hub, std::string_view origin, std::string_view version);
// application/x-www-form-urlencoded: "+" for a space, unreserved bytes kept, the rest
// percent-encoded.
std::string form_encode(std::string_view text);

}  // namespace orvane::broker
