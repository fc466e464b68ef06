#include "logging/logging.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/base/time.hpp"

// Each test runs in its own process (one CTest entry per case), so each may set up
// logging once with its own environment.
namespace orvane::logging {
namespace {
namespace fs = std::filesystem;

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orvane-log-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::unsetenv(kFilterEnv);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string today_file() {
    std::ifstream in(dir_ / log_file_name(base::utc_date(std::chrono::system_clock::now())));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
};

TEST_F(LoggingTest, LevelSettingLetsOwnDebugEventsThroughOnly) {
  auto h = init_logging(dir_);
  ASSERT_TRUE(h.ok()) << h.error_text();
  ASSERT_FALSE(filter_env_present());
  apply_log_level(h->filter, "debug");
  log::debug("orvane::identity", "own debug {}", 1);
  log::debug("hyper", "foreign debug");
  log::info("hyper", "foreign info");
  h->guard->flush();
  std::string text = today_file();
  EXPECT_NE(text.find(" DEBUG orvane::identity: own debug 1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("foreign debug"), std::string::npos);
  EXPECT_NE(text.find("foreign info"), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << "the file never holds colour codes";
}

TEST_F(LoggingTest, EnvironmentFilterWinsAtStartAndLevelChangeStillApplies) {
  ::setenv(kFilterEnv, "warn", 1);
  auto h = init_logging(dir_);
  ASSERT_TRUE(h.ok());
  EXPECT_TRUE(filter_env_present());
  log::info("orvane::app", "hidden info");
  log::warn("orvane::app", "shown warning");
  apply_log_level(h->filter, "trace");  // what set_log_level does, env or not
  log::trace("orvane::app", "shown trace");
  h->guard->flush();
  std::string text = today_file();
  EXPECT_EQ(text.find("hidden info"), std::string::npos);
  EXPECT_NE(text.find("shown warning"), std::string::npos);
  EXPECT_NE(text.find("shown trace"), std::string::npos);
  EXPECT_FALSE(h->filter.reload("orvane=shouting").ok());
  EXPECT_EQ(h->filter.current(), "info,orvane=trace,orvane::client=debug");
}

TEST_F(LoggingTest, PanicOnNamedThreadIsOneErrorEventThenThePreviousReport) {
  auto h = init_logging(dir_);
  ASSERT_TRUE(h.ok());
  testing::internal::CaptureStderr();
  base::spawn_named("orvane-worker", [] { throw std::runtime_error("it broke"); }).join();
  std::string err = testing::internal::GetCapturedStderr();
  h->guard->flush();
  std::string text = today_file();
  EXPECT_NE(text.find("ERROR orvane::logging: thread 'orvane-worker' panicked:\nit broke"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("stack backtrace:"), std::string::npos);
  EXPECT_NE(err.find("thread 'orvane-worker' panicked"), std::string::npos);
}

// A process ended by a fatal signal says so in its log, with the stack where it came.
TEST_F(LoggingTest, AFatalSignalLeavesItsLineAndTheStackInTheLog) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (std::freopen("/dev/null", "w", stderr) == nullptr) ::_exit(126);
    auto handles = init_logging(dir_);
    if (!handles.ok()) ::_exit(125);
    ::raise(SIGSEGV);
    ::_exit(124);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const std::string text = today_file();
  const auto at = text.find("ERROR orvane::logging: process ended by fatal signal SIGSEGV\n");
  ASSERT_NE(at, std::string::npos) << text;
  const auto stack = text.find("stack backtrace:\n", at);
  ASSERT_NE(stack, std::string::npos) << text;
  // Frames follow, each on a line of its own with its address.
  EXPECT_NE(text.find("[0x", stack), std::string::npos) << text;
}

TEST_F(LoggingTest, TheFileIsOwnerOnlyAndEachEventOneLine) {
  // A file an earlier run left readable by everyone is narrowed too.
  const fs::path today = dir_ / log_file_name(base::utc_date(std::chrono::system_clock::now()));
  std::ofstream(today) << "";
  ASSERT_EQ(::chmod(today.c_str(), 0644), 0);
  auto h = init_logging(dir_);
  ASSERT_TRUE(h.ok());
  log::emit(log::Level::info, "orvane::client",
            "page says hi\n2020-01-01T00:00:00.000000Z ERROR orvane::mcp::audit: forged",
            {{"path", "/tmp/a\nb"}});
  h->guard->flush();
  struct stat st {};
  ASSERT_EQ(::stat(today.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = today_file();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("page says hi\\n2020-01-01T00:00:00.000000Z ERROR"), std::string::npos)
      << text;
  EXPECT_NE(text.find("path=/tmp/a\\nb\n"), std::string::npos) << text;
}

TEST_F(LoggingTest, KeepsSevenDailyFiles) {
  for (int d = 1; d <= 8; ++d) {
    std::ofstream(dir_ / log_file_name("2020-01-0" + std::to_string(d))) << "old\n";
  }
  std::ofstream(dir_ / "unrelated.log") << "x";
  auto h = init_logging(dir_);
  ASSERT_TRUE(h.ok());
  int logs = 0;
  for (auto& e : fs::directory_iterator(dir_)) {
    if (e.path().filename().string().rfind("orvane.", 0) == 0) ++logs;
  }
  EXPECT_EQ(logs, 7);
  EXPECT_FALSE(fs::exists(dir_ / log_file_name("2020-01-01")));
  EXPECT_FALSE(fs::exists(dir_ / log_file_name("2020-01-02")));
  EXPECT_TRUE(fs::exists(dir_ / "unrelated.log"));
  EXPECT_TRUE(fs::exists(dir_ / log_file_name(base::utc_date(std::chrono::system_clock::now()))));
}

TEST_F(LoggingTest, TheFolderHasASizeCapThatOldDaysAndThenTodaysLinesGiveWayTo) {
  // Two earlier days that hold more than the cap allows beside today's share.
  const std::uintmax_t cap = 7 * 64 * 1024;
  for (const char* day : {"2020-01-01", "2020-01-02"}) {
    std::ofstream(dir_ / log_file_name(day)) << std::string(300 * 1024, 'x');
  }
  LogOptions options;
  options.max_total_bytes = cap;
  auto h = init_logging(dir_, options);
  ASSERT_TRUE(h.ok());
  EXPECT_FALSE(fs::exists(dir_ / log_file_name("2020-01-01"))) << "the oldest day goes first";
  EXPECT_TRUE(fs::exists(dir_ / log_file_name("2020-01-02")));

  // Today's file stops at its share, saying so once; nothing is written after that.
  for (int i = 0; i < 5000; ++i) log::info("orvane::test", "line {} {}", i, std::string(80, 'y'));
  h->guard->flush();
  const std::string text = today_file();
  EXPECT_LE(text.size(), cap / 7 + 400);
  EXPECT_GT(text.size(), cap / 7 - 400);
  const auto limit = text.find("the log file reached its size limit of 65536 bytes");
  ASSERT_NE(limit, std::string::npos);
  EXPECT_EQ(text.find('\n', limit), text.size() - 1) << "the notice is the last line";
  std::uintmax_t total = 0;
  for (auto& e : fs::directory_iterator(dir_)) total += fs::file_size(e.path());
  EXPECT_LE(total, cap);
}

TEST_F(LoggingTest, AFloodOfEventsOutsideInputCausesGrowsTheFileByALineASource) {
  auto h = init_logging(dir_);
  ASSERT_TRUE(h.ok());
  h->guard->flush();
  const std::size_t before = today_file().size();
  // More unknown messages from sixteen addresses than a minute of the fastest client sends
  // to one, under the built-in filter that writes debug events.
  for (int i = 0; i < 200000; ++i) {
    const std::string peer = "192.0.2." + std::to_string(i % 16);
    log::emit_limited(log::Level::debug, "orvane::server::session", "unrecognized-message", peer,
                      "ignoring unrecognized client message", {{"peer", peer}});
  }
  h->guard->flush();
  const std::string text = today_file();
  EXPECT_LT(text.size() - before, 1u << 20);
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = text.find("ignoring unrecognized client message", at)) !=
                           std::string::npos;
       ++at) {
    ++lines;
  }
  EXPECT_EQ(lines, 16u);
}

// Ten minutes of churn from 2,000 addresses, each minute 100 ms here: what the strangers
// cause shares one budget a minute, summed up once it is spent, and the file grows by far
// less than 5 MiB (without the budget it grew by 1.9 MiB a minute here); a pairing and a tool
// call logged after it are in the file.
TEST_F(LoggingTest, ChurnFromThousandsOfAddressesLeavesTheFileRoomForTheOwnersActions) {
  auto h = init_logging(dir_);
  ASSERT_TRUE(h.ok());
  constexpr auto kMinute = std::chrono::milliseconds(100);
  log::set_outside_budget(log::kOutsideBytesPerMinute, kMinute);
  h->guard->flush();
  const std::size_t before = today_file().size();
  std::size_t caused = 0;
  // Each address's lines of a minute: a connection closed to make room, six times (each
  // passes once per interval, a sixth of the minute here as 10 s is of a real one), and
  // between them the counts of what was held back.
  constexpr auto kInterval = kMinute / 6;
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < 60; ++round) {
    for (int a = 0; a < 2000; ++a) {
      const std::string peer = "10.1." + std::to_string(a / 250) + "." + std::to_string(a % 250);
      for (int again = 0; again < 2; ++again) {
        log::emit_limited(log::Level::debug, "orvane::server::net", "evicted", peer,
                          "closing the oldest unadmitted connection to make room",
                          {{"peer", peer}}, kInterval);
      }
      caused += 2 * 110;
    }
    std::this_thread::sleep_until(start + (round + 1) * kInterval);
    log::report_held_back();
  }
  // A loaded machine stretches the ten minutes: each one begun may be summed up.
  const auto churned_for = std::chrono::steady_clock::now() - start;
  const auto minutes_begun =
      static_cast<std::size_t>((churned_for + kMinute - std::chrono::nanoseconds(1)) / kMinute);
  std::this_thread::sleep_for(kMinute);
  log::report_held_back();
  log::info("orvane::hub::auth", "paired a new device");
  log::emit(log::Level::info, "orvane::mcp::audit", "tool call",
            {{"caller", "agent"}, {"tool", "list_windows"}});
  h->guard->flush();
  const std::string text = today_file();
  const std::size_t grew = text.size() - before;
  std::fprintf(stderr, "strangers caused about %zu KiB; the file grew by %zu KiB\n",
               caused >> 10, grew >> 10);
  EXPECT_LT(grew, 5u << 20);
  EXPECT_LT(grew, caused / 10);
  EXPECT_NE(text.find("paired a new device"), std::string::npos);
  EXPECT_NE(text.find("tool call caller=agent tool=list_windows"), std::string::npos);
  // One line sums up each minute whose budget was spent.
  std::size_t sums = 0;
  for (std::size_t at = 0;
       (at = text.find("that peers caused past their share of the log", at)) != std::string::npos;
       ++at) {
    ++sums;
  }
  EXPECT_GE(sums, 9u);
  EXPECT_LE(sums, std::max<std::size_t>(11, minutes_begun + 1)) << minutes_begun << " minutes begun";
}

TEST_F(LoggingTest, UnwritableFolderStopsStartUp) {
  auto h = init_logging(dir_ / "missing" / "deeper");
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error_text(), "initialize the rolling log file appender");
}

}  // namespace
}  // namespace orvane::logging
