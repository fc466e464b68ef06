// Waiting in tests for something another thread or process does.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace orvane::testkit {

// Asks `ready` every `every` until it holds or `limit` has passed; answers its last word.
inline bool wait_for(const std::function<bool()>& ready,
                     std::chrono::milliseconds limit = std::chrono::seconds(30),
                     std::chrono::milliseconds every = std::chrono::milliseconds(50)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(every);
  }
  return ready();
}

}  // namespace orvane::testkit
