// Who reaches this computer, managed on the Settings page. A device paired with the code
// views the shared display and opens a terminal, which the operator allows and then ends on
// the page; the tray's activity line and the page's "Activity" say the screen is shared. On
// "Devices and computers" the operator renames the device (the store keeps the new name),
// gives it full control and then the role Viewer, which takes its remote input away at once
// (a key it strikes then does not reach the focused window, while those struck with input
// on do), and forgets it, confirmed: its session ends, and the screen is no longer said to
// be shared. An agent app signed in by OAuth is listed under "Authorized apps", revoked
// there and refused from then on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desk_pair.hpp"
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
using orvane::journeys::session_port;
using orvane::journeys::share_a_display;
using orvane::journeys::TestWindow;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::wait_for;

bool tray_says_shared(const Journey& j) {
  return j.tray_labels().out.find("Screen shared") != std::string::npos;
}

// The last input-state the viewer page noted, as its JSON text; empty before the first.
std::string last_input_state(const std::string& console) {
  const std::string marker = "PAGE input-state ";
  const auto at = console.rfind(marker);
  if (at == std::string::npos) return {};
  const auto from = at + marker.size();
  const auto end = console.find('}', from);
  return end == std::string::npos ? std::string() : console.substr(from, end + 1 - from);
}

// Every camera-state the viewer page noted, as JSON texts, in the order they came.
std::vector<std::string> camera_states(const std::string& console) {
  const std::string marker = "PAGE camera-state ";
  std::vector<std::string> out;
  for (auto at = console.find(marker); at != std::string::npos; at = console.find(marker, at + 1)) {
    const auto from = at + marker.size();
    const auto end = console.find('}', from);
    if (end == std::string::npos) break;
    out.push_back(console.substr(from, end + 1 - from));
  }
  return out;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Whether the host took in every key the viewer page struck, one for each input state.
bool every_key_taken(const std::string& console) {
  return occurrences(console, "PAGE key-taken ") == occurrences(console, "PAGE input-state ");
}

std::string stored_device_names(Journey& j) {
  const fs::path store = j.app().data() / "store.sqlite";
  return chomp(orvane::testkit::run_command("sqlite3 '" + store.string() +
                                            "' 'SELECT name FROM devices'")
                   .out);
}

TEST(Journey, APairedDeviceIsListedRenamedAndForgottenOnTheSettingsPageWhichEndsItsSession) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  TestWindow window("Journey Window", "#3366cc", 200, 150);
  ASSERT_TRUE(wait_for([&] { return window.shown(); }, 20s));
  // The web client's folder, as the program serves it: here the viewer a device opens.
  const fs::path client = orvane::journeys::viewer_page_folder(j);
  j.start({}, {{"ORVANE_PORT", "0"},
               {"ORVANE_CLIENT_DIR", client.string()},
               {"ORVANE_WEBRTC_ICE_ADDRESSES", "127.0.0.1"}});

  std::uint16_t port = 0;
  j.step("the session server listens",
         [&] { ASSERT_TRUE(wait_for([&] { return (port = session_port(j)) != 0; }, 60s)); });
  j.step("the operator shares the display and turns terminals on", [&] {
    share_a_display(j);
    ASSERT_TRUE(j.press("check box:Terminals").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return chomp(j.checked("check box:Terminals").out) == "on"; }, 20s))
        << j.accessible_tree();
  });
  std::string code;
  j.step("the operator reads the pairing code off the page", [&] { code = read_pairing_code(j); });

  orvane::testkit::TempDir profile{"orvane-journey-viewer"};
  const std::string url = "http://127.0.0.1:" + std::to_string(port) +
                          "/remote_viewer.html?code=" + code +
                          "&width=1920&height=1080&terminal=t1&strike=1";
  orvane::testkit::Background viewer(
      "exec chromium --headless=new --no-sandbox --disable-gpu --no-first-run --user-data-dir=" +
          orvane::testkit::shell_quoted(profile.path().string()) +
          " --allow-loopback-in-peer-connection --disable-features=WebRtcHideLocalIpsWithMdns"
          " --autoplay-policy=no-user-gesture-required --enable-logging=stderr --v=0 " +
          orvane::testkit::shell_quoted(url) + " 2>&1",
      profile.path().parent_path() / (profile.path().filename().string() + ".log"));

  j.step("the operator allows the device on the Settings page", [&] {
    const auto pressed = j.press("push button:Always allow");
    ASSERT_TRUE(pressed.ok()) << pressed.out << "\n" << j.accessible_tree() << viewer.out();
  });

  j.step("the device plays the display", [&] {
    ASSERT_TRUE(wait_for([&] { return viewer.out().find("RESULT ") != std::string::npos; }, 120s))
        << viewer.out();
  });

  j.step("with the camera switched off, the device's first camera state offers no camera", [&] {
    const auto states = camera_states(viewer.out());
    ASSERT_FALSE(states.empty()) << viewer.out();
    EXPECT_NE(states.front().find(R"("enabled":false)"), std::string::npos) << states.front();
    EXPECT_EQ(states.front().find("unavailable"), std::string::npos) << states.front();
  });

  j.step("the device's terminal, allowed for the session, is ended from the page", [&] {
    // The prompt shows once the device's ask has come: pressed once it is there.
    const std::string allow = "push button:Allow for this session";
    ASSERT_TRUE(wait_for([&] { return j.enabled(allow).ok(); }, 30s)) << j.accessible_tree();
    ASSERT_TRUE(j.press(allow).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for(
        [&] { return viewer.out().find("PAGE terminal-opened") != std::string::npos; }, 30s))
        << viewer.out();
    const std::string end = "push button:End terminal t1 of Journey Viewer";
    ASSERT_TRUE(wait_for([&] { return j.focus(end).ok(); }, 30s)) << j.accessible_tree();
    ASSERT_TRUE(j.press(end).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for(
        [&] { return viewer.out().find("PAGE terminal-exit") != std::string::npos; }, 30s))
        << viewer.out();
  });

  j.step("the tray's activity line and the page's Activity say the screen is shared", [&] {
    ASSERT_TRUE(wait_for([&] { return tray_says_shared(j); }, 30s)) << j.tray_labels().out;
    ASSERT_TRUE(j.matching("Screen shared: .+").ok()) << j.accessible_tree();
  });

  const std::string renamed = "Den Laptop";
  j.step("the operator renames the listed device with Enter", [&] {
    const std::string field = "entry:Name of Journey Viewer";
    ASSERT_TRUE(wait_for(
        [&] {
          if (!j.focus(field).ok()) return false;
          j.keys("ctrl+a");
          j.type(renamed);
          return chomp(j.text(field).out) == renamed;
        },
        60s))
        << j.text(field).out << "\n"
        << j.accessible_tree();
    ASSERT_TRUE(j.keys("Return").ok());
    ASSERT_TRUE(wait_for([&] { return j.text("entry:Name of " + renamed).ok(); }, 20s))
        << j.accessible_tree();
    EXPECT_EQ(stored_device_names(j), renamed);
  });

  j.step("with remote input on and full control, the role Viewer takes the input away at once",
         [&] {
    // The device strikes a key on every input state: they go to this window, in front.
    const fs::path typed = client / "entry-text";
    orvane::testkit::Background entry(
        "exec /usr/bin/python3 " +
            orvane::testkit::shell_quoted(
                (fs::path(ORVANE_JOURNEY_TOOLS) / "entry_window.py").string()) +
            " 'Journey Entry' " + orvane::testkit::shell_quoted(typed.string()) + " 2>&1",
        client / "entry-out");
    std::string activated;
    ASSERT_TRUE(wait_for(
        [&] {
          const std::string id = chomp(
              orvane::testkit::run_command(
                  "xdotool search --onlyvisible --name '^Journey Entry$' 2>/dev/null | head -1")
                  .out);
          if (id.empty() || !fs::exists(typed)) return false;
          activated = orvane::testkit::run_command("xdotool windowactivate --sync " + id +
                                                   " >/dev/null 2>&1; xdotool getactivewindow")
                          .out;
          return chomp(activated) == id;
        },
        30s))
        << entry.out() << activated;
    // The keys struck with input on, "y" for every input state that said so.
    auto struck_on = [&] {
      return std::string(
          occurrences(viewer.out(), R"(PAGE input-state {"type":"input-state","enabled":true})"),
          'y');
    };
    // Full control: the device is told its input is on, and the key it strikes arrives.
    auto full_control = [&] {
      ASSERT_TRUE(j.choose("combo box:Role of " + renamed, "Full control").ok())
          << j.accessible_tree();
      ASSERT_TRUE(wait_for([&] { return last_input_state(viewer.out()).find(R"("enabled":true)") !=
                                        std::string::npos; },
                           30s))
          << viewer.out();
      ASSERT_TRUE(wait_for([&] { return orvane::testkit::file_text(typed) == struck_on(); }, 30s))
          << "the window holds \"" << orvane::testkit::file_text(typed) << "\"\n"
          << viewer.out();
    };
    ASSERT_TRUE(j.press("check box:Remote input").ok()) << j.accessible_tree();
    ASSERT_TRUE(
        wait_for([&] { return chomp(j.checked("check box:Remote input").out) == "on"; }, 20s))
        << j.accessible_tree();
    ASSERT_NO_FATAL_FAILURE(full_control());
    ASSERT_TRUE(j.choose("combo box:Role of " + renamed, "Viewer").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return last_input_state(viewer.out()) ==
                                      R"({"type":"input-state","enabled":false})"; },
                         30s))
        << viewer.out();
    // The key the device struck on being told so is taken in by the host before the role
    // changes again: struck as a viewer, it is one the program must drop.
    ASSERT_TRUE(wait_for([&] { return every_key_taken(viewer.out()); }, 30s)) << viewer.out();
    // Full control again: the key struck then comes after the one struck as a viewer, in
    // the order they were sent, so the window holding it alone shows the viewer's was dropped.
    ASSERT_NO_FATAL_FAILURE(full_control());
    EXPECT_EQ(orvane::testkit::file_text(typed).find('n'), std::string::npos);
  });

  j.step("every camera state pushed since says what the first one said", [&] {
    const auto states = camera_states(viewer.out());
    ASSERT_GE(states.size(), 2u) << viewer.out();
    for (const auto& state : states) EXPECT_EQ(state, states.front());
  });

  j.step("the operator forgets it, confirmed, and its session ends", [&] {
    ASSERT_EQ(viewer.out().find("PAGE closed"), std::string::npos) << viewer.out();
    ASSERT_TRUE(j.press("push button:Forget " + renamed).ok()) << j.accessible_tree();
    ASSERT_TRUE(j.press("push button:Forget").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return viewer.out().find("PAGE closed") != std::string::npos; },
                         30s))
        << viewer.out();
    EXPECT_TRUE(wait_for([&] { return stored_device_names(j).empty(); }, 10s));
  });

  j.step("the screen is no longer said to be shared", [&] {
    ASSERT_TRUE(wait_for([&] { return !tray_says_shared(j); }, 30s)) << j.tray_labels().out;
  });
  fs::remove_all(client);
}

}  // namespace

namespace {

// The agent's sign-in as a process of its own, with `steps`, its record in `out`.
std::unique_ptr<orvane::testkit::Background> agent_app(const std::string& endpoint,
                                                       const std::string& steps,
                                                       const fs::path& out,
                                                       const std::string& env = "") {
  return std::make_unique<orvane::testkit::Background>(
      env + "node " +
          orvane::testkit::shell_quoted(std::string(ORVANE_JOURNEY_TOOLS) + "/agent_oauth.mjs") +
          " " + orvane::testkit::shell_quoted(ORVANE_AGENT_SDK) + " " +
          orvane::testkit::shell_quoted(endpoint) + " " + orvane::testkit::shell_quoted(steps),
      out);
}

// An agent application that exits before the operator answers leaves the operator's prompt
// within five seconds. Another signs in with the MCP SDK's OAuth flow and the operator's allow,
// given ten seconds after it asked; it reads the tree of the program's own window, into its
// page; a tool that is off is refused naming the switch for it; the
// Settings page's "Authorized apps" lists the app, the operator revokes it, confirmed, and the
// endpoint refuses its token from then on, saying the operator revoked it.
TEST(Journey, AnAgentSignedInByOAuthIsListedRevokedAndRefused) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start({}, {{"ORVANE_PORT", "0"}});

  std::string endpoint;
  j.step("the agent endpoint is announced in the data folder", [&] {
    const fs::path announced = j.app().data() / "mcp" / "connection.json";
    ASSERT_TRUE(wait_for([&] { return fs::exists(announced); }, 60s));
    auto parsed = orvane::json::parse(orvane::testkit::file_text(announced));
    ASSERT_TRUE(parsed.ok());
    endpoint = orvane::journeys::member_text(*parsed, "url");
    ASSERT_FALSE(endpoint.empty());
    if (endpoint.back() != '/') endpoint += '/';
    endpoint += "mcp";
  });

  const auto beside_home = [&](const std::string& suffix) {
    return j.app().home().parent_path() / (j.app().home().filename().string() + suffix);
  };

  j.step("an agent that exits before the operator answers leaves the operator's prompt", [&] {
    auto leaving =
        agent_app(endpoint, "[]", beside_home("-leaving.json"), "AGENT_NAME='Leaving Agent' ");
    ASSERT_TRUE(j.matching(".*Leaving Agent.*").ok()) << j.accessible_tree();
    leaving.reset();  // the agent exits
    const auto exited = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_for([&] { return !j.matching(".*Leaving Agent.*", 300ms).ok(); }, 20s))
        << j.accessible_tree();
    const auto gone_after = std::chrono::steady_clock::now() - exited;
    std::cerr << "the request left the prompt "
              << std::chrono::duration_cast<std::chrono::milliseconds>(gone_after).count()
              << " ms after its agent exited\n";
    EXPECT_LT(gone_after, 5s);
  });

  const fs::path revoked = beside_home("-revoked");
  // The program's own window: the Settings window, the one of its windows that is shown.
  const std::string own =
      chomp(orvane::testkit::run_command("xdotool search --onlyvisible --pid " +
                                         std::to_string(j.pid()) + " 2>/dev/null | head -1")
                .out);
  const std::string own_tree =
      R"({"call": "window_ax_tree", "arguments": {"source_id": "window:)" +
      std::to_string(std::strtoull(own.c_str(), nullptr, 10) & 0xffffffffu) + R"("}},)";
  const std::string steps = R"([{"bearer": true}, )" + own_tree +
                            R"( {"call": "run_command", "arguments": {"command": "true"}},)"
                            R"( {"waitFile": ")" +
                            revoked.string() + R"("}, {"bearer": true}, {"call": "list_sources"}])";
  auto agent = agent_app(endpoint, steps, beside_home("-agent.json"));

  j.step("the operator allows the agent on the Settings page ten seconds after it asked", [&] {
    ASSERT_TRUE(j.matching("sign in as an agent app to capture and record this computer's "
                           "screens and windows[\\s\\S]*")
                    .ok())
        << j.accessible_tree();
    std::this_thread::sleep_for(10s);
    const auto pressed = j.press("push button:Allow for this session");
    ASSERT_TRUE(pressed.ok()) << pressed.out << "\n" << j.accessible_tree();
  });

  j.step("Authorized apps lists the agent; the operator revokes it, confirmed", [&] {
    ASSERT_TRUE(wait_for([&] { return j.focus("push button:Revoke Journey Agent").ok(); }, 90s))
        << j.accessible_tree() << agent->out();
    // When it was authorized reads to the minute, in this computer's time zone.
    EXPECT_TRUE(j.matching(".*Authorized " + orvane::journeys::kPageTime + "( · .*)?").ok())
        << j.accessible_tree();
    ASSERT_TRUE(j.press("push button:Revoke Journey Agent").ok()) << j.accessible_tree();
    ASSERT_TRUE(j.press("push button:Revoke").ok()) << j.accessible_tree();
    ASSERT_TRUE(j.wait_gone("push button:Revoke Journey Agent").ok()) << j.accessible_tree();
    std::ofstream(revoked.string()) << "revoked\n";
  });

  j.step("the endpoint refused the revoked agent's token, saying why", [&] {
    ASSERT_TRUE(wait_for([&] { return agent->done(); }, 90s)) << agent->out();
    auto parsed = orvane::json::parse(agent->out());
    ASSERT_TRUE(parsed.ok()) << agent->out();
    const auto& seen = *parsed;
    ASSERT_FALSE(seen.contains("failure")) << agent->out();
    ASSERT_EQ(seen["steps"].size(), 6u) << agent->out();
    EXPECT_EQ(seen["steps"][0]["status"], 200) << agent->out();
    // The program's own window is read, into the page its web view embeds from another
    // process (the view's element lists no children but answers for them by index).
    const std::string tree = seen["steps"][1]["result"]["content"][0]["text"].get<std::string>();
    EXPECT_NE(tree.find("\"label\": \"Orvane Settings\""), std::string::npos) << tree;
    EXPECT_NE(tree.find("\"id\": \"0/0\""), std::string::npos) << tree;
    // The tool that is off names the Settings page's switch for it.
    const auto& off = seen["steps"][2]["result"];
    EXPECT_EQ(off["isError"], true) << agent->out();
    EXPECT_NE(off["content"][0]["text"].get<std::string>().find(
                  "switch it on with \"Run command\" under Agent tools"),
              std::string::npos)
        << agent->out();
    EXPECT_EQ(seen["steps"][4]["status"], 403) << agent->out();
    const std::string refused = seen["steps"][5]["error"]["message"].get<std::string>();
    EXPECT_NE(refused.find("the operator revoked this app's access"), std::string::npos)
        << agent->out();
  });
  fs::remove(revoked);
}

}  // namespace

namespace {

// A paired device turned away three times is offered "Never allow"; the operator takes it,
// and the device is refused without asking. On the Settings page's "Permissions" the
// exception is listed with "Reset Connect for <name>", which undoes it: the device's next
// connection asks again, and the operator lets it in. This computer's display server takes
// no synthetic input (it lacks the XTEST extension): once the operator gives the device
// remote input, the key it strikes finds nothing to inject with, and the Permissions card
// says "This computer isn't accepting input".
TEST(Journey, ResetConnectForADeviceUndoesItsNeverAllow) {
  orvane::testkit::TempDir screen_folder{"orvane-journey-screen"};
  orvane::journeys::SecondDisplay screen(screen_folder.path(), false);
  ASSERT_FALSE(screen.name().empty());
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS, screen.name());
  // The web client's folder, as the program serves it: here the viewer a device opens.
  const fs::path client = orvane::journeys::viewer_page_folder(j);
  j.start({}, {{"ORVANE_PORT", "0"}, {"ORVANE_CLIENT_DIR", client.string()}});

  std::uint16_t port = 0;
  j.step("the session server listens",
         [&] { ASSERT_TRUE(wait_for([&] { return (port = session_port(j)) != 0; }, 60s)); });
  std::string code;
  j.step("the operator reads the pairing code off the page", [&] { code = read_pairing_code(j); });

  orvane::testkit::TempDir profile{"orvane-journey-viewer"};
  const std::string url = "http://127.0.0.1:" + std::to_string(port) +
                          "/remote_viewer.html?code=" + code + "&reconnect=40&strike=1";
  orvane::testkit::Background viewer(
      "exec chromium --headless=new --no-sandbox --disable-gpu --no-first-run --user-data-dir=" +
          orvane::testkit::shell_quoted(profile.path().string()) + " --enable-logging=stderr --v=0 " +
          orvane::testkit::shell_quoted(url) + " 2>&1",
      profile.path().parent_path() / (profile.path().filename().string() + ".log"));

  j.step("the operator turns the device away until Never allow is offered, and takes it", [&] {
    bool never = false;
    for (int asked = 0; asked < 6 && !never; ++asked) {
      ASSERT_TRUE(wait_for([&] { return j.focus("push button:Don't allow").ok(); }, 60s))
          << j.accessible_tree() << viewer.out();
      never = chomp(j.names("Never allow").out) == "Never allow";
      ASSERT_TRUE(j.press(never ? "push button:Never allow" : "push button:Don't allow").ok())
          << j.accessible_tree();
    }
    ASSERT_TRUE(never) << j.accessible_tree();
  });

  j.step("Permissions lists the exception; its reset lets the device ask again", [&] {
    const std::string reset = "push button:Reset Connect for Journey Viewer";
    ASSERT_TRUE(wait_for([&] { return j.focus(reset).ok(); }, 30s)) << j.accessible_tree();
    ASSERT_TRUE(j.press(reset).ok()) << j.accessible_tree();
    ASSERT_TRUE(j.wait_gone(reset).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return j.focus("push button:Always allow").ok(); }, 60s))
        << j.accessible_tree() << viewer.out();
    ASSERT_TRUE(j.press("push button:Always allow").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for(
        [&] { return viewer.out().find("PAGE auth admitted") != std::string::npos; }, 30s))
        << viewer.out();
  });

  j.step("with a display shared and remote input given, the device's key finds no input to "
         "inject with, and the Permissions card says this computer isn't accepting input",
         [&] {
    // Not shown now: one reading of the page, which looks for 1 s rather than the reader's 15.
    EXPECT_FALSE(j.matching(".*This computer isn't accepting input.*", 1s).ok());
    ASSERT_TRUE(j.choose("combo box:Role of Journey Viewer", "Full control").ok())
        << j.accessible_tree();
    // A device that may see nothing is refused its keys before they reach the input synthesis.
    orvane::journeys::share_a_display(j);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(j.press("check box:Remote input").ok()) << j.accessible_tree();
    ASSERT_TRUE(
        wait_for([&] { return chomp(j.checked("check box:Remote input").out) == "on"; }, 20s))
        << j.accessible_tree();
    // The device strikes a key on being told its input is on.
    ASSERT_TRUE(wait_for(
        [&] {
          return viewer.out().find(R"(PAGE input-state {"type":"input-state","enabled":true})") !=
                 std::string::npos;
        },
        30s))
        << viewer.out();
    ASSERT_TRUE(wait_for(
        [&] { return j.matching(".*This computer isn't accepting input.*").ok(); }, 30s))
        << j.accessible_tree() << j.log_tail(40);
    EXPECT_NE(j.app().log().find("the input synthesis could not be set up"), std::string::npos)
        << j.log_tail(40);
  });
  fs::remove_all(client);
}

}  // namespace
