#include "orvane/base/process.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace orvane::base {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(RunProgram, GivesTheOutputAndExitStatusWithoutAShellAndStopsAtTheDeadline) {
  // Arguments reach the program as they are: no shell expands them.
  auto echo = run_program({"printf", "%s|%s", "a b", "$HOME"}, Clock::now() + 10s);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->exit_status, 0);
  EXPECT_EQ(echo->out, "a b|$HOME");

  auto failing = run_program({"sh", "-c", "echo out; echo err >&2; exit 7"}, Clock::now() + 10s);
  ASSERT_TRUE(failing);
  EXPECT_EQ(failing->exit_status, 7);
  EXPECT_EQ(failing->out, "out\n");

  EXPECT_FALSE(run_program({"no-such-program-of-orvane"}, Clock::now() + 10s));
  EXPECT_FALSE(run_program({}, Clock::now() + 10s));

  // A program that keeps its output open past the deadline is stopped, with what it started.
  const auto before = Clock::now();
  EXPECT_FALSE(run_program({"sh", "-c", "sleep 30 & sleep 30"}, Clock::now() + 300ms));
  EXPECT_LT(Clock::now() - before, 5s);
}

}  // namespace
}  // namespace orvane::base
