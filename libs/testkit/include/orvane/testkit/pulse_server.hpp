// A private PulseAudio sound server for media tests, never the machine's own: started in a
// temporary folder of its own with a null output "orvane_test_out" (the default output,
// whose monitor is the default input) and a pipe input "orvane_test_mic" (display name
// "Orvane_Test_Mic") fed through the FIFO mic_fifo(). PULSE_SERVER and PULSE_RUNTIME_PATH
// point at it while the object lives (for this process and the programs it starts); the
// server is stopped and its folder removed at the end.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "orvane/testkit/temp_dir.hpp"

extern char** environ;

namespace orvane::testkit {

class PulseServer {
 public:
  struct Options {
    std::string out_format = "s16le";  // the null output's sample layout
    unsigned out_rate = 44100;
    std::string mic_format = "s16le";
    unsigned mic_rate = 44100;
  };

  PulseServer() : PulseServer(Options{}) {}
  explicit PulseServer(const Options& o) : dir_("orvane-pulse") {
    const std::string d = dir_.path().string();
    socket_ = d + "/native";
    const std::vector<std::string> args = {
        "pulseaudio",
        "--daemonize=no",
        "-n",
        "--exit-idle-time=-1",
        "--use-pid-file=no",
        "--disable-shm=yes",
        "--log-target=file:" + d + "/server.log",
        "-L",
        "module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
        "-L",
        "module-null-sink sink_name=orvane_test_out format=" + o.out_format +
            " rate=" + std::to_string(o.out_rate) + " channels=2",
        "-L",
        "module-pipe-source source_name=orvane_test_mic file=" + mic_fifo().string() +
            " format=" + o.mic_format + " rate=" + std::to_string(o.mic_rate) +
            " channels=2 source_properties=device.description=Orvane_Test_Mic",
    };
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      const std::string kv(*e);
      for (const char* drop : {"HOME=", "XDG_RUNTIME_DIR=", "PULSE_", "DBUS_SESSION_BUS_ADDRESS="})
        if (kv.rfind(drop, 0) == 0) goto skip;
      env_text.push_back(kv);
    skip:;
    }
    env_text.push_back("HOME=" + d);
    env_text.push_back("XDG_RUNTIME_DIR=" + d);
    env_text.push_back("PULSE_RUNTIME_PATH=" + d + "/run");
    env_text.push_back("PULSE_STATE_PATH=" + d + "/state");
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (::posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
      return;
    }
    env_.set("PULSE_SERVER", "unix:" + socket_);
    env_.set("PULSE_RUNTIME_PATH", d + "/run");
    // Ready once the socket answers and the pipe exists.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::error_code ec;
      if (std::filesystem::exists(socket_, ec) && std::filesystem::exists(mic_fifo(), ec) &&
          std::system(("pactl --server=unix:" + socket_ + " info >/dev/null 2>&1").c_str()) == 0) {
        ready_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  ~PulseServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= end) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool ready() const { return ready_; }
  std::string server() const { return "unix:" + socket_; }
  std::filesystem::path mic_fifo() const { return dir_.path() / "mic.fifo"; }
  std::filesystem::path log_path() const { return dir_.path() / "server.log"; }
  // What a program started from here needs in its environment to use this server.
  std::vector<std::pair<std::string, std::string>> environment() const {
    return {{"PULSE_SERVER", server()}, {"PULSE_RUNTIME_PATH", (dir_.path() / "run").string()}};
  }

 private:
  TempDir dir_;
  EnvScope env_;
  std::string socket_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace orvane::testkit
