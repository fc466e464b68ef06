#include "platform/pty/pty.hpp"

#include "orvane/base/environment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace orvane::platform::pty {
namespace run_captured_tests {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Command command(std::string program, std::vector<std::string> args) {
  Command c;
  c.program = std::move(program);
  c.args = std::move(args);
  return c;
}

TEST(RunCaptured, GivesBothOutputsAndTheExitCodeWithoutAShell) {
  // Arguments reach the program as they are: no shell expands them.
  auto echo = run_captured(command("printf", {"%s|%s", "a b", "$HOME"}), Clock::now() + 10s);
  ASSERT_TRUE(echo.ok()) << echo.error_text();
  EXPECT_EQ(echo->code, 0);
  EXPECT_TRUE(echo->success());
  EXPECT_EQ(echo->out, "a b|$HOME");

  auto failing = run_captured(command("sh", {"-c", "echo out; echo err >&2; exit 7"}));
  ASSERT_TRUE(failing.ok());
  EXPECT_EQ(failing->code, 7);
  EXPECT_FALSE(failing->success());
  EXPECT_EQ(failing->out, "out\n");
  EXPECT_EQ(failing->err, "err\n");

  // A program ended by a signal reads as a shell reports it.
  auto killed = run_captured(command("sh", {"-c", "kill -TERM $$"}), Clock::now() + 10s);
  ASSERT_TRUE(killed.ok());
  EXPECT_EQ(killed->code, 128 + 15);

  // The command's environment changes and working folder.
  Command env = command("sh", {"-c", "printf '%s|%s|%s' \"$ORVANE_A\" \"${HOME-unset}\" \"$PWD\""});
  env.set_env("ORVANE_A", "x y");
  env.unset_env("HOME");
  env.cwd = "/";
  auto changed = run_captured(env, Clock::now() + 10s);
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(changed->out, "x y|unset|/");

  // What the program set for its own web processes is not passed on: a command gets the
  // user's value, or none where the user had none.
  ::setenv("ORVANE_PTY_USERS", "users", 1);
  ::unsetenv("ORVANE_PTY_NONE");
  ASSERT_TRUE(base::set_own_environment("ORVANE_PTY_USERS", "program"));
  ASSERT_TRUE(base::set_own_environment("ORVANE_PTY_NONE", "program"));
  auto users = run_captured(
      command("sh", {"-c", "printf '%s|%s' \"$ORVANE_PTY_USERS\" \"${ORVANE_PTY_NONE-unset}\""}),
      Clock::now() + 10s);
  ASSERT_TRUE(users.ok());
  EXPECT_EQ(users->out, "users|unset");

  EXPECT_FALSE(run_captured(command("no-such-program-of-orvane", {}), Clock::now() + 10s).ok());
}

TEST(RunCaptured, TheDeadlineEndsTheProgramWithWhatItStarted) {
  struct Case {
    const char* what;
    const char* script;
  } cases[] = {
      // Its outputs stay open past the deadline, held by a child of its own too.
      {"outputs open", "echo early; sleep 30 & sleep 30"},
      // Its outputs end, but it does not exit.
      {"outputs closed", "echo early; exec >&- 2>&-; sleep 30"},
  };
  for (const auto& c : cases) {
    const auto before = Clock::now();
    auto run = run_captured(command("sh", {"-c", c.script}), Clock::now() + 300ms);
    ASSERT_TRUE(run.ok()) << c.what;
    EXPECT_TRUE(run->past_deadline) << c.what;
    EXPECT_FALSE(run->success()) << c.what;
    EXPECT_EQ(run->out, "early\n") << c.what;
    EXPECT_LT(Clock::now() - before, 5s) << c.what;
  }
  // Without a deadline a program that ends in time is not marked.
  auto quick = run_captured(command("true", {}));
  ASSERT_TRUE(quick.ok());
  EXPECT_FALSE(quick->past_deadline);
  EXPECT_TRUE(quick->success());
}

}  // namespace
}  // namespace run_captured_tests
}  // namespace orvane::platform::pty
