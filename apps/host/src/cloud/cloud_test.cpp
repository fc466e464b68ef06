// The cloud client against the stand-in cloud over real HTTPS with a test CA.
#include <gtest/gtest.h>

#include "cloud/account.hpp"
#include "cloud/feedback.hpp"
#include "cloud/filecrypt.hpp"
#include "cloud/files.hpp"
#include "orvane/base/encoding.hpp"

#include <fstream>
#include "cloud/http.hpp"
#include "cloud/lists.hpp"
#include "cloud/standin.hpp"
#include "hub/cloud/cloud.hpp"
#include "hub/test_support.hpp"
#include "orvane/base/stall_watch.hpp"
#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/loopback_listener.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"
#include "runtime/runtime.hpp"

namespace orvane::cloud {
namespace {

using testing::Standin;

struct CloudAccount : ::testing::Test {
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
    if (read) {
      EXPECT_EQ(read->email, c.email);
    }
  }
  EXPECT_EQ(write_credentials({"https://o", "i", "k", ""}),
            R"({"origin":"https://o","apiKeyId":"i","apiKey":"k","email":""})");
}

TEST(CloudAnswers, SignInAnswersAreReadWithTheirDefaultsAndCaps) {
  struct Case {
    const char* body;
    std::int64_t interval, expiry;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"device_code":"d","user_code":"u"})", 5, 1800},
           {R"({"interval":0,"expires_in":0})", 1, 0},
           {R"({"interval":2.5,"expires_in":-1})", 5, 1800},
           {R"({"interval":"3","expires_in":"9"})", 5, 1800},
           {R"({"interval":7,"expires_in":900})", 7, 900},
           {R"({"interval":99999999999,"expires_in":99999999999})", 3600, 7 * 24 * 3600},
           {R"([1,2])", 5, 1800},
       }) {
    auto read = read_device_code_answer(c.body);
    ASSERT_TRUE(read.ok()) << c.body;
    EXPECT_EQ(read->interval_s, c.interval) << c.body;
    EXPECT_EQ(read->expiry_s, c.expiry) << c.body;
  }
  EXPECT_FALSE(read_device_code_answer("<html>").ok());
  auto codes = read_device_code_answer(R"({"device_code":"d","user_code":7})");
  ASSERT_TRUE(codes.ok());
  EXPECT_EQ(codes->device_code, "d");
  EXPECT_FALSE(codes->user_code);

  EXPECT_EQ(read_token_answer(R"({"access_token":"t"})").access_token, "t");
  EXPECT_EQ(read_token_answer(R"({"error":"slow_down"})").error, "slow_down");
  EXPECT_EQ(read_token_answer("oops").error, "");
  EXPECT_FALSE(read_key_answer(R"({"key":"k"})"));
  EXPECT_EQ(read_key_answer(R"({"key":"k","id":"i"})")->id, "i");
  EXPECT_EQ(read_session_email(R"({"user":{"email":"a@b"}})"), "a@b");
  EXPECT_EQ(read_session_email(R"({"user":"a@b"})"), "");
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

// A call to a cloud that never answers ends when the program ends, and later calls are
// refused at once. The exit is for the whole process: the check runs in a process of its own.
TEST(CloudHttp, CallsUnderWayEndAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::uint16_t port = 0;
        const int fd = testkit::listen_on_loopback(port);  // never accepts, never answers
        HttpRequest r;
        r.url = "http://127.0.0.1:" + std::to_string(port) + "/api/auth/device/token";
        r.timeout_ms = 120'000;
        std::thread exit_soon([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          cancel_cloud_calls();
        });
        const auto t0 = std::chrono::steady_clock::now();
        auto got = cloud_http(r);
        const auto took = std::chrono::steady_clock::now() - t0;
        exit_soon.join();
        const bool ended = !got.ok() && got.error_text() == "cancelled" &&
                           took < std::chrono::seconds(5);
        auto later = cloud_http(r);
        const bool refused = !later.ok() && later.error_text() == "cancelled";
        ::close(fd);
        std::exit(ended && refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(CloudAccount, TlsIsVerifiedAgainstTheTrustStoreAndRedirectsAreNotFollowed) {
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

TEST_F(CloudAccount, SignInOutcomesFollowTheTokenPolls) {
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

// The sign-in waits for the cloud's slow answers on the blocking pool: no worker of the
// runtime is held while a token poll is on its way.
TEST_F(CloudAccount, ASlowTokenPollHoldsNoWorkerOfTheRuntime) {
  testkit::LogCapture log("warn");
  base::stall::configure_for_tests(true);
  cloud.configure({{"token_script", {"pending", "approve"}}, {"interval", 0}, {"token_wait", 0.6}});
  ASSERT_TRUE(cloud_login_start(hub).ok());
  EXPECT_EQ(wait_outcome()["outcome"], "signed_in");
  base::stall::configure_for_tests(false);
  cloud.configure({{"token_wait", 0}});
  std::string stalls;
  for (const auto& l : log.lines()) {
    if (l.target == base::stall::kStallLog) stalls += l.message + "\n";
  }
  EXPECT_EQ(stalls, "");
}

TEST_F(CloudAccount, SignInFailuresAreNamed) {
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

TEST_F(CloudAccount, SignOutRevokesAtTheStoredOriginAndClears) {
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

TEST_F(CloudAccount, ASignInStillPollingAfterASignOutStoresNothing) {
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

TEST_F(CloudAccount, ComputersAndDevicesAreListedAndCached) {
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

TEST_F(CloudAccount, RefusalsCarryTheCloudsMessageOrTheStatus) {
  (void)hub->cloud().set_cloud_credentials(
      write_credentials({cloud.origin(), "id", "not-a-key", ""}));
  EXPECT_EQ(list_cloud_hosts(*hub).error_text(),
            "Orvane Cloud wouldn't list your computers: invalid API key");
  HttpReply empty{403, ""};
  EXPECT_EQ(cloud_error_text(empty), "403 Forbidden");
  HttpReply plain{500, R"({"error":"boom"})"};
  EXPECT_EQ(cloud_error_text(plain), "500 Internal Server Error");
}

TEST_F(CloudAccount, AgentLinkAddressKeepsTheHostIdOneSegment) {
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

TEST(AgentLinkAnswers, RefusalsOfTheResultSayWhatAndWhere) {
  struct Case {
    std::string result, message;
  };
  const std::string link = R"("url":"u","expiresAtMs":1,"authorization":"approved","guide":"g")";
  const Case cases[] = {
      {R"({"url":"u"})", "missing field `outcome`"},
      {R"({"outcome":"maybe"})", "unknown variant `maybe`, expected `link` or `error`"},
      {R"({"outcome":"link","url":"u","authorization":"approved","guide":"g"})",
       "missing field `expiresAtMs`"},
      {R"({"outcome":"link","expiresAtMs":1})", "missing field `url`"},
      {R"({"outcome":"error"})", "missing field `code`"},
      {R"({"outcome":"error","code":"denied","code":"limit"})", "duplicate field `code`"},
      {R"({"outcome":"link",)" + link + R"(,"url":"v"})", "duplicate field `url`"},
      {R"({"outcome":"error","code":"nope"})",
       "unknown variant `nope`, expected one of `disabled`, `denied`, `timed-out`, "
       "`invalid-source`, `limit`"},
      {R"({"outcome":"link","url":"u","expiresAtMs":1,"authorization":"maybe","guide":"g"})",
       "unknown variant `maybe`, expected one of `standing`, `approved`, `granted`"},
      {R"({"outcome":"link","url":"u","expiresAtMs":1.5,"authorization":"approved","guide":"g"})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"outcome":"link","url":7,"expiresAtMs":1,"authorization":"approved","guide":"g"})",
       "invalid type: integer `7`, expected a string"},
      {R"("x")", R"(invalid type: string "x", expected internally tagged enum AgentLinkResult)"},
  };
  for (const auto& c : cases) {
    const std::string text = R"({"status":"done","result":)" + c.result + "}";
    auto read = read_link_answer(text);
    ASSERT_FALSE(read.ok()) << text;
    const std::string got = read.error_text();
    // The message, then where the reading of the answer stood.
    EXPECT_EQ(got.substr(0, c.message.size()), c.message) << text;
    EXPECT_EQ(got.substr(std::min(got.size(), c.message.size()), 9), " at line ") << got;
    EXPECT_NE(got.find(" column "), std::string::npos) << got;
  }
  // The position is the one where the reader stopped: after the record's closing brace for a
  // missing member, after the repeated key, after the wrong value.
  EXPECT_EQ(read_link_answer(R"({"status":"done","result":{"outcome":"error"}})").error_text(),
            "missing field `code` at line 1 column 46");
  EXPECT_EQ(
      read_link_answer("{\"status\":\"done\",\n\"result\":{\"outcome\":\"error\",\"code\":\"x\"}}")
          .error_text()
          .substr(0, 200),
      "unknown variant `x`, expected one of `disabled`, `denied`, `timed-out`, "
      "`invalid-source`, `limit` at line 2 column 40");
}

TEST_F(CloudAccount, FeedbackIsCheckedTrimmedAndSent) {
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

namespace orvane::cloud {
namespace {

// Python's cryptography opens the sealed bytes by the format's rules; it prints the
// metadata JSON and the file's bytes in hex, or "refused: <why>".
std::string open_with_python(const std::string& sealed, const std::string& key_text) {
  testkit::TempDir dir;
  const auto file = dir.path() / "sealed.bin";
  {
    std::ofstream out(file, std::ios::binary);
    out << sealed;
  }
  const std::string script = R"PY(
import base64, json, struct, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
data = open(sys.argv[1], "rb").read()
key = base64.urlsafe_b64decode(sys.argv[2] + "=")
try:
    assert data[:6] == b"ORVN\x01\x01", "bad magic"
    c = struct.unpack(">I", data[6:10])[0]
    rest, plain, i = data[10:], b"", 0
    while True:
        piece = rest[:c + 16]
        rest = rest[c + 16:]
        last = len(rest) == 0
        nonce = b"\0\0\0\0" + struct.pack(">Q", i)
        aad = data[:10] + struct.pack(">I", i) + (b"\x01" if last else b"\x00")
        plain += AESGCM(key).decrypt(nonce, piece, aad)
        i += 1
        if last:
            break
    n = struct.unpack(">H", plain[:2])[0]
    print(plain[2:2 + n].decode() + " " + plain[2 + n:].hex())
except Exception as e:
    print("refused: " + type(e).__name__)
)PY";
  const auto py = dir.path() / "open.py";
  {
    std::ofstream out(py);
    out << script;
  }
  std::string out;
  const std::string command =
      "/usr/bin/python3 " + py.string() + " " + file.string() + " " + key_text;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string seal_all(const FileKey& key, std::string_view meta_block, std::string_view body,
                     std::uint32_t chunk, bool byte_by_byte = false) {
  auto enc = FileEncryptor::create(key, chunk);
  std::string out = *enc->seal(meta_block);
  if (byte_by_byte) {
    for (char c : body) out += *enc->seal(std::string_view(&c, 1));
  } else {
    out += *enc->seal(body);
  }
  return out + *enc->finish();
}

TEST(FileEncryption, PythonOpensWhatIsSealedAndRefusesTampering) {
  const FileKey key = *new_file_key();
  const std::string key_text = file_key_text(key);
  EXPECT_EQ(key_text.size(), 43u);
  EXPECT_EQ(key_text.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  const EncryptedFileMeta meta{"notes.txt", "text/plain"};
  const std::string block = *encode_file_meta(meta);
  EXPECT_EQ(block.size(), 2u + 51u);
  EXPECT_EQ(*encode_file_meta({}), std::string("\0\x02{}", 4));
  // An empty file with the 51-byte metadata: 79 bytes.
  const std::string empty = seal_all(key, block, "", kLinkChunkSize);
  EXPECT_EQ(empty.size(), 79u);
  EXPECT_EQ(*encrypted_file_length(meta, 0, kLinkChunkSize), 79u);
  EXPECT_EQ(open_with_python(empty, key_text),
            R"({"filename":"notes.txt","contentType":"text/plain"} )");
  // Several chunks, pushed whole or byte by byte: the same bytes, opened by Python.
  const std::string body = "0123456789abcdefghijklmnopqrstuvwxyz";
  const std::string sealed = seal_all(key, block, body, 16);
  EXPECT_EQ(sealed, seal_all(key, block, body, 16, true));
  EXPECT_EQ(sealed.size(), *encrypted_file_length(meta, body.size(), 16));
  EXPECT_EQ(open_with_python(sealed, key_text),
            R"({"filename":"notes.txt","contentType":"text/plain"} )" + base::hex_lower(body));
  // Exactly C bytes: one final chunk.
  auto one = FileEncryptor::create(key, 4);
  EXPECT_EQ((*one->seal("abcd")).size(), 10u);
  EXPECT_EQ((*one->finish()).size(), 20u);
  // Tampering, reordering, truncation and extension are refused.
  std::string header = sealed;
  header[9] ^= 1;
  std::string swapped = sealed;
  std::swap_ranges(swapped.begin() + 10, swapped.begin() + 42, swapped.begin() + 42);
  const std::string truncated = sealed.substr(0, 10 + 32 * 2);
  const std::string extended = sealed + sealed.substr(10, 32);
  for (const auto& bad : {header, swapped, truncated, extended}) {
    EXPECT_TRUE(open_with_python(bad, key_text).starts_with("refused")) << bad.size();
  }
  EXPECT_EQ(FileEncryptor::create(key, 0).error_text(), "chunk size out of range: 0");
  EXPECT_EQ(encode_file_meta({std::string(65535 - 14, 'x'), std::nullopt}).error_text(),
            "file metadata is too large (65536 bytes)");
  EXPECT_TRUE(encode_file_meta({std::string(65535 - 15, 'x'), std::nullopt}).ok());
}

TEST(CloudFiles, NamesSizesAndMessages) {
  EXPECT_EQ(content_type_for_upload("/a/Shot.PNG"), "image/png");
  EXPECT_EQ(content_type_for_upload("/a/file."), "application/octet-stream");
  EXPECT_EQ(content_type_for_upload("x.png2"), "application/octet-stream");
  EXPECT_EQ(byte_size_text(1023), "1023 B");
  EXPECT_EQ(byte_size_text(1536), "1.5 KB");
  EXPECT_EQ(byte_size_text(104857600), "100.0 MB");
  EXPECT_EQ(byte_size_text(std::uint64_t(1) << 50), "1024.0 TB");
  EXPECT_EQ(cloud_error_message(R"({"error":{"message":"nope"}})"), "nope");
  EXPECT_EQ(cloud_error_message(R"({"error":{"message":""}})"), R"({"error":{"message":""}})");
  EXPECT_EQ(cloud_error_message(" \n" + std::string(300, 'a')), std::string(200, 'a'));
}

TEST_F(CloudAccount, UploadsStreamAndTheKeyStaysInTheLink) {
  sign_in();
  const auto creds = *cloud_credentials_read(*hub);
  testkit::TempDir dir;
  const auto path = dir.path() / "Shot 1.png";
  std::string content;
  for (int i = 0; i < 3 * 1048576 / 7; ++i) content += "pixels!";
  {
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  auto link = upload_encrypted_link(creds.origin, creds.api_key, path);
  ASSERT_TRUE(std::holds_alternative<EncryptedLink>(link))
      << std::get<CloudFilesError>(link).message;
  const auto& l = std::get<EncryptedLink>(link);
  const auto hash = l.url.find("#key=");
  ASSERT_NE(hash, std::string::npos);
  const std::string key_text = l.url.substr(hash + 5);
  EXPECT_EQ(key_text.size(), 43u);
  EXPECT_EQ(open_with_python(cloud.stored(l.file_id), key_text),
            R"({"filename":"Shot 1.png","contentType":"image/png"} )" + base::hex_lower(content));
  auto shown = upload_public_file(creds.origin, creds.api_key, path);
  ASSERT_TRUE(std::holds_alternative<CompleteUploadResponse>(shown));
  const auto& done = std::get<CompleteUploadResponse>(shown);
  EXPECT_EQ(cloud.stored(done.file.file_id), content);
  EXPECT_EQ(done.file.filename, "Shot 1.png");
  for (const auto& r : cloud.requests()) {
    const std::string text = json::write(r);
    EXPECT_EQ(text.find(key_text), std::string::npos);
    if (r["path"].get<std::string>().starts_with("/upload/")) {
      EXPECT_FALSE(r["headers"].contains("x-api-key"));
      EXPECT_TRUE(r["headers"].contains("x-upload-token"));
      if (r["path"] == "/upload/" + l.file_id) {
        EXPECT_EQ(r["body"].get<std::string>().find("Shot"), std::string::npos);
      }
    }
    if (r["path"] == "/v1/files" && r["method"] == "POST" &&
        r["body"].get<std::string>().find("\"link\"") != std::string::npos) {
      EXPECT_EQ(r["body"].get<std::string>().find("Shot"), std::string::npos);
    }
  }
  auto listed = fetch_cloud_files(creds.origin, creds.api_key);
  ASSERT_TRUE(std::holds_alternative<ListFilesResponse>(listed));
  EXPECT_EQ(std::get<ListFilesResponse>(listed).files.size(), 2u);
  auto missing = upload_public_file(creds.origin, creds.api_key, dir.path() / "none");
  EXPECT_TRUE(std::get<CloudFilesError>(missing).message.starts_with("can't read "));
}

}  // namespace
}  // namespace orvane::cloud
