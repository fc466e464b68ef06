// The tool switches of the Settings page as an agent sees them through the MCP SDK and the
// command-line companion's bridge: "List sources" switched off leaves tools/list and its
// call is refused; "Run command" switched on, with Terminals on and the operator's prompt
// allowed, runs the agent's command. The agent is on the Activity list and the tray's line
// while it runs, and leaves both within seconds of its exit, and so does one stopped by
// SIGINT or SIGTERM while its command waits for the operator.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "journey_steps.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::shell_quoted;
using orvane::testkit::wait_for;

// The agent's row on the Settings page's Activity list, with the button that ends its session.
const std::regex kAgentOnActivity("push button 'End session of Journey agent'");

// Waits for the agent's entry to leave the Activity list and the tray's line, and checks
// that each has gone within 5 s of `ended`, when the agent exited or was stopped.
void expect_agent_gone_since(Journey& j, std::chrono::steady_clock::time_point ended) {
  std::string tree;
  ASSERT_TRUE(wait_for(
      [&] {
        tree = j.accessible_tree();
        return tree.find("'Activity'") != std::string::npos &&
               !std::regex_search(tree, kAgentOnActivity);
      },
      20s))
      << tree;
  EXPECT_LE(std::chrono::steady_clock::now() - ended, 5s);
  EXPECT_TRUE(wait_for([&] { return j.tray_labels().out.find(" app") == std::string::npos; }, 20s))
      << j.tray_labels().out;
  EXPECT_LE(std::chrono::steady_clock::now() - ended, 5s) << j.tray_labels().out;
}

// Waits up to `limit` for the agent to end and reads what it saw into `seen`: its JSON,
// which names no failure.
void read_agent_record(orvane::testkit::Background& agent, std::chrono::seconds limit,
                       orvane::json::Value& seen) {
  ASSERT_TRUE(wait_for([&] { return agent.done(); }, limit)) << agent.out();
  auto parsed = orvane::json::parse(agent.out());
  ASSERT_TRUE(parsed.ok()) << agent.out();
  ASSERT_FALSE(parsed->contains("failure")) << agent.out();
  seen = *parsed;
}

// The JSON in the first text of the answer to the agent's call `i` of `calls`; null when
// that text is not JSON.
orvane::json::Value answer_json(const orvane::json::Value& calls, std::size_t i) {
  auto v = orvane::json::parse(calls[i]["content"][0]["text"].get<std::string>());
  return v.ok() ? *v : orvane::json::Value();
}

// Sets the check box `name` on the Settings page to `on`.
void set_box(Journey& j, const std::string& name, bool on) {
  const std::string box = "check box:" + name;
  ASSERT_TRUE(wait_for([&] { return j.checked(box).ok(); }, 30s)) << j.accessible_tree();
  if ((chomp(j.checked(box).out) == "on") != on) {
    ASSERT_TRUE(j.press(box).ok()) << j.accessible_tree();
  }
  ASSERT_TRUE(wait_for([&] { return chomp(j.checked(box).out) == (on ? "on" : "off"); }, 20s))
      << j.accessible_tree();
}

// The SDK client through the companion's bridge, run `as_user`, making `calls` once connected.
std::string agent_command(const std::string& as_user, const std::string& calls) {
  const std::string cli = (fs::path(ORVANE_EXE).parent_path() / "orvane_cli").string();
  return as_user + "ORVANE_BRIDGE_NO_BROWSER=1 BRIDGE_CALLS=" + shell_quoted(calls) + " node " +
         shell_quoted(BRIDGE_CLIENT) + " " + shell_quoted(cli) + " 'Journey agent'";
}

// Starts the agent of agent_command and gives the consent it asks for as the user's browser
// and the operator do.
std::unique_ptr<orvane::testkit::Background> connect_agent(Journey& j, const fs::path& work,
                                                           const std::string& as_user,
                                                           const std::string& calls) {
  auto agent = std::make_unique<orvane::testkit::Background>(agent_command(as_user, calls),
                                                             work / "agent.json");
  const fs::path lock = j.app().data() / "mcp" / "bridge" / "auth-journey-agent.lock";
  j.step("the agent's bridge asks for consent, which the browser and the operator give", [&] {
    std::string consent;
    ASSERT_TRUE(wait_for(
        [&] {
          consent = orvane::testkit::file_text(lock);
          return consent.rfind("http", 0) == 0;
        },
        60s))
        << agent->out();
    const std::string page = orvane::testkit::run_command("curl -s " + shell_quoted(consent)).out;
    const auto at = page.find("name=\"nonce\" value=\"");
    ASSERT_NE(at, std::string::npos) << page;
    const std::string nonce = page.substr(at + 20, page.find('"', at + 20) - at - 20);
    const std::string base = consent.substr(0, consent.find("/oauth/authorize"));
    orvane::testkit::Background browser("curl -s -L --data " +
                                            shell_quoted("nonce=" + nonce + "&decision=approve") +
                                            " " + shell_quoted(base + "/oauth/consent"),
                                        work / "browser.html");
    ASSERT_TRUE(j.press("push button:Allow for this session").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return browser.done(); }, 60s));
  });
  return agent;
}

// The program as its user runs it, for the companion: the same home, so the same data.
std::string as_user_of(Journey& j) {
  return "env -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME HOME=" +
         shell_quoted(j.app().home().string()) + " ";
}

}  // namespace

TEST(Journey, AToolSwitchedOffLeavesTheAgentsListAndOneSwitchedOnRunsWithTheOperatorsLeave) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  orvane::testkit::TempDir work{"orvane-journey-agent-tools"};
  j.start({}, {{"ORVANE_PORT", "0"}});
  const std::string as_user = as_user_of(j);

  j.step("the operator switches List sources off and Run command and Terminals on", [&] {
    ASSERT_TRUE(
        wait_for([&] { return fs::exists(j.app().data() / "mcp" / "connection.json"); }, 60s));
    set_box(j, "List sources", false);
    set_box(j, "Run command", true);
    set_box(j, "Terminals", true);
  });

  const std::string calls =
      R"([["list_sources", {}], ["run_command", {"command": "true", "cwd": ")" +
      work.path().string() + R"("}]])";
  auto agent = connect_agent(j, work.path(), as_user, calls);

  j.step("the operator allows the agent's command when it asks", [&] {
    ASSERT_TRUE(wait_for([&] { return j.matching(".*run commands on this computer.*").ok(); }, 90s))
        << agent->out() << j.accessible_tree();
    // Meanwhile the agent is on the Activity list, and the tray counts it.
    std::string tree;
    EXPECT_TRUE(wait_for(
        [&] {
          tree = j.accessible_tree();
          return std::regex_search(tree, kAgentOnActivity);
        },
        20s))
        << tree;
    EXPECT_TRUE(
        wait_for([&] { return j.tray_labels().out.find("1 app") != std::string::npos; }, 20s))
        << j.tray_labels().out;
    ASSERT_TRUE(j.press("push button:Allow for this session").ok()) << j.accessible_tree();
  });

  j.step("tools/list lacks List sources, its call is refused and the command ran", [&] {
    orvane::json::Value seen;
    ASSERT_NO_FATAL_FAILURE(read_agent_record(*agent, 90s, seen));
    const std::string tools = seen["tools"].dump();
    EXPECT_EQ(tools.find("\"list_sources\""), std::string::npos) << tools;
    EXPECT_NE(tools.find("\"run_command\""), std::string::npos) << tools;
    const auto& results = seen["calls"];
    ASSERT_EQ(results.size(), 2u) << agent->out();
    EXPECT_EQ(results[0]["isError"], true) << agent->out();
    EXPECT_EQ(results[0]["content"][0]["text"],
              "Error: tool \"list_sources\" is disabled: the operator can switch it on with "
              "\"List sources\" under Agent tools on Orvane's Settings page");
    const std::string ran = results[1]["content"][0]["text"];
    EXPECT_EQ(ran.rfind("Exit code 0 (", 0), 0u) << agent->out();
  });

  j.step("once the agent has exited, its entry leaves Activity and the tray within seconds", [&] {
    ASSERT_NO_FATAL_FAILURE(expect_agent_gone_since(j, std::chrono::steady_clock::now()));
  });

  // Stopped by a signal while its command waits for the operator's prompt: Ctrl-C in its
  // terminal (SIGINT to the process group) or a kill's SIGTERM.
  const std::string waiting_call =
      R"([["run_command", {"command": "true", "cwd": ")" + work.path().string() + R"("}]])";
  for (const auto& [name, sig] : {std::pair{"SIGINT", SIGINT}, std::pair{"SIGTERM", SIGTERM}}) {
    j.step(std::string("an agent sent ") + name +
               " while it waits for the operator leaves Activity and the tray within seconds",
           [&] {
             orvane::testkit::Background waiting(agent_command(as_user, waiting_call),
                                                 work / "waiting.json");
             std::string tree;
             ASSERT_TRUE(wait_for(
                 [&] {
                   tree = j.accessible_tree();
                   return std::regex_search(tree, kAgentOnActivity) &&
                          j.matching(".*run commands on this computer.*").ok();
                 },
                 90s))
                 << tree << waiting.out();
             ASSERT_TRUE(wait_for(
                 [&] { return j.tray_labels().out.find("1 app") != std::string::npos; }, 20s))
                 << j.tray_labels().out;
             waiting.signal_group(sig);
             const auto stopped = std::chrono::steady_clock::now();
             ASSERT_NO_FATAL_FAILURE(expect_agent_gone_since(j, stopped));
             EXPECT_TRUE(wait_for([&] { return waiting.done(); }, 10s));
             // Its prompt goes too, within seconds, so that the next agent's prompt is that
             // agent's own (each look gives up after a second, not the reader's 15 s).
             EXPECT_TRUE(wait_for(
                 [&] { return !j.matching(".*run commands on this computer.*", 1s).ok(); }, 20s))
                 << j.accessible_tree();
             EXPECT_LE(std::chrono::steady_clock::now() - stopped, 5s) << j.accessible_tree();
           });
  }
}

TEST(Journey, AnAgentRecordsTheScreenWithTheSixRecordingToolsAndTheRecordingNamesIt) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  orvane::testkit::TempDir work{"orvane-journey-agent-recording"};
  j.start({}, {{"ORVANE_PORT", "0"}});
  j.step("the operator turns the screen recording experiment on", [&] {
    ASSERT_TRUE(
        wait_for([&] { return fs::exists(j.app().data() / "mcp" / "connection.json"); }, 60s));
    orvane::journeys::turn_screen_recording_on(j);
  });
  // The first recording's auto-stop outlives its stop and ends the second recording.
  const std::string calls = R"([["start_recording", {"duration_secs": 8}],
    ["wait", {"ms": 1500}], ["pause_recording", {}], ["resume_recording", {}],
    ["recording_status", {}], ["wait", {"ms": 1000}], ["stop_recording", {}],
    ["probe_artifact", {}], ["list_recordings", {}], ["start_recording", {}], ["wait", {"ms": 8000}],
    ["recording_status", {}]])";
  auto agent = connect_agent(j, work.path(), as_user_of(j), calls);
  j.step("each tool answers its record and the recording names the agent", [&] {
    orvane::json::Value seen;
    ASSERT_NO_FATAL_FAILURE(read_agent_record(*agent, 120s, seen));
    const auto& r = seen["calls"];
    ASSERT_EQ(r.size(), 8u) << agent->out();
    const auto started = answer_json(r, 0);
    EXPECT_TRUE(started["status"].contains("sourceId")) << agent->out();
    EXPECT_EQ(started["autoStopAfterSecs"], 8);
    EXPECT_FALSE(started.contains("channels"));
    EXPECT_EQ(answer_json(r, 1), orvane::json::Value({{"ok", true}}));
    EXPECT_EQ(answer_json(r, 2), orvane::json::Value({{"ok", true}}));
    EXPECT_EQ(answer_json(r, 3)["recording"], true);
    const auto& stopped = r[4];
    EXPECT_FALSE(stopped.contains("isError") && stopped["isError"] == true) << agent->out();
    const auto artifact = answer_json(r, 4)["artifact"];
    EXPECT_EQ(artifact["kind"], "video") << agent->out();
    EXPECT_TRUE(artifact.contains("hostPath")) << agent->out();
    // The recorded frame: the whole display of the journey's screen, at scale 1.
    EXPECT_GT(artifact["width"].get<std::uint64_t>(), 0u) << agent->out();
    EXPECT_GT(artifact["height"].get<std::uint64_t>(), 0u) << agent->out();
    EXPECT_EQ(artifact["scale"], 1.0) << agent->out();
    EXPECT_EQ(artifact["capturedBy"]["kind"], "agent") << agent->out();
    EXPECT_EQ(stopped["content"].size(), 2u) << agent->out();
    // A take without sound or crop is its capture's video when Stop answers: the file the
    // answer names is there and plays at that moment.
    EXPECT_NE(artifact["status"], "processing") << agent->out();
    const auto& probe = seen["probes"][0];
    EXPECT_EQ(probe["path"], artifact["hostPath"]) << agent->out();
    const std::string streams = probe["streams"].get<std::string>();
    EXPECT_TRUE(streams.starts_with("h264,") && std::atoi(streams.c_str() + 5) > 0)
        << streams << agent->out();
    EXPECT_TRUE(answer_json(r, 5)["artifacts"].is_array()) << agent->out();
    EXPECT_TRUE(answer_json(r, 6)["status"].contains("sourceId")) << agent->out();
    EXPECT_FALSE(answer_json(r, 6).contains("autoStopAfterSecs")) << agent->out();
    EXPECT_EQ(answer_json(r, 7), orvane::json::Value({{"recording", false}, {"status", nullptr}}))
        << agent->out();
    // The auto-stop is told once the recording it ended is saved, which on a busy machine may
    // come after the agent heard that nothing records.
    EXPECT_TRUE(wait_for(
        [&] {
          return j.app().log().find("recording auto-stopped after 8s (duration_secs): ") !=
                 std::string::npos;
        },
        60s))
        << j.log_tail(40);
    // The saved recording's record names who took it.
    const std::string found =
        orvane::testkit::run_command("grep -rl --include='*.json' 'Journey agent' " +
                                     shell_quoted(j.app().data().string()) +
                                     " 2>/dev/null | grep -v /mcp/ | head -1")
            .out;
    EXPECT_NE(found.find("/captures/"), std::string::npos) << found << agent->out();
  });
}

TEST(Journey, AnAgentsWindowTreeIsReadAnewOnceTheWindowIsResized) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  orvane::testkit::TempDir work{"orvane-journey-agent-tree"};
  j.start({}, {{"ORVANE_PORT", "0"}});
  orvane::testkit::Background window(
      "sleep 600 | " + std::string(ORVANE_SHOT_TEST_WINDOW) + " secret", work.path() / "window");
  unsigned long id = 0;
  j.step("a GTK window is shown", [&] {
    ASSERT_TRUE(wait_for([&] { return window.out().starts_with("ready "); }, 30s)) << window.out();
    ASSERT_EQ(std::sscanf(window.out().c_str(), "ready %lu", &id), 1) << window.out();
    ASSERT_TRUE(
        wait_for([&] { return fs::exists(j.app().data() / "mcp" / "connection.json"); }, 60s));
  });
  const std::string source = "window:" + std::to_string(id);
  const std::string read = R"(["window_ax_tree", {"source_id": ")" + source + R"("}])";
  // The agent reads again one second after the resize (the file says it was done).
  const fs::path resized = work.path() / "resized";
  const std::string calls = "[" + read + R"(, ["wait_file", {"path": ")" + resized.string() +
                            R"("}], ["wait", {"ms": 1000}], )" + read + "]";
  auto agent = connect_agent(j, work.path(), as_user_of(j), calls);
  j.step("once the agent has read the tree, the window is resized without it", [&] {
    ASSERT_TRUE(wait_for(
        [&] {
          return j.app().log().find("tool ok caller=Journey agent tool=window_ax_tree") !=
                 std::string::npos;
        },
        90s))
        << agent->out() << j.log_tail(40);
    orvane::testkit::run_command("xdotool windowsize " + std::to_string(id) + " 600 420");
    std::ofstream(resized).put('\n');
  });
  j.step("a read within a second of the resize is a new walk with the new frame", [&] {
    orvane::json::Value seen;
    ASSERT_NO_FATAL_FAILURE(read_agent_record(*agent, 60s, seen));
    const auto& r = seen["calls"];
    ASSERT_EQ(r.size(), 2u) << agent->out();
    const auto before = answer_json(r, 0), after = answer_json(r, 1);
    ASSERT_TRUE(before.contains("root")) << agent->out();
    ASSERT_TRUE(after.contains("root")) << agent->out();
    EXPECT_GT(after["read"]["generation"].get<std::uint64_t>(),
              before["read"]["generation"].get<std::uint64_t>());
    // Read after the resize settled, not cached from before it.
    EXPECT_LT(after["read"]["ageMs"].get<std::uint64_t>(), 1000u) << agent->out();
    EXPECT_NE(after["root"]["frame"], before["root"]["frame"]) << agent->out();
    // 600 wide now, its border included; it was 420.
    EXPECT_GT(after["root"]["frame"][2].get<double>(),
              before["root"]["frame"][2].get<double>() + 100)
        << agent->out();
  });
}
