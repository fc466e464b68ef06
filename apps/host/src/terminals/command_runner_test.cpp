#include "terminals/command_runner.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "terminals/test_support.hpp"

namespace orvane::terminals {
namespace {

using namespace testing;

struct CommandRunnerTest : ::testing::Test {
  PrivateHome home;
  std::filesystem::path last_cwd_file;
  CommandOutcome run(const std::string& command, std::chrono::milliseconds timeout = 30s) {
    auto r = run_shell_command(command, home.dir.path());
    EXPECT_TRUE(r.ok()) << r.error_text();
    last_cwd_file = r->cwd_file;
    return wait_command(std::move(r).value(), timeout);
  }
};

TEST_F(CommandRunnerTest, ReportsStatusStreamsAndTheFinalFolder) {
  std::filesystem::create_directory(home.dir.path() / "it's here");
  struct Case {
    const char* command;
    std::optional<int> code;
    std::string out;
    std::string err;
    std::optional<std::string> cwd;
  };
  const std::string base = home.dir.path().string();
  const Case cases[] = {
      {"echo hi; (exit 3)", 3, "hi\n", "", base},
      {"echo oops >&2", 0, "", "oops\n", base},
      {"cd \"it's here\" && pwd >/dev/null", 0, "", "", base + "/it's here"},
      {"false", 1, "", "", base},
      {"echo $TERM; tty || true", 0, "dumb\nnot a tty\n", "", base},
  };
  for (const auto& c : cases) {
    const auto o = run(c.command);
    EXPECT_EQ(o.exit_code, c.code) << c.command;
    EXPECT_EQ(o.stdout_text, c.out) << c.command;
    EXPECT_EQ(o.stderr_text, c.err) << c.command;
    EXPECT_EQ(o.cwd, c.cwd) << c.command;
    EXPECT_FALSE(o.timed_out || o.stopped || o.stdout_truncated) << c.command;
    EXPECT_EQ(last_cwd_file.filename().string().rfind("orvane-cwd-", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(last_cwd_file)) << c.command;
  }
}

TEST_F(CommandRunnerTest, KeepsTheHeadAndTheTailOfLongOutput) {
  auto o = run("head -c 16384 /dev/zero | tr '\\0' a; head -c 7232 /dev/zero | tr '\\0' b; head -c 16384 /dev/zero | tr '\\0' c");
  EXPECT_TRUE(o.stdout_truncated);
  EXPECT_EQ(o.stdout_text, std::string(16384, 'a') + "\n[… 7232 bytes of output dropped from the middle …]\n" +
                               std::string(16384, 'c'));
  auto exact = run("head -c 32768 /dev/zero | tr '\\0' z");
  EXPECT_FALSE(exact.stdout_truncated);
  EXPECT_EQ(exact.stdout_text, std::string(32768, 'z'));
}

TEST_F(CommandRunnerTest, ATimeOutEndsTheCommandAndItsBackgroundChild) {
  auto o = run("sleep 1000 & echo BG=$!=; sleep 1000", 300ms);
  EXPECT_TRUE(o.timed_out);
  EXPECT_FALSE(o.exit_code.has_value());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(o.stdout_text, m, std::regex("BG=([0-9]+)=")));
  EXPECT_TRUE(testkit::wait_for([&] { return !running(std::stoi(m[1])); }));
}

TEST_F(CommandRunnerTest, StopEndsARunFromAnotherThread) {
  auto r = run_shell_command("echo started; sleep 1000", home.dir.path());
  ASSERT_TRUE(r.ok());
  auto run = r->run;
  std::thread stopper([run] {
    testkit::wait_for([&] {
      std::lock_guard lock(run->tail_mu);
      return run->live_tail.find("started") != std::string::npos;
    });
    EXPECT_TRUE(stop_command(*run).ok());
  });
  const auto o = wait_command(std::move(r).value(), 60s);
  stopper.join();
  EXPECT_TRUE(o.stopped);
  EXPECT_FALSE(o.timed_out);
  EXPECT_FALSE(o.exit_code.has_value());
  EXPECT_EQ(o.stdout_text, "started\n");
  EXPECT_EQ(run->screen_tail(8), std::vector<std::string>{"started"});
}

TEST_F(CommandRunnerTest, AMissingFolderIsAStartFailure) {
  auto r = run_shell_command("true", home.dir.path() / "missing");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text().rfind("spawn command: ", 0), 0u) << r.error_text();
}

}  // namespace
}  // namespace orvane::terminals
