// A plugin of one computer installed on another, each the shipped program in a home of its
// own on a display of its own, paired on their Settings pages as for the desk, each page
// saying at every step what comes next. B has a plugin that A lacks; A's Plugins card lists
// nothing of B's until A's operator asks the paired computers for their plugins; then it
// lists B's plugin as not installed here, and its install button brings B's files into A's
// plugins folder byte for byte, after which the card reads the plugin as the same. Once B
// has gone and come back, nothing of B's is listed on A again until A asks again. Each
// one's Send to lists the other, named apart from itself, and a file sent from each one's
// Settings page lands on the other byte for byte once accepted there, and is in both
// Histories.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desk_pair.hpp"
#include "journey_steps.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::put_file;
using orvane::journeys::SecondDisplay;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::shell_quoted;
using orvane::testkit::wait_for;

const char* const kFiles[] = {"manifest.json", "glow.js", "shaders/glow.wgsl"};

std::string sha256_of(const fs::path& path) {
  if (!fs::is_regular_file(path)) return "";
  const std::string out = run_command("sha256sum " + shell_quoted(path.string())).out;
  return out.substr(0, out.find(' '));
}

// The name of the first install button of A's Plugins card for `plugin`; "" when none.
std::string install_button(const Journey& j, const std::string& plugin) {
  std::istringstream names(j.names("Install " + plugin + " from ").out);
  std::string line;
  while (std::getline(names, line)) {
    if (line.rfind("Install " + plugin + " from ", 0) == 0) return line;
  }
  return "";
}

TEST(Journey, APluginOfAPairedComputerIsListedOnlyWhenAskedForAndInstalledOnPress) {
  orvane::testkit::TempDir folder{"orvane-journey-peer-plugins"};
  SecondDisplay screen_b(folder.path());
  ASSERT_FALSE(screen_b.name().empty()) << "B's display did not start";
  Journey a(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  Journey b(ORVANE_EXE, ORVANE_JOURNEY_TOOLS, screen_b.name());
  auto both_logs = [&] { return a.log_tail(60) + "\n-- B:\n" + b.log_tail(60); };

  const fs::path theirs = b.app().data() / "plugins" / "journey-glow";
  const fs::path ours = a.app().data() / "plugins" / "journey-glow";
  put_file(theirs / "manifest.json",
           R"({"id":"journey-glow","name":"Journey glow","api":1,"provides":{}})");
  put_file(theirs / "glow.js", "export function draw() {}\n");
  put_file(theirs / "shaders" / "glow.wgsl", std::string(70000, 'w'));

  std::uint16_t b_port = 0;
  // Ports of their own, away from the blocks other programs of the machine may hold.
  const std::string b_on_a =
      orvane::journeys::start_and_pair_on_the_desk(a, b, b_port, {{"ORVANE_PORT", "0"}}, true);
  const std::string plugin = "Journey glow";

  a.step("each one's Send to lists the other, and no two names read alike", [&] {
    // Both programs run on one machine and name themselves after it: each tells the other
    // apart from itself by the other's short id.
    std::vector<std::string> a_targets, b_targets;
    const auto listed = [](std::vector<std::string>& to, const Journey& j) {
      to = orvane::journeys::options_of(j, "Send to");
      return to.size() == 1 && to.front() != "No device connected";
    };
    ASSERT_TRUE(wait_for([&] { return listed(a_targets, a); }, 30s)) << a.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return listed(b_targets, b); }, 30s)) << b.accessible_tree();
    EXPECT_NE(a_targets.front(), b_targets.front());
    EXPECT_EQ(a_targets.front(), b_on_a);
    EXPECT_NE(b_on_a.find(" ("), std::string::npos) << b_on_a;
  });

  a.step("both operators turn file transfers on", [&] {
    orvane::journeys::turn_receiving_files_on(a);
    orvane::journeys::turn_receiving_files_on(b);
  });

  for (Journey* from : {&a, &b}) {
    Journey& to = from == &a ? b : a;
    const std::string side = from == &a ? "A" : "B";
    const std::string file = "from-" + side + ".bin";
    const fs::path picked = folder.path() / file;
    std::string bytes(96 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>((i * 2654435761u + side[0]) >> 11);
    put_file(picked, bytes);
    from->step(side + " sends a file from its Settings page; accepted, it lands byte-exact", [&] {
      orvane::journeys::send_file_from_the_page(*from, picked);
      if (::testing::Test::HasFatalFailure()) return;
      std::string accept;
      ASSERT_TRUE(wait_for(
          [&] {
            accept = chomp(to.names("Accept " + file + " from ").out);
            accept = accept.substr(0, accept.find('\n'));
            return !accept.empty();
          },
          30s))
          << to.accessible_tree() << both_logs();
      ASSERT_TRUE(to.press("push button:" + accept).ok()) << to.accessible_tree();
      ASSERT_TRUE(wait_for([&] { return orvane::journeys::landed_under(to.app().home(), picked); },
                           60s))
          << to.accessible_tree() << both_logs();
    });
  }

  a.step("both Histories list both files", [&] {
    for (Journey* j : {&a, &b}) {
      for (const char* file : {"from-A.bin ", "from-B.bin "}) {
        EXPECT_TRUE(wait_for([&] { return !chomp(j->names(file).out).empty(); }, 20s))
            << file << "\n"
            << j->accessible_tree();
      }
    }
  });

  a.step("A's Plugins card lists nothing of B's before A asks", [&] {
    ASSERT_TRUE(wait_for(
        [&] { return !chomp(a.names("Ask paired computers for their plugins").out).empty(); }, 30s))
        << a.accessible_tree();
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(install_button(a, plugin), "") << a.accessible_tree();
  });

  std::string button;
  a.step("A's operator asks the paired computers; B's plugin is listed as not installed here", [&] {
    ASSERT_TRUE(a.press("push button:Ask paired computers for their plugins").ok())
        << a.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return !(button = install_button(a, plugin)).empty(); }, 60s))
        << a.accessible_tree() << both_logs();
    ASSERT_TRUE(a.matching(R"(On .+, not installed here\.)").ok()) << a.accessible_tree();
    EXPECT_FALSE(fs::exists(ours));
  });

  a.step("A's operator installs it: B's files land in A's plugins folder unchanged", [&] {
    ASSERT_TRUE(a.press("push button:" + button).ok()) << a.accessible_tree();
    ASSERT_TRUE(wait_for(
        [&] {
          for (const char* f : kFiles) {
            if (sha256_of(ours / f).empty() || sha256_of(ours / f) != sha256_of(theirs / f))
              return false;
          }
          return true;
        },
        90s))
        << both_logs();
    ASSERT_TRUE(wait_for(
        [&] { return a.matching(R"(On .+, the same as the one installed here\.)").ok(); }, 60s))
        << a.accessible_tree();
  });

  b.step("B goes away: A's card no longer lists B's plugin", [&] {
    b.stop();
    ASSERT_TRUE(a.wait_gone("push button:" + button).ok()) << a.accessible_tree();
  });

  b.step("B comes back at its address and A's desk connects to it again", [&] {
    // B takes the first free port of its blocks when it starts: with other programs
    // started meanwhile that need not be the one A paired with, so B's operator pins it.
    // The log keeps the earlier run's lines: B is back once it names its port once more.
    const auto listening_lines = [&] {
      return orvane::journeys::times_logged(b, "Orvane server listening on");
    };
    const std::size_t before = listening_lines();
    const std::size_t started = orvane::journeys::start_ups_done(b);
    // A's own link to B: another "Connected" on A's page (B's link to A, in A's list of
    // devices) can show before A's desk has dialled B again.
    const auto lanes_up = [&] {
      return orvane::journeys::times_logged(a, "orvane::desk: roam: the sealed lane is up");
    };
    const std::size_t lanes = lanes_up();
    b.start({}, {{"ORVANE_PORT", std::to_string(b_port)}});
    ASSERT_TRUE(wait_for([&] { return listening_lines() > before; }, 60s)) << b.log_tail(40);
    ASSERT_EQ(orvane::journeys::session_port(b), b_port) << b.log_tail(40);
    // A's page is read once B's start-up step is over (see start_and_pair_on_the_desk).
    ASSERT_TRUE(wait_for([&] { return orvane::journeys::start_ups_done(b) > started; }, 60s))
        << b.log_tail(40);
    ASSERT_TRUE(wait_for([&] { return lanes_up() > lanes && a.matching("Connected").ok(); }, 120s))
        << a.accessible_tree() << both_logs();
  });

  a.step("nothing of B's reaches A until A asks again, then the plugin reads as the same", [&] {
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(install_button(a, plugin), "") << a.accessible_tree();
    ASSERT_TRUE(a.press("push button:Ask paired computers for their plugins").ok())
        << a.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return !install_button(a, plugin).empty(); }, 60s))
        << a.accessible_tree() << both_logs();
    ASSERT_TRUE(a.matching(R"(On .+, the same as the one installed here\.)").ok())
        << a.accessible_tree();
  });
}

}  // namespace
