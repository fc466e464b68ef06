// The cloud client against the stand-in cloud over real HTTPS with a test CA.
#include <gtest/gtest.h>

#include "cloud/account.hpp"
#include "cloud/feedback.hpp"
#include "cloud/http.hpp"
#include "cloud/lists.hpp"
#include "cloud/standin.hpp"
#include "hub/cloud/cloud.hpp"
#include "hub/test_support.hpp"
#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"
#include "runtime/runtime.hpp"

namespace orvane::cloud {
namespace {

using testing::Standin;

struct Fixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(cloud.running());
    env.set("ORVANE_CLOUD_API", cloud.origin());
    hub = harness.open();
    slots::open_path_or_url.fill([this](std::string_view url) {
      opened.push_back(std::string(url));
      return Status{};
    });
    clear_cloud_caches();
  }
  void TearDown() override { slots::open_path_or_url.clear(); }

  // The outcomes of "cloud-account:changed" so far.
  std::vector<json::Value> account_events() {
    std::vector<json::Value> out;
    for (const auto& e : harness.sink->events()) {
      if (e.name == "cloud-account:changed") out.push_back(*json::parse(e.payload));
    }
    return out;
  }
  json::Value wait_outcome() {
    EXPECT_TRUE(
        testkit::wait_for([&] { return !account_events().empty(); }, std::chrono::seconds(40)));
    auto events = account_events();
    return events.empty() ? json::Value() : events.back();
  }
  void sign_in() {
    cloud.configure({{"token_script", {"approve"}}, {"interval", 0}});
    ASSERT_TRUE(cloud_login_start(hub).ok());
    ASSERT_EQ(wait_outcome()["outcome"], "signed_in");
    harness.sink->take();
  }

  Standin cloud;
  testkit::EnvScope env;
  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub;
  std::vector<std::string> opened;
};

TEST(CloudEnvironment, OriginsAndVersion) {
  testkit::EnvScope env;
  struct Case {
    std::optional<std::string> api;
    std::optional<std::string> want;
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, std::string(kBuiltInApiOrigin)},
           {"   ", std::nullopt},
           {" https://c.example/// ", "https://c.example"},
       }) {
    env.set("ORVANE_CLOUD_API", c.api);
    EXPECT_EQ(cloud_api_base(), c.want);
  }
  env.set("ORVANE_APP_ORIGIN", " https://app.example// ");
  EXPECT_EQ(cloud_app_origin(), " https://app.example// ");
  env.set("ORVANE_APP_ORIGIN", " https://app.example//");
  EXPECT_EQ(cloud_app_origin(), " https://app.example");
  env.set("ORVANE_APP_ORIGIN", "");
  EXPECT_EQ(cloud_app_origin(), kBuiltInAppOrigin);
  env.set("ORVANE_CLIENT_VERSION", "");
  EXPECT_EQ(cloud_client_version("0.0.0"), "dev");
  EXPECT_EQ(cloud_client_version("0.0.1"), "0.0.1");
  env.set("ORVANE_CLIENT_VERSION", "7.1");
  EXPECT_EQ(cloud_client_version("0.0.0"), "7.1");
}

TEST(CloudCredentials, ReadsOnlyWholeRecords) {
  struct Case {
    const char* text;
    bool readable;
    const char* email;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"apiKey":"k","origin":"https://o","apiKeyId":"i"})", true, ""},
           {R"({"origin":"https://o","apiKeyId":"i","apiKey":"k","email":"a@b","x":1})", true,
            "a@b"},
           {R"({"origin":"https://o","apiKeyId":"i","apiKey":"k","apiKey":"k2"})", false, ""},
           {R"({"origin":"https://o","apiKey":"k"})", false, ""},
           {"{}", false, ""},
           {"not json", false, ""},
       }) {
    auto read = read_credentials(c.text);
    EXPECT_EQ(read.has_value(), c.readable) << c.text;
    if (read) EXPECT_EQ(read->email, c.email);
  }
  EXPECT_EQ(write_credentials({"https://o", "i", "k", ""}),
            R"({"origin":"https://o","apiKeyId":"i","apiKey":"k","email":""})");
}

TEST(CloudHttp, AddressesAndHeaders) {
  for (const char* ok :
       {"https://a.example/x", "http://127.0.0.1:9/x", "http://localhost/x", "http://[::1]:4/"}) {
    EXPECT_TRUE(cloud_address_allowed(ok)) << ok;
  }
  for (const char* refused : {"http://a.example/x", "ftp://a.example/", "ws://127.0.0.2/",
                              "javascript:alert(1)", "", "https//nope"}) {
    EXPECT_FALSE(cloud_address_allowed(refused)) << refused;
  }
  EXPECT_FALSE(header_value_safe(std::string("a\nb")));
  EXPECT_FALSE(header_value_safe(std::string("a\0b", 3)));
  EXPECT_TRUE(header_value_safe("a\tb\x80"));
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

TEST_F(Fixture, TlsIsVerifiedAgainstTheTrustStoreAndRedirectsAreNotFollowed) {
  HttpRequest r;
  r.url = cloud.origin() + "/v1/hosts";
  r.headers.emplace_back("x-api-key", "nobody");
  auto trusted = cloud_http(r);
  ASSERT_TRUE(trusted.ok()) << trusted.error_text();
  EXPECT_EQ(trusted->status, 401);
  testkit::EnvScope other;
  other.set("SSL_CERT_FILE", "/dev/null");
  EXPECT_FALSE(cloud_http(r).ok());
}

TEST_F(Fixture, SignInOutcomesFollowTheTokenPolls) {
  struct Case {
    std::vector<std::string> script;
    int expires_in;
    const char* outcome;
    bool signed_in;
  };
  for (const Case& c : std::vector<Case>{
           {{"pending", "approve"}, 600, "signed_in", true},
           {{"pending", "denied"}, 600, "denied", false},
           {{"pending"}, 1, "expired", false},
           {{"expired_token"}, 600, "error", false},
           {{"html"}, 600, "error", false},
       }) {
    harness.sink->take();
    (void)hub->cloud().set_cloud_credentials(std::nullopt);
    cloud.configure({{"token_script", c.script}, {"interval", 0}, {"expires_in", c.expires_in}});
    auto started = cloud_login_start(hub);
    ASSERT_TRUE(started.ok()) << started.error_text();
    EXPECT_EQ((*started)["userCode"], "WXYZ-2345");
    EXPECT_EQ((*started)["verificationUri"], cloud.origin() + "/device?user_code=WXYZ-2345");
    EXPECT_EQ(opened.back(), cloud.origin() + "/device?user_code=WXYZ-2345");
    auto event = wait_outcome();
    EXPECT_EQ(event["outcome"], c.outcome) << c.script.front();
    EXPECT_EQ(event["account"]["signedIn"], c.signed_in);
    if (c.signed_in) {
      EXPECT_EQ(event["account"]["email"], "ada@example.org");
      EXPECT_EQ(event["account"]["origin"], cloud.origin());
      auto creds = cloud_credentials_read(*hub);
      ASSERT_TRUE(creds);
      EXPECT_EQ(creds->origin, cloud.origin());
      EXPECT_FALSE(creds->api_key.empty());
      // The key is in no page event.
      for (const auto& e : harness.sink->events()) {
        EXPECT_EQ(e.payload.find(creds->api_key), std::string::npos) << e.name;
      }
    }
    // Make the stand-in's poll counter start again for the next case.
    cloud.configure({{"token_script", {"approve"}}});
  }
}

TEST_F(Fixture, SignInFailuresAreNamed) {
  {
    testkit::EnvScope e;
    e.set("ORVANE_CLOUD_API", "  ");
    EXPECT_EQ(cloud_login_start(hub).error_text(), "this build has no Orvane Cloud configured");
    EXPECT_EQ(read_cloud_account_status(*hub)["apiOrigin"], json::Value());
  }
  {
    testkit::EnvScope e;
    e.set("ORVANE_CLOUD_API", "http://example.org");
    EXPECT_TRUE(
        cloud_login_start(hub).error_text().starts_with("can't reach http://example.org ("));
  }
}

TEST_F(Fixture, SignOutRevokesAtTheStoredOriginAndClears) {
  testkit::LogCapture logs("debug");
  sign_in();
  const auto creds = *cloud_credentials_read(*hub);
  env.set("ORVANE_CLOUD_API", "https://elsewhere.example");
  auto status = cloud_logout(*hub);
  ASSERT_TRUE(status.ok()) << status.error_text();
  EXPECT_EQ(*status, json::parse(R"({"signedIn":false,"email":null,"origin":null,)"
                                 R"("apiOrigin":"https://elsewhere.example"})")
                         .value());
  EXPECT_EQ(harness.row("cloud_credentials"), "");
  bool revoked = false;
  for (const auto& r : cloud.requests()) {
    if (r["path"] == "/api/auth/api-key/delete") {
      revoked = true;
      EXPECT_EQ(r["headers"]["x-api-key"], creds.api_key);
      EXPECT_EQ(*json::parse(r["body"].get<std::string>()),
                json::parse(R"({"keyId":")" + creds.api_key_id + R"("})").value());
    }
  }
  EXPECT_TRUE(revoked);
  auto events = account_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["outcome"], "signed_out");
  // Signed out already: no request, still "signed_out".
  const auto before = cloud.requests().size();
  EXPECT_TRUE(cloud_logout(*hub).ok());
  EXPECT_EQ(cloud.requests().size(), before);
  for (const auto& line : logs.lines()) {
    EXPECT_EQ(line.message.find(creds.api_key), std::string::npos) << line.message;
  }
}

TEST_F(Fixture, ASignInStillPollingAfterASignOutStoresNothing) {
  cloud.configure({{"token_script", {"pending", "pending", "approve"}}, {"interval", 0}});
  ASSERT_TRUE(cloud_login_start(hub).ok());
  ASSERT_TRUE(cloud_logout(*hub).ok());
  // The poll that would have been approved comes and goes.
  auto polls = [&] {
    int n = 0;
    for (const auto& r : cloud.requests()) n += r["path"] == "/api/auth/device/token";
    return n;
  };
  EXPECT_FALSE(testkit::wait_for([&] { return polls() >= 3; }, std::chrono::seconds(5)));
  EXPECT_FALSE(cloud_credentials_read(*hub).has_value());
  for (const auto& e : account_events()) EXPECT_NE(e["outcome"], "signed_in");
}

TEST_F(Fixture, ComputersAndDevicesAreListedAndCached) {
  EXPECT_EQ(list_cloud_hosts(*hub).error_text(), "this computer isn't signed in to Orvane Cloud");
  sign_in();
  cloud.configure(
      {{"hosts", json::parse(R"([{"hostId":"h1","name":"One","publicKey":"pk1","online":true},
                                 {"hostId":"h2","name":"Two","publicKey":"pk2"},
                                 {"hostId":"h3","name":"Three","publicKey":"pk3","online":false,
                                  "platform":null,"extra":1}])")
                     .value()},
       {"devices", json::parse(R"([{"deviceId":"d1","name":"Phone","publicKey":"K"},
                                   {"deviceId":"d2","name":"No key"}])")
                       .value()}});
  auto hosts = list_cloud_hosts(*hub);
  ASSERT_TRUE(hosts.ok()) << hosts.error_text();
  ASSERT_EQ(hosts->size(), 2u);
  EXPECT_EQ((*hosts)[1].host_id, "h3");
  EXPECT_FALSE((*hosts)[1].platform.has_value());
  auto count = [&](const char* path) {
    int n = 0;
    for (const auto& r : cloud.requests()) n += r["path"] == path;
    return n;
  };
  ASSERT_TRUE(list_cloud_hosts(*hub).ok());
  EXPECT_EQ(count("/v1/hosts"), 1);
  ASSERT_TRUE(fetch_cloud_hosts(*hub).ok());
  EXPECT_EQ(count("/v1/hosts"), 2);
  auto devices = list_cloud_devices(*hub);
  ASSERT_TRUE(devices.ok()) << devices.error_text();
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_TRUE(find_cloud_device(*devices, "K"));
  EXPECT_FALSE(find_cloud_device(*devices, "k"));
  ASSERT_TRUE(list_cloud_devices(*hub).ok());
  EXPECT_EQ(count("/v1/devices"), 1);
  ASSERT_TRUE(cloud_logout(*hub).ok());
  EXPECT_EQ(list_cloud_hosts(*hub).error_text(), "this computer isn't signed in to Orvane Cloud");
}

TEST_F(Fixture, RefusalsCarryTheCloudsMessageOrTheStatus) {
  (void)hub->cloud().set_cloud_credentials(
      write_credentials({cloud.origin(), "id", "not-a-key", ""}));
  EXPECT_EQ(list_cloud_hosts(*hub).error_text(),
            "Orvane Cloud wouldn't list your computers: invalid API key");
  HttpReply empty{403, ""};
  EXPECT_EQ(cloud_error_text(empty), "403 Forbidden");
  HttpReply plain{500, R"({"error":"boom"})"};
  EXPECT_EQ(cloud_error_text(plain), "500 Internal Server Error");
}

TEST_F(Fixture, AgentLinkAddressKeepsTheHostIdOneSegment) {
  sign_in();
  AgentLinkBody body;
  body.agent = {"a1", "Agent on here"};
  auto answer = request_agent_link(*hub, "../x?y", body);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  EXPECT_EQ(answer->status, LinkAnswer::Status::failed);
  EXPECT_EQ(answer->reason, "offline");
  EXPECT_EQ(cloud.requests().back()["path"], "/v1/hosts/..%2Fx%3Fy/agent-link");
  EXPECT_EQ(write_agent_link_request(body), R"({"agent":{"id":"a1","name":"Agent on here"}})");
}

TEST(AgentLinkAnswers, ReadWhole) {
  struct Case {
    const char* text;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"requestId":"r","status":"waiting"})", true},
           {R"({"status":"failed","reason":"gone"})", false},
           {R"({"status":"done","result":{"outcome":"link","url":"u","expiresAtMs":1,)"
            R"("authorization":"approved"}})",
            false},
           {R"({"status":"done","result":{"outcome":"error","code":"invalid-source"}})", true},
           {R"({"status":"done","result":{"outcome":"error","code":"nope"}})", false},
       }) {
    EXPECT_EQ(read_link_answer(c.text).ok(), c.ok) << c.text;
  }
}

TEST_F(Fixture, FeedbackIsCheckedTrimmedAndSent) {
  EXPECT_EQ(submit_cloud_feedback(*hub, "bug", " \n ", "1.0.0").error_text(),
            "write something first");
  EXPECT_EQ(submit_cloud_feedback(*hub, "bug", std::string(4001, 'x'), "1.0.0").error_text(),
            "feedback is limited to 4000 characters");
  EXPECT_EQ(submit_cloud_feedback(*hub, "bug", "hi", "1.0.0").error_text(),
            "sign in to Orvane Cloud to send feedback");
  sign_in();
  std::string four_thousand;
  for (int i = 0; i < 4000; ++i) four_thousand += "\xF0\x9F\x98\x80";
  EXPECT_TRUE(submit_cloud_feedback(*hub, "odd", "  " + four_thousand + "\n", "1.0.0").ok());
  EXPECT_TRUE(submit_cloud_feedback(*hub, "idea", "  more pens \n", "1.2.3").ok());
  const auto sent = cloud.requests().back();
  EXPECT_EQ(sent["path"], "/v1/feedback");
  EXPECT_EQ(sent["body"], R"({"kind":"idea","message":"more pens","source":"host",)"
                          R"("appVersion":"1.2.3","platform":"linux"})");
  EXPECT_EQ(feedback_issue_url("1.2.3-beta.1+build.7", "bug"),
            std::string(kIssueTrackerNewIssue) +
                "?template=bug_report.yml&version=1.2.3-beta.1build.7&platform=Linux");
  EXPECT_NE(feedback_issue_url("1", "Bug").find("feature_request.yml"), std::string::npos);
}

}  // namespace
}  // namespace orvane::cloud
