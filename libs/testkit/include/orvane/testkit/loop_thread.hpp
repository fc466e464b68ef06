// Ending the thread that ran a GTK loop with web views in a test.
#pragma once

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace orvane::testkit {

// Joins `t` waiting at most `limit`. A web view's own threads can hold a thread that ran
// the loop in its ending for good (its thread-local clean-up waits on them); then the
// test process ends at once with `status` (the cases have all run and their results are
// known), rather than hang until the test runner gives up on it.
inline void join_loop_thread(std::thread& t, std::chrono::milliseconds limit, int status) {
  if (!t.joinable()) return;
  timespec until{};
  clock_gettime(CLOCK_REALTIME, &until);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
  until.tv_sec += static_cast<time_t>(ns / 1000000000);
  until.tv_nsec += static_cast<long>(ns % 1000000000);
  if (until.tv_nsec >= 1000000000) {
    ++until.tv_sec;
    until.tv_nsec -= 1000000000;
  }
  if (pthread_timedjoin_np(t.native_handle(), nullptr, &until) == 0) {
    // Joined: the handle is spent, and the std::thread must never join it again.
    new std::thread(std::move(t));
    return;
  }
  std::fprintf(stderr, "the loop's thread did not end; leaving at once\n");
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace orvane::testkit
