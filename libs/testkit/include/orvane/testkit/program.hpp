// The built desktop program run by a test (or benchmark) as a child process with a home
// folder of its own, and small helpers for looking at what it did.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "orvane/base/fs.hpp"
#include "orvane/base/text.hpp"
#include "orvane/base/time.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"

namespace orvane::testkit {

// The text of a file; "" when it cannot be read.
inline std::string file_text(const std::filesystem::path& path) {
  return base::read_file(path).value_or(std::string());
}

// What a shell command prints on its standard output.
inline std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

// `s` as one word of a shell command: in single quotes, each quote of its own written '\''.
inline std::string shell_quoted(const std::string& s) {
  return base::shell_single_quoted(s);
}

// Whether something accepts connections on 127.0.0.1:`port`.
inline bool accepts_connections(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(fd);
  return ok;
}

// Where a program run by a test looks for updates unless the test names a feed: https on
// loopback at a port that nothing serves, so no check of a test reaches the update host.
inline constexpr const char* kUnreachableUpdateFeed = "https://127.0.0.1:9/latest-{{target}}.json";

// The environment entry that has a program run by a test choose its session port among
// the standard blocks (36400, 36500, ... 36900), as it does outside the tests, rather than
// take the port the system picks: for a test of that choice alone. (ORVANE_PORT set to a text
// that names no port leaves the choice to the blocks.)
inline const std::pair<std::string, std::string> kStandardSessionPorts{"ORVANE_PORT", ""};

// One run of the program. HOME points at a private temporary folder, the XDG folder
// variables and the program's own ORVANE_LOG are cleared (so that it keeps everything below
// that home), its session port is one the system picks (ORVANE_PORT=0: programs of tests
// run side by side, and beside other copies on the machine, never contend for the standard
// blocks), its update feed is kUnreachableUpdateFeed, then `env` is applied; what it prints
// goes to output.txt in the home folder.
class ProgramInstance {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;

  // Makes the home folder only: files the program should find can be put there before
  // `start`.
  ProgramInstance() : home_("orvane-app") {}
  // Makes the home folder and starts `exe` in it.
  explicit ProgramInstance(const char* exe, std::vector<std::string> args = {}, Env env = {})
      : ProgramInstance() {
    start(exe, std::move(args), std::move(env));
  }
  ~ProgramInstance() { stop(); }
  ProgramInstance(const ProgramInstance&) = delete;
  ProgramInstance& operator=(const ProgramInstance&) = delete;

  void start(const char* exe, std::vector<std::string> args = {}, const Env& env = {}) {
    const std::string out = (home() / "output.txt").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("HOME", home().c_str(), 1);
      for (const char* v : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                            "ORVANE_LOG"}) {
        ::unsetenv(v);
      }
      ::setenv("ORVANE_PORT", "0", 1);
      ::setenv("ORVANE_UPDATE_FEED", kUnreachableUpdateFeed, 1);
      // The stall watch is on in every program a test runs (stall_waits reads its warnings).
      ::setenv("ORVANE_STALL_WATCH", "1", 1);
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      if (std::freopen(out.c_str(), "w", stdout) == nullptr) ::_exit(126);
      ::dup2(::fileno(stdout), 2);
      std::vector<char*> argv{const_cast<char*>(exe)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(exe, argv.data());
      ::_exit(127);
    }
  }

  // Stops the program as a session end would (SIGTERM) and waits for it; answers its wait
  // status, also when it had ended before.
  int stop() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
    return status_;
  }
  // The wait status once the program has ended by itself; none while it runs. Does not wait.
  std::optional<int> exited() {
    if (pid_ <= 0) return status_;
    if (::waitpid(pid_, &status_, WNOHANG) != pid_) return std::nullopt;
    pid_ = -1;
    return status_;
  }

  pid_t pid() const { return pid_; }
  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path data() const { return home() / ".local/share/orvane"; }
  std::filesystem::path log_file() const {
    return home() / ".local/state/orvane/logs" /
           ("orvane." + base::utc_date(std::chrono::system_clock::now()) + ".log");
  }
  // Today's log, and what the program printed.
  std::string log() const { return file_text(log_file()); }
  // The stall watch's warnings of a job that held a runtime worker or the main loop while
  // it waited (not while it ran, which a loaded machine explains), one a line.
  std::string stall_waits() const { return stall_report().waits; }
  // Those of them that held a worker of the runtime (any watched thread but the main loop).
  std::string stall_waits_off_main_loop() const { return stall_report().waits_off_main_loop; }
  // The stall watch's warnings sorted from one reading of the log, one a line in each: the
  // waits, those of them off the main loop, and every other warning (jobs that ran long, on a
  // busy machine mostly while their thread was queued for a core, and waits for a display
  // server that was itself kept off a core).
  struct StallReport {
    std::string waits, waits_off_main_loop, ran;
  };
  StallReport stall_report() const {
    StallReport report;
    const std::string text = log();
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string_view line(text.data() + at, end - at);
      at = end + 1;
      if (line.find("stall: ") == std::string_view::npos) continue;
      const auto add = [&](std::string& to) {
        to.append(line);
        to += '\n';
      };
      if (line.find(" and waited (") == std::string_view::npos) {
        add(report.ran);
        continue;
      }
      add(report.waits);
      if (line.find(" has held the main loop for ") == std::string_view::npos)
        add(report.waits_off_main_loop);
    }
    return report;
  }
  std::string output() const { return file_text(home() / "output.txt"); }

  // The X11 ids of this program's windows with the exact title (the search ignores case).
  // xdotool's search dies of the X error when a window it walks goes meanwhile (BadWindow
  // in its QueryTree), printing nothing it found: on a desktop whose windows come and go
  // it is asked again.
  std::vector<std::string> windows(const std::string& title, bool visible_only) const {
    const std::string cmd = "xdotool search --all --pid " + std::to_string(pid_) +
                            (visible_only ? " --onlyvisible" : "") + " --name '^" + title +
                            "$' 2>&1";
    std::vector<std::string> ids;
    for (int attempt = 0; attempt < 5; ++attempt) {
      const std::string out = shell_output(cmd);
      if (out.find("X Error") != std::string::npos) continue;
      std::istringstream in(out);
      for (std::string id; in >> id;) {
        if (id.find_first_not_of("0123456789") == std::string::npos) ids.push_back(id);
      }
      break;
    }
    return ids;
  }

  // Whether the frame the window manager put around the window (or the window itself, when
  // it has none) is still mapped. A minimised window is unmapped at once, while its frame
  // may still show: openbox draws the title bar sliding to the bottom of the screen and
  // unmaps the frame when that ends, a moment later on a busy machine.
  static bool frame_shown(const std::string& id) {
    std::string at = id;
    for (int depth = 0; depth < 16; ++depth) {
      const std::string tree = shell_output("xwininfo -children -id " + at + " 2>/dev/null");
      const auto id_after = [&](const std::string& label) {
        const auto p = tree.find(label);
        if (p == std::string::npos) return std::string();
        std::istringstream in(tree.substr(p + label.size()));
        std::string found;
        in >> found;
        return found;
      };
      const std::string root = id_after("Root window id: ");
      const std::string parent = id_after("Parent window id: ");
      if (root.empty() || parent.empty()) return false;  // gone
      if (parent == root) break;
      at = parent;
    }
    return shell_output("xwininfo -id " + at + " 2>/dev/null").find("IsViewable") !=
           std::string::npos;
  }

  // Minimises this program's windows with the exact title as a user does, and waits until
  // none is on screen, their frames included; "" then, else what the window manager made of
  // them. A window is asked once the window manager has taken it (it has a WM_STATE); the
  // ask goes again while the window is not iconic, since a window that asks for the focus
  // on showing takes back a minimise that came before that focus (and a window manager
  // drops an ask for a window it has not taken yet).
  std::string minimise_windows(const std::string& title,
                               std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    const auto wm_state = [](const std::string& id) {
      return shell_output("xprop -id " + id + " WM_STATE _NET_WM_STATE 2>/dev/null");
    };
    const bool away = wait_for(
        [&] {
          for (const auto& id : windows(title, true)) {
            const std::string state = wm_state(id);
            if (state.find("window state:") == std::string::npos) continue;  // not taken yet
            if (state.find("window state: Iconic") == std::string::npos)
              shell_output("xdotool windowminimize " + id + " 2>&1");
          }
          // The window manager's answer, or the window's next ask for the focus.
          return wait_for(
              [&] {
                if (!windows(title, true).empty()) return false;
                const auto all = windows(title, false);
                return std::none_of(all.begin(), all.end(), frame_shown);
              },
              std::chrono::seconds(1), std::chrono::milliseconds(25));
        },
        limit, std::chrono::milliseconds(0));
    if (away) return {};
    std::string what = "'" + title + "' stays on screen; window manager: " +
                       shell_output("xprop -root _NET_SUPPORTING_WM_CHECK 2>&1");
    for (const auto& id : windows(title, true)) what += "window " + id + ": " + wm_state(id);
    return what;
  }

 private:
  TempDir home_;
  pid_t pid_ = -1;
  int status_ = 0;
};

// The pictures of the captures saved below the home folder `home`: each capture folder's own
// PNG (not the retained sources, nor the pending backdrops).
inline std::vector<std::filesystem::path> saved_capture_pictures(
    const std::filesystem::path& home) {
  std::vector<std::filesystem::path> out;
  const std::filesystem::path root = home / ".local/share/orvane/captures";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("capture-", 0) != 0) continue;
    const std::filesystem::path png = it->path() / (name + ".png");
    if (std::filesystem::exists(png)) out.push_back(png);
  }
  return out;
}

// The X11 id of a shown crop window ("Select capture"); "" when none shows.
inline std::string visible_crop_window() {
  std::string id =
      shell_output("xdotool search --onlyvisible --name '^Select capture$' 2>/dev/null");
  if (auto nl = id.find('\n'); nl != std::string::npos) id.resize(nl);
  return id;
}

// The X11 id of the window with the keyboard focus, as xdotool prints it; "" when none.
inline std::string focused_window() {
  std::string id = shell_output("xdotool getwindowfocus 2>/dev/null");
  if (auto nl = id.find('\n'); nl != std::string::npos) id.resize(nl);
  return id;
}

// Presses the leader chord until a crop window shows; answers its X11 id, "" when none
// came within `patience`.
inline std::string bring_crop_window_up(
    std::chrono::milliseconds patience = std::chrono::seconds(60)) {
  // The chord pressed twice within the leader mode's 1.5 s is the leader's "act", a capture
  // at once: a chord follows the last one this test pressed only after that mode is over.
  static std::chrono::steady_clock::time_point last_chord{};
  std::string id;
  wait_for(
      [&] {
        std::this_thread::sleep_until(last_chord + std::chrono::milliseconds(1700));
        (void)!std::system("xdotool key ctrl+shift+space");
        last_chord = std::chrono::steady_clock::now();
        // Pressed again while the leader mode is still armed, the chord would be the
        // leader's "act" and capture at once: the window gets time to come up first.
        return wait_for([&] { return !(id = visible_crop_window()).empty(); },
                        std::chrono::seconds(10));
      },
      patience, std::chrono::milliseconds(500));
  return id;
}

// Runs `xdotool_args` (a drag, a key) over the crop window once it is up, as its user would:
// when the window is still up `settle` later, the page did not take it (a window that has
// just mapped can miss the first input on a loaded machine) and it is done again, for at most
// `patience`. Answers whether the crop window went down after it was done. A window not up
// yet is waited for: one that shows only once its page has loaded is not up for a moment.
// A key goes to the window with the keyboard focus: one pressed while the crop window is up
// but not yet focused went to the window before it (the Settings page, where Enter pressed its
// focused button), so an action that presses a key (anywhere in it, after pointer moves too)
// waits for that focus first, for at most `settle`.
inline bool act_on_crop_window(const std::string& xdotool_args,
                               std::chrono::milliseconds patience = std::chrono::seconds(90),
                               std::chrono::milliseconds settle = std::chrono::seconds(15)) {
  bool done = false;
  bool keys = false;
  {
    std::istringstream words(xdotool_args);
    for (std::string word; words >> word;) {
      keys = keys || word == "key" || word == "keydown" || word == "type";
    }
  }
  return wait_for(
      [&] {
        const std::string id = visible_crop_window();
        if (id.empty()) return done;
        if (keys) (void)wait_for([&] { return focused_window() == id; }, settle);
        (void)!std::system(("xdotool " + xdotool_args).c_str());
        done = true;
        return wait_for([] { return visible_crop_window().empty(); }, settle);
      },
      patience, std::chrono::milliseconds(100));
}

}  // namespace orvane::testkit
