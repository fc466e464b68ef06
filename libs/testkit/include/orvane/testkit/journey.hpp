// Journeys: the shipped desktop program run in a fresh home on the test's own display and
// driven only from outside, the way its users and peer programs drive it: keys and the
// pointer through xdotool, the tray through its menu on the session bus, page controls
// through the accessibility bus by their accessible names, network clients. What a journey
// looks at is what a user could see: windows, pixels, files, network answers.
//
// A journey is a run of named steps. The first step that fails ends the journey, which
// fails naming that step, with the tail of the program's log beside it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/wait.hpp"

namespace orvane::testkit {

// What a command printed on its standard output and how it ended.
struct CommandRun {
  int status = -1;  // the exit status; -1 when it did not exit normally
  std::string out;
  bool ok() const { return status == 0; }
};

// Runs `command` through sh; its standard error goes to the test's.
inline CommandRun run_command(const std::string& command) {
  CommandRun r;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) r.out.append(buf, n);
    const int w = ::pclose(f);
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  }
  return r;
}

// `s` without trailing line ends.
inline std::string chomp(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// A command run through sh in the background, its standard output kept in a file; ended
// (its whole process group) when this goes.
class Background {
 public:
  Background(const std::string& command, std::filesystem::path out) : out_(std::move(out)) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      if (std::freopen(out_.c_str(), "w", stdout) == nullptr) ::_exit(126);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Background() {
    if (pid_ > 0 && !status_) {
      ::kill(-pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove(out_, ec);
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Whether the command has ended; does not wait.
  bool done() {
    if (status_) return true;
    int w = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &w, WNOHANG) != pid_) return pid_ <= 0;
    status_ = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    return true;
  }
  std::optional<int> status() const { return status_; }
  std::string out() const { return file_text(out_); }
  // Sends the signal to the command and everything it started (its process group), as a
  // terminal's Ctrl-C or a kill of the group does; does not wait.
  void signal_group(int sig) const {
    if (pid_ > 0 && !status_) ::kill(-pid_, sig);
  }
  // Ends the command and everything it started at once, as a machine that loses its power
  // or its network ends them (SIGKILL to its process group), and waits for it.
  void kill_now() {
    if (pid_ <= 0 || status_) return;
    ::kill(-pid_, SIGKILL);
    int w = 0;
    ::waitpid(pid_, &w, 0);
    status_ = -1;
  }

 private:
  std::filesystem::path out_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A rectangle on the screen, in pixels.
struct ScreenBox {
  int x = 0, y = 0, width = 0, height = 0;
};

// The journey's display's compositing manager, started and ended by the journey while the
// program runs, as a user may: start() starts it, stop() ends it (and so does the end).
// It is the desktop's kind (scripts/with-display's ORVANE_DISPLAY_COMPOSITOR): xcompmgr on a
// plain desktop or on one that ran xcompmgr, picom (its OpenGL backend) on a picom desktop, and
// on xfwm4 the window manager's own compositor, switched off and on through xfconf as Xfce's
// settings do, and on marco the window manager replaced by one that composites or one that
// does not (marco --replace --composite | --no-composite), as MATE's settings do. The
// desktop's own process (when it started one) is adopted, to be ended by
// stop() as well. `tools` is the folder of the outside drivers (compositor.py tells when a
// manager owns the screen).
class Compositor {
 public:
  explicit Compositor(std::filesystem::path tools) : tools_(std::move(tools)) {
    if (const char* kind = std::getenv("ORVANE_DISPLAY_COMPOSITOR"); kind && *kind) kind_ = kind;
    if (const char* own = std::getenv("ORVANE_DISPLAY_COMPOSITOR_PID"); own && *own) {
      desktops_ = static_cast<pid_t>(std::atoi(own));
    }
    started_with_one_ = desktops_ > 0 || kind_ == "xfwm4" || kind_ == "marco";
  }
  ~Compositor() {
    if (pid_ > 0 || (kind_ == "xfwm4" && switched_off_)) stop();
  }
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;
  // Whether the desktop was started with a compositing manager of its own (whether it runs
  // now or not: running() tells that).
  bool desktop_has_one() const { return started_with_one_; }
  // The desktop's kind: "" (openbox alone), "xcompmgr", "picom", "xfwm4", "marco" or "icewm"
  // (which has none: xcompmgr is started beside it).
  const std::string& kind() const { return kind_; }
  // Whether a compositing manager (this one or another) runs on the display.
  bool running() const { return wait("owned"); }
  // Starts it; answers once it owns the screen (false: it did not in 10 s).
  bool start() {
    if (kind_ == "xfwm4") {
      switched_off_ = false;
      return xfwm4_compositing(true) && wait("wait on");
    }
    if (kind_ == "marco") return marco(true) && wait("wait on");
    if (pid_ > 0) return true;
    if (desktops_ > 0) return running();
    pid_ = ::fork();
    if (pid_ == 0) {
      if (kind_ == "picom") {
        ::execlp("picom", "picom", "--config", "/dev/null", "--backend", "glx",
                 static_cast<char*>(nullptr));
      } else {
        ::execlp("xcompmgr", "xcompmgr", static_cast<char*>(nullptr));
      }
      ::_exit(127);
    }
    return wait("wait on");
  }
  // Ends it; answers once no compositing manager owns the screen.
  bool stop() {
    if (kind_ == "xfwm4") {
      switched_off_ = true;
      return xfwm4_compositing(false) && wait("wait off");
    }
    if (kind_ == "marco") return marco(false) && wait("wait off");
    if (desktops_ > 0) {
      // Not a child of the journey: ended, and gone once it owns the screen no more.
      ::kill(std::exchange(desktops_, -1), SIGTERM);
      return wait("wait off");
    }
    if (pid_ <= 0) return true;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return wait("wait off");
  }

 private:
  bool wait(const std::string& verb) const {
    return run_command("/usr/bin/python3 " + shell_quoted((tools_ / "compositor.py").string()) +
                       " " + verb + " 2>&1")
        .ok();
  }
  // xfwm4 follows its settings channel: the property is made when it is not there yet.
  static bool xfwm4_compositing(bool on) {
    return run_command(
               std::string("xfconf-query -c xfwm4 -p /general/use_compositing -n -t bool -s ") +
               (on ? "true" : "false") + " 2>&1")
        .ok();
  }
  // marco replaced by a marco that composites or not: the one it replaces ends by itself (and
  // is reaped here when it was ours); the new one stays the window manager beyond this object,
  // until the display ends.
  bool marco(bool composite) {
    if (marco_ > 0 && ::waitpid(marco_, nullptr, WNOHANG) == 0) {
      // Ours still runs: the new one replaces it and it ends.
      replaced_.push_back(marco_);
    }
    marco_ = ::fork();
    if (marco_ == 0) {
      ::setsid();
      std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
      (void)quiet;
      ::dup2(::fileno(stdout), 2);
      ::execlp("marco", "marco", "--replace", composite ? "--composite" : "--no-composite",
               "--sm-disable", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::erase_if(replaced_, [](pid_t p) { return ::waitpid(p, nullptr, WNOHANG) != 0; });
    // It is the window manager again once it has taken the display.
    return marco_ > 0 && wait_for(
                             [] {
                               return run_command(
                                          "xprop -root _NET_SUPPORTING_WM_CHECK 2>&1 | "
                                          "grep -q 'window id'")
                                   .ok();
                             },
                             std::chrono::seconds(10));
  }
  std::filesystem::path tools_;
  std::string kind_;
  pid_t pid_ = -1;
  pid_t marco_ = -1;
  std::vector<pid_t> replaced_;
  pid_t desktops_ = -1;
  bool started_with_one_ = false;
  bool switched_off_ = false;
};

class JourneyStepFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Journey {
 public:
  // `exe` is the shipped program; `tools` the folder of the outside drivers (tray.py,
  // atspi.py). The tray host (what a desktop shell runs) starts at once, so that the
  // program's tray item registers with it as on a desktop.
  Journey(std::filesystem::path exe, std::filesystem::path tools)
      : exe_(std::move(exe)), tools_(std::move(tools)) {
    items_ = app_.home().parent_path() / (app_.home().filename().string() + "-tray-items");
    start_tray_host();
  }
  // The program as a second computer beside the first: on the display `display` (":N", which
  // the test runs) rather than the test's own, its keys and pointer driven there. It shares
  // the test's session and accessibility buses; no tray host is started for it (the first
  // journey's has the watcher's name).
  Journey(std::filesystem::path exe, std::filesystem::path tools, std::string display)
      : exe_(std::move(exe)), tools_(std::move(tools)), display_(std::move(display)) {}
  ~Journey() {
    app_.stop();
    // A job that held a worker of the runtime while it waited fails the journey. One that
    // held the main loop is named beside the result without failing it: GTK and the web
    // engine still wait there for the display server (a window's configure event, the
    // pointer's place), and so does the first draw of a web view whose page has not painted
    // yet (the web engine waits for its page's process). A wait for a display server that
    // was itself queued for a core most of the time is the busy machine's, and not named.
    const ProgramInstance::StallReport stalls = app_.stall_report();
    if (!stalls.waits_off_main_loop.empty()) {
      ADD_FAILURE() << "the program held a worker of its runtime while it waited:\n"
                    << stalls.waits_off_main_loop;
    }
    if (!stalls.waits.empty())
      std::fprintf(stderr, "the program stalled on a wait:\n%s", stalls.waits.c_str());
    // Jobs that ran long (on a busy machine, mostly while their thread was queued for a core)
    // are named too, beside the result.
    if (!stalls.ran.empty())
      std::fprintf(stderr, "the stall watch's other warnings:\n%s", stalls.ran.c_str());
    if (tray_pid_ > 0) {
      ::kill(tray_pid_, SIGTERM);
      ::waitpid(tray_pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!items_.empty()) std::filesystem::remove(items_, ec);
  }
  Journey(const Journey&) = delete;
  Journey& operator=(const Journey&) = delete;

  // Starts the program with `args`; `env` may name folders, ports and ICE addresses only.
  void start(std::vector<std::string> args = {}, ProgramInstance::Env env = {}) {
    if (!display_.empty()) env.emplace_back("DISPLAY", display_);
    app_.start(exe_.c_str(), std::move(args), env);
  }
  // Ends the program as a session end would; answers its wait status.
  int stop() { return app_.stop(); }

  ProgramInstance& app() { return app_; }
  pid_t pid() const { return app_.pid(); }

  // Runs one step. A failure inside it (EXPECT or ASSERT) ends the journey here.
  template <class Step>
  void step(std::string_view name, Step&& body) {
    const auto began = std::chrono::steady_clock::now();
    {
      SCOPED_TRACE("journey step: " + std::string(name));
      body();
    }
    // Each step's time, so that a slow journey shows where its time goes.
    std::fprintf(stderr, "journey step \"%.*s\": %.1f s\n", static_cast<int>(name.size()),
                 name.data(),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    if (::testing::Test::HasFailure()) {
      std::fprintf(stderr, "journey broke at step \"%.*s\"; the program's log ends:\n%s\n",
                   static_cast<int>(name.size()), name.data(), log_tail(200).c_str());
      std::fprintf(stderr, "%s", thread_stacks().c_str());
      throw JourneyStepFailed("journey broke at step: " + std::string(name));
    }
  }

  // Where each of the program's threads is, as gdb finds them (when the machine has it and
  // the program still runs): what a step that waited in vain was waiting behind.
  std::string thread_stacks() const {
    if (app_.pid() <= 0 || ::kill(app_.pid(), 0) != 0 || ::access("/usr/bin/gdb", X_OK) != 0)
      return "";
    const auto run =
        run_command("timeout 60 /usr/bin/gdb -p " + std::to_string(app_.pid()) +
                    " -batch -nx -ex 'set pagination off' -ex 'thread apply all bt 16' 2>/dev/null"
                    " | grep -E '^(Thread|#)'");
    if (!run.out.empty()) return "the program's threads:\n" + run.out + "\n";
    // gdb found nothing in its time: each thread's name, state and what the kernel holds it in.
    const auto states = run_command(
        "cd /proc/" + std::to_string(app_.pid()) +
        "/task 2>/dev/null && for t in *; do echo \"$t $(cat $t/comm) "
        "$(sed 's/.*) //' $t/stat | cut -d' ' -f1) $(cat $t/wchan 2>/dev/null)\"; done");
    return "the program's threads (gdb found none in its time; id, name, state, kernel wait):\n" +
           states.out + "\n";
  }

  // The last `lines` lines of today's log and of what the program printed.
  std::string log_tail(std::size_t lines) const {
    auto tail = [lines](const std::string& text) {
      if (text.empty()) return text;
      std::size_t at = text.size(), n = 0;
      while (at > 0 && n <= lines) {
        at = text.rfind('\n', at - 1);
        if (at == std::string::npos) return text;
        ++n;
      }
      return text.substr(at + 1);
    };
    return tail(app_.log()) + "\n-- printed:\n" + tail(app_.output());
  }

  // --- the tray, as a desktop shell shows it ---

  // Whether the program's item is in the tray.
  bool tray_shown() const { return !items_.empty() && !chomp(file_text(items_)).empty(); }
  // The labels of the tray menu, one a line ("-" for separators).
  CommandRun tray_labels() const { return tool("tray.py labels " + shell_quoted(items_.string())); }
  // Chooses the tray menu's entry of that label.
  CommandRun tray_click(const std::string& label) const {
    return tool("tray.py click " + shell_quoted(items_.string()) + " " + shell_quoted(label));
  }
  // A left click on the tray icon (its item's Activate).
  CommandRun tray_activate() const {
    return tool("tray.py activate " + shell_quoted(items_.string()));
  }
  // "on", "off" or "none": the check state of the tray entry of that label.
  std::string tray_state(const std::string& label) const {
    return chomp(
        tool("tray.py state " + shell_quoted(items_.string()) + " " + shell_quoted(label)).out);
  }

  // --- page controls, through the accessibility bus ---
  // `name` is an accessible name, or "role:name" ("push button:Save").

  CommandRun press(const std::string& name) const { return atspi("press", name); }
  CommandRun focus(const std::string& name) const { return atspi("focus", name); }
  CommandRun text(const std::string& name) const { return atspi("text", name); }
  // The address a link leads to, or the one a page's document ("document web:TITLE") shows.
  CommandRun address(const std::string& name) const { return atspi("address", name); }
  CommandRun checked(const std::string& name) const { return atspi("checked", name); }
  // The current value of a slider or spin button, as a number's text.
  CommandRun value(const std::string& name) const { return atspi("value", name); }
  CommandRun enabled(const std::string& name) const { return atspi("enabled", name); }
  // "on" or "off": whether the element has the keyboard focus (a text field its caret).
  CommandRun focused(const std::string& name) const { return atspi("focused", name); }
  CommandRun names(const std::string& part) const { return atspi("names", part); }
  // The first text shown that the whole regular expression (Python's) matches.
  CommandRun matching(const std::string& regex) const { return atspi("matching", regex); }
  // The same, looking for at most `patience` rather than the reader's own 15 s: for a look
  // that may find nothing and is then followed by another act (a wait_for around a look
  // keeps looking past its own limit until the look's 15 s are over).
  CommandRun matching(const std::string& regex, std::chrono::milliseconds patience) const {
    return atspi("matching", regex, patience);
  }
  // The element's place on the screen; none when it is not found.
  // The program's shown windows and every control laid out in each, with their places on the
  // screen (atspi.py controls: "window" and "control" lines, tab-separated).
  CommandRun controls() const { return atspi("controls", ""); }
  std::optional<ScreenBox> extents(const std::string& name) const {
    const auto r = atspi("extents", name);
    ScreenBox b;
    if (!r.ok() ||
        std::sscanf(r.out.c_str(), "%d %d %d %d", &b.x, &b.y, &b.width, &b.height) != 4) {
      return std::nullopt;
    }
    return b;
  }
  CommandRun wait_gone(const std::string& name) const { return atspi("wait-gone", name); }
  // Watches the showing text that the whole of `near` matches, from once the watch prints
  // "ready", until it is one that the whole of `regex` matches: the watch then prints
  // "seen T", T the steady clock's seconds when it saw it (atspi.py watch).
  std::unique_ptr<LineChild> watch_text(const std::string& regex, const std::string& near) const {
    std::vector<std::string> argv = {"/usr/bin/env"};
    if (!display_.empty()) argv.push_back("DISPLAY=" + display_);
    for (std::string a : {std::string("/usr/bin/python3"), (tools_ / "atspi.py").string(),
                          std::string("watch"), std::to_string(app_.pid()), regex, near}) {
      argv.push_back(std::move(a));
    }
    return std::make_unique<LineChild>(std::move(argv));
  }
  // Sets the value of a slider, as a screen reader's user does.
  CommandRun set_value(const std::string& name, double value) const {
    return tool("atspi.py set " + std::to_string(app_.pid()) + " " + shell_quoted(name) + " " +
                std::to_string(value));
  }
  // Chooses the option named `option` of the combo box or list `name`.
  CommandRun choose(const std::string& name, const std::string& option) const {
    return tool("atspi.py choose " + std::to_string(app_.pid()) + " " + shell_quoted(name) + " " +
                shell_quoted(option));
  }
  std::string accessible_tree() const { return atspi("dump", "").out; }
  // The same of the windows titled `window` only, read in a fraction of the whole's time.
  std::string accessible_tree(const std::string& window) const { return atspi("dump", window).out; }

  // --- keys and pointer ---

  // Presses a key chord as xdotool names it ("ctrl+shift+space").
  CommandRun keys(const std::string& chord) const {
    return run_command(on_display("xdotool key --clearmodifiers " + shell_quoted(chord) + " 2>&1"));
  }
  // Types text into whatever has the keyboard focus.
  CommandRun type(const std::string& text) const {
    return run_command(on_display("xdotool type --delay 20 " + shell_quoted(text) + " 2>&1"));
  }
  // Presses the left button at (x0, y0), moves in `steps` steps to (x1, y1) and lets go.
  // The xdotool arguments of a drag from (x0, y0) to (x1, y1) in `steps` moves.
  static std::string drag_motion(int x0, int y0, int x1, int y1, int steps = 12) {
    std::string args = "mousemove " + std::to_string(x0) + " " + std::to_string(y0) +
                       " sleep 0.1 mousedown 1 sleep 0.1";
    for (int i = 1; i <= steps; ++i) {
      args += " mousemove " + std::to_string(x0 + (x1 - x0) * i / steps) + " " +
              std::to_string(y0 + (y1 - y0) * i / steps) + " sleep 0.05";
    }
    return args + " sleep 0.3 mouseup 1";
  }
  CommandRun drag(int x0, int y0, int x1, int y1, int steps = 12) const {
    return run_command(on_display("xdotool " + drag_motion(x0, y0, x1, y1, steps) + " 2>&1"));
  }
  CommandRun click_at(int x, int y) const {
    return run_command(on_display("xdotool mousemove " + std::to_string(x) + " " +
                                  std::to_string(y) + " sleep 0.1 click 1 2>&1"));
  }
  // A click at (x, y) on a window titled `title` that lets the pointer through until the
  // pointer is over one of its panels (a HUD): the pointer rests there, as a user's does,
  // until that window takes it (the window under the pointer holds it), then the button is
  // pressed. Fails without a click when the window has not taken the pointer in 20 s.
  CommandRun click_over(int x, int y, const std::string& title) const {
    const std::string move =
        "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " 2>&1";
    const std::string under =
        "w=$(xdotool getmouselocation --shell 2>/dev/null | sed -n 's/^WINDOW=//p'); "
        "[ -n \"$w\" ] && xwininfo -id \"$w\" -tree 2>/dev/null | grep -qF " +
        shell_quoted("\"" + title + "\"");
    if (CommandRun moved = run_command(on_display(move)); !moved.ok()) return moved;
    if (!wait_for([&] { return run_command(on_display(under)).ok(); }, std::chrono::seconds(20),
                  std::chrono::milliseconds(50))) {
      return CommandRun{1, "the pointer at " + std::to_string(x) + "," + std::to_string(y) +
                               " is not over \"" + title + "\""};
    }
    return run_command(on_display("xdotool click 1 2>&1"));
  }
  // One real pointer click at the middle of the control `name` (found by its place on the
  // screen), as a user makes it: the window titled `focused` (another application) is
  // activated first, so that it holds the focus, then the pointer rests on the control for
  // 0.3 s and the button is pressed once. Never through the control's accessible action.
  CommandRun click_control(const std::string& name, const std::string& focused = "") const {
    if (!focused.empty()) {
      (void)run_command(on_display("xdotool search --name " + shell_quoted("^" + focused + "$") +
                                   " windowactivate --sync 2>&1"));
    }
    const auto box = extents(name);
    if (!box) return CommandRun{1, "no control \"" + name + "\" on the screen"};
    return run_command(on_display("xdotool mousemove " + std::to_string(box->x + box->width / 2) +
                                  " " + std::to_string(box->y + box->height / 2) +
                                  " sleep 0.3 click 1 2>&1"));
  }
  // `command` (a shell command) as run on the journey's display.
  std::string on_display(const std::string& command) const {
    return display_.empty() ? command : "DISPLAY=" + shell_quoted(display_) + " " + command;
  }

 private:
  CommandRun tool(const std::string& args, const std::string& env = "") const {
    return run_command(on_display(env + "/usr/bin/python3 " + shell_quoted((tools_ / "").string()) +
                                  args + " 2>&1"));
  }
  CommandRun atspi(const std::string& verb, const std::string& arg,
                   std::optional<std::chrono::milliseconds> patience = std::nullopt) const {
    const std::string env =
        patience ? "ORVANE_ATSPI_TIMEOUT=" + std::to_string(patience->count() / 1000.0) + " " : "";
    return tool("atspi.py " + verb + " " + std::to_string(app_.pid()) + " " + shell_quoted(arg),
                env);
  }
  void start_tray_host() {
    tray_pid_ = ::fork();
    if (tray_pid_ == 0) {
      const std::string script = (tools_ / "tray.py").string();
      const std::string items = items_.string();
      ::execl("/usr/bin/python3", "python3", script.c_str(), "host", items.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The host has the watcher's name once it wrote its (empty) item list.
    wait_for([this] { return std::filesystem::exists(items_); }, std::chrono::seconds(10));
  }

  std::filesystem::path exe_;
  std::filesystem::path tools_;
  std::string display_;  // empty: the test's own
  ProgramInstance app_;
  std::filesystem::path items_;
  pid_t tray_pid_ = -1;
};

}  // namespace orvane::testkit
