// orvane_cli against the running desktop program: an MCP SDK client reaches the agent
// endpoint through the stdio bridge, whose helper registers, takes the operator's consent
// (the Settings page answers the prompt) and receives the code on the first callback port;
// watch and poll carry the captures a page sends.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <fstream>
#include <regex>
#include <nlohmann/json.hpp>

#include "cli_test_support.hpp"
#include "orvane/testkit/png_file.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace orvane::cli {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string slurp(const fs::path& p) {
  return base::read_file(p).value_or("");
}

// A finished screenshot as a save leaves it in the library below `data`: its folder, named by
// its id, appears whole with its picture inside.
fs::path add_capture(const fs::path& data, const std::string& id) {
  const fs::path staged = data / ("staged-" + id);
  fs::create_directories(staged);
  const std::vector<std::uint8_t> rgba(4 * 4 * 4, 200);
  EXPECT_TRUE(testkit::write_png_file(staged / (id + ".png"), rgba, 4, 4));
  const fs::path dir = data / "captures" / id;
  fs::create_directories(dir.parent_path());
  fs::rename(staged, dir);
  return dir;
}

TEST(CliProgram, AnSdkClientThroughTheBridgeGetsConsentAndTools) {
  testkit::ProgramInstance app;
  // The Settings page allows each agent that asks to connect, as the operator would.
  const fs::path script = app.home() / "page.js";
  std::ofstream(script) << R"JS((() => {
    const b = window.__ORVANE_BRIDGE__;
    const answered = new Set();
    setInterval(async () => {
      const pending = await b.invoke("list_pending_permissions", {});
      for (const p of pending) {
        if (p.resource !== "connect" || p.principalKind !== "agent" || answered.has(p.requestId)) continue;
        answered.add(p.requestId);
        await b.invoke("respond_permission", { requestId: p.requestId, allowed: true });
        b.invoke("plugin:log|log", { level: 3, message: "test-result allowed " + p.principalName });
      }
    }, 200);
  })();)JS";
  app.start(ORVANE_TEST_HOST, {"--autostart"},
            {{"ORVANE_PORT", "0"}, {"ORVANE_TEST_PAGE_SCRIPT", script.string()}});
  const fs::path connection = app.data() / "mcp" / "connection.json";
  ASSERT_TRUE(testkit::wait_for([&] { return fs::exists(connection); }, std::chrono::seconds(60)))
      << app.log();
  const std::string base = Json::parse(slurp(connection))["url"];

  const fs::path node_out = app.home() / "client.json";
  run_support::Run client("/usr/bin/node", {BRIDGE_CLIENT, ORVANE_CLI, "Bridge test"}, app.home(),
                          {{"ORVANE_BRIDGE_NO_BROWSER", "1"}});
  // The browser: the consent page from the lock file, then "Allow", following the redirect
  // to the bridge's callback.
  const fs::path lock = app.data() / "mcp" / "bridge" / "auth-bridge-test.lock";
  std::string consent;
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        consent = slurp(lock);
        return consent.rfind("http", 0) == 0;
      },
      std::chrono::seconds(60)))
      << client.err();
  // The bridge's callback takes the first free of its three ports.
  const std::regex callback("redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A3640[234]%2Fcallback");
  EXPECT_TRUE(std::regex_search(consent, callback)) << consent;
  const std::string page = testkit::shell_output("curl -s " + testkit::shell_quoted(consent));
  const auto at = page.find("name=\"nonce\" value=\"");
  ASSERT_NE(at, std::string::npos) << page;
  const std::string nonce = page.substr(at + 20, page.find('"', at + 20) - at - 20);
  const std::string landed = testkit::shell_output(
      "curl -s -L --data " + testkit::shell_quoted("nonce=" + nonce + "&decision=approve") + " " +
      testkit::shell_quoted(base + "/oauth/consent"));
  EXPECT_NE(landed.find("You're connected"), std::string::npos) << landed;

  const auto ran = client.finish(std::chrono::seconds(120));
  ASSERT_EQ(ran.status, 0) << ran.err;
  const Json seen = Json::parse(ran.out);
  ASSERT_FALSE(seen.contains("failure")) << seen.dump(2);
  EXPECT_FALSE(seen["tools"].empty()) << seen.dump(2);
  EXPECT_NE(seen["stderr"].get<std::string>().find("orvane mcp-bridge: proxying stdio"),
            std::string::npos);

  const fs::path cache = app.data() / "mcp" / "bridge";
  struct stat st {};
  ASSERT_EQ(::stat((cache / "tokens-bridge-test.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string access = Json::parse(slurp(cache / "tokens-bridge-test.json"))["access_token"];
  ASSERT_FALSE(access.empty());
  for (const std::string& text :
       {seen["stderr"].get<std::string>(), slurp(cache / "auth-bridge-test.log"), app.log()}) {
    EXPECT_EQ(text.find(access), std::string::npos);
  }
  app.stop();
}

TEST(CliProgram, WatchAndPollCarryTheCapturesAPageSends) {
  testkit::ProgramInstance app;
  const fs::path first = add_capture(app.data(), "capture-20261218-110000-000-drakon");
  // The page sends each live capture once a consumer is there; sending archives a capture, so
  // it leaves the live list and goes once.
  const fs::path script = app.home() / "page.js";
  std::ofstream(script) << R"JS((() => {
    const b = window.__ORVANE_BRIDGE__;
    const log = (m) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + m });
    const sent = new Set();
    let busy = false;
    setInterval(async () => {
      if (busy) return;
      busy = true;
      try {
        for (const c of await b.invoke("captures_list", {})) {
          if (sent.has(c.id)) continue;
          try {
            await b.invoke("captures_send", { captureIds: [c.id] });
            sent.add(c.id);
            log("sent " + c.id);
          } catch (e) {}
        }
      } finally {
        busy = false;
      }
    }, 200);
  })();)JS";
  app.start(ORVANE_TEST_HOST, {"--autostart"},
            {{"ORVANE_PORT", "0"}, {"ORVANE_TEST_PAGE_SCRIPT", script.string()}});
  ASSERT_TRUE(testkit::wait_for([&] { return fs::exists(app.data() / "mcp" / "connection.json"); },
                                std::chrono::seconds(60)))
      << app.log();
  auto line_of = [](const fs::path& dir) {
    return "CAPTURE captures=1 dir=\"" + dir.string() + "\" ts=";
  };

  run_support::Run watch(ORVANE_CLI, {"watch", "--name", "Tester"}, app.home());
  ASSERT_TRUE(watch.out_lines(1, std::chrono::seconds(60))) << watch.err() << app.log();
  EXPECT_EQ(watch.out().rfind(line_of(first), 0), 0u) << watch.out();
  EXPECT_NE(watch.err().find("orvane watch: connected as \"Tester\"."), std::string::npos)
      << watch.err();

  // A poll session opened now gets what is sent from now on.
  const auto opened = run_support::run(ORVANE_CLI, {"poll", "--name", "Tester"}, app.home());
  ASSERT_EQ(opened.status, 0) << opened.err;
  ASSERT_FALSE(opened.out.empty());
  const std::string session = opened.out.substr(0, opened.out.size() - 1);
  EXPECT_EQ(opened.out, session + "\n");
  EXPECT_EQ(opened.err, "orvane poll: session " + session + " open. Fetch queued captures with " +
                            "`orvane poll " + session + "`; stop with `orvane poll stop " +
                            session + "`.\n");
  const fs::path second = add_capture(app.data(), "capture-20261218-110001-000-brisun");
  std::string fetched;
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        const auto got = run_support::run(ORVANE_CLI, {"poll", session}, app.home());
        EXPECT_EQ(got.status, 0) << got.err;
        fetched += got.out;
        return got.status != 0 || !fetched.empty();
      },
      std::chrono::seconds(60), std::chrono::milliseconds(200)))
      << app.log();
  EXPECT_EQ(fetched.rfind(line_of(second), 0), 0u) << fetched;
  EXPECT_EQ(std::count(fetched.begin(), fetched.end(), '\n'), 1) << fetched;
  ASSERT_TRUE(watch.out_lines(2)) << watch.out();
  EXPECT_NE(watch.out().find("\n" + line_of(second)), std::string::npos) << watch.out();

  const auto stopped = run_support::run(ORVANE_CLI, {"poll", "stop", session}, app.home());
  EXPECT_EQ(stopped.status, 0);
  EXPECT_EQ(stopped.err, "orvane poll: stopped session " + session + "\n");
  const auto gone = run_support::run(ORVANE_CLI, {"poll", session}, app.home());
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "orvane poll: session \"" + session +
                          "\" is unknown or expired. Open a new one with `orvane poll`.\n");
  // Sending archived both: neither is among the live captures any more.
  for (const fs::path& dir : {first, second}) {
    EXPECT_NE(slurp(dir / "manifest.json").find("\"archived\""), std::string::npos) << dir;
  }
  app.stop();
}

// The operator's way: the Captures panel names the watching agent on each capture's button.
TEST(CliProgram, TheCapturesPanelSendsToTheWatch) {
  testkit::ProgramInstance app;
  const fs::path capture = add_capture(app.data(), "capture-20261218-110000-000-drakon");
  app.start(ORVANE_TEST_HOST, {"--autostart"}, {{"ORVANE_PORT", "0"}});
  ASSERT_TRUE(testkit::wait_for([&] { return fs::exists(app.data() / "mcp" / "connection.json"); },
                                std::chrono::seconds(60)))
      << app.log();
  run_support::Run watch(ORVANE_CLI, {"watch", "--name", "Tester"}, app.home());
  ASSERT_TRUE(watch.err_has("orvane watch: connected as", std::chrono::seconds(60))) << watch.err();
  auto driver = [&](const std::string& verb, const std::string& name) {
    return testkit::shell_output("/usr/bin/python3 " + std::string(ORVANE_ATSPI_DRIVER) + " " +
                                 verb + " " + std::to_string(app.pid()) + " " +
                                 testkit::shell_quoted(name) + " 2>&1");
  };
  std::string button;
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        button = driver("names", " to Tester");
        button = button.substr(0, button.find('\n'));
        return button.rfind("Send ", 0) == 0;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(500)))
      << button << app.log();
  driver("press", "push button:" + button);
  ASSERT_TRUE(watch.out_lines(1, std::chrono::seconds(60))) << watch.err() << app.log();
  EXPECT_EQ(watch.out().rfind("CAPTURE captures=1 dir=\"" + capture.string() + "\" ts=", 0), 0u)
      << watch.out();
  app.stop();
}

}  // namespace
}  // namespace orvane::cli
