// Two computers named after the same host name, each the shipped program in a home of its own
// on a display of its own, paired on their Settings pages as for the desk. Each page shows,
// under This computer, the short id by which the other tells it apart; every surface of the
// other that names it (the desk, the connection prompt, the Devices row, Activity, Send to,
// the offers, the transfers HUD, History and orvane_cli) gives its name with that same short
// id, and names the other computer's own name nowhere bare. Each one's Devices list shows the
// other (A's the computer it paired with) with that short id on the screen, and A's pairing
// line names B by it. Once B has stopped, A's History still lists the transfers with B.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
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

// A computer as its own page gives it: its name and the short id under This computer.
struct OwnName {
  std::string name, short_id;
  std::string shown() const { return name + " (" + short_id + ")"; }
};

OwnName own_name(const Journey& j) {
  OwnName out;
  // The operator goes to the card by the section index.
  if (!j.press("link:This computer").ok()) return out;
  const std::regex said(R"(\(other computers show this computer as (.+) \(([0-9a-f]{6})\) )"
                        R"(where another bears its name\))");
  std::smatch m;
  const std::string text = chomp(
      j.matching(R"(.*\(other computers show this computer as .+ where another bears its name\))")
          .out);
  if (std::regex_search(text, m, said)) {
    out.name = m[1];
    out.short_id = m[2];
  }
  return out;
}

// The regular expression that matches `text` as it stands.
std::string literally(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// The names on `j`'s pages that contain `part`, one a line.
std::vector<std::string> names_with(const Journey& j, const std::string& part) {
  std::vector<std::string> out;
  std::istringstream lines(j.names(part).out);
  for (std::string line; std::getline(lines, line);)
    if (line.find(part) != std::string::npos) out.push_back(line);
  return out;
}

// The targets `orvane_cli send` lists on the computer of `j`, as its user runs it.
std::string cli_targets(Journey& j) {
  const std::string cli = (fs::path(ORVANE_EXE).parent_path() / "orvane_cli").string();
  return run_command("env -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CONFIG_HOME -u "
                     "XDG_CACHE_HOME HOME=" +
                     shell_quoted(j.app().home().string()) + " " + shell_quoted(cli) +
                     " send 2>&1")
      .out;
}

}  // namespace

TEST(Journey, TwoComputersOfOneNameAreToldApartOnEverySurfaceByTheSameShortIdOnBothSides) {
  orvane::testkit::TempDir folder{"orvane-journey-peer-names"};
  SecondDisplay screen_b(folder.path());
  ASSERT_FALSE(screen_b.name().empty()) << "B's display did not start";
  Journey a(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  Journey b(ORVANE_EXE, ORVANE_JOURNEY_TOOLS, screen_b.name());
  auto both_logs = [&] { return a.log_tail(60) + "\n-- B:\n" + b.log_tail(60); };

  std::uint16_t b_port = 0;
  std::string asking;  // who B's connection prompt says asks
  const std::string b_on_a = orvane::journeys::start_and_pair_on_the_desk(
      a, b, b_port, {{"ORVANE_PORT", "0"}}, false, [&] {
        b.step("B's prompt asks to let a computer connect, naming it with a short id", [&] {
          const std::string wants = " wants to connect to this computer.";
          asking = chomp(b.matching(R"(.+ \([0-9a-f]{6}\) wants to connect to this computer\.)").out);
          ASSERT_TRUE(asking.ends_with(wants)) << asking << "\n" << b.accessible_tree();
          asking.resize(asking.size() - wants.size());
          EXPECT_NE(b.accessible_tree().find("'Always for this computer'"), std::string::npos)
              << b.accessible_tree();
        });
      });
  ASSERT_FALSE(asking.empty());

  OwnName a_self, b_self;
  a.step("each page shows its own short id under This computer; the names collide", [&] {
    a_self = own_name(a);
    b_self = own_name(b);
    ASSERT_FALSE(a_self.short_id.empty()) << a.accessible_tree();
    ASSERT_FALSE(b_self.short_id.empty()) << b.accessible_tree();
    // Both take the name of the one machine they run on, and so tell each other apart.
    ASSERT_EQ(a_self.name, b_self.name);
    ASSERT_NE(a_self.short_id, b_self.short_id);
  });

  b.step(
      "B's prompt named A, and A's desk and pairing line name B, with the short id of its own page",
      [&] {
        EXPECT_EQ(asking, a_self.shown());
        EXPECT_EQ(b_on_a, b_self.shown());
        EXPECT_TRUE(a.matching("Paired with " + literally(b_self.shown()) + R"(\.)").ok())
            << a.matching(R"(Paired with .*)").out;
      });

  b.step("B's Devices row and Activity name A with the short id A's page shows", [&] {
    ASSERT_TRUE(b.press("link:Devices and agents").ok()) << b.accessible_tree();
    ASSERT_TRUE(wait_for(
        [&] { return !names_with(b, "Permissions of " + a_self.shown()).empty(); }, 30s))
        << b.accessible_tree();
    // No row names A bare; and none of A's names B bare either.
    for (const auto& row : names_with(b, "Permissions of "))
      EXPECT_EQ(row, "Permissions of " + a_self.shown());
    for (const auto& row : names_with(a, "Permissions of "))
      EXPECT_EQ(row, "Permissions of " + b_self.shown());
    // Activity's line of a connected peer: its name, then what it may use.
    ASSERT_FALSE(names_with(b, a_self.shown() + " may use ").empty())
        << b.accessible_tree("Orvane Settings");
    for (const auto& row : names_with(b, " may use "))
      EXPECT_NE(row.rfind(a_self.name + " may use ", 0), 0u) << row;
    // On the screen, beside the name field that holds the bare name.
    EXPECT_TRUE(
        b.matching("(?s).*" + literally("(" + a_self.short_id + ") Computer · Connected") + ".*")
            .ok())
        << b.accessible_tree("Orvane Settings");
  });

  a.step("A's Devices list shows B, the computer it paired with, by the same short id", [&] {
    ASSERT_TRUE(a.press("link:Devices and agents").ok()) << a.accessible_tree();
    const std::string row = b_self.shown() + " Computer this one paired with · Connected";
    ASSERT_TRUE(wait_for([&] { return a.matching("(?s).*" + literally(row) + ".*").ok(); }, 30s))
        << a.accessible_tree("Orvane Settings");
    EXPECT_FALSE(names_with(a, "Forget the pairing with " + b_self.shown()).empty())
        << a.accessible_tree();
  });

  a.step("both operators turn file transfers on", [&] {
    orvane::journeys::turn_receiving_files_on(a);
    orvane::journeys::turn_receiving_files_on(b);
  });

  a.step("each one's Send to and orvane_cli name the other with its own short id", [&] {
    for (Journey* j : {&a, &b}) {
      const std::string other = j == &a ? b_self.shown() : a_self.shown();
      std::vector<std::string> targets;
      ASSERT_TRUE(wait_for(
          [&] {
            targets = orvane::journeys::options_of(*j, "Send to");
            return targets.size() == 1 && targets.front() == other;
          },
          30s))
          << (targets.empty() ? std::string("(none)") : targets.front()) << " for " << other;
      std::string listed;
      ASSERT_TRUE(wait_for([&] { return (listed = cli_targets(*j)) == other + "\n"; }, 30s))
          << listed << " for " << other;
    }
  });

  // A file each way: offered on one computer's Settings page, seen offered on the other's
  // page and HUD, accepted there, and in both Histories.
  for (Journey* from : {&a, &b}) {
    Journey& to = from == &a ? b : a;
    const OwnName& sender = from == &a ? a_self : b_self;
    const std::string file = from == &a ? "a2b.bin" : "b2a.bin";
    const fs::path picked = folder.path() / file;
    put_file(picked, std::string(64 * 1024, from == &a ? 'a' : 'b'));
    from->step("a file offered to the other is said to come from the sender by its short id", [&] {
      orvane::journeys::send_file_from_the_page(*from, picked);
      if (::testing::Test::HasFatalFailure()) return;
      // The offer row of the Settings page and the transfers HUD.
      ASSERT_TRUE(wait_for(
          [&] { return to.matching("From " + literally(sender.shown()) + ": .+").ok(); }, 30s))
          << to.accessible_tree() << both_logs();
      ASSERT_TRUE(wait_for(
          [&] {
            // The HUD's line holds its buttons too.
            return to.matching("(?s)" + literally(sender.shown()) + " offers " + literally(file) +
                               ".*")
                .ok();
          },
          30s))
          << to.matching("(?s).*offers.*").out << "\n"
          << to.accessible_tree("Orvane HUD");
      const std::string accept = "Accept " + file + " from " + sender.shown();
      ASSERT_TRUE(to.press("push button:" + accept).ok()) << to.accessible_tree();
      ASSERT_TRUE(wait_for([&] { return orvane::journeys::landed_under(to.app().home(), picked); },
                           60s))
          << to.accessible_tree() << both_logs();
    });
  }

  a.step("both Histories name the other computer with its short id", [&] {
    for (Journey* j : {&a, &b}) {
      const std::string other = j == &a ? b_self.shown() : a_self.shown();
      const bool sent_a2b = j == &a;
      for (const std::string& row :
           {std::string("a2b.bin ") + (sent_a2b ? "to " : "from ") + other,
            std::string("b2a.bin ") + (sent_a2b ? "from " : "to ") + other}) {
        EXPECT_TRUE(wait_for([&] { return !names_with(*j, row).empty(); }, 20s))
            << row << "\n"
            << j->accessible_tree();
      }
    }
  });

  a.step("B stops; A's History still lists both transfers with B", [&] {
    b.stop();
    ASSERT_TRUE(a.press("link:Devices and agents").ok()) << a.accessible_tree();
    const std::string gone = b_self.shown() + " Computer this one paired with · Not connected";
    ASSERT_TRUE(wait_for([&] { return a.matching("(?s).*" + literally(gone) + ".*").ok(); }, 60s))
        << a.accessible_tree("Orvane Settings");
    for (const std::string& row :
         {"a2b.bin to " + b_self.shown(), "b2a.bin from " + b_self.shown()})
      EXPECT_FALSE(names_with(a, row).empty()) << row << "\n" << a.accessible_tree();
    EXPECT_FALSE(a.matching(R"(No transfers.*)", 1s).ok());
    // A's desk says what remains: reaching B, not letting A in again.
    EXPECT_TRUE(a.matching("Next: turn " + literally(b_self.shown()) +
                           R"( on and start Orvane )"
                           R"(there, on a network this computer reaches \(it looks for it at )"
                           R"(.+\); this computer connects to it by itself\.)")
                    .ok())
        << a.matching(R"(Next: .*)").out;
  });
}
