// The built program on a private display, started at login: it shows no window, its tray
// carries the menu in order with the idle picture, and the tray's "Quit Orvane" ends the
// process with status 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "orvane/base/encoding.hpp"
#include "orvane/base/time.hpp"
#include "tray/tray_icon.hpp"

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

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

std::uint64_t pixels_hash(const std::vector<std::uint8_t>& rgba) {
  std::uint64_t h = 1469598103934665603ull;
  for (auto b : rgba) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

TEST(TrayProgram, StartedAtLoginItStaysHiddenShowsItsTrayAndQuitsFromIt) {
  const fs::path home = fs::temp_directory_path() / ("orvane-tray-" + orvane::base::uuid_v4());
  fs::create_directories(home);
  const fs::path state = home / "tray-state.txt";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("HOME", home.c_str(), 1);
    for (const char* v : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                          "ORVANE_LOG", "ORVANE_PORT"}) {
      ::unsetenv(v);
    }
    ::setenv("ORVANE_TEST_TRAY_STATE", state.c_str(), 1);
    if (std::freopen((home / "output.txt").c_str(), "w", stdout) == nullptr) ::_exit(126);
    ::dup2(::fileno(stdout), 2);
    ::execl(ORVANE_TEST_HOST, ORVANE_TEST_HOST, "--autostart", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  struct Cleanup {
    pid_t pid;
    fs::path home;
    ~Cleanup() {
      if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
      fs::remove_all(home);
    }
  } cleanup{pid, home};

  ASSERT_TRUE(wait_for([&] { return fs::exists(state); })) << slurp(home / "output.txt");
  const std::string expected =
      "tooltip Orvane: no activity\n"
      "icon 128x128 " +
      std::to_string(
          pixels_hash(orvane::tray::tray_icon_image(orvane::tray::ActivityPulse::idle).rgba)) +
      "\n"
      "item activity-summary No activity\n"
      "item captures-settings Settings\n"
      "separator\n"
      "item capture-begin Capture\u2026\n"
      "item canvas-new New Canvas\n"
      "check off draw-toggle Draw\n"
      "separator\n"
      "check on hud-captures-visible Show Captures\n"
      "item hud-reset-layout Reset HUD Positions\n"
      "separator\n"
      "item ink-clear-all Clear All Drawings\n"
      "separator\n"
      "item captures-quit Quit Orvane\n";
  EXPECT_EQ(slurp(state), expected);

  // Hidden: no window of the program is shown.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(command_output("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                           " --name . 2>/dev/null"),
            "");

  // "Quit Orvane" from the tray ends the program with status 0.
  std::ofstream(state.string() + ".quit") << "";
  int status = -1;
  pid_t done = 0;
  ASSERT_TRUE(wait_for([&] {
    done = ::waitpid(pid, &status, WNOHANG);
    return done == pid;
  })) << slurp(home / "output.txt");
  cleanup.pid = -1;
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string log =
      slurp(home / ".local/state/orvane/logs" /
            ("orvane." + orvane::base::utc_date(std::chrono::system_clock::now()) + ".log"));
  EXPECT_NE(log.find("launched hidden to the tray"), std::string::npos) << log;
  EXPECT_NE(log.find("tray: could not put the menu on the right button"), std::string::npos);
}

}  // namespace
