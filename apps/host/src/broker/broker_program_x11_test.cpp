// The built program on a private display against the stand-in cloud (real HTTPS and wss
// under a test CA), driven through the Settings page's own controls: sign-in attempts that
// the browser refuses, that run out and that are approved after "pending" and "slow_down";
// remote access switched on until the relay is online; a relayed client's messages reaching
// a session of the program and its answers coming back; sign-out revoking the key where it
// was made and the relay showing off. Neither the log nor a page event holds the key or the
// access token.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include <orvane/testkit/tree_paths.hpp>
#include "cloud/standin.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/wait.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::json::Value;
using orvane::testkit::wait_for;

// Three sign-ins one after the other, each ended by what the page shows; then remote access
// on until online; once the relay is out of reach, sign-out. Every page event of the cloud
// is logged as it comes.
constexpr const char* kPageScript = R"JS((() => {
  const b = window.__ORVANE_BRIDGE__;
  const log = (m) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + m });
  for (const name of ["cloud-account:changed", "cloud-broker:changed"]) {
    b.listen(name, (p) => log("event " + name + " " + JSON.stringify(p)));
  }
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (f) => {
    for (;;) {
      const v = f();
      if (v) return v;
      await sleep(50);
    }
  };
  const q = (sel) => document.querySelector(sel);
  const text = (sel) => q(sel)?.textContent ?? "";
  const relay = () => q('[aria-label="Relay status"]')?.dataset.state ?? "";
  const note = () => text('[aria-label="Sign-in result"]');
  (async () => {
    let last = "";
    for (const round of ["refused", "ran-out", "approved"]) {
      const signIn = await until(() => {
        const s = q('button[aria-label="Sign in to Orvane Cloud"]');
        return s && !s.disabled ? s : null;
      });
      signIn.click();
      let code = "";
      await until(() => {
        code = code || text('[aria-label="Sign-in code"] .code');
        return note() !== "" && note() !== last;
      });
      last = note();
      log("round " + round + " code=" + code + " note=" + last + " account=" +
          text('[aria-label="Cloud account"]'));
    }
    const on = await until(() => q('input[aria-label="Remote access through Orvane Cloud"]'));
    on.click();
    await until(() => relay() === "online");
    log("relay online " + text('[aria-label="Relay status"]'));
    await until(() => relay() === "error");
    log("relay lost");
    const signOut = await until(() => q('button[aria-label="Sign out of Orvane Cloud"]'));
    signOut.click();
    await until(() => relay() === "disabled" &&
                      text('[aria-label="Cloud account"]').startsWith("Not signed in"));
    log("signed out " + text('[aria-label="Relay status"]'));
  })().catch((e) => log("error " + e));
})();)JS";

TEST(CloudProgram, SignsInRegistersRelaysAndSignsOutFromTheSettingsPage) {
  orvane::cloud::testing::Standin cloud;
  ASSERT_TRUE(cloud.running());
  // Each sign-in gets its own answers: refused, run out without a poll, approved after
  // "pending" and "slow_down".
  cloud.configure(
      {{"interval", 0},
       {"sign_in_rounds",
        Value::array({Value{{"token_script", Value::array({"denied"})}, {"expires_in", 600}},
                      Value{{"token_script", Value::array({"pending"})}, {"expires_in", 0}},
                      Value{{"token_script", Value::array({"pending", "slow_down", "approve"})},
                            {"expires_in", 600}}})}});

  orvane::testkit::ProgramInstance app;
  const auto script = app.home() / "page.js";
  std::ofstream(script) << kPageScript;
  app.start(ORVANE_TEST_HOST, {},
            {{"ORVANE_TEST_PAGE_SCRIPT", script.string()},
             {"ORVANE_CLOUD_API", cloud.origin()},
             {"SSL_CERT_FILE", cloud.ca_file().string()},
             {"BROWSER", "true"}});
  ASSERT_GE(app.pid(), 0);
  auto logged = [&](const std::string& what, std::chrono::seconds limit = 60s) {
    return wait_for([&] { return app.log().find("test-result " + what) != std::string::npos; },
                    limit);
  };

  ASSERT_TRUE(logged("round refused")) << app.output() << app.log();
  EXPECT_NE(app.log().find("test-result round refused code=WXYZ-2345 note=The sign-in was "
                           "refused in the browser. account=Not signed in"),
            std::string::npos)
      << app.log();
  ASSERT_TRUE(logged("round ran-out")) << app.log();
  EXPECT_NE(app.log().find("note=The sign-in code ran out before it was approved. Try again. "
                           "account=Not signed in"),
            std::string::npos)
      << app.log();
  ASSERT_TRUE(logged("round approved")) << app.log();
  EXPECT_NE(app.log().find("note=Signed in. account=Signed in as ada@example.org"),
            std::string::npos)
      << app.log();

  // Registered over wss with the key, pinging, online.
  ASSERT_TRUE(logged("relay online")) << app.log();
  std::string host_id;
  const Value hosts = cloud.control("/_control/broker/hosts");
  for (const auto& [id, query] : hosts.items()) host_id = id;
  ASSERT_FALSE(host_id.empty());
  auto received = [&] { return cloud.control("/_control/broker/received?hostId=" + host_id); };
  auto saw = [&](const std::function<bool(const std::string&)>& match) {
    return wait_for([&] {
      for (const auto& t : received()) {
        if (t.is_string() && match(t.get<std::string>())) return true;
      }
      return false;
    });
  };
  ASSERT_TRUE(saw([](const std::string& t) { return t == "ping"; }));
  std::string upgrade_key, token;
  int polls = 0;
  for (const auto& r : cloud.requests()) {
    const std::string path = r["path"].get<std::string>();
    if (path.starts_with("/v1/broker/host/")) {
      upgrade_key = r["headers"].value("x-api-key", std::string());
    }
    if (path == "/api/auth/api-key/create") {
      token = r["headers"].value("authorization", std::string());
    }
    polls += path == "/api/auth/device/token";
  }
  EXPECT_EQ(polls, 4);  // one refused, none for the code that ran out, three to approval
  ASSERT_TRUE(upgrade_key.starts_with("sk_")) << upgrade_key;
  ASSERT_TRUE(token.starts_with("Bearer ")) << token;
  token = token.substr(7);

  auto send = [&](const std::string& text) {
    const Value body = {{"hostId", host_id}, {"text", text}};
    (void)cloud.control("/_control/broker/send", &body);
  };
  // A joined peer gets a session: its relay credentials have run out, so it asks for fresh
  // ones, and its messages are answered through the relay.
  send(R"({"type":"peer-joined","peer":"p1","turnServers":[{"urls":["turn:relay.invalid"],)"
       R"("username":"u","credential":"c","expiresAt":1}]})");
  ASSERT_TRUE(
      saw([](const std::string& t) { return t == R"({"type":"refresh-turn","peer":"p1"})"; }));
  send(R"({"type":"signal","peer":"p1","payload":"{\"type\":\"ping\",\"id\":\"p\",\"ts\":1}"})");
  ASSERT_TRUE(saw([](const std::string& t) {
    return t.starts_with(R"({"type":"signal","peer":"p1","payload":")");
  }));
  // A peer the broker never announced is dropped.
  send(R"({"type":"signal","peer":"stranger","payload":"hi"})");
  ASSERT_TRUE(
      saw([](const std::string& t) { return t == R"({"type":"drop-peer","peer":"stranger"})"; }));

  // The relay goes out of reach; the page then signs out.
  cloud.configure({{"accept_broker", false}});
  const Value close = {{"hostId", host_id}};
  (void)cloud.control("/_control/broker/close", &close);
  ASSERT_TRUE(logged("relay lost")) << app.log();
  ASSERT_TRUE(logged("signed out")) << app.log();
  EXPECT_NE(app.log().find("test-result signed out Relay: Off"), std::string::npos) << app.log();
  bool revoked = false;
  for (const auto& r : cloud.requests()) {
    if (r["path"] == "/api/auth/api-key/delete" && r["method"] == "POST") {
      revoked = r["headers"].value("x-api-key", std::string()) == upgrade_key &&
                r["headers"].value("host", std::string()) ==
                    cloud.origin().substr(std::string("https://").size());
    }
  }
  EXPECT_TRUE(revoked);

  // Neither the log (the page's events included) nor what the program printed holds the
  // key or the token.
  const std::string log = app.log(), output = app.output();
  EXPECT_NE(log.find("test-result event cloud-account:changed"), std::string::npos);
  EXPECT_NE(log.find("test-result event cloud-broker:changed"), std::string::npos);
  for (const std::string& secret : {upgrade_key, token}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(output.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
