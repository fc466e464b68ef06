#include "orvane/base/stall_watch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/strand.hpp>

#include "orvane/base/fs.hpp"
#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/program.hpp"
#include "runtime/asio.hpp"
#include "runtime/runtime.hpp"

namespace orvane::runtime {
namespace {

using namespace std::chrono_literals;

std::string stall_lines(const testkit::LogCapture& log) {
  std::string all;
  for (const auto& l : log.lines()) {
    if (l.target == base::stall::kStallLog) all += l.message + "\n";
  }
  return all;
}

// Writes the captured warnings as the program's log file, after `head`, as the program would
// have: what the test kit that drives the whole program reads.
std::string write_program_log(const testkit::ProgramInstance& program,
                              const testkit::LogCapture& log, std::string head = {}) {
  for (const auto& l : log.lines()) {
    if (l.target == base::stall::kStallLog)
      head += "2026-01-01T00:00:01.000000Z  WARN orvane::stall: " + l.message + "\n";
  }
  std::filesystem::create_directories(program.log_file().parent_path());
  EXPECT_TRUE(base::write_file_atomic(program.log_file(), head).ok());
  return head;
}

// A job that holds a runtime worker for longer than the limit is named in a warning that
// tells a wait (its thread slept) from work (its thread was on a core, or queued for one on a
// starved machine); a short job, and a job on a thread nobody watches, say nothing.
TEST(StallWatch, NamesTheJobThatHeldAWorkerAndTellsAWaitFromWork) {
  base::stall::configure_for_tests(true, 150ms);
  testkit::LogCapture log("warn");
  ASSERT_TRUE(log.receiving());
  {
    auto rt = Runtime::start(1, "sw-rt");
    auto run = [&](std::string_view name, std::function<void()> job) {
      std::promise<void> done;
      ASSERT_TRUE(rt->post(name, [&] {
        job();
        done.set_value();
      }));
      done.get_future().wait();
    };
    run("capture_ocr", [] { std::this_thread::sleep_for(400ms); });
    run("encode_png", [] {
      const auto end = std::chrono::steady_clock::now() + 400ms;
      volatile unsigned spin = 0;
      while (std::chrono::steady_clock::now() < end) spin = spin + 1;
    });
    run("quick", [] { std::this_thread::sleep_for(10ms); });
    std::this_thread::sleep_for(150ms);  // a scan after the last job
  }
  std::thread unwatched([] { std::this_thread::sleep_for(300ms); });
  unwatched.join();
  base::stall::configure_for_tests(false);

  const std::string lines = stall_lines(log);
  EXPECT_NE(lines.find("stall: capture_ocr has held sw-rt-1 for "), std::string::npos) << lines;
  EXPECT_NE(lines.find("capture_ocr has held sw-rt-1 for"), std::string::npos);
  // One warning each, with its kind.
  std::size_t waited = 0, ran = 0, count = 0;
  for (const auto& l : log.lines()) {
    if (l.target != base::stall::kStallLog) continue;
    ++count;
    if (l.message.find("capture_ocr") != std::string::npos) {
      EXPECT_NE(l.message.find(" ms and waited (on a core "), std::string::npos) << l.message;
      // Where it waited: the sleep's system call, and the code that made it.
      EXPECT_NE(l.message.find(") in system call clock_nanosleep at libc.so.6"), std::string::npos)
          << l.message;
      ++waited;
    }
    if (l.message.find("encode_png") != std::string::npos) {
      EXPECT_NE(l.message.find(" ms and ran (on a core "), std::string::npos) << l.message;
      EXPECT_EQ(l.message.back(), ')') << l.message;
      ++ran;
    }
  }
  EXPECT_EQ(waited, 1u) << lines;
  EXPECT_EQ(ran, 1u) << lines;
  EXPECT_EQ(count, 2u) << lines;
}

// A job that only wants a core, whose thread the scheduler keeps off the cores (here: the
// lowest class, on one core beside two spinning threads), may not get one at all while it is
// watched; the scheduler counts that wait only once the thread gets a core. It reads as work
// that was starved of a core, never as a wait.
TEST(StallWatch, AJobKeptOffTheCoresIsNotTakenForAWait) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &mine)) ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  const auto spin_until = [](std::chrono::steady_clock::time_point end) {
    volatile unsigned spin = 0;
    while (std::chrono::steady_clock::now() < end) spin = spin + 1;
  };
  base::stall::configure_for_tests(true, 150ms);
  testkit::LogCapture log("warn");
  ASSERT_TRUE(log.receiving());
  std::atomic<bool> stop{false};
  std::vector<std::thread> hogs;
  for (int i = 0; i < 2; ++i) {
    hogs.emplace_back([&] {
      ::sched_setaffinity(0, sizeof one, &one);
      volatile unsigned spin = 0;
      while (!stop.load()) spin = spin + 1;
    });
  }
  {
    auto rt = Runtime::start(1, "sw-rt");
    std::promise<void> done;
    ASSERT_TRUE(rt->post("starved_job", [&] {
      ::sched_setaffinity(0, sizeof one, &one);
      sched_param lowest{};
      (void)::sched_setscheduler(0, SCHED_IDLE, &lowest);
      spin_until(std::chrono::steady_clock::now() + 700ms);
      done.set_value();
    }));
    done.get_future().wait();
    std::this_thread::sleep_for(150ms);
  }
  stop = true;
  for (auto& t : hogs) t.join();
  base::stall::configure_for_tests(false);

  const std::string lines = stall_lines(log);
  ASSERT_NE(lines.find("stall: starved_job has held sw-rt-1 for "), std::string::npos) << lines;
  EXPECT_NE(lines.find(" ms and ran (on a core "), std::string::npos) << lines;
  EXPECT_EQ(lines.find(" and waited"), std::string::npos) << lines;
}

// The kit that drives the whole program reads these warnings from its log: a wait that held
// a worker of the runtime fails a journey, one that held the main loop is only named (both
// are among the waits); work that ran long is neither.
TEST(StallWatch, TheProgramKitTellsAWorkersWaitFromTheMainLoops) {
  base::stall::configure_for_tests(true, 150ms);
  testkit::LogCapture log("warn");
  ASSERT_TRUE(log.receiving());
  {
    auto rt = Runtime::start(1, "sw-kit");
    std::promise<void> done;
    ASSERT_TRUE(rt->post("read_file", [&] {
      std::this_thread::sleep_for(400ms);
      done.set_value();
    }));
    done.get_future().wait();
    std::thread loop([] {
      base::stall::watch_this_thread("the main loop");
      {
        base::stall::JobScope job("stop_recording");
        std::this_thread::sleep_for(400ms);
      }
      {
        base::stall::JobScope job("draw_picture");
        const auto end = std::chrono::steady_clock::now() + 400ms;
        volatile unsigned spin = 0;
        while (std::chrono::steady_clock::now() < end) spin = spin + 1;
      }
      std::this_thread::sleep_for(150ms);  // a scan after the last job
      base::stall::unwatch_this_thread();
    });
    loop.join();
  }
  base::stall::configure_for_tests(false);

  testkit::ProgramInstance program;
  const std::string text =
      write_program_log(program, log, "2026-01-01T00:00:00.000000Z  INFO orvane::app: started\n");

  const std::string all = program.stall_waits();
  const std::string workers = program.stall_waits_off_main_loop();
  EXPECT_NE(all.find("stall: read_file has held sw-kit-1 for "), std::string::npos) << text;
  EXPECT_NE(all.find("stall: stop_recording has held the main loop for "), std::string::npos)
      << text;
  EXPECT_EQ(all.find("draw_picture"), std::string::npos) << text;
  EXPECT_NE(workers.find("stall: read_file has held sw-kit-1 for "), std::string::npos) << text;
  EXPECT_EQ(workers.find("the main loop"), std::string::npos) << workers;
  EXPECT_EQ(std::count(workers.begin(), workers.end(), '\n'), 1) << workers;
}

// A process started for the test and ended with it: its own process group, on the CPUs
// `cpus` when given.
struct Peer {
  pid_t pid = -1;
  Peer(const char* script, const cpu_set_t* cpus) {
    pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      if (cpus != nullptr) (void)::sched_setaffinity(0, sizeof *cpus, cpus);
      ::execl("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Peer() {
    if (pid <= 0) return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// A wait of a thread that waits on another process (the main loop on the display server) is
// told apart when that process was queued for a core for half the time or more: it spun on
// one core beside two others. The same wait beside a process that slept is the program's,
// and either way the process's figures are told beside the thread's.
TEST(StallWatch, AWaitWhileTheProcessWaitedOnWasStarvedIsToldApart) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &mine)) {
      CPU_SET(c, &one);
      break;
    }
  }
  Peer starved("yes >/dev/null & yes >/dev/null & exec yes >/dev/null", &one);
  Peer sleeping("exec sleep 60", nullptr);
  ASSERT_GT(starved.pid, 0);
  ASSERT_GT(sleeping.pid, 0);
  std::this_thread::sleep_for(100ms);  // both have started their programs

  base::stall::configure_for_tests(true, 150ms);
  testkit::LogCapture log("warn");
  ASSERT_TRUE(log.receiving());
  const auto wait_beside = [](pid_t peer, const char* job) {
    std::thread loop([peer, job] {
      base::stall::watch_this_thread("the test loop");
      base::stall::waits_on_process(peer, "test server");
      {
        base::stall::JobScope scope(job);
        std::this_thread::sleep_for(450ms);
      }
      std::this_thread::sleep_for(150ms);  // a scan after the job
      base::stall::unwatch_this_thread();
    });
    loop.join();
  };
  wait_beside(starved.pid, "wait_beside_starved");
  wait_beside(sleeping.pid, "wait_beside_sleeping");
  base::stall::configure_for_tests(false);

  const std::string lines = stall_lines(log);
  EXPECT_NE(lines.find("stall: wait_beside_starved has held the test loop for "), std::string::npos)
      << lines;
  for (const auto& l : log.lines()) {
    if (l.target != base::stall::kStallLog) continue;
    EXPECT_NE(l.message.find("; the test server on a core "), std::string::npos) << l.message;
    if (l.message.find("wait_beside_starved") != std::string::npos) {
      EXPECT_NE(l.message.find(" ms and waited for a starved test server (on a core "),
                std::string::npos)
          << l.message;
    }
    if (l.message.find("wait_beside_sleeping") != std::string::npos) {
      EXPECT_NE(l.message.find(" ms and waited (on a core "), std::string::npos) << l.message;
    }
  }
  EXPECT_NE(lines.find("stall: wait_beside_sleeping has held the test loop for "),
            std::string::npos)
      << lines;
  // The kit that drives the whole program counts only the program's own waits.
  testkit::ProgramInstance program;
  write_program_log(program, log);
  const std::string waits = program.stall_waits();
  EXPECT_EQ(waits.find("wait_beside_starved"), std::string::npos) << waits;
  EXPECT_NE(waits.find("wait_beside_sleeping"), std::string::npos) << waits;
}

// Off, the watch says nothing whatever a job does.
TEST(StallWatch, SaysNothingWhenOff) {
  base::stall::configure_for_tests(false);
  testkit::LogCapture log("warn");
  auto rt = Runtime::start(1, "sw-off");
  std::promise<void> done;
  rt->post("slow", [&] {
    std::this_thread::sleep_for(400ms);
    done.set_value();
  });
  done.get_future().wait();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(stall_lines(log), "");
}

}  // namespace
}  // namespace orvane::runtime

namespace orvane::runtime {
namespace spawned_steps {
namespace {

using namespace std::chrono_literals;

// A step after a wait on a timer, which holds the worker: the coroutine's own name is on it.
boost::asio::awaitable<void> wait_then_hold(std::promise<void>* done) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 10ms);
  co_await timer.async_wait(boost::asio::use_awaitable);
  std::this_thread::sleep_for(400ms);
  done->set_value();
}

boost::asio::awaitable<void> throw_after_a_wait() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 10ms);
  co_await timer.async_wait(boost::asio::use_awaitable);
  throw std::runtime_error("a step that throws");
}

// The steps of a coroutine spawned through the runtime's helper are jobs named after it, the
// first and every one after an await; what escapes it still reaches its report.
TEST(StallWatch, NamesTheStepsOfASpawnedCoroutine) {
  base::stall::configure_for_tests(true, 150ms);
  testkit::LogCapture log("warn");
  ASSERT_TRUE(log.receiving());
  std::promise<std::string> failure;
  {
    auto rt = Runtime::start(1, "sw-co");
    std::promise<void> done;
    spawn_reported(rt->io().get_executor(), "an agent's connection", wait_then_hold(&done),
                   [](std::optional<std::string_view>) {});
    done.get_future().wait();
    spawn_reported(boost::asio::make_strand(rt->io()), "a throwing task", throw_after_a_wait(),
                   [&](std::optional<std::string_view> what) {
                     failure.set_value(what ? std::string(*what) : "?");
                   });
    auto failed = failure.get_future();
    ASSERT_EQ(failed.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(failed.get(), "a step that throws");
    std::this_thread::sleep_for(150ms);  // a scan after the last step
  }
  base::stall::configure_for_tests(false);
  std::size_t named = 0, count = 0;
  for (const auto& l : log.lines()) {
    if (l.target != base::stall::kStallLog) continue;
    ++count;
    if (l.message.find("stall: an agent's connection has held sw-co-1 for ") != std::string::npos &&
        l.message.find(" ms and waited (on a core ") != std::string::npos)
      ++named;
  }
  EXPECT_EQ(named, 1u) << stall_lines(log);
  EXPECT_EQ(count, 1u) << stall_lines(log);
}

// A part of a task that holds the worker, with a value that has no default.
boost::asio::awaitable<Result<int>> held_part() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 10ms);
  co_await timer.async_wait(boost::asio::use_awaitable);
  std::this_thread::sleep_for(400ms);
  co_return 7;
}

boost::asio::awaitable<Result<int>> throwing_part() {
  co_await throw_after_a_wait();
  co_return 0;
}

// The task awaits its two named parts: the first answers its value, the second's throw
// reaches the task.
boost::asio::awaitable<void> task_with_named_parts(std::promise<std::string>* seen) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto first = await_named(ex, "the agent tool list_sources", held_part());
  const Result<int> value = co_await std::move(first);
  std::string got = value.ok() ? std::to_string(*value) : value.error_text();
  try {
    auto second = await_named(ex, "a throwing part", throwing_part());
    (void)co_await std::move(second);
  } catch (const std::exception& e) {
    got += std::string(", ") + e.what();
  }
  seen->set_value(got);
}

// The steps of an awaited part are named by the part, within the task named otherwise.
TEST(StallWatch, NamesThePartsOfATaskByWhatTheyDo) {
  base::stall::configure_for_tests(true, 150ms);
  testkit::LogCapture log("warn");
  ASSERT_TRUE(log.receiving());
  std::promise<std::string> seen;
  {
    auto rt = Runtime::start(1, "sw-part");
    spawn_reported(boost::asio::make_strand(rt->io()), "an agent's request",
                   task_with_named_parts(&seen), [](std::optional<std::string_view>) {});
    auto got = seen.get_future();
    ASSERT_EQ(got.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(got.get(), "7, a step that throws");
    std::this_thread::sleep_for(150ms);  // a scan after the last step
  }
  base::stall::configure_for_tests(false);
  const std::string lines = stall_lines(log);
  EXPECT_NE(lines.find("stall: the agent tool list_sources has held sw-part-1 for "),
            std::string::npos)
      << lines;
  EXPECT_EQ(lines.find("an agent's request"), std::string::npos) << lines;
}

}  // namespace
}  // namespace spawned_steps
}  // namespace orvane::runtime
