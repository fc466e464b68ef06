// The built program on a private display with made-up devices: its Settings page gets the
// camera without a prompt, and the microphone stays refused.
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

TEST(CameraGrantProgram, TheSettingsPageGetsTheCameraAndNotTheMicrophone) {
  const fs::path home = fs::temp_directory_path() / ("orvane-camera-" + orvane::base::uuid_v4());
  fs::create_directories(home);
  const fs::path script = home / "page.js";
  std::ofstream(script) << R"JS((() => {
    const b = window.__ORVANE_BRIDGE__;
    const log = (m) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + m });
    const ask = async (name, constraints) => {
      try {
        const s = await navigator.mediaDevices.getUserMedia(constraints);
        log(name + " granted");
        s.getTracks().forEach((t) => t.stop());
      } catch (e) {
        log(name + " refused " + e.name);
      }
    };
    (async () => {
      await ask("camera", { video: true });
      await ask("microphone", { audio: true });
      log("done");
    })();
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
    ::setenv("ORVANE_WEBVIEW_MOCK_CAPTURE", "1", 1);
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
  ASSERT_TRUE(wait_for([&] { return log().find("test-result done") != std::string::npos; }))
      << log() << slurp(home / "output.txt");
  const std::string text = log();
  EXPECT_NE(text.find("test-result camera granted"), std::string::npos) << text;
  EXPECT_NE(text.find("test-result microphone refused NotAllowedError"), std::string::npos) << text;
}

}  // namespace
