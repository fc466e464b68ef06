// Two computers on one desk for the journeys: the second computer's screen, and the steps
// by which the operators of two programs started side by side pair them on their Settings
// pages, hang B on the right of A with pointer crossing on, and let A in on B.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/testkit/journey.hpp"

namespace orvane::journeys {

using testkit::chomp;
using testkit::Journey;
using testkit::run_command;
using testkit::shell_quoted;
using testkit::wait_for;

// The second computer's screen: an Xvfb of its own (1280 x 1024) with a window manager,
// both ended when this goes. Without `synthetic_input` its display server lacks the XTEST
// extension, as some do: no program can send it keys or pointer moves of its own making.
class SecondDisplay {
 public:
  explicit SecondDisplay(const std::filesystem::path& folder, bool synthetic_input = true)
      : number_file_(folder / "display-number") {
    std::vector<std::string> argv = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24",
                                     "-nolisten", "tcp", "+extension", "RANDR"};
    if (!synthetic_input) argv.insert(argv.end(), {"-extension", "XTEST"});
    x_pid_ = spawn(std::move(argv), number_file_);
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
  static pid_t spawn(std::vector<std::string> argv, const std::filesystem::path& out,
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

  std::filesystem::path number_file_;
  std::string name_;
  pid_t x_pid_ = -1;
  pid_t wm_pid_ = -1;
};

// Starts B, then A, and pairs them as their operators do: B lets paired computers roam onto
// it and shows its pairing code and address, A's operator pairs with them on A's roam desk,
// hangs B on the right of A and switches pointer crossing on, and B's operator lets A
// connect and roam until A's desk shows B connected. Answers B's name on A's desk and sets
// `b_port` to B's session port; a failed step ends the journey. Both start with `env`, by
// default on ports the system picks (each read from its program's log), so that copies of the
// program already running here, on the standard ports or not, leave the pair ports to take.
// With `read_next_steps`, both pages are read at each step for what they say comes next.
// `on_connection_prompt`, when given, reads B's page while it first asks its operator to let A
// connect, before the operator answers.
inline std::string start_and_pair_on_the_desk(Journey& a, Journey& b, std::uint16_t& b_port,
                                              const testkit::ProgramInstance::Env& env = {
                                                  {"ORVANE_PORT", "0"}},
                                              bool read_next_steps = false,
                                              const std::function<void()>& on_connection_prompt =
                                                  {}) {
  auto both_logs = [&] { return a.log_tail(60) + "\n-- B:\n" + b.log_tail(60); };
  // B first. Each program's start-up step is over before the next step reads the other's
  // pages: on two cores the reader's walks of a page's accessible tree kept a starting
  // program's main loop off a core for much of its start-up.
  b.start({}, env);
  b.step("B's session server listens", [&] {
    ASSERT_TRUE(wait_for([&] { return (b_port = session_port(b)) != 0; }, 60s)) << b.log_tail(40);
    ASSERT_TRUE(wait_for([&] { return start_ups_done(b) > 0; }, 60s)) << b.log_tail(40);
  });
  a.start({}, env);
  a.step("A's session server listens on a port of its own", [&] {
    std::uint16_t a_port = 0;
    ASSERT_TRUE(wait_for([&] { return (a_port = session_port(a)) != 0; }, 60s)) << a.log_tail(40);
    EXPECT_NE(a_port, b_port);
    ASSERT_TRUE(wait_for([&] { return start_ups_done(a) > 0; }, 60s)) << a.log_tail(40);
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
    code = read_pairing_code(b);
    ASSERT_FALSE(code.empty()) << b.accessible_tree();
    const auto shown = b.matching(R"(http://[0-9.]+:)" + std::to_string(b_port) + "/?");
    ASSERT_TRUE(shown.ok()) << shown.out << "\n" << b.accessible_tree();
    address = chomp(shown.out);
    if (read_next_steps) {
      ASSERT_TRUE(b.matching(R"(To pair another computer, type this address and code under )"
                             R"("Pair a computer" on its Settings page\.)")
                      .ok())
          << b.accessible_tree();
      ASSERT_TRUE(a.matching(R"(Type the other computer's address and the pairing code that )"
                             R"(its Settings page shows under "Pair a device"\.)")
                      .ok())
          << a.accessible_tree();
    }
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

  if (read_next_steps) {
    b.step("both pages say what comes next: B lets A in, then lets it roam", [&] {
      // Until B's operator answers, A waits to be let in and B's card says how.
      ASSERT_TRUE(a.matching(R"(Next: this computer connects to .+; on .+, choose "Always )"
                             R"(allow" to let it in\.)")
                      .ok())
          << a.accessible_tree();
      ASSERT_TRUE(b.matching(R"(Paired with .+\. Next: when .+ connects, choose "Always allow" )"
                             R"(to let it in\.)")
                      .ok())
          << b.accessible_tree();
      // The connection is asked first.
      ASSERT_TRUE(wait_for([&] { return !chomp(b.names("Always allow").out).empty(); }, 60s))
          << b.accessible_tree() << both_logs();
      if (on_connection_prompt) on_connection_prompt();
      if (::testing::Test::HasFatalFailure()) return;
      ASSERT_TRUE(b.press("push button:Always allow").ok()) << b.accessible_tree();
      // Let in, A waits to roam until B's operator lets it (B's Roam is on already).
      ASSERT_TRUE(b.matching(R"(.+ is connected\. Next: when it asks to roam onto this )"
                             R"(computer, choose "Always allow"\.)")
                      .ok())
          << b.accessible_tree() << both_logs();
      ASSERT_TRUE(a.matching(R"(Next: on .+, switch Roam on under Remote access and choose )"
                             R"("Always allow" when it asks to let this computer roam; if it )"
                             R"(does not ask, press Ask to be let in\.)")
                      .ok())
          << a.accessible_tree() << both_logs();
    });
  }

  b.step("B's operator lets A connect and roam, and A's desk shows B connected", [&] {
    // One prompt at a time: the connection first, then roaming. A's desk asks B to let it
    // in again while it waits. A's own link to B is up once A's desk logs its sealed lane:
    // another "Connected" on A's page (B's link to A, in A's list of devices) can show
    // before it.
    bool prompt_read = read_next_steps || !on_connection_prompt;
    ASSERT_TRUE(wait_for(
        [&] {
          if (!chomp(b.names("Always allow").out).empty()) {
            if (!prompt_read) {
              prompt_read = true;
              on_connection_prompt();
              if (::testing::Test::HasFatalFailure()) return true;
            }
            b.press("push button:Always allow");
          }
          return times_logged(a, "orvane::desk: roam: the sealed lane is up") > 0 &&
                 a.matching("Connected").ok();
        },
        120s))
        << a.accessible_tree() << b.accessible_tree() << both_logs();
    if (read_next_steps) {
      ASSERT_TRUE(a.matching(R"(Ready: the pointer goes onto .+ past the right edge of this )"
                             R"(computer\.)")
                      .ok())
          << a.accessible_tree();
      ASSERT_TRUE(b.matching(R"(.+ may roam onto this computer: its pointer comes here past the )"
                             R"(edge where its desk hangs this one\.)")
                      .ok())
          << b.accessible_tree();
    }
  });

  return name;
}

// The entries of the combo box `name` on the Settings page, as its accessible tree lists them.
inline std::vector<std::string> options_of(const Journey& j, const std::string& name) {
  std::vector<std::string> out;
  std::istringstream tree(j.accessible_tree("Orvane Settings"));
  std::size_t depth = std::string::npos;
  for (std::string line; std::getline(tree, line);) {
    const std::size_t indent = line.find_first_not_of(' ');
    if (depth == std::string::npos) {
      if (line.find("combo box '" + name + "'") != std::string::npos) depth = indent;
      continue;
    }
    if (indent <= depth) break;
    const std::string item = "menu item '";
    if (const auto at = line.find(item); at != std::string::npos) {
      const auto from = at + item.size();
      out.push_back(line.substr(from, line.find('\'', from) - from));
    }
  }
  return out;
}

}  // namespace orvane::journeys
