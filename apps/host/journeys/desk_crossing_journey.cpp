// Two computers joined into one desk, each the shipped program in a home of its own on a
// display of its own: B shows its pairing code and address on its Settings page, A's
// operator types them into A's roam desk and pairs, hangs B on the right of A and switches
// pointer crossing on; B's operator lets A in and lets it roam. A's pointer pushed through
// A's right edge then moves B's pointer (A's cursor hidden, its pointer held), the text
// copied on A can be pasted on B, and the pointer comes home across B's left edge.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>

#include "journey_steps.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::shell_quoted;
using orvane::testkit::wait_for;

// The second computer's screen: an Xvfb of its own (1280 x 1024) with a window manager,
// both ended when this goes.
class SecondDisplay {
 public:
  explicit SecondDisplay(const fs::path& folder) : number_file_(folder / "display-number") {
    x_pid_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                    "+extension", "RANDR"},
                   number_file_);
    // Xvfb writes its number once it takes connections.
    wait_for([&] { return !chomp(orvane::testkit::file_text(number_file_)).empty(); }, 30s);
    const std::string number = chomp(orvane::testkit::file_text(number_file_));
    if (number.empty()) return;
    name_ = ":" + number;
    wm_pid_ = spawn({"openbox", "--sm-disable"}, {}, name_);
    wait_for(
        [&] {
          return run_command(on_display("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null"))
                     .out.find("window id") != std::string::npos;
        },
        30s);
  }
  ~SecondDisplay() {
    for (pid_t pid : {wm_pid_, x_pid_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  SecondDisplay(const SecondDisplay&) = delete;
  SecondDisplay& operator=(const SecondDisplay&) = delete;

  // ":N"; empty when Xvfb did not start.
  const std::string& name() const { return name_; }
  std::string on_display(const std::string& command) const {
    return "DISPLAY=" + shell_quoted(name_) + " " + command;
  }

 private:
  // Starts `argv` with its standard output on descriptor 3 into `out` (when given) and the
  // others to /dev/null, on `display` when given.
  static pid_t spawn(std::vector<std::string> argv, const fs::path& out,
                     const std::string& display = "") {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
      if (!out.empty()) {
        if (std::FILE* f = std::fopen(out.c_str(), "w")) ::dup2(::fileno(f), 3);
      }
      if (std::FILE* null = std::fopen("/dev/null", "w")) {
        ::dup2(::fileno(null), 1);
        ::dup2(::fileno(null), 2);
      }
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    return pid;
  }

  fs::path number_file_;
  std::string name_;
  pid_t x_pid_ = -1;
  pid_t wm_pid_ = -1;
};

// Where xdotool puts the pointer on the display of `j`'s program; {-1, -1} when it cannot
// tell.
std::pair<int, int> pointer_at(const Journey& j) {
  std::istringstream in(run_command(j.on_display("xdotool getmouselocation 2>/dev/null")).out);
  std::string x, y;
  in >> x >> y;
  if (x.rfind("x:", 0) != 0 || y.rfind("y:", 0) != 0) return {-1, -1};
  return {std::atoi(x.c_str() + 2), std::atoi(y.c_str() + 2)};
}

TEST(Journey, TwoComputersPairedOnTheSettingsPagesShareThePointerAndTheClipboardAcrossTheDesk) {
  orvane::testkit::TempDir folder{"orvane-journey-desk"};
  SecondDisplay screen_b(folder.path());
  ASSERT_FALSE(screen_b.name().empty()) << "B's display did not start";
  Journey a(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  Journey b(ORVANE_EXE, ORVANE_JOURNEY_TOOLS, screen_b.name());
  const auto on_a = [&](const std::string& command) { return a.on_display(command); };
  const auto on_b = [&](const std::string& command) { return b.on_display(command); };
  auto both_logs = [&] { return a.log_tail(60) + "\n-- B:\n" + b.log_tail(60); };
  // Whether A hides its cursor (under the window that parks it), as while the pointer is away.
  auto a_cursor_hidden = [&] {
    return run_command(on_a("xwininfo -name OrvaneCursorPark 2>/dev/null"))
               .out.find("IsViewable") != std::string::npos;
  };

  // B first, so that the two take different session ports without racing for one.
  b.start();
  std::uint16_t b_port = 0;
  b.step("B's session server listens", [&] {
    ASSERT_TRUE(wait_for([&] { return (b_port = orvane::journeys::session_port(b)) != 0; }, 60s))
        << b.log_tail(40);
  });
  a.start();
  a.step("A's session server listens on a port of its own", [&] {
    std::uint16_t a_port = 0;
    ASSERT_TRUE(wait_for([&] { return (a_port = orvane::journeys::session_port(a)) != 0; }, 60s))
        << a.log_tail(40);
    EXPECT_NE(a_port, b_port);
  });

  b.step("B's operator lets paired computers roam onto it", [&] {
    // Off on a fresh start, once the page is up.
    ASSERT_TRUE(wait_for([&] { return chomp(b.checked("check box:Roam").out) == "off"; }, 60s))
        << b.accessible_tree();
    ASSERT_TRUE(b.press("check box:Roam").ok()) << b.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return chomp(b.checked("check box:Roam").out) == "on"; }, 20s));
  });

  std::string code, address;
  b.step("B's operator reads its pairing code and address off its Settings page", [&] {
    code = orvane::journeys::read_pairing_code(b);
    ASSERT_FALSE(code.empty()) << b.accessible_tree();
    const auto shown = b.matching(R"(http://[0-9.]+:)" + std::to_string(b_port) + "/?");
    ASSERT_TRUE(shown.ok()) << shown.out << "\n" << b.accessible_tree();
    address = chomp(shown.out);
  });

  std::string name;  // B as A's desk names it
  a.step("A's operator pairs with B by its address and code on A's roam desk", [&] {
    for (const auto& [field, value] : {std::pair{"Address of the other computer", address},
                                       std::pair{"Pairing code of the other computer", code}}) {
      const std::string entry = std::string("entry:") + field;
      ASSERT_TRUE(wait_for(
          [&] {
            if (!a.focus(entry).ok()) return false;
            a.keys("ctrl+a");
            a.type(value);
            return chomp(a.text(entry).out) == value;
          },
          60s))
          << field << " holds " << a.text(entry).out << "\n"
          << a.accessible_tree();
    }
    ASSERT_TRUE(a.press("push button:Pair with the other computer").ok()) << a.accessible_tree();
    ASSERT_TRUE(a.matching(R"(Paired with .+\.)").ok()) << a.accessible_tree() << both_logs();
    ASSERT_TRUE(wait_for(
        [&] {
          const std::string place = chomp(a.names("Place ").out);
          for (std::istringstream lines(place); std::getline(lines, name);) {
            if (name.rfind("Place ", 0) == 0 && name.rfind(" on the desk") == std::string::npos) {
              name = name.substr(6);
              return true;
            }
          }
          return false;
        },
        30s))
        << a.accessible_tree();
  });

  a.step("A's operator hangs B on the right of A and switches pointer crossing on", [&] {
    ASSERT_TRUE(a.choose("combo box:Side for " + name, "right").ok()) << a.accessible_tree();
    ASSERT_TRUE(a.press("push button:Place " + name).ok()) << a.accessible_tree();
    ASSERT_TRUE(a.matching(R"(Hangs on the right of this computer.*)").ok()) << a.accessible_tree();
    ASSERT_TRUE(a.press("check box:Pointer crossing").ok()) << a.accessible_tree();
    ASSERT_TRUE(
        wait_for([&] { return chomp(a.checked("check box:Pointer crossing").out) == "on"; }, 20s))
        << a.accessible_tree();
  });

  b.step("B's operator lets A connect and roam, and A's desk shows B connected", [&] {
    // One prompt at a time: the connection first, then roaming. A's desk asks B to let it
    // in again while it waits.
    ASSERT_TRUE(wait_for(
        [&] {
          if (!chomp(b.names("Always allow").out).empty()) b.press("push button:Always allow");
          return a.matching("Connected").ok();
        },
        120s))
        << a.accessible_tree() << b.accessible_tree() << both_logs();
  });

  const std::string copied = "copied on A, pasted on B";
  a.step("A's user copies a text", [&] {
    ASSERT_TRUE(run_command(on_a("sh -c " + shell_quoted("printf %s " + shell_quoted(copied) +
                                                         " | xclip -selection clipboard -i "
                                                         ">/dev/null 2>&1")))
                    .ok());
    ASSERT_TRUE(wait_for(
        [&] {
          return run_command(on_a("timeout 5 xclip -o -selection clipboard 2>/dev/null")).out ==
                 copied;
        },
        20s));
  });

  a.step("A's pointer pushed through A's right edge moves B's pointer", [&] {
    run_command(on_b("xdotool mousemove 600 600"));
    ASSERT_TRUE(wait_for([&] { return pointer_at(b) == std::pair{600, 600}; }, 20s));
    run_command(on_a("xdotool mousemove 1915 500"));
    ASSERT_TRUE(wait_for([&] { return pointer_at(a) == std::pair{1915, 500}; }, 20s));
    // Pushed on until it crosses: the link may still be settling.
    ASSERT_TRUE(wait_for(
        [&] {
          run_command(on_a("xdotool mousemove_relative -- 40 0"));
          return wait_for([&] { return pointer_at(b).first < 300; }, 3s);
        },
        90s))
        << "B's pointer stays at " << pointer_at(b).first << "," << pointer_at(b).second << "\n"
        << both_logs();
    ASSERT_TRUE(a.matching(R"(The pointer is on .+\(display:[^)]*\).*)").ok())
        << a.accessible_tree();
    // A's own cursor is hidden while the pointer is over there.
    ASSERT_TRUE(wait_for([&] { return a_cursor_hidden(); }, 20s)) << both_logs();
    // Moved on A, it moves on over there while A's pointer stays where it is.
    const auto held = pointer_at(a);
    const int x = pointer_at(b).first;
    run_command(on_a("xdotool mousemove_relative -- 100 0"));
    ASSERT_TRUE(wait_for([&] { return pointer_at(b).first > x + 50; }, 20s))
        << pointer_at(b).first << "\n"
        << both_logs();
    EXPECT_EQ(pointer_at(a), held);
  });

  b.step("the text copied on A is pasted on B", [&] {
    std::string pasted;
    ASSERT_TRUE(wait_for(
        [&] {
          pasted = run_command(on_b("timeout 15 xclip -o -selection clipboard 2>/dev/null")).out;
          return pasted == copied;
        },
        60s))
        << "B pastes \"" << pasted << "\"\n"
        << both_logs();
  });

  a.step("the pointer comes home across B's left edge and moves freely on A", [&] {
    run_command(on_a("xdotool mousemove_relative -- -2000 0"));
    ASSERT_TRUE(wait_for([&] { return !a_cursor_hidden(); }, 30s)) << both_logs();
    // The desk no longer says where the pointer is over there (a reading that finds no such
    // text gives up after a while).
    ASSERT_TRUE(wait_for([&] { return !a.matching(R"(The pointer is on .+)").ok(); }, 60s))
        << a.accessible_tree();
    ASSERT_TRUE(wait_for(
        [&] {
          run_command(on_a("xdotool mousemove 300 300"));
          return pointer_at(a) == std::pair{300, 300};
        },
        30s))
        << both_logs();
  });
}

}  // namespace
