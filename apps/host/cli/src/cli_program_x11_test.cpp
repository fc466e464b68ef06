// orvane_cli against the running desktop program: an MCP SDK client reaches the agent
// endpoint through the stdio bridge, whose helper registers, takes the operator's consent
// (the Settings page answers the prompt) and receives the code on the first callback port.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cli_test_support.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace orvane::cli {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string slurp(const fs::path& p) {
  return base::read_file(p).value_or("");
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
  EXPECT_NE(consent.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A36402%2Fcallback"),
            std::string::npos);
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

}  // namespace
}  // namespace orvane::cli
