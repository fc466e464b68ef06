// A device paired with the code on the Settings page and let in while nothing is shared with
// it: it is told its input is refused and why; the keys and the text it sends while an xterm
// has the focus are refused as its pointer is, each answered with the reason (at most once a
// second), and nothing of them reaches the xterm (which runs cat into a file); its Devices row
// reads "Connected" while it is, and once it has been connected for a minute and gone, "Last seen"
// at the time it left.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "journey_steps.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "remote_device.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::Device;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::shell_quoted;
using orvane::testkit::wait_for;

// The local time `at` as the pages write a time of today ("Today HH:MM").
std::string page_minute(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  ::localtime_r(&t, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M", &local);
  return text;
}

// The seconds since the epoch at which the store says the device was last seen; 0 when it
// says nothing.
double stored_last_seen(Journey& j) {
  const fs::path store = j.app().data() / "store.sqlite";
  const std::string out = chomp(
      run_command("sqlite3 " + shell_quoted(store.string()) +
                  " \"SELECT (julianday(last_seen) - 2440587.5) * 86400.0 FROM devices\"")
          .out);
  return out.empty() ? 0 : std::atof(out.c_str());
}

}  // namespace

TEST(Journey, ADeviceThatSeesNothingTypesNothingAndIsLastSeenWhenItLeaves) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  orvane::testkit::TempDir folder{"orvane-journey-device-refusals"};
  const fs::path typed = folder.path() / "typed";
  const std::string title = "Journey Cat";
  orvane::testkit::Background xterm(
      "exec xterm -T " + shell_quoted(title) + " -e sh -c " +
          shell_quoted("exec cat > " + shell_quoted(typed.string())) + " 2>&1",
      folder.path() / "xterm-out");
  std::string window;
  ASSERT_TRUE(wait_for(
      [&] { return !(window = orvane::journeys::window_titled(title)).empty() && fs::exists(typed); },
      20s))
      << xterm.out();
  j.start({}, {{"ORVANE_PORT", "0"}});

  std::uint16_t port = 0;
  j.step("the session server listens", [&] {
    ASSERT_TRUE(wait_for([&] { return (port = orvane::journeys::session_port(j)) != 0; }, 60s));
  });

  j.step("the operator turns remote input on", [&] {
    ASSERT_TRUE(j.press("check box:Remote input").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return chomp(j.checked("check box:Remote input").out) == "on"; }, 20s));
  });

  std::string code;
  j.step("the operator reads the pairing code off the page",
         [&] { code = orvane::journeys::read_pairing_code(j); });

  Device device(folder.path(), port, code);
  j.step("the operator lets the device in with nothing shared; its row reads Connected", [&] {
    const auto pressed = j.press("push button:Always allow");
    ASSERT_TRUE(pressed.ok()) << pressed.out << "\n" << j.accessible_tree() << device.out();
    ASSERT_TRUE(wait_for([&] { return device.admitted(); }, 30s)) << device.out();
    ASSERT_TRUE(j.focus("push button:Disconnect Journey Device").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return j.matching(".*Device · Connected.*").ok(); }, 20s))
        << j.accessible_tree();
  });
  const auto admitted_at = std::chrono::steady_clock::now();

  j.step("the xterm takes what its user types", [&] {
    ASSERT_TRUE(orvane::journeys::bring_to_front(window))
        << run_command("xdotool getactivewindow 2>&1").out;
    ASSERT_TRUE(run_command("xdotool type --delay 20 'by hand' && xdotool key Return").ok());
    ASSERT_TRUE(
        wait_for([&] { return orvane::testkit::file_text(typed) == "by hand\n"; }, 20s))
        << "the xterm's file holds \"" << orvane::testkit::file_text(typed) << "\"";
  });

  j.step("the device's keys and text are refused and reach nothing", [&] {
    ASSERT_EQ(chomp(run_command("xdotool getactivewindow 2>&1").out), window);
    device.command("keys abc");
    device.command(R"(send {"type": "key", "key": "Enter"})");
    device.command("text hello");
    device.command(R"(send {"type": "key", "key": "Enter"})");
    ASSERT_TRUE(wait_for([&] { return device.refused(); }, 20s)) << device.out();
    // The device's commands were all sent, and a while later still nothing reached the xterm.
    ASSERT_TRUE(wait_for(
        [&] { return device.out().find(R"("command": "send {\"type\": \"key\", \"key\": \"Enter\"}")") !=
                     std::string::npos &&
                     device.out().find(R"("command": "text hello")") != std::string::npos; },
        20s))
        << device.out();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(orvane::testkit::file_text(typed), "by hand\n");
    EXPECT_EQ(orvane::journeys::times_logged(j, "refused: nothing is shared with it"), 1u)
        << j.log_tail(40);
  });

  j.step(
      "the device was told its input is refused and why, and each key and text after a "
      "second is answered with the reason",
      [&] {
        const std::string why = "nothing on this computer is shared with this device";
        const auto state = device.first("input-state");
        ASSERT_TRUE(state.has_value()) << device.out();
        EXPECT_EQ((*state)["enabled"], false) << device.out();
        EXPECT_EQ(orvane::journeys::member_text(*state, "unavailable"), "nothing-shared");
        EXPECT_EQ(orvane::journeys::member_text(*state, "message").rfind(why, 0), 0u)
            << device.out();
        const auto refusals = [&] {
          std::size_t n = 0;
          for (const auto& m : device.received()) {
            if (orvane::journeys::member_text(m, "type") != "source-error") continue;
            EXPECT_EQ(orvane::journeys::member_text(m, "message").rfind(why, 0), 0u) << m.dump();
            ++n;
          }
          return n;
        };
        // The burst of six keys and texts above was answered once a second, not message by
        // message; a key and a text a second apart after it are answered each.
        const std::size_t burst = refusals();
        EXPECT_GE(burst, 1u);
        EXPECT_LE(burst, 2u) << device.out();
        device.command("keys x");
        ASSERT_TRUE(wait_for([&] { return refusals() == burst + 1; }, 10s)) << device.out();
        std::this_thread::sleep_for(1200ms);
        device.command("text y");
        ASSERT_TRUE(wait_for([&] { return refusals() == burst + 2; }, 10s)) << device.out();
        EXPECT_EQ(orvane::testkit::file_text(typed), "by hand\n");
      });

  std::chrono::system_clock::time_point left;
  j.step("after a minute connected the device leaves", [&] {
    std::this_thread::sleep_until(admitted_at + 60s);
    device.command("quit");
    ASSERT_TRUE(wait_for([&] { return device.out().find(R"("device": "closed")") != std::string::npos; },
                         20s))
        << device.out();
    left = std::chrono::system_clock::now();
  });

  j.step("its row says it was last seen when it left", [&] {
    // To the minute on the page: the minute it left (or the next, should it have left at the
    // end of one), never the minute it came a minute before.
    const std::string minute = page_minute(left), next = page_minute(left + 5s);
    const std::string seen = ".*Device · Last seen (Today |.+ )(" + minute + "|" + next +
                             ")([^\\d:.].*)?";
    ASSERT_TRUE(wait_for(
        [&] {
          (void)j.focus("entry:Name of Journey Device");
          return j.matching(seen).ok();
        },
        30s))
        << seen << "\n"
        << j.accessible_tree();
    // To the second in the store.
    const double stored = stored_last_seen(j);
    const double at =
        std::chrono::duration<double>(left.time_since_epoch()).count();
    EXPECT_LT(std::abs(stored - at), 5.0) << stored << " against " << at;
  });
}
