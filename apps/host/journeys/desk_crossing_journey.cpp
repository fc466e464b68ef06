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

#include "desk_pair.hpp"
#include "journey_steps.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::SecondDisplay;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::shell_quoted;
using orvane::testkit::wait_for;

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

  std::uint16_t b_port = 0;
  (void)orvane::journeys::start_and_pair_on_the_desk(a, b, b_port);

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
    ASSERT_TRUE(a.matching(R"(The pointer is on .+\(Display \d+[^)]*\).*)").ok())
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
    // text gives up after 1 s, not the reader's 15).
    ASSERT_TRUE(wait_for([&] { return !a.matching(R"(The pointer is on .+)", 1s).ok(); }, 60s))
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
