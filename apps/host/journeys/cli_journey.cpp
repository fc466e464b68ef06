// The command-line companion beside the shipped program: a coding agent's MCP client reaches
// the agent endpoint through "orvane_cli mcp-bridge", whose consent the operator gives on the
// Settings page, and "orvane_cli send" offers a file to a paired device, which receives it as
// an offer of the file's SHA-256.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "journey_steps.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::read_pairing_code;
using orvane::journeys::turn_receiving_files_on;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::shell_quoted;
using orvane::testkit::wait_for;

std::uint16_t cli_journey_session_port(Journey& j) {
  const std::string marker = "Orvane server listening on http://0.0.0.0:";
  const std::string log = j.app().log();
  const auto at = log.rfind(marker);
  return at == std::string::npos ? 0 : std::uint16_t(std::atoi(log.c_str() + at + marker.size()));
}

}  // namespace

TEST(Journey, ACodingAgentReachesTheAppThroughTheCliBridgeAndTheCliSendsAFileToADevice) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  orvane::testkit::TempDir work{"orvane-journey-cli"};
  const std::string cli = (fs::path(ORVANE_EXE).parent_path() / "orvane_cli").string();
  const fs::path file = work.path() / "notes.txt";
  std::ofstream(file) << "sent with orvane_cli\n";
  j.start({}, {{"ORVANE_PORT", "0"}});
  // The companion runs as the same user: the same home, so the same data folder.
  const std::string as_user =
      "env -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME HOME=" +
      shell_quoted(j.app().home().string()) + " ";

  std::uint16_t port = 0;
  j.step("the session server listens and the agent endpoint is announced", [&] {
    ASSERT_TRUE(wait_for([&] { return (port = cli_journey_session_port(j)) != 0; }, 60s));
    ASSERT_TRUE(
        wait_for([&] { return fs::exists(j.app().data() / "mcp" / "connection.json"); }, 30s));
  });

  orvane::testkit::Background agent(as_user + "ORVANE_BRIDGE_NO_BROWSER=1 node " +
                                        shell_quoted(BRIDGE_CLIENT) + " " + shell_quoted(cli) +
                                        " 'Journey agent'",
                                    work.path() / "agent.json");
  const fs::path lock = j.app().data() / "mcp" / "bridge" / "auth-journey-agent.lock";
  std::string consent;
  j.step("the bridge's helper registers and puts its consent address in the lock file", [&] {
    ASSERT_TRUE(wait_for(
        [&] {
          consent = orvane::testkit::file_text(lock);
          return consent.rfind("http", 0) == 0;
        },
        60s))
        << agent.out();
    // The helper listens on the first free port of its three (another program on this
    // computer may hold the first).
    EXPECT_TRUE(std::regex_search(consent, std::regex("127\\.0\\.0\\.1%3A3640[234]%2Fcallback")))
        << consent;
  });

  // The user's browser: the consent page, then its "Allow", following the answer to the
  // bridge's callback once the operator has decided.
  std::unique_ptr<orvane::testkit::Background> browser;
  j.step("the consent page is opened and allowed in the browser", [&] {
    const std::string page = orvane::testkit::run_command("curl -s " + shell_quoted(consent)).out;
    const auto at = page.find("name=\"nonce\" value=\"");
    ASSERT_NE(at, std::string::npos) << page;
    const std::string nonce = page.substr(at + 20, page.find('"', at + 20) - at - 20);
    const std::string base = consent.substr(0, consent.find("/oauth/authorize"));
    browser = std::make_unique<orvane::testkit::Background>(
        "curl -s -L --data " + shell_quoted("nonce=" + nonce + "&decision=approve") + " " +
            shell_quoted(base + "/oauth/consent"),
        work.path() / "browser.html");
  });

  j.step("the operator allows the agent on the Settings page", [&] {
    const auto pressed = j.press("push button:Allow for this session");
    ASSERT_TRUE(pressed.ok()) << pressed.out << "\n" << j.accessible_tree();
  });

  j.step("the browser lands on the bridge's page and the agent lists the tools", [&] {
    ASSERT_TRUE(wait_for([&] { return browser->done(); }, 60s));
    EXPECT_NE(browser->out().find("You're connected"), std::string::npos) << browser->out();
    ASSERT_TRUE(wait_for([&] { return agent.done(); }, 90s)) << agent.out();
    auto seen = orvane::json::parse(agent.out());
    ASSERT_TRUE(seen.ok()) << agent.out();
    ASSERT_FALSE(seen->contains("failure")) << agent.out();
    EXPECT_NE((*seen)["tools"].dump().find("capture_screenshot"), std::string::npos);
    const std::string tokens =
        orvane::testkit::file_text(j.app().data() / "mcp" / "bridge" / "tokens-journey-agent.json");
    auto parsed = orvane::json::parse(tokens);
    ASSERT_TRUE(parsed.ok());
    const std::string access = (*parsed)["access_token"].get<std::string>();
    EXPECT_EQ(agent.out().find(access), std::string::npos);
    EXPECT_EQ(j.app().log().find(access), std::string::npos);
  });

  j.step("the operator turns file transfers on on the Settings page",
         [&] { turn_receiving_files_on(j); });

  std::string code;
  j.step("the operator reads the pairing code off the page", [&] {
    code = read_pairing_code(j);
    ASSERT_FALSE(code.empty());
  });
  orvane::testkit::Background device(
      "exec /usr/bin/python3 " +
          shell_quoted(std::string(ORVANE_JOURNEY_TOOLS) + "/file_device.py") + " " +
          std::to_string(port) + " " + code + " " + shell_quoted(file.string()) + " 2>&1",
      work.path() / "device.log");
  j.step("the operator allows the device on the Settings page", [&] {
    const auto pressed = j.press("push button:Always allow");
    ASSERT_TRUE(pressed.ok()) << pressed.out << "\n" << j.accessible_tree() << device.out();
    ASSERT_TRUE(wait_for([&] { return device.out().find("admitted") != std::string::npos; }, 60s))
        << device.out();
  });

  j.step("orvane_cli lists the device and offers it the file", [&] {
    std::string listed;
    ASSERT_TRUE(wait_for(
        [&] {
          listed = orvane::testkit::run_command(as_user + shell_quoted(cli) + " send").out;
          return listed.find("Journey Device") != std::string::npos;
        },
        30s))
        << listed;
    const auto sent = orvane::testkit::run_command(
        as_user + shell_quoted(cli) + " send " + shell_quoted(file.string()) +
        " --to 'Journey Device' 2>&1; echo \"status=$?\"");
    EXPECT_NE(sent.out.find("orvane send: offered to Journey Device; it moves when they accept.\n"
                            "status=0"),
              std::string::npos)
        << sent.out;
    const std::string expected =
        "got-offer files " + orvane::base::sha256_hex(orvane::testkit::file_text(file));
    ASSERT_TRUE(wait_for([&] { return device.out().find(expected) != std::string::npos; }, 30s))
        << device.out();
  });
}
