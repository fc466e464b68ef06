// The agent endpoint driven by curl on loopback: discovery, registration, consent with the
// operator's answer, tokens, MCP sessions; and its parts that need no network.
#include "mcp/agent_router.hpp"
#include "mcp/oauth_server.hpp"
#include "mcp/poll.hpp"
#include "mcp/transfer_targets.hpp"
#include "mcp/watch.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "access/access.hpp"
#include "access/agents.hpp"
#include "access/devices.hpp"
#include "access/gates.hpp"
#include "access/oauth.hpp"
#include "access/test_support.hpp"
#include "hub/activity.hpp"
#include "hub/hub.hpp"
#include "hub/pairing_codes.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/text.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "server/http/session_server.hpp"
#include "server/http/test_clients.hpp"
#include "store/rows.hpp"
#include "wiring/slots.hpp"

namespace orvane::mcp {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;
using namespace server::test_clients;

struct Reply {
  int status = 0;
  mutable std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  json::Value json() const {
    auto v = json::parse(body);
    return v.ok() ? *v : json::Value();
  }
};

// The agent port's number.
std::uint16_t port_of_base(const std::string& base) {
  return static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
}

class AgentEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    hub_ = harness_.open(false);
    wire_agent_router(hub_);
    auto base = server::start_agent_server(hub_, data_.path() / "mcp" / "connection.json", 0);
    ASSERT_TRUE(base.ok()) << base.error_text();
    base_ = *base;
  }
  void TearDown() override { server::slots::agent_router.fill(nullptr); }

  Reply curl(const std::string& args) {
    // Files of its own: the tests call it from several threads at once.
    const std::string n = std::to_string(curl_calls_++);
    const fs::path head = files_.path() / ("head" + n + ".txt");
    const fs::path body = files_.path() / ("body" + n + ".txt");
    const std::string code =
        testkit::shell_output("curl -q -s --max-time 60 -D " + testkit::shell_quoted(head) +
                              " -o " + testkit::shell_quoted(body) + " -w '%{http_code}' " + args);
    Reply r;
    r.status = std::atoi(code.c_str());
    std::ifstream h(head);
    std::string line;
    while (std::getline(h, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    std::ifstream b(body, std::ios::binary);
    r.body.assign(std::istreambuf_iterator<char>(b), {});
    return r;
  }
  Reply post_json(const std::string& path, const std::string& body, const std::string& extra = "") {
    return curl(extra + " -H 'Content-Type: application/json' --data-binary " +
                testkit::shell_quoted(body) + " " + testkit::shell_quoted(base_ + path));
  }
  Reply post_form(const std::string& path, const std::string& body) {
    return curl("--data-binary " + testkit::shell_quoted(body) + " " +
                testkit::shell_quoted(base_ + path));
  }
  Reply mcp(const std::string& token, const std::string& body, const std::string& session = "") {
    std::string extra = "-H " + testkit::shell_quoted("Authorization: Bearer " + token);
    if (!session.empty()) extra += " -H " + testkit::shell_quoted("Mcp-Session-Id: " + session);
    return post_json("/mcp", body, extra);
  }

  // Answers the next operator prompt for a connecting agent, from another thread.
  std::thread answer_prompt(bool allow) {
    return std::thread([this, allow] {
      for (int i = 0; i < 6000; ++i) {
        const json::Value pending = access::list_pending_permissions(*hub_);
        for (const auto& p : pending) {
          if (p.value("resource", std::string()) == "connect" &&
              p.value("principalKind", std::string()) == "agent") {
            detail_ = p.value("detail", std::string());
            access::respond_permission(*hub_, p["requestId"].get<std::string>(), allow,
                                       std::nullopt);
            return;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }

  struct Client {
    std::string id;
    std::string redirect = "http://127.0.0.1:9/cb";
  };
  Client register_client(const std::string& name = "Test agent") {
    Client c;
    const Reply r =
        post_json("/oauth/register",
                  R"({"client_name":")" + name + R"(","redirect_uris":[")" + c.redirect + R"("]})");
    EXPECT_EQ(r.status, 201) << r.body;
    c.id = r.json().value("client_id", std::string());
    return c;
  }
  // The consent page's nonce for an authorization request.
  std::string consent_nonce(const Client& c, const std::string& challenge) {
    const Reply page = curl(testkit::shell_quoted(
        base_ + "/oauth/authorize?response_type=code&client_id=" + c.id +
        "&redirect_uri=" + percent_encode(c.redirect) + "&code_challenge=" + challenge +
        "&code_challenge_method=S256&state=a%20b"));
    EXPECT_EQ(page.status, 200) << page.body;
    const auto at = page.body.find("name=\"nonce\" value=\"");
    if (at == std::string::npos) return "";
    return page.body.substr(at + 20, 64);
  }

  hub::testing::HubHarness harness_;
  TempDir data_;
  TempDir files_;
  std::atomic<int> curl_calls_{0};
  std::shared_ptr<hub::Hub> hub_;
  std::string base_;
  std::string detail_;
};

TEST_F(AgentEndpoint, DiscoveryDocumentsOnEveryPathAndTheChallenge) {
  for (const char* path :
       {"/.well-known/oauth-protected-resource", "/.well-known/oauth-protected-resource/mcp"}) {
    const Reply r = curl(testkit::shell_quoted(base_ + path));
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body,
              R"({"resource":")" + base_ + R"(/mcp","authorization_servers":[")" + base_ +
                  R"("],"scopes_supported":["mcp"],"bearer_methods_supported":["header"]})");
  }
  for (const char* path :
       {"/.well-known/oauth-authorization-server", "/.well-known/oauth-authorization-server/mcp",
        "/.well-known/openid-configuration", "/.well-known/openid-configuration/mcp"}) {
    const Reply r = curl(testkit::shell_quoted(base_ + path));
    EXPECT_EQ(r.status, 200) << path;
    const json::Value v = r.json();
    EXPECT_EQ(v["issuer"], base_);
    EXPECT_EQ(v["authorization_endpoint"], base_ + "/oauth/authorize");
    EXPECT_EQ(v["token_endpoint"], base_ + "/oauth/token");
    EXPECT_EQ(v["registration_endpoint"], base_ + "/oauth/register");
    EXPECT_EQ(v["code_challenge_methods_supported"].dump(), R"(["S256"])");
    EXPECT_EQ(v["token_endpoint_auth_methods_supported"].dump(), R"(["none"])");
  }
  const Reply challenge = curl(testkit::shell_quoted(base_ + "/mcp"));
  EXPECT_EQ(challenge.status, 401);
  EXPECT_EQ(challenge.headers["www-authenticate"],
            "Bearer resource_metadata=\"" + base_ + "/.well-known/oauth-protected-resource\"");
  EXPECT_EQ(challenge.body, "authorization required");
  const std::string port = base_.substr(base_.rfind(':') + 1);
  EXPECT_EQ(
      curl("-H 'Host: evil.example:" + port + "' " + testkit::shell_quoted(base_ + "/mcp")).status,
      403);
  EXPECT_EQ(curl("-H 'Origin: http://evil.example' " +
                 testkit::shell_quoted(base_ + "/.well-known/oauth-protected-resource"))
                .status,
            403);
  EXPECT_EQ(curl(testkit::shell_quoted(base_ + "/nothing")).status, 404);
}

TEST_F(AgentEndpoint, AuthorizationTokensAndSessionsEndToEnd) {
  // RFC 7636, appendix B.
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  const Client c = register_client();
  const std::string nonce = consent_nonce(c, challenge);
  ASSERT_EQ(nonce.size(), 64u);
  std::thread op = answer_prompt(true);
  const Reply approved = post_form("/oauth/consent", "nonce=" + nonce + "&decision=approve");
  op.join();
  EXPECT_EQ(detail_,
            "sign in as an agent app to capture and record this computer's screens and windows\n"
            "Sign-in returns to http://127.0.0.1:9");
  ASSERT_EQ(approved.status, 302);
  const std::string location = approved.headers["location"];
  ASSERT_EQ(location.rfind("http://127.0.0.1:9/cb?code=", 0), 0u) << location;
  EXPECT_EQ(location.substr(location.size() - 12), "&state=a%20b");
  const std::string code = location.substr(27, 64);
  // The nonce is answered once.
  EXPECT_NE(post_form("/oauth/consent", "nonce=" + nonce + "&decision=approve")
                .body.find("This request expired"),
            std::string::npos);

  const std::string grant = "grant_type=authorization_code&code=" + code +
                            "&redirect_uri=" + percent_encode(c.redirect) + "&client_id=" + c.id +
                            "&code_verifier=" + verifier;
  const Reply tokens = post_form("/oauth/token", grant);
  ASSERT_EQ(tokens.status, 200) << tokens.body;
  EXPECT_EQ(tokens.headers["cache-control"], "no-store");
  const std::string access_token = tokens.json()["access_token"];
  const std::string refresh_token = tokens.json()["refresh_token"];
  EXPECT_EQ(tokens.json()["expires_in"], 3600);
  const Reply reused = post_form("/oauth/token", grant);
  EXPECT_EQ(reused.status, 400);
  EXPECT_EQ(reused.body, R"({"error":"invalid_grant"})");
  EXPECT_EQ(reused.headers["cache-control"], "no-store");

  // The store keeps the token's digest, not the token.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(harness_.store_file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  int found = 0;
  const std::string sql = "SELECT count(*) FROM oauth_tokens WHERE token_hash = '" +
                          base::sha256_hex(access_token) + "'";
  sqlite3_exec(
      db, sql.c_str(),
      [](void* n, int, char** v, char**) {
        *static_cast<int*>(n) = std::atoi(v[0]);
        return 0;
      },
      &found, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(found, 1);

  // Sessions.
  const Reply no_session =
      mcp(access_token, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(no_session.status, 404);
  EXPECT_EQ(no_session.json()["error"]["code"], -32000);
  EXPECT_TRUE(no_session.json()["id"].is_null());
  const Reply init = mcp(
      access_token,
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})");
  ASSERT_EQ(init.status, 200) << init.body;
  const std::string session = init.headers["mcp-session-id"];
  EXPECT_EQ(session.size(), 40u);
  EXPECT_EQ(session.rfind("mcp_", 0), 0u);
  EXPECT_EQ(init.json()["result"]["protocolVersion"], "1999-01-01");
  EXPECT_EQ(init.json()["result"]["serverInfo"]["name"], "orvane");
  EXPECT_EQ(init.json()["result"]["_meta"]["com.orvane/host"]["key"].get<std::string>().size(),
            12u);
  const Reply again =
      mcp(access_token, R"({"jsonrpc":"2.0","id":2,"method":"initialize"})", session);
  EXPECT_EQ(again.headers["mcp-session-id"], session);

  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":3,"method":"ping"})", 200,
       R"({"jsonrpc":"2.0","id":3,"result":{}})"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, ""},
      {R"({"jsonrpc":"2.0","id":4,"method":"Ping"})", 200,
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method not found: Ping"}})"},
      {R"([{"jsonrpc":"2.0","id":5,"method":"ping"}])", 400, "missing method"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"Capture_screenshot"}})",
       200,
       R"({"jsonrpc":"2.0","id":6,"result":{"content":[{"type":"text","text":"Error: unknown tool: Capture_screenshot"}],"isError":true}})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"run_command","arguments":{"command":"true"}}})",
       200,
       R"({"jsonrpc":"2.0","id":9,"result":{"content":[{"type":"text","text":"Error: tool \"run_command\" is disabled: the operator can switch it on with \"Run command\" under Agent tools on Orvane's Settings page"}],"isError":true}})"},
      {R"({"jsonrpc":"2.0","id":12,"method":"tools/call","params":{"name":"start_recording"}})",
       200,
       R"({"jsonrpc":"2.0","id":12,"result":{"content":[{"type":"text","text":"Error: tool \"start_recording\" is disabled: it needs the \"Screen recording\" experiment, which the operator can switch on under Developer, Experiments on Orvane's Settings page"}],"isError":true}})"},
      {R"({"jsonrpc":"2.0","id":10,"method":"resources/read","params":{"uri":"orvane://capture/../x"}})",
       200,
       R"({"jsonrpc":"2.0","id":10,"error":{"code":-32602,"message":"the capture store isn't open yet"}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"resources/list"})", 200,
       R"({"jsonrpc":"2.0","id":7,"result":{"resources":[]}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/list"})", 200, ""},
      {R"({"jsonrpc":"2.0",)", 400, ""},
  };
  for (const auto& c : cases) {
    const Reply r = mcp(access_token, c.body, session);
    EXPECT_EQ(r.status, c.status) << c.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer) << c.body;
    }
  }
  // The nine tools that are on by default; no description names a tool left out.
  const json::Value listed =
      mcp(access_token, R"({"jsonrpc":"2.0","id":8,"method":"tools/list"})", session)
          .json()["result"]["tools"];
  EXPECT_EQ(listed.size(), 9u);
  for (const auto& tool : listed) {
    EXPECT_EQ(tool["description"].get<std::string>().find("start_recording"), std::string::npos)
        << tool["name"];
  }
  EXPECT_EQ(curl("-H 'Content-Type: text/plain' -H " +
                 testkit::shell_quoted("Authorization: Bearer " + access_token) + " -H " +
                 testkit::shell_quoted("Mcp-Session-Id: " + session) + " --data-binary '{}' " +
                 testkit::shell_quoted(base_ + "/mcp"))
                .status,
            415);
  EXPECT_EQ(curl("-H " + testkit::shell_quoted("Authorization: Bearer " + access_token) + " " +
                 testkit::shell_quoted(base_ + "/mcp"))
                .status,
            405);
  EXPECT_EQ(curl("-H " + testkit::shell_quoted("Authorization: bearer " + access_token) + " " +
                 testkit::shell_quoted(base_ + "/mcp"))
                .status,
            401);

  // The refresh grant keeps the refresh token and gives a new access token.
  const Reply refreshed =
      post_form("/oauth/token",
                "grant_type=refresh_token&refresh_token=" + refresh_token + "&client_id=" + c.id);
  ASSERT_EQ(refreshed.status, 200);
  EXPECT_EQ(refreshed.json()["refresh_token"], refresh_token);
  EXPECT_NE(refreshed.json()["access_token"], access_token);

  const std::string del = "-X DELETE -H " +
                          testkit::shell_quoted("Authorization: Bearer " + access_token) + " -H " +
                          testkit::shell_quoted("Mcp-Session-Id: " + session) + " " +
                          testkit::shell_quoted(base_ + "/mcp");
  EXPECT_EQ(curl(del).status, 204);
  EXPECT_EQ(curl(del).status, 404);

  // A token just let in is refused from the call after its client is revoked.
  const std::string ping = R"({"jsonrpc":"2.0","id":11,"method":"ping"})";
  const Reply reopened = mcp(refreshed.json()["access_token"], ping);
  EXPECT_EQ(reopened.status, 404);  // let in, no session
  ASSERT_TRUE(access::revoke_oauth_client(*hub_, c.id));
  // Refused for good, saying who revoked it and how the app gets back in; a token nobody
  // issued is asked to sign in.
  for (const auto& token : {refreshed.json()["access_token"].get<std::string>(), access_token}) {
    const Reply revoked = mcp(token, ping);
    EXPECT_EQ(revoked.status, 403);
    EXPECT_EQ(revoked.body.rfind("the operator revoked this app's access to Orvane", 0), 0u)
        << revoked.body;
    EXPECT_NE(revoked.body.find("sign the app in to Orvane again"), std::string::npos);
    EXPECT_EQ(revoked.headers["www-authenticate"].rfind("Bearer error=\"invalid_token\"", 0), 0u);
  }
  EXPECT_EQ(mcp(std::string(43, 'x'), ping).status, 401);
  EXPECT_EQ(post_form("/oauth/token", "grant_type=refresh_token&refresh_token=" + refresh_token +
                                          "&client_id=" + c.id)
                .status,
            400);
}

// An agent is on the activity record (and counted on the tray's line) while its MCP session
// lives: one that deletes its session leaves at once, one that sends nothing for the session's
// idle hour leaves at the reaper's next pass, and one that asked within the hour stays.
TEST_F(AgentEndpoint, AnAgentLeavesTheActivityRecordWhenItsSessionIsDeletedOrGoesQuiet) {
  auto clock = std::make_shared<access::testing::ManualClock>();
  access::use_clock(*hub_, clock);
  const std::string init =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";
  const std::string ping = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
  // A consented app with a fresh token (the clock may have moved past the last one's hour).
  const auto token_of = [&](const std::string& client) {
    auto tokens = access::issue_token_pair(*hub_, client, "mcp");
    EXPECT_TRUE(tokens.ok()) << tokens.error().text();
    return tokens.ok() ? tokens->access_token : std::string();
  };
  struct Agent {
    std::string name, client, session;
  };
  std::vector<Agent> agents;
  for (const char* name : {"Leaving agent", "Quiet agent", "Busy agent"}) {
    auto id = access::register_oauth_client(*hub_, name, {"http://127.0.0.1:9/cb"});
    ASSERT_TRUE(id.ok());
    access::mark_oauth_client_authorized(*hub_, *id);
    const Reply opened = mcp(token_of(*id), init);
    ASSERT_EQ(opened.status, 200) << opened.body;
    agents.push_back({name, *id, opened.headers["mcp-session-id"]});
    ASSERT_FALSE(agents.back().session.empty());
  }
  // The names on the record's apps (sorted), and the tray's line of it.
  const auto listed = [&] {
    std::vector<std::string> names;
    const json::Value record = access::activity_entries(*hub_);
    for (const auto& s : record["agentSessions"]) {
      names.push_back(s["agentName"].get<std::string>());
    }
    // Begun within one second, they come in no order of their own.
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto line = [&] { return hub::activity_summary(access::activity_entries(*hub_)); };
  using Names = std::vector<std::string>;
  EXPECT_EQ(listed(), (Names{"Busy agent", "Leaving agent", "Quiet agent"}));
  EXPECT_EQ(line(), "3 apps");

  const Agent& leaving = agents[0];
  EXPECT_EQ(curl("-X DELETE -H " +
                 testkit::shell_quoted("Authorization: Bearer " + token_of(leaving.client)) +
                 " -H " + testkit::shell_quoted("Mcp-Session-Id: " + leaving.session) + " " +
                 testkit::shell_quoted(base_ + "/mcp"))
                .status,
            204);
  EXPECT_EQ(listed(), (Names{"Busy agent", "Quiet agent"}));
  EXPECT_EQ(line(), "2 apps");
  EXPECT_FALSE(access::activity_entries(*hub_)["allowed"].contains(leaving.session));

  // A second short of the idle hour both stay; the busy one asks then, the quiet one does not.
  clock->advance(access::kAgentIdle - std::chrono::seconds(1));
  EXPECT_EQ(access::reap_agent_sessions(*hub_), 0u);
  EXPECT_EQ(listed(), (Names{"Busy agent", "Quiet agent"}));
  const Agent& busy = agents[2];
  EXPECT_EQ(mcp(token_of(busy.client), ping, busy.session).status, 200);
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(access::reap_agent_sessions(*hub_), 1u);
  EXPECT_EQ(listed(), (Names{"Busy agent"}));
  EXPECT_EQ(line(), "1 app");
  // The quiet one's session is over: asking with it is refused.
  const Agent& quiet = agents[1];
  EXPECT_EQ(mcp(token_of(quiet.client), ping, quiet.session).status, 404);

  clock->advance(access::kAgentIdle);
  EXPECT_EQ(access::reap_agent_sessions(*hub_), 1u);
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(line(), "no activity");
}

// A session that ends while one of its calls waits for the operator takes its question off the
// screen at once, and the call is refused without running; another session's question stays.
TEST_F(AgentEndpoint, EndingASessionWithdrawsTheQuestionsItsCallsWaitOn) {
  ASSERT_TRUE(hub_->settings().set_host_switch(hub::HostSwitch::terminal, true).ok());
  ASSERT_TRUE(hub_->settings().set_mcp_tool_enabled("run_command", true).ok());
  ASSERT_TRUE(access::set_kind_setting(*hub_, access::PrincipalKind::agent,
                                       access::PermissionResource::terminal,
                                       access::PermissionSetting::ask)
                  .ok());
  const std::string init =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";
  struct Agent {
    std::string token, session;
    fs::path ran;
  };
  std::vector<Agent> agents;
  for (const char* name : {"Leaving agent", "Staying agent"}) {
    auto id = access::register_oauth_client(*hub_, name, {"http://127.0.0.1:9/cb"});
    ASSERT_TRUE(id.ok());
    access::mark_oauth_client_authorized(*hub_, *id);
    auto tokens = access::issue_token_pair(*hub_, *id, "mcp");
    ASSERT_TRUE(tokens.ok()) << tokens.error().text();
    const Reply opened = mcp(tokens->access_token, init);
    ASSERT_EQ(opened.status, 200) << opened.body;
    agents.push_back({tokens->access_token, opened.headers["mcp-session-id"],
                      files_.path() / (std::string(name) + " ran")});
    ASSERT_FALSE(agents.back().session.empty());
  }
  // Each asks to run a command that leaves a file; the operator is asked about each.
  std::vector<std::optional<Reply>> answers(agents.size());
  std::vector<std::thread> calls;
  for (std::size_t i = 0; i < agents.size(); ++i) {
    const json::Value args = {{"command", "touch " + testkit::shell_quoted(agents[i].ran)}};
    const std::string call =
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"run_command","arguments":)" +
        json::write(args) + "}}";
    calls.emplace_back([&, i, call] { answers[i] = mcp(agents[i].token, call, agents[i].session); });
  }
  const auto asked_of = [&] {
    std::set<std::string> of;
    for (const auto& p : access::list_pending_permissions(*hub_)) {
      if (p.value("resource", std::string()) == "terminal") of.insert(p["clientId"].get<std::string>());
    }
    return of;
  };
  for (int i = 0; i < 1000 && asked_of().size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(asked_of().size(), 2u) << json::write(access::list_pending_permissions(*hub_));

  // The agent's bridge deletes its session: its question goes before the answer to the delete.
  const Agent& leaving = agents[0];
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_EQ(curl("-X DELETE -H " +
                 testkit::shell_quoted("Authorization: Bearer " + leaving.token) + " -H " +
                 testkit::shell_quoted("Mcp-Session-Id: " + leaving.session) + " " +
                 testkit::shell_quoted(base_ + "/mcp"))
                .status,
            204);
  EXPECT_EQ(asked_of(), (std::set<std::string>{agents[1].session}));
  calls[0].join();
  EXPECT_LT(std::chrono::steady_clock::now() - ended, std::chrono::seconds(3));
  ASSERT_TRUE(answers[0]);
  EXPECT_NE(answers[0]->body.find("\"isError\":true"), std::string::npos) << answers[0]->body;

  // The staying one's question is still the operator's to answer, and its command runs.
  for (const auto& p : access::list_pending_permissions(*hub_)) {
    access::respond_permission(*hub_, p["requestId"].get<std::string>(), true, std::nullopt);
  }
  calls[1].join();
  ASSERT_TRUE(answers[1]);
  EXPECT_NE(answers[1]->body.find("Exit code 0"), std::string::npos) << answers[1]->body;
  EXPECT_FALSE(fs::exists(agents[0].ran));
  EXPECT_TRUE(fs::exists(agents[1].ran));
}

TEST_F(AgentEndpoint, TheOperatorsRefusalAndAuthorizeChecksInOrder) {
  const Client c = register_client("<b>bold</b>");
  const std::string nonce = consent_nonce(c, "abc");
  std::thread op = answer_prompt(false);
  const Reply denied = post_form("/oauth/consent", "nonce=" + nonce + "&decision=approve");
  op.join();
  EXPECT_EQ(denied.status, 302);
  EXPECT_EQ(denied.headers["location"], c.redirect + "?error=access_denied&state=a%20b");
  // A deny posted on the page needs no operator.
  const Reply page_deny =
      post_form("/oauth/consent", "nonce=" + consent_nonce(c, "abc") + "&decision=deny");
  EXPECT_EQ(page_deny.headers["location"], c.redirect + "?error=access_denied&state=a%20b");
  const Reply page =
      curl(testkit::shell_quoted(base_ + "/oauth/authorize?response_type=code&client_id=" + c.id +
                                 "&redirect_uri=" + percent_encode(c.redirect) +
                                 "&code_challenge=abc&code_challenge_method=S256"));
  EXPECT_NE(page.body.find("&lt;b&gt;bold&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(page.headers["x-frame-options"], "DENY");

  const std::string redirect = percent_encode(c.redirect);
  struct Case {
    std::string query;
    int status;
    std::string answer;  // body for 400, Location for 302
  };
  const Case cases[] = {
      {"response_type=x&redirect_uri=x", 400, "invalid authorization request: missing client_id"},
      {"client_id=nope", 400, "invalid authorization request: unknown client_id"},
      {"client_id=" + c.id, 400, "invalid authorization request: missing redirect_uri"},
      {"client_id=" + c.id + "&redirect_uri=" + redirect + "%2F", 400,
       "invalid authorization request: redirect_uri does not match a registered value"},
      {"client_id=" + c.id + "&redirect_uri=" + redirect, 302,
       c.redirect + "?error=unsupported_response_type"},
      {"response_type=code&client_id=" + c.id + "&redirect_uri=" + redirect + "&state=", 302,
       c.redirect + "?error=invalid_request&state="},
      {"response_type=code&code_challenge=a&code_challenge_method=plain&client_id=" + c.id +
           "&redirect_uri=" + redirect,
       302, c.redirect + "?error=invalid_request"},
      {"response_type=code&code_challenge=a&code_challenge_method=S256&resource=" +
           percent_encode(base_ + "/MCP") + "&client_id=" + c.id + "&redirect_uri=" + redirect,
       302, c.redirect + "?error=invalid_target"},
      {"response_type=code&code_challenge=a&code_challenge_method=S256&resource=" +
           percent_encode(base_ + "/mcp//") + "&client_id=" + c.id + "&redirect_uri=" + redirect,
       200, ""},
  };
  for (const auto& k : cases) {
    const Reply r = curl(testkit::shell_quoted(base_ + "/oauth/authorize?" + k.query));
    EXPECT_EQ(r.status, k.status) << k.query;
    if (k.status == 400) {
      EXPECT_EQ(r.body, k.answer) << k.query;
    }
    if (k.status == 302) {
      EXPECT_EQ(r.headers["location"], k.answer) << k.query;
    }
  }
  const Reply unsupported = post_form("/oauth/token", "grant_type=Authorization_Code");
  EXPECT_EQ(unsupported.body, R"({"error":"unsupported_grant_type"})");
  EXPECT_EQ(unsupported.headers["cache-control"], "no-store");
  EXPECT_EQ(post_form("/oauth/token", "grant_type=authorization_code&code=x").body,
            R"({"error":"invalid_request"})");
}

TEST_F(AgentEndpoint, RegistrationWindowAndRules) {
  struct Case {
    std::string body;
    int status;
    std::string error_description;
  };
  const std::string nine =
      R"(["https://a/1","https://a/2","https://a/3","https://a/4","https://a/5","https://a/6","https://a/7","https://a/8","https://a/9"])";
  const Case cases[] = {
      {R"({"redirect_uris":[]})", 400, "at least one redirect_uri is required"},
      {R"({})", 400, "at least one redirect_uri is required"},
      {R"({"redirect_uris":)" + nine + "}", 400, "too many redirect_uris"},
      {R"({"redirect_uris":["http://example.com/cb"]})", 400,
       "redirect_uri must be https, or http on loopback, with no fragment or wildcard"},
      {R"({"redirect_uris":["http://127.0.0.1/cb\r\nSet-Cookie: injected=1"]})", 400,
       "redirect_uri must be https, or http on loopback, with no fragment or wildcard"},
      {R"({"redirect_uris":["http://127.0.0.1/cb\u0000"]})", 400,
       "redirect_uri must be https, or http on loopback, with no fragment or wildcard"},
      {R"({"redirect_uris":["http://LOCALHOST:5/cb"],"client_name":"  "})", 201, ""},
  };
  for (const auto& c : cases) {
    const Reply r = post_json("/oauth/register", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    if (c.status == 400) {
      EXPECT_EQ(r.json()["error_description"], c.error_description) << c.body;
    }
    if (c.status == 201) {
      EXPECT_EQ(r.json()["client_name"], "MCP client");
    }
  }
  // Only the registration above that was accepted counted: nine more fill the window of
  // ten, the eleventh is refused.
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(post_json("/oauth/register", R"({"redirect_uris":["https://a/cb"]})").status, 201);
  }
  const Reply refused = post_json("/oauth/register", R"({"redirect_uris":["https://a/cb"]})");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.json()["error"], "temporarily_unavailable");
}

TEST_F(AgentEndpoint, AClientKeptWithAnUnusableRedirectIsNeverRedirected) {
  // A row written before its redirect URI was checked as it is now.
  const std::string uri = "http://127.0.0.1/cb\r\nSet-Cookie: injected=1";
  const auto id = access::register_oauth_client(*hub_, "old", {uri});
  ASSERT_TRUE(id.ok());
  const Reply r = curl(testkit::shell_quoted(
      base_ + "/oauth/authorize?response_type=x&client_id=" + *id +
      "&redirect_uri=" + percent_encode(uri) + "&code_challenge=abc&code_challenge_method=S256"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "invalid authorization request: unusable redirect_uri");
  EXPECT_EQ(r.headers.count("location"), 0u);
  EXPECT_EQ(r.headers.count("set-cookie"), 0u);
}

TEST_F(AgentEndpoint, AWatcherSeesReadyThenCaptureLinesUntilTerminated) {
  auto& registry = hub_->area<WatchRegistry>();
  FILE* watcher = ::popen(
      ("curl -q -s -N --max-time 60 " + testkit::shell_quoted(base_ + "/watch?name=%20Bob%09"))
          .c_str(),
      "r");
  ASSERT_NE(watcher, nullptr);
  for (int i = 0; i < 6000 && !registry.has_feeds(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(registry.has_feeds());
  EXPECT_EQ(registry.newest_feed_name(), "Bob");
  const std::string line =
      capture_line({"/tmp/a \"b\"", "/tmp/c"}, std::chrono::system_clock::now());
  EXPECT_EQ(registry.broadcast_line(line), 1u);
  const auto id = registry.list_feeds()[0]["id"].get<std::uint64_t>();
  EXPECT_TRUE(registry.terminate_feed(id));
  EXPECT_FALSE(registry.terminate_feed(id));
  std::string out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, watcher)) > 0) out.append(buf, n);
  ::pclose(watcher);
  EXPECT_EQ(out, "READY name=\"Bob\"\n" + line + "\n");
  EXPECT_FALSE(registry.has_feeds());
}

TEST_F(AgentEndpoint, AWebSocketWatcherSeesReadyThenLinesAndAClose) {
  auto& registry = hub_->area<WatchRegistry>();
  const std::string url = "ws" + base_.substr(4) + "/watch/ws?name=Py";
  const std::string script =
      "import asyncio, websockets\n"
      "async def main():\n"
      "    async with websockets.connect('" +
      url +
      "') as ws:\n"
      "        try:\n"
      "            async for m in ws:\n"
      "                print(m, flush=True)\n"
      "        except websockets.ConnectionClosed:\n"
      "            pass\n"
      "        print('closed', ws.close_code, flush=True)\n"
      "asyncio.run(asyncio.wait_for(main(), 60))\n";
  const fs::path file = files_.path() / "watch_ws.py";
  std::ofstream(file) << script;
  FILE* watcher =
      ::popen(("/usr/bin/python3 " + testkit::shell_quoted(file.string()) + " 2>&1").c_str(), "r");
  ASSERT_NE(watcher, nullptr);
  for (int i = 0; i < 6000 && !registry.has_feeds(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(registry.has_feeds());
  EXPECT_EQ(registry.broadcast_line("CAPTURE captures=0  ts=x"), 1u);
  EXPECT_TRUE(registry.terminate_feed(registry.list_feeds()[0]["id"].get<std::uint64_t>()));
  std::string out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, watcher)) > 0) out.append(buf, n);
  ::pclose(watcher);
  EXPECT_EQ(out, "READY name=\"Py\"\nCAPTURE captures=0  ts=x\nclosed 1005\n");
}

TEST_F(AgentEndpoint, PollSessionsCollectLinesUntilStopped) {
  auto& registry = hub_->area<PollRegistry>();
  const Reply opened = curl("-X POST " + testkit::shell_quoted(base_ + "/poll?name=Cli"));
  ASSERT_EQ(opened.status, 200);
  const std::string id = opened.body.substr(0, opened.body.size() - 1);
  EXPECT_EQ(registry.newest_session_name(), "Cli");
  EXPECT_EQ(registry.broadcast_line("CAPTURE one"), 1u);
  EXPECT_EQ(registry.broadcast_line("CAPTURE two"), 1u);
  struct Case {
    std::string args;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {testkit::shell_quoted(base_ + "/poll?session=" + id), 200, "CAPTURE one\nCAPTURE two\n"},
      {testkit::shell_quoted(base_ + "/poll?session=" + id), 200, ""},
      {testkit::shell_quoted(base_ + "/poll"), 400, "missing session id\n"},
      {testkit::shell_quoted(base_ + "/poll?session=nope"), 404, "unknown or expired session\n"},
      {"-X POST " + testkit::shell_quoted(base_ + "/poll/stop?session=" + id), 200,
       "stopped session " + id + "\n"},
      {"-X POST " + testkit::shell_quoted(base_ + "/poll/stop?session=" + id), 200,
       "no such session " + id + "\n"},
      {"-X POST " + testkit::shell_quoted(base_ + "/poll/stop"), 200, "stopped 0 session(s)\n"},
  };
  for (const auto& c : cases) {
    const Reply r = curl(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.body, c.body) << c.args;
  }
}

// "/poll" and "/send" answer only processes of this program's user: curl run as another
// user (possible when the tests run as root) is refused before anything is listed, opened
// or offered.
TEST_F(AgentEndpoint, PollAndSendRefuseAnotherUsersProcess) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run curl as another user";
  struct SlotsBack {
    ~SlotsBack() { slots::send_transfer.clear(); }
  } back;
  std::atomic<int> sends{0};
  slots::send_transfer.fill([&](hub::Hub&, const std::string&, const std::string&,
                                const std::string&,
                                const std::optional<json::Value>&) -> Result<std::string> {
    ++sends;
    return std::string("out/x/y");
  });
  const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  struct Case {
    std::string args;
    int mine;  // the status this user's curl gets
  };
  const Case cases[] = {
      {testkit::shell_quoted(base_ + "/send"), 200},
      {"-X POST " + testkit::shell_quoted(base_ + "/send?to=x&path=%2Fetc%2Fhostname"), 404},
      {"-X POST " + testkit::shell_quoted(base_ + "/poll/stop"), 200},
      {"-X POST " + testkit::shell_quoted(base_ + "/poll?name=Other"), 200},
  };
  for (const auto& c : cases) {
    const std::string other = testkit::shell_output(
        nobody + "curl -q -s --max-time 60 -o /dev/null -w '%{http_code}' " + c.args);
    EXPECT_EQ(other, "403") << c.args;
    EXPECT_EQ(sends.load(), 0) << c.args;
    EXPECT_FALSE(hub_->area<PollRegistry>().newest_session_name()) << c.args;
    EXPECT_EQ(curl(c.args).status, c.mine) << c.args;
  }
}

TEST(AgentEndpointRules, PollSessionsExpireAfterThirtyIdleMinutes) {
  auto now = std::chrono::steady_clock::now();
  PollRegistry registry([&] { return now; });
  const std::string id = registry.open_session("A");
  EXPECT_EQ(id.size() == 12 || id.size() == 13, true) << id;
  struct Step {
    std::chrono::seconds idle;
    bool alive;
  };
  const Step steps[] = {{std::chrono::seconds(1799), true}, {std::chrono::seconds(1800), false}};
  for (const auto& s : steps) {
    now += s.idle;
    EXPECT_EQ(registry.collect_lines(id).has_value(), s.alive) << s.idle.count();
  }
  EXPECT_FALSE(registry.has_sessions());
}

TEST(AgentEndpointRules, FeedNamesAndLines) {
  struct Case {
    std::string requested;
    std::string cleaned;
  };
  const Case cases[] = {
      {"", "Agent"},
      {"\x01\x02 \t", "Agent"},
      {"  Bob\t", "Bob"},
      {std::string(50, 'x'), std::string(40, 'x')},
      {"\xC3\xA9" + std::string(45, 'y'), "\xC3\xA9" + std::string(39, 'y')},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_feed_name(c.requested), c.cleaned) << c.requested;
  EXPECT_EQ(quoted_form("C:\\lib \"x\"\t\x01'"), "\"C:\\\\lib \\\"x\\\"\\t\\u{1}'\"");
  const auto t = std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + std::chrono::hours(9) +
                 std::chrono::minutes(15) + std::chrono::seconds(2);
  EXPECT_EQ(feed_time(t), "2026-03-01T09:15:02Z");
  EXPECT_EQ(feed_time(t + std::chrono::nanoseconds(123456700)), "2026-03-01T09:15:02.1234567Z");
  EXPECT_EQ(capture_line({"/a", "/b", "/c"}, t + std::chrono::milliseconds(500)),
            "CAPTURE captures=3 dir=\"/a\" dir=\"/b\" dir=\"/c\" ts=2026-03-01T09:15:02.5Z");
}

TEST_F(AgentEndpoint, DisabledToolsFollowTheSettingsAndExperiments) {
  const auto off = disabled_tools(*hub_);
  EXPECT_EQ(off.count("run_command"), 1u);
  EXPECT_EQ(off.count("start_recording"), 1u);
  EXPECT_EQ(off.count("capture_screenshot"), 0u);
}

// Every look of the endpoint at the store (a registration, an authorization, a consent, a
// token, the send targets, and of "/mcp" the token, a new session, the count of calls, the
// disabled tools, the gate, the end of a session) waits for the store's lock on the blocking
// pool: while another holder keeps it, the endpoint's one worker still answers a request that
// needs no store, and the held request is answered once the lock is free.
TEST_F(AgentEndpoint, RequestsWaitingForTheStoreDoNotHoldTheWorker) {
  auto id = access::register_oauth_client(*hub_, "Test agent", {"http://127.0.0.1:9/cb"});
  ASSERT_TRUE(id.ok());
  access::mark_oauth_client_authorized(*hub_, *id);
  auto tokens = access::issue_token_pair(*hub_, *id, "mcp");
  ASSERT_TRUE(tokens.ok()) << tokens.error().text();
  const std::string token = tokens->access_token;
  // The gated call is refused by the operator's standing answer, not asked.
  ASSERT_TRUE(hub_->settings().set_experiment_enabled("screen-recording", true).ok());
  ASSERT_TRUE(access::set_kind_setting(*hub_, access::PrincipalKind::agent,
                                       access::PermissionResource::record,
                                       access::PermissionSetting::deny)
                  .ok());
  const std::string init =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";
  const Reply opened = mcp(token, init);
  ASSERT_EQ(opened.status, 200) << opened.body;
  const std::string session = opened.headers["mcp-session-id"];
  ASSERT_FALSE(session.empty());
  const std::string auth = "-H " + testkit::shell_quoted("Authorization: Bearer " + token);
  const std::string named = " -H " + testkit::shell_quoted("Mcp-Session-Id: " + session);
  const auto rpc = [&](const std::string& body) {
    return auth + " -H 'Content-Type: application/json' --data-binary " +
           testkit::shell_quoted(body);
  };
  const std::string c_redirect = "http://127.0.0.1:9/cb";
  const std::string nonce =
      consent_nonce(Client{*id, c_redirect}, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  ASSERT_EQ(nonce.size(), 64u);
  struct Case {
    std::string what;
    std::string args;  // curl's, before the address
    int status;
    std::string path = "/mcp";
  };
  const std::vector<Case> cases = {
      {"a registration",
       "-H 'Content-Type: application/json' --data-binary " +
           testkit::shell_quoted(R"({"client_name":"Another agent","redirect_uris":[")" +
                                 c_redirect + R"("]})"),
       201, "/oauth/register"},
      {"an authorization", "-G", 200,
       "/oauth/authorize?response_type=code&client_id=" + *id +
           "&redirect_uri=" + percent_encode(c_redirect) +
           "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
           "&code_challenge_method=S256&state=s"},
      {"a declined consent",
       "--data-binary " + testkit::shell_quoted("nonce=" + nonce + "&decision=deny"), 302,
       "/oauth/consent"},
      {"a refreshed token",
       "--data-binary " + testkit::shell_quoted("grant_type=refresh_token&refresh_token=" +
                                                tokens->refresh_token + "&client_id=" + *id),
       200, "/oauth/token"},
      {"the list of send targets", "", 200, "/send"},
      {"a send to no target", "-X POST", 404, "/send?to=nobody&path=%2Fetc%2Fhostname"},
      {"a new session", rpc(init), 200},
      {"the list of tools", rpc(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})") + named, 200},
      {"a tool call",
       rpc(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"recording_status","arguments":{}}})") +
           named,
       200},
      {"a gated tool call",
       rpc(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"start_recording","arguments":{"source_id":"display:1","microphone":true}}})") +
           named,
       200},
      {"a resource read",
       rpc(R"({"jsonrpc":"2.0","id":5,"method":"resources/read","params":{"uri":"orvane://capture/x"}})") +
           named,
       200},
      {"the end of the session", auth + named + " -X DELETE", 204},
  };
  const std::string discovery = base_ + "/.well-known/oauth-protected-resource";
  for (const auto& c : cases) {
    std::optional<hub::Hub::StoreGuard> held;
    held.emplace(hub_->store());
    std::string answered;
    std::thread call([&] {
      answered = testkit::shell_output("curl -q -s --max-time 60 -o /dev/null -w '%{http_code}' " +
                                       c.args + " " + testkit::shell_quoted(base_ + c.path));
    });
    // Time for the request to reach the store.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string other = testkit::shell_output(
        "curl -q -s --max-time 5 -o /dev/null -w '%{http_code}' " + testkit::shell_quoted(discovery));
    held.reset();
    call.join();
    EXPECT_EQ(other, "200") << c.what;
    EXPECT_EQ(answered, std::to_string(c.status)) << c.what;
  }
}

// The sockets on this machine in CLOSE-WAIT whose own end is at `port` (their peer closed,
// and this side not yet), from the kernel's table.
int closing_waits_at(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  int n = 0;
  char want[8];
  std::snprintf(want, sizeof want, "%04X", static_cast<unsigned>(port));
  while (std::getline(table, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state;
    if (!(in >> slot >> local >> remote >> state)) continue;
    if (state == "08" && local.substr(local.find(':') + 1) == want) ++n;
  }
  return n;
}

// A consent form's POST to the listener on `port`.
std::string consent_post(std::uint16_t port, const std::string& nonce) {
  const std::string body = "nonce=" + nonce + "&decision=approve";
  return "POST /oauth/consent HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One client's 600 consent answers from three addresses wait for an operator who does not
// answer, each posted again half a second after it is answered: agents' initialize calls
// are answered within a second during the flood and right after it, and once the flood's
// peers have closed, none of their connections is left waiting to be closed.
TEST_F(AgentEndpoint, ConsentAnswersWaitingForTheOperatorHoldNoPlaces) {
  if (!descriptors_for_both_ends()) GTEST_SKIP() << "the descriptor limit is below 4096";
  const std::uint16_t port = port_of_base(base_);
  const Client c = register_client();
  const std::string nonce = consent_nonce(c, "abc");
  ASSERT_EQ(nonce.size(), 64u);
  const std::string post = consent_post(port, nonce);
  const char* const sources[] = {"127.0.0.13", "127.0.0.14", "127.0.0.15"};
  constexpr int kWaiting = 600;
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0}, answers{0};
  std::thread flood([&] {
    std::vector<pollfd> fds;
    std::vector<std::chrono::steady_clock::time_point> again(kWaiting);
    for (int i = 0; i < kWaiting; ++i) {
      const int fd = connect_from(sources[i % 3], port);
      if (fd >= 0) (void)::send(fd, post.data(), post.size(), MSG_NOSIGNAL);
      fds.push_back({fd, POLLIN, 0});
      ++opened;
    }
    const auto never = std::chrono::steady_clock::time_point::max();
    std::fill(again.begin(), again.end(), never);
    while (!stop) {
      (void)::poll(fds.data(), fds.size(), 20);
      const auto now = std::chrono::steady_clock::now();
      for (int i = 0; i < kWaiting; ++i) {
        auto& p = fds[i];
        if (p.fd >= 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
          char buf[8192];
          const auto n = ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
          if (n > 0) {
            ++answers;
            again[i] = now + std::chrono::milliseconds(500);
          } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            ::close(p.fd);
            p.fd = -1;
            again[i] = now;
          }
        }
        if (again[i] <= now) {
          if (p.fd < 0) p.fd = connect_from(sources[i % 3], port);
          if (p.fd >= 0) (void)::send(p.fd, post.data(), post.size(), MSG_NOSIGNAL);
          again[i] = never;
        }
      }
    }
    for (auto& p : fds) {
      if (p.fd >= 0) ::close(p.fd);
    }
  });
  while (opened < kWaiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string initialize = initialize_request(port);
  int during = 0;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (answered_within_a_second("127.0.0.1", port, initialize)) ++during;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  stop = true;
  flood.join();
  int after = 0;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (answered_within_a_second("127.0.0.1", port, initialize)) ++after;
  }
  // The connections the flood closed are closed on this side too: none is left in
  // CLOSE-WAIT once the server has come to them (a busy machine may take it a moment).
  const auto flood_ended = std::chrono::steady_clock::now();
  int left_closing = closing_waits_at(port);
  while (left_closing > 0 &&
         std::chrono::steady_clock::now() - flood_ended < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    left_closing = closing_waits_at(port);
  }
  std::cerr << "initialize answered " << during << " of 10 beside 600 waiting consent answers ("
            << answers << " answers given them), " << after << " of 10 after; " << left_closing
            << " connections in CLOSE-WAIT within 5 s\n";
  EXPECT_GE(during, 9);
  EXPECT_GE(after, 9);
  EXPECT_EQ(left_closing, 0);
  // The operator's prompt answers a consent when allowed (the flood's consent ended with the
  // flood's connections).
  const std::string again = consent_nonce(c, "abc");
  std::thread op = answer_prompt(true);
  const Reply allowed = post_form("/oauth/consent", "nonce=" + again + "&decision=approve");
  op.join();
  EXPECT_EQ(allowed.status, 302) << allowed.body;
  EXPECT_EQ(allowed.headers["location"].rfind(c.redirect + "?code=", 0), 0u);
}

// Sixteen sign-ins one client never finishes leave another client's sign-in its prompt;
// one client holds at most four consents, the newest in place of the oldest nobody was
// asked about. An Allow the operator does not answer within a few seconds is answered with
// a page that asks again, and a Deny then ends the request and takes its prompt away.
TEST_F(AgentEndpoint, ConsentsOfOneClientLeaveAnotherItsPrompt) {
  const Client idle = register_client("Idle agent");
  std::vector<std::string> idle_nonces;
  for (int i = 0; i < 16; ++i) idle_nonces.push_back(consent_nonce(idle, "abc"));
  for (const auto& n : idle_nonces) ASSERT_EQ(n.size(), 64u);
  // The oldest twelve gave way.
  EXPECT_NE(post_form("/oauth/consent", "nonce=" + idle_nonces[0] + "&decision=deny")
                .body.find("This request expired"),
            std::string::npos);
  EXPECT_EQ(post_form("/oauth/consent", "nonce=" + idle_nonces[15] + "&decision=deny").status,
            302);

  const Client other = register_client("Other agent");
  const std::string nonce = consent_nonce(other, "abc");
  ASSERT_EQ(nonce.size(), 64u);
  const auto asked = std::chrono::steady_clock::now();
  const Reply waiting = post_form("/oauth/consent", "nonce=" + nonce + "&decision=approve");
  const auto waited = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(waiting.status, 200);
  EXPECT_NE(waiting.body.find("Waiting for approval"), std::string::npos);
  EXPECT_NE(waiting.body.find("value=\"" + nonce + "\""), std::string::npos);
  EXPECT_LT(waited, kConsentAnswerWait + std::chrono::seconds(2));
  const json::Value pending = access::list_pending_permissions(*hub_);
  ASSERT_EQ(pending.size(), 1u) << json::write(pending);
  EXPECT_EQ(pending[0]["clientId"], other.id);
  EXPECT_EQ(pending[0]["principalName"], "Other agent");
  // The page's Deny ends it and takes the prompt away.
  const Reply denied = post_form("/oauth/consent", "nonce=" + nonce + "&decision=deny");
  EXPECT_EQ(denied.headers["location"], other.redirect + "?error=access_denied&state=a%20b");
  EXPECT_EQ(access::list_pending_permissions(*hub_).size(), 0u);
  // A new sign-in is asked about afresh and the operator's allow answers it.
  const std::string again = consent_nonce(other, "abc");
  std::thread op = answer_prompt(true);
  const Reply allowed = post_form("/oauth/consent", "nonce=" + again + "&decision=approve");
  op.join();
  EXPECT_EQ(allowed.status, 302);
  EXPECT_EQ(allowed.headers["location"].rfind(other.redirect + "?code=", 0), 0u);
}

// A sign-in asked about lives as long as its page: one whose page stops posting (its agent
// exited) leaves the operator's prompt within five seconds, as one whose waiting post's
// connection closes does at once; one whose page keeps posting is answered when the operator
// allows it six seconds after it asked.
TEST_F(AgentEndpoint, ASignInEndsWithItsPageAndLeavesThePrompt) {
  using namespace std::chrono_literals;
  const auto prompts = [&] { return access::list_pending_permissions(*hub_).size(); };
  const auto prompt_gone_within = [&](std::chrono::steady_clock::time_point since) {
    while (prompts() != 0 && std::chrono::steady_clock::now() - since < 15s) {
      std::this_thread::sleep_for(50ms);
    }
    return std::chrono::steady_clock::now() - since;
  };
  const Client left = register_client("Left agent");
  const std::string asked = consent_nonce(left, "abc");
  const Reply waiting = post_form("/oauth/consent", "nonce=" + asked + "&decision=approve");
  EXPECT_NE(waiting.body.find("Waiting for approval"), std::string::npos);
  ASSERT_EQ(prompts(), 1u);
  const auto after_last_post = std::chrono::steady_clock::now();
  const auto silent = prompt_gone_within(after_last_post);
  EXPECT_EQ(prompts(), 0u);
  EXPECT_GT(silent, 2s);  // a page posts again two seconds after its answer
  EXPECT_LT(silent, 5s);
  EXPECT_NE(post_form("/oauth/consent", "nonce=" + asked + "&decision=approve")
                .body.find("This request expired"),
            std::string::npos);

  const Client closed = register_client("Closed agent");
  const std::string held = consent_nonce(closed, "abc");
  (void)curl("--max-time 1 --data-binary " +
             testkit::shell_quoted("nonce=" + held + "&decision=approve") + " " +
             testkit::shell_quoted(base_ + "/oauth/consent"));
  const auto hung_up = std::chrono::steady_clock::now();
  EXPECT_LT(prompt_gone_within(hung_up), 1500ms);

  const Client kept = register_client("Kept agent");
  const std::string open = consent_nonce(kept, "abc");
  std::string location;
  std::thread page([&] {
    for (int i = 0; i < 30 && location.empty(); ++i) {
      Reply r = post_form("/oauth/consent", "nonce=" + open + "&decision=approve");
      if (r.status == 302)
        location = r.headers["location"];
      else
        std::this_thread::sleep_for(2s);
    }
  });
  std::this_thread::sleep_for(6s);  // past two of its answers
  ASSERT_EQ(prompts(), 1u);
  const json::Value pending = access::list_pending_permissions(*hub_);
  access::respond_permission(*hub_, pending[0]["requestId"].get<std::string>(), true, std::nullopt);
  page.join();
  EXPECT_EQ(location.rfind(kept.redirect + "?code=", 0), 0u) << location;
}

// One client holds its four consents waiting for the operator, and eight kept-alive
// connections then ask it to sign in again as fast as they are answered for 20 s, each one
// refused: the lines the refusals cause are a few within the strangers' budget, and a
// pairing made after them is written.
TEST_F(AgentEndpoint, RefusedSignInsLeaveTheLogRoomForTheOwnersActions) {
  testkit::LogCapture log{log::kDefaultFilter};
  ASSERT_TRUE(log.receiving());
  const Client c = register_client();
  // Their pages stay open: each posts its Allow again a second after each answer.
  std::vector<std::thread> asks;
  std::atomic<bool> closed{false};
  std::atomic<std::size_t> asked{0};
  for (std::size_t i = 0; i < kConsentsPerClient; ++i) {
    const std::string nonce = consent_nonce(c, "abc");
    asks.emplace_back([this, nonce, &closed, &asked] {
      while (!closed) {
        (void)post_form("/oauth/consent", "nonce=" + nonce + "&decision=approve");
        ++asked;
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    });
  }
  while (asked < kConsentsPerClient) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string query = "/oauth/authorize?response_type=code&client_id=" + c.id +
                            "&redirect_uri=" + percent_encode(c.redirect) +
                            "&code_challenge=abc&code_challenge_method=S256";
  {
    const auto r = curl(testkit::shell_quoted(base_ + query));
    EXPECT_EQ(r.headers["location"], c.redirect + "?error=temporarily_unavailable")
        << r.status << " " << r.body.substr(0, 3000);
  }
  const std::size_t before = log.lines().size();
  const std::string flood =
      "import http.client, sys, threading, time\n"
      "port, path = int(sys.argv[1]), sys.argv[2]\n"
      "until = time.monotonic() + 20\n"
      "sent = [0]\n"
      "def one():\n"
      "    c = http.client.HTTPConnection('127.0.0.1', port, timeout=5)\n"
      "    while time.monotonic() < until:\n"
      "        c.request('GET', path)\n"
      "        c.getresponse().read()\n"
      "        sent[0] += 1\n"
      "ts = [threading.Thread(target=one) for _ in range(8)]\n"
      "[t.start() for t in ts]\n"
      "[t.join() for t in ts]\n"
      "print(sent[0])\n";
  const std::string refused = testkit::shell_output(
      "/usr/bin/python3 -c " + testkit::shell_quoted(flood) + " " +
      std::to_string(port_of_base(base_)) + " " + testkit::shell_quoted(query));
  closed = true;
  for (auto& t : asks) t.join();
  std::string code;
  {
    auto& book = hub::pairing_book(*hub_);
    std::lock_guard lock(book.mu);
    code = book.codes.issue(std::chrono::steady_clock::now(), 0).code;
  }
  ASSERT_TRUE(access::pair_with_code(*hub_, code, "Phone", std::nullopt, false, "127.0.0.1"));
  const auto lines = log.lines();
  std::size_t bytes = 0;
  for (std::size_t i = before; i < lines.size(); ++i) {
    // As the file writes it: the time, the level, the target, the message.
    bytes += 40 + lines[i].target.size() + lines[i].message.size();
  }
  std::cerr << std::atol(refused.c_str()) << " refused sign-ins wrote " << lines.size() - before
            << " lines, some " << bytes / 1024 << " KiB\n";
  EXPECT_GT(std::atol(refused.c_str()), 10000);
  EXPECT_LT(bytes, 512u << 10);
  EXPECT_EQ(log.count("paired a new device"), 1u);
}

// The operator's answers, from another thread while it runs: every prompt of an agent app
// in `allowed` is allowed, the others are left waiting.
class Operator {
 public:
  Operator(hub::Hub& hub, std::set<std::string> allowed)
      : thread_([this, &hub, allowed = std::move(allowed)] {
          while (!stop_) {
            for (const auto& p : access::list_pending_permissions(hub)) {
              if (allowed.contains(p.value("clientId", std::string()))) {
                access::respond_permission(hub, p["requestId"].get<std::string>(), true,
                                           std::nullopt);
              }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  ~Operator() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sixteen clients of one local user each open four consents and answer each page Allow
// once, so that the consents wait on prompts of the operator: the user's share of the table
// holds sixteen of them, and a new app of that user is refused; the owner's agent, an app
// the operator allowed before, signs in ten times of ten beside them; the operator's
// "refuse them all" takes every refused consent out, and the new app is then asked.
TEST_F(AgentEndpoint, ConsentsHeldByManyClientsLeaveTheOwnersAgentItsSignIn) {
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  const Client owner = register_client("Owner agent");
  // A sign-in of the owner's agent to its access token, the operator allowing it.
  const auto sign_in = [&]() -> bool {
    const std::string nonce = consent_nonce(owner, challenge);
    if (nonce.size() != 64) return false;
    const Reply approved = post_form("/oauth/consent", "nonce=" + nonce + "&decision=approve");
    const std::string location = approved.headers["location"];
    if (location.rfind(owner.redirect + "?code=", 0) != 0) return false;
    const std::string code = location.substr(owner.redirect.size() + 6, 64);
    const Reply tokens =
        post_form("/oauth/token", "grant_type=authorization_code&code=" + code +
                                      "&redirect_uri=" + percent_encode(owner.redirect) +
                                      "&client_id=" + owner.id + "&code_verifier=" + verifier);
    return tokens.status == 200 && tokens.json().contains("access_token");
  };
  {
    Operator op(*hub_, {owner.id});
    ASSERT_TRUE(sign_in()) << "the owner's agent was never allowed";
  }
  // The flood's clients were registered over more than one registration window.
  const auto registered = [&](const std::string& name) {
    Client c;
    c.id = *access::register_oauth_client(*hub_, name, {c.redirect});
    return c;
  };
  std::vector<Client> flood;
  for (int i = 0; i < 16; ++i) flood.push_back(registered("Flood " + std::to_string(i)));
  const Client fresh = registered("Fresh agent");
  // Each client at once: a page, its Allow, the next page.
  std::mutex mu;
  std::vector<std::string> waiting;  // the nonces whose Allow waits for the operator
  int refused_pages = 0;
  std::vector<std::thread> clients;
  // The pages of the consents that wait stay open, posting again a second after each answer.
  std::atomic<bool> pages_closed{false};
  std::vector<std::thread> pages;
  const auto keep_open = [&](const std::string& nonce) {
    pages.emplace_back([&, nonce] {
      while (!pages_closed) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        (void)post_form("/oauth/consent", "nonce=" + nonce + "&decision=approve");
      }
    });
  };
  for (const auto& c : flood) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < 4; ++i) {
        const Reply page = curl(testkit::shell_quoted(
            base_ + "/oauth/authorize?response_type=code&client_id=" + c.id + "&redirect_uri=" +
            percent_encode(c.redirect) + "&code_challenge=abc&code_challenge_method=S256"));
        const auto at = page.body.find("name=\"nonce\" value=\"");
        if (page.status != 200 || at == std::string::npos) {
          std::lock_guard lock(mu);
          ++refused_pages;
          continue;
        }
        const std::string nonce = page.body.substr(at + 20, 64);
        const Reply allow = post_form("/oauth/consent", "nonce=" + nonce + "&decision=approve");
        std::lock_guard lock(mu);
        if (allow.body.find("Waiting for approval") != std::string::npos) {
          waiting.push_back(nonce);
          keep_open(nonce);
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  std::cerr << waiting.size() << " consents of the flood wait on "
            << access::list_pending_permissions(*hub_).size() << " prompts, " << refused_pages
            << " pages refused\n";
  EXPECT_LE(waiting.size(), kConsentsPerAsker);
  EXPECT_GE(refused_pages, static_cast<int>(64 - 2 * kConsentsPerAsker));
  const std::string fresh_query = "/oauth/authorize?response_type=code&client_id=" + fresh.id +
                                  "&redirect_uri=" + percent_encode(fresh.redirect) +
                                  "&code_challenge=abc&code_challenge_method=S256";
  if (waiting.size() == kConsentsPerAsker) {
    // The user's share is taken by consents waiting on prompts.
    EXPECT_EQ(curl(testkit::shell_quoted(base_ + fresh_query)).headers["location"],
              fresh.redirect + "?error=temporarily_unavailable");
  }
  int signed_in = 0;
  {
    Operator op(*hub_, {owner.id});
    for (int i = 0; i < 10; ++i) signed_in += sign_in() ? 1 : 0;
  }
  EXPECT_EQ(signed_in, 10);
  // Refuse them all: what was refused is gone from the table, and the new app is asked.
  access::deny_all_pending(*hub_, "the operator refused them all");
  pages_closed = true;
  for (auto& t : pages) t.join();
  EXPECT_EQ(access::list_pending_permissions(*hub_).size(), 0u);
  EXPECT_EQ(curl(testkit::shell_quoted(base_ + fresh_query)).status, 200);
  for (const auto& n : waiting) {
    const Reply r = post_form("/oauth/consent", "nonce=" + n + "&decision=approve");
    EXPECT_EQ(r.headers["location"].find("code="), std::string::npos);
    EXPECT_EQ(r.body.find("Waiting for approval"), std::string::npos);
  }
}

// Twenty registrations of a client run as another local user spend that user's window
// alone: the owner's new agent registers at once. The other user's curl runs under setpriv,
// so the test needs root; without it, the window of each address stands in.
TEST_F(AgentEndpoint, AnotherLocalUsersRegistrationsLeaveTheOwnersAgentItsOwn) {
  if (::getuid() != 0) GTEST_SKIP() << "running curl as another user needs root";
  const std::string body = R"({"client_name":"Other","redirect_uris":["https://a/cb"]})";
  std::map<int, int> statuses;
  for (int i = 0; i < 20; ++i) {
    const std::string code = testkit::shell_output(
        "setpriv --reuid=65534 --regid=65534 --clear-groups curl -q -s -o /dev/null "
        "--max-time 30 -w '%{http_code}' -H 'Content-Type: application/json' --data-binary " +
        testkit::shell_quoted(body) + " " + testkit::shell_quoted(base_ + "/oauth/register"));
    ++statuses[std::atoi(code.c_str())];
  }
  EXPECT_EQ(statuses, (std::map<int, int>{{201, 10}, {429, 10}}));
  const auto started = std::chrono::steady_clock::now();
  const Reply mine = post_json("/oauth/register",
                               R"({"client_name":"Owner agent","redirect_uris":["https://a/cb"]})");
  EXPECT_EQ(mine.status, 201) << mine.body;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// App names are cleaned as device names are: no control or invisible character is stored
// or answered; two apps that read alike are told apart on the operator's prompt and list
// by their short ids.
TEST_F(AgentEndpoint, AppNamesAreCleanedAndTwoOfOneNameReadApart) {
  struct Case {
    std::string given;  // as JSON writes it
    std::string stored;
  };
  const Case cases[] = {
      {R"(agentD)", "agentD"},
      {R"(agentD\u200b)", "agentD"},
      {R"(\u202eagent\u0000E)", "agentE"},
      {R"(agent\tF\u2028)", "agent F"},
      {R"(\u200b\u2063)", "MCP client"},
  };
  std::vector<Client> clients;
  for (const auto& c : cases) {
    const Reply r =
        post_json("/oauth/register", R"({"client_name":")" + c.given +
                                         R"(","redirect_uris":["http://127.0.0.1:9/cb"]})");
    ASSERT_EQ(r.status, 201) << c.given << " " << r.body;
    EXPECT_EQ(r.json()["client_name"], c.stored) << c.given;
    Client client;
    client.id = r.json().value("client_id", std::string());
    const auto row = access::oauth_client_by_id(*hub_, client.id);
    ASSERT_TRUE(row.has_value()) << c.given;
    EXPECT_EQ(row->client_name, c.stored) << c.given;
    EXPECT_EQ(base::clean_name(row->client_name), row->client_name) << c.given;
    clients.push_back(client);
  }
  // Both of the name agentD ask the operator: each prompt names its app with its short id.
  std::vector<std::thread> allows;
  for (int i = 0; i < 2; ++i) {
    const std::string nonce = consent_nonce(clients[i], "abc");
    allows.emplace_back([this, nonce] {
      (void)post_form("/oauth/consent", "nonce=" + nonce + "&decision=approve");
    });
  }
  for (auto& t : allows) t.join();
  std::map<std::string, std::string> shown;
  for (const auto& p : access::list_pending_permissions(*hub_)) {
    shown[p["clientId"].get<std::string>()] = p["shownName"].get<std::string>();
  }
  ASSERT_EQ(shown.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(shown[clients[i].id], "agentD (" + clients[i].id.substr(0, 6) + ")");
  }
  EXPECT_NE(shown[clients[0].id], shown[clients[1].id]);
  access::deny_all_pending(*hub_);
  // The consent page names the app so too.
  const Reply page = curl(testkit::shell_quoted(
      base_ + "/oauth/authorize?response_type=code&client_id=" + clients[1].id + "&redirect_uri=" +
      percent_encode(clients[1].redirect) + "&code_challenge=abc&code_challenge_method=S256"));
  EXPECT_NE(page.body.find("agentD (" + clients[1].id.substr(0, 6) + ")"), std::string::npos);
}

// ---- parts with no network ----

// 768 connections from three addresses, more than the listener holds, send a megabyte of
// pipelined metadata GETs each, never read the answers and connect again as soon as the
// listener closes them: an agent's initialize from a fourth address is answered within a
// second nine times of ten, whatever the flood's addresses.
TEST_F(AgentEndpoint, NeverReadingClientsOnManyAddressesLeaveAgentsAnswered) {
  if (!descriptors_for_both_ends()) GTEST_SKIP() << "the descriptor limit is below 4096";
  const std::uint16_t port = port_of_base(base_);
  const std::string get = "GET /.well-known/oauth-authorization-server HTTP/1.1\r\nHost: "
                          "127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::string pipelined;
  while (pipelined.size() < (1u << 20)) pipelined += get;
  const char* const sources[] = {"127.0.0.7", "127.0.0.8", "127.0.0.9"};
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0}, reopened{0};
  std::thread flood([&] {
    auto open_one = [&](std::size_t i) {
      const int fd = connect_from(sources[i % 3], port);
      if (fd >= 0) (void)::send(fd, pipelined.data(), pipelined.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      return fd;
    };
    std::vector<int> fds;
    for (std::size_t i = 0; i < 3 * server::kAgentPeerConnectionLimit; ++i) {
      fds.push_back(open_one(i));
      ++opened;
    }
    while (!stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      for (std::size_t i = 0; i < fds.size() && !stop; ++i) {
        if (fds[i] >= 0 && !ended_by_listener(fds[i])) continue;
        if (fds[i] >= 0) ::close(fds[i]);
        fds[i] = open_one(i);
        ++reopened;
      }
    }
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  });
  while (opened < static_cast<int>(3 * server::kAgentPeerConnectionLimit)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string initialize = initialize_request(port);
  int answered = 0;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (answered_within_a_second("127.0.0.10", port, initialize)) ++answered;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop = true;
  flood.join();
  std::cerr << "initialize answered " << answered << " of 10 beside 768 never-reading clients, "
            << reopened << " of them opened again\n";
  EXPECT_GE(answered, 9);
}

// The processor time this process has spent, user and system.
std::chrono::microseconds processor_time() {
  rusage used{};
  ::getrusage(RUSAGE_SELF, &used);
  return std::chrono::seconds(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
         std::chrono::microseconds(used.ru_utime.tv_usec + used.ru_stime.tv_usec);
}

// 500 connections pipeline requests whose answers come to some 100 KiB each and read them
// at 1 KiB a second: the listener costs the program less than a tenth of a core while they
// read, and closes every one of them once it has read too slowly to take its answers.
TEST_F(AgentEndpoint, ClientsThatReadTooSlowlyAreClosedCheaply) {
  if (!descriptors_for_both_ends()) GTEST_SKIP() << "the descriptor limit is below 4096";
  const std::uint16_t port = port_of_base(base_);
  const std::string get = "GET /.well-known/oauth-authorization-server HTTP/1.1\r\nHost: "
                          "127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  const Reply one = curl(testkit::shell_quoted(base_ + "/.well-known/oauth-authorization-server"));
  ASSERT_EQ(one.status, 200);
  std::string pipelined;
  while (pipelined.size() / get.size() * (one.body.size() + 150) < 100 * 1024) pipelined += get;
  constexpr int kSlow = 500;
  std::vector<int> slow;
  for (int i = 0; i < kSlow; ++i) {
    const int fd = connect_from(i % 2 ? "127.0.0.11" : "127.0.0.12", port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, pipelined.data(), pipelined.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(pipelined.size()));
    slow.push_back(fd);
  }
  const auto started = std::chrono::steady_clock::now();
  std::atomic<bool> stop{false};
  std::thread readers([&] {
    char buf[1024];
    while (!stop) {
      for (int fd : slow) (void)::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  // Once the answers are written, only the reading goes on.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto cpu_before = processor_time();
  const auto wall_before = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double share = std::chrono::duration<double>(processor_time() - cpu_before).count() /
                       std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before)
                           .count();
  const auto until = started + server::kAgentWriteStall + std::chrono::seconds(20);
  int ended = 0;
  while (std::chrono::steady_clock::now() < until && ended < kSlow) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ended = static_cast<int>(std::count_if(slow.begin(), slow.end(), ended_by_listener));
  }
  const auto closed_after = std::chrono::steady_clock::now() - started;
  stop = true;
  readers.join();
  for (int fd : slow) ::close(fd);
  std::cerr << kSlow << " slow readers: " << share * 100 << " % of a core while they read; "
            << ended << " closed after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(closed_after).count()
            << " ms\n";
  EXPECT_LT(share, 0.10);
  EXPECT_EQ(ended, kSlow);
}

// The table of consents, each asked about: four users fill it, a fifth is given a place in
// that of one who holds the most, an app the operator allowed before always finds one, and a
// refused prompt frees what waited on it.
TEST(AgentEndpointRules, ConsentPlacesAreSharedByAskers) {
  OAuthServer s("http://127.0.0.1:1");
  const auto now = OAuthServer::Clock::now();
  std::vector<std::shared_ptr<ConsentAsk>> asks;
  const auto consent = [&](const std::string& asker, const std::string& client, bool allowed) {
    PendingConsent c{client, "http://127.0.0.1:9/cb", "abc", "mcp", std::nullopt};
    c.asker = asker;
    c.allowed_before = allowed;
    auto nonce = s.new_pending_consent(std::move(c), now);
    if (nonce) {
      s.ask_for_consent(*nonce, now, [&] {
        asks.push_back(std::make_shared<ConsentAsk>());
        return asks.back();
      });
    }
    return nonce.has_value();
  };
  int placed = 0;
  for (int user = 0; user < 4; ++user) {
    for (int client = 0; client < 5; ++client) {
      for (int i = 0; i < 4; ++i) {
        placed += consent("uid " + std::to_string(user),
                          "c" + std::to_string(user) + "-" + std::to_string(client), false);
      }
    }
  }
  EXPECT_EQ(placed, 64) << "each user holds its share of sixteen, the rest refused";
  EXPECT_FALSE(consent("uid 0", "c0-9", false)) << "a user that holds its share";
  EXPECT_TRUE(consent("uid 4", "c4-0", false)) << "a fifth user, in the place of another's";
  EXPECT_TRUE(consent("uid 4", "c4-0", false));
  EXPECT_TRUE(consent("uid 0", "owner", true)) << "an app allowed before";
  // The first user's prompts refused: its places are free for it again.
  for (int i = 0; i < 4; ++i) {
    std::lock_guard lock(asks[i]->mu);
    asks[i]->answer = false;
  }
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(consent("uid 0", "c0-9", false)) << i;
}

TEST(AgentEndpointRules, BearerInputs) {
  struct Case {
    std::string value;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"Bearer abc", "abc"},          {"Bearer ", ""},          {"Bearer  abc", " abc"},
      {"bearer abc", std::nullopt},   {"Bearer", std::nullopt}, {"Basic abc", std::nullopt},
      {"Bearer a\x01", std::nullopt}, {"Bearer a\tb", "a\tb"},  {"Bearer \xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bearer_token(c.value), c.token) << c.value;
}

TEST(AgentEndpointRules, RedirectRule) {
  struct Case {
    std::string uri;
    bool allowed;
  };
  const Case cases[] = {
      {"http://localhost/cb", true},
      {"http://LOCALHOST:8080/cb", true},
      {"http://127.0.0.1:33418/callback?x=1", true},
      {"http://127.1.2.3/", true},
      {"http://[::1]:9/cb", true},
      {"https://example.com/cb", true},
      {"https://example.com:8443", true},
      {"http://example.com/cb", false},
      {"http://128.0.0.1/cb", false},
      {"com.example.app:/cb", false},
      {"/relative/cb", false},
      {"https://example.com/cb#", false},
      {"https://example.com/a*b", false},
      {"https://example.com/" + std::string(493, 'a'), false},  // 513 bytes
      {"https://example.com/" + std::string(492, 'a'), true},   // 512 bytes
      {"https:///", false},
      {"http://127.0.0.1/cb\r\nSet-Cookie: injected=1", false},
      {"http://127.0.0.1/cb\nx", false},
      {"http://127.0.0.1/cb\rx", false},
      {std::string("http://127.0.0.1/cb\0x", 21), false},
      {"http://127.0.0.1/cb\tx", false},
      {"http://127.0.0.1/cb\x1Fx", false},
      {"http://127.0.0.1/cb\x7Fx", false},
      {"http://127.0.0.1/c b", false},
      {"https://example.com/cb%0D%0A", true},  // encoded, it stays in the path
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_redirect_uri(c.uri), c.allowed) << c.uri;
}

TEST(AgentEndpointRules, PkceEncodingAndContentTypes) {
  EXPECT_TRUE(pkce_s256_matches("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
                                "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
  EXPECT_FALSE(pkce_s256_matches("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
                                 "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cN"));
  EXPECT_EQ(percent_encode("a b&c~\xC3\xA9"), "a%20b%26c~%C3%A9");
  EXPECT_EQ(html_escape("<a href=\"x\">'&'</a>"),
            "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  for (const char* yes : {"application/json", "application/json; charset=utf-8", "Application/JSON",
                          "application/vnd.api+json"}) {
    EXPECT_TRUE(json_content_type(yes)) << yes;
  }
  for (const char* no : {"text/json", "application/jsonx", "text/plain", "application/+json"}) {
    EXPECT_FALSE(json_content_type(no)) << no;
  }
}

// Every byte but the unreserved ones as %XX.
std::string query_encoded(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// "/send" over curl: the targets in order, then each refusal in the order the route checks
// them, and an offer made through the transfer engine on the blocking pool.
TEST_F(AgentEndpoint, SendListsTargetsAndAnswersItsRefusalsInOrder) {
  struct SlotsBack {
    ~SlotsBack() {
      slots::transfer_links.clear();
      slots::send_transfer.clear();
      access::slots::is_desk_peer.clear();
    }
  } back;
  // "h-b" is a roam peer of the desk.
  access::slots::is_desk_peer.fill([](std::string_view id) { return id == "h-b"; });
  slots::transfer_links.clear();
  slots::send_transfer.clear();
  const std::string send = base_ + "/send";
  Reply listed = curl(testkit::shell_quoted(send));
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body, "");
  EXPECT_EQ(listed.headers["content-type"], "text/plain; charset=utf-8");

  // Two paired devices, one online; two paired computers, one with a live link.
  {
    auto db = hub_->store();
    ASSERT_TRUE(store::insert_device(*db, "c-off", "Tablet", "h1", std::nullopt, false).ok());
    ASSERT_TRUE(store::insert_device(*db, "c-on", "Phone", "h2", std::nullopt, false).ok());
  }
  access::note_client_connected(*hub_, "c-on");
  ASSERT_TRUE(hub_->settings()
                  .set_roam_peers(R"([{"hostId":"h-a","hostName":"Desk A"},)"
                                  R"({"hostId":"h-b","hostName":"Desk B"}])")
                  .ok());
  slots::transfer_links.fill([](hub::Hub&) { return std::vector<std::string>{"h-b", "c-on"}; });
  listed = curl(testkit::shell_quoted(send));
  EXPECT_EQ(listed.body, "c-on\tPhone\nh-b\tDesk B\n");
  const json::Value record = transfer_targets_record(*hub_);
  EXPECT_EQ(record.dump(), R"([{"clientId":"c-on","name":"Phone","machine":false},)"
                           R"({"clientId":"h-b","name":"Desk B","machine":true}])");

  const TempDir files;
  const fs::path file = files.path() / "a file.txt";
  std::ofstream(file) << "x";
  const std::string path = "path=" + query_encoded(file.string());
  auto post = [&](const std::string& query) {
    return curl("-X POST " + testkit::shell_quoted(send + (query.empty() ? "" : "?" + query)));
  };
  struct Refusal {
    std::string query;
    int status;
    std::string body;
  } refusals[] = {
      {"", 400, "missing device or path\n"},
      {"to=phone", 400, "missing device or path\n"},
      {"to=&" + path, 400, "missing device or path\n"},
      {"to=Tablet&" + path, 404, "no connected device by that name allows transfers\n"},
      {"to=Ph%C3%B6ne&" + path, 404, "no connected device by that name allows transfers\n"},
      {"to=a&to=b&" + path, 400, "Failed to deserialize query string"},
      // Found (a name in any ASCII case), but the transfer engine is not there.
      {"to=pHONE&" + path, 400, "that device is not connected\n"},
  };
  for (const auto& r : refusals) {
    const Reply reply = post(r.query);
    EXPECT_EQ(reply.status, r.status) << r.query;
    EXPECT_EQ(reply.body, r.body) << r.query;
  }

  // With the engine: its refusals come back as they are; an offer answers its id.
  std::atomic<int> calls{0};
  slots::send_transfer.fill([&](hub::Hub&, const std::string& target, const std::string& p,
                                const std::string& consumer,
                                const std::optional<json::Value>& meta) -> Result<std::string> {
    ++calls;
    if (p == "/nowhere") throw std::runtime_error("broke");
    // A paired computer's desk takes "desk-files"; a device takes "files".
    if (consumer != (target == "h-b" ? "desk-files" : "files") || meta) {
      return fail("wrong consumer");
    }
    if (!fs::is_regular_file(p)) return fail("not a file");
    return "out/" + target + "/0b2d";
  });
  EXPECT_EQ(post("to=h-b&path=" + query_encoded(files.path().string())).body, "not a file\n");
  const Reply made = post("to=Desk%20b&" + path);
  EXPECT_EQ(made.status, 200);
  EXPECT_EQ(made.body, "out/h-b/0b2d\n");
  const Reply broke = post("to=c-on&path=/nowhere");
  EXPECT_EQ(broke.status, 400);
  EXPECT_EQ(broke.body, "the send ended before it answered\n");
  EXPECT_EQ(calls.load(), 3);
  EXPECT_EQ(curl("-X DELETE " + testkit::shell_quoted(send)).status, 405);

  // A second device of the same name: both are listed with their short ids, a send to the
  // name they share is refused with the names that tell them apart, and one to a shown name
  // reaches that device alone.
  {
    auto db = hub_->store();
    ASSERT_TRUE(store::insert_device(*db, "d-two", "Phone", "h3", std::nullopt, false).ok());
  }
  access::note_client_connected(*hub_, "d-two");
  listed = curl(testkit::shell_quoted(send));
  EXPECT_NE(listed.body.find("c-on\tPhone (c-on)\n"), std::string::npos) << listed.body;
  EXPECT_NE(listed.body.find("d-two\tPhone (d-two)\n"), std::string::npos) << listed.body;
  const Reply twice = post("to=Phone&" + path);
  EXPECT_EQ(twice.status, 409);
  EXPECT_NE(twice.body.find("\"Phone\" names more than one"), std::string::npos) << twice.body;
  EXPECT_EQ(calls.load(), 3);
  EXPECT_EQ(post("to=Phone%20(d-two)&" + path).body, "out/d-two/0b2d\n");
}

TEST(HudOffers, OnlyFileAndClipboardOffersWaitingForAnAnswerReachTheHudInOrder) {
  auto held = [](std::initializer_list<const char*> consumers, const char* direction = "in",
                 const char* kind = "parked") {
    json::Value list = json::Value::array();
    for (const char* c : consumers) {
      json::Value offer = json::Value::object();
      offer["consumer"] = c;
      json::Value state = json::Value::object();
      state["kind"] = kind;
      json::Value v = json::Value::object();
      v["key"] = std::string("k-") + c + "-" + direction + "-" + kind;
      v["direction"] = direction;
      v["offer"] = std::move(offer);
      v["state"] = std::move(state);
      list.push_back(std::move(v));
    }
    return list;
  };
  json::Value offers =
      held({"desk-files", "desk-drag", "files", "Files", "desk-clipboard", "plugins"});
  for (auto [direction, kind] : {std::pair{"in", "done"}, std::pair{"in", "fetching"},
                                 std::pair{"out", "parked"}}) {
    for (auto& v : held({"files"}, direction, kind)) offers.push_back(std::move(v));
  }
  filter_hud_offers(offers);
  std::vector<std::string> keys;
  for (const auto& o : offers) keys.push_back(o["key"]);
  EXPECT_EQ(keys, (std::vector<std::string>{"k-desk-files-in-parked", "k-files-in-parked",
                                            "k-desk-clipboard-in-parked"}));
  json::Value none = json::Value::array();
  filter_hud_offers(none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace orvane::mcp
