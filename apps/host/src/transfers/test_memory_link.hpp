// Two transfer carriers in memory for the tests: what one end sends reaches the other
// end's engine at once, on the sending thread.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvane/json/value.hpp"
#include "transfers/engine.hpp"

namespace orvane::transfers::testing {

// One end of a link in memory: what it sends reaches the other end's engine at once.
class MemoryCarrier final : public session::TransferCarrier {
 public:
  std::weak_ptr<Engine> peer;
  std::function<void(std::string&)> tamper;  // applied to binary frames on the way
  std::mutex mu;
  std::vector<std::string> texts;  // every text sent
  std::uint64_t max_credit_seen = 0;
  bool open = true;

  bool send_text(const std::string& text) override {
    {
      std::lock_guard lock(mu);
      if (!open) return false;
      texts.push_back(text);
    }
    if (auto p = peer.lock()) p->handle_message(*json::parse(text));
    return true;
  }
  bool send_binary(const std::string& bytes) override {
    if (!open) return false;
    std::string copy = bytes;
    if (tamper) tamper(copy);
    if (auto p = peer.lock()) p->receive_frame(copy);
    return true;
  }
  // With `give_back`, every binary frame goes back to the sending engine once sent, each
  // of its bytes spoilt, as a carrier done with it returns it.
  bool give_back = false;
  std::function<void(std::string&&)> frame_return;
  void set_frame_return(std::function<void(std::string&&)> taker) override {
    frame_return = std::move(taker);
  }
  bool send_binary_owned(std::string bytes) override {
    const bool sent = send_binary(bytes);
    if (give_back && frame_return) {
      std::fill(bytes.begin(), bytes.end(), '\xEE');
      frame_return(std::move(bytes));
    }
    return sent;
  }
  std::uint64_t buffered_amount() const override { return 0; }
  void on_drained(std::function<void()>) override {}
  void set_frame_listener(std::function<void(const std::string&)>) override {}
  std::optional<std::uint64_t> max_message_size() const override { return std::nullopt; }
  int count(std::string_view type) {
    std::lock_guard lock(mu);
    return static_cast<int>(std::count_if(texts.begin(), texts.end(), [&](const std::string& t) {
      return t.find("\"type\":\"" + std::string(type) + "\"") != std::string::npos;
    }));
  }
};

}  // namespace orvane::transfers::testing
