// The built program on a private display: the leader chord typed with xdotool reaches the
// Settings page as "shortcut:leader-armed", and after the page stores another keychord the
// new chord does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "orvane/base/encoding.hpp"
#include "orvane/base/time.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ready();
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ShortcutsProgram, TheTypedLeaderChordReachesThePageAndFollowsTheSetting) {
  const fs::path home = fs::temp_directory_path() / ("orvane-keys-" + orvane::base::uuid_v4());
  fs::create_directories(home);
  const fs::path script = home / "page.js";
  // Each arming is logged; the second asks for another keychord.
  std::ofstream(script) << R"JS((() => {
    const b = window.__ORVANE_BRIDGE__;
    const log = (m) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + m });
    let armed = 0;
    b.listen("shortcut:leader-armed", () => {
      armed += 1;
      log("armed " + armed);
      if (armed === 1) {
        b.invoke("set_shortcuts", { keychord: "Ctrl+Alt+K" }).then(
            () => log("keychord stored"), (e) => log("error " + JSON.stringify(e)));
      }
    });
    log("listening");
  })();)JS";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("HOME", home.c_str(), 1);
    for (const char* v : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                          "ORVANE_LOG", "ORVANE_PORT"}) {
      ::unsetenv(v);
    }
    ::setenv("ORVANE_TEST_PAGE_SCRIPT", script.c_str(), 1);
    if (std::freopen((home / "output.txt").c_str(), "w", stdout) == nullptr) ::_exit(126);
    ::dup2(::fileno(stdout), 2);
    ::execl(ORVANE_TEST_HOST, ORVANE_TEST_HOST, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  struct Cleanup {
    pid_t pid;
    fs::path home;
    ~Cleanup() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      fs::remove_all(home);
    }
  } cleanup{pid, home};
  auto log = [&] {
    return slurp(home / ".local/state/orvane/logs" /
                 ("orvane." + orvane::base::utc_date(std::chrono::system_clock::now()) + ".log"));
  };
  auto type = [](const char* keys) {
    return std::system((std::string("xdotool key ") + keys).c_str()) == 0;
  };

  ASSERT_TRUE(wait_for([&] { return log().find("test-result listening") != std::string::npos; }))
      << slurp(home / "output.txt");
  // The shortcuts are registered at the end of start-up; type until the page hears it.
  ASSERT_TRUE(wait_for([&] {
    return type("ctrl+shift+space") &&
           wait_for([&] { return log().find("test-result armed 1") != std::string::npos; }, 1s);
  })) << log();
  ASSERT_TRUE(wait_for([&] {
    return log().find("test-result keychord stored") != std::string::npos;
  })) << log();
  // Past the leader timeout the old chord is dead and the new one arms.
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(type("ctrl+shift+space"));
  ASSERT_TRUE(type("ctrl+alt+k"));
  ASSERT_TRUE(wait_for([&] { return log().find("test-result armed 2") != std::string::npos; }))
      << log();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(count(log(), "test-result armed"), 2u) << log();
}

}  // namespace
