#include "runtime/program.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "runtime/asio.hpp"
#include "runtime/blocking.hpp"

extern char** environ;

namespace orvane::runtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr auto kProgramWait = std::chrono::seconds(20);

struct Started {
  int pid = -1;
  int out = -1;
  int err = -1;
};

// `sh -c script` in a group of its own with its outputs on pipes.
Started start_shell(const std::string& script) {
  int out[2], err[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::string sh = "sh", c = "-c", body = script;
  char* argv[] = {sh.data(), c.data(), body.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawnp(&pid, "sh", &actions, &attr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  return Started{pid, out[0], err[0]};
}

ProgramEnd awaited(Runtime& rt, const std::string& script, Clock::duration limit) {
  const Started s = start_shell(script);
  std::promise<ProgramEnd> got;
  boost::asio::co_spawn(
      rt.io(),
      [&]() -> boost::asio::awaitable<void> {
        got.set_value(co_await await_program(s.pid, s.out, s.err, Clock::now() + limit));
      },
      boost::asio::detached);
  auto f = got.get_future();
  EXPECT_EQ(f.wait_for(kProgramWait), std::future_status::ready) << script;
  return f.get();
}

TEST(AwaitProgram, GivesBothOutputsAndHowTheProgramEnded) {
  auto rt = Runtime::start(2, "program-test");
  struct Case {
    const char* script;
    int code;
    std::size_t out_size;
    std::string err;
  };
  const Case cases[] = {
      {"printf abc; printf oops >&2; exit 3", 3, 3, "oops"},
      {"kill -TERM $$", 128 + 15, 0, ""},
      // More than a pipe holds on both outputs at once: neither read waits for the other.
      {"head -c 300000 /dev/zero | tr '\\0' e >&2 & head -c 300000 /dev/zero; wait", 0, 300000,
       std::string(300000, 'e')},
  };
  for (const auto& c : cases) {
    const ProgramEnd end = awaited(*rt, c.script, 15s);
    EXPECT_EQ(end.code, c.code) << c.script;
    EXPECT_EQ(end.out.size(), c.out_size) << c.script;
    EXPECT_EQ(end.err, c.err) << c.script;
    EXPECT_FALSE(end.past_deadline) << c.script;
  }
  // A program that keeps its outputs open past the deadline is killed with what it started.
  const auto before = Clock::now();
  const ProgramEnd late = awaited(*rt, "echo started; sleep 30 & sleep 30", 300ms);
  EXPECT_TRUE(late.past_deadline);
  EXPECT_EQ(late.out, "started\n");
  EXPECT_EQ(late.code, 128 + 9);
  EXPECT_LT(Clock::now() - before, 10s);
}

// Many programs awaited at once on a runtime of one worker: the worker stays free for other
// jobs and no thread of the blocking pool is started for them.
TEST(AwaitProgram, ManyProgramsAwaitedAtOnceHoldNoThread) {
  auto rt = Runtime::start(1, "program-test");
  constexpr int kPrograms = 16;
  std::atomic<int> ended{0};
  std::atomic<int> right{0};
  std::promise<void> all;
  for (int i = 0; i < kPrograms; ++i) {
    const Started s = start_shell("sleep 0.3; echo " + std::to_string(i));
    boost::asio::co_spawn(
        rt->io(),
        [&, s, i]() -> boost::asio::awaitable<void> {
          const ProgramEnd end = co_await await_program(s.pid, s.out, s.err, Clock::now() + 15s);
          if (end.code == 0 && end.out == std::to_string(i) + "\n") ++right;
          if (++ended == kPrograms) all.set_value();
        },
        boost::asio::detached);
  }
  std::promise<bool> ran;
  ASSERT_TRUE(rt->post([&] { ran.set_value(ended.load() == 0); }));
  auto f = ran.get_future();
  ASSERT_EQ(f.wait_for(kProgramWait), std::future_status::ready);
  EXPECT_TRUE(f.get()) << "the worker was free only once the programs had ended";
  ASSERT_EQ(all.get_future().wait_for(kProgramWait), std::future_status::ready);
  EXPECT_EQ(right.load(), kPrograms);
  EXPECT_EQ(rt->blocking().counts().threads, 0u);
}

}  // namespace
}  // namespace orvane::runtime
