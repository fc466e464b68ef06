// Pairing against scripted peers on 127.0.0.1 and the account's computers on the cloud
// stand-in.
#include "commands/roam/pairing.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <mutex>

#include "cloud/account.hpp"
#include "cloud/answers.hpp"
#include "cloud/lists.hpp"
#include "cloud/standin.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "identity/identity.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/loopback_listener.hpp"
#include "orvane/testkit/wait.hpp"

namespace orvane::roam_commands {
namespace {

// A peer that reads one request and answers with the scripted status, type and body.
class ScriptedPeer {
 public:
  ScriptedPeer(int status, std::string type, std::string body)
      : reply_("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
               "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body) {}
  std::string address() const { return "127.0.0.1:" + std::to_string(listener_.port()); }
  std::string request() const {
    std::lock_guard lock(mu_);
    return request_;
  }
  // The JSON body of the request.
  json::Value body() const {
    const std::string r = request();
    auto at = r.find("\r\n\r\n");
    return at == std::string::npos ? json::Value()
                                   : json::parse(r.substr(at + 4)).value_or(json::Value());
  }

 private:
  void serve(int c) {
    std::string in;
    char buf[4096];
    for (;;) {
      auto head = in.find("\r\n\r\n");
      if (head != std::string::npos) {
        auto cl = in.find("Content-Length: ");
        std::size_t len = cl == std::string::npos ? 0 : std::stoul(in.substr(cl + 16));
        if (in.size() >= head + 4 + len) break;
      }
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, std::size_t(n));
    }
    {
      std::lock_guard lock(mu_);
      request_ = in;
    }
    testkit::write_all(c, reply_);
  }
  std::string reply_;
  mutable std::mutex mu_;
  std::string request_;
  testkit::LoopbackListener listener_{[this](int c) { serve(c); }};
};

// An address on which nothing listens.
std::string closed_address() {
  std::uint16_t port = 0;
  const int fd = testkit::listen_on_loopback(port);
  ::close(fd);
  return "127.0.0.1:" + std::to_string(port);
}

PairingSelf self() {
  static const identity::Identity id = identity::generate_identity();
  return {id.host_id, "this computer", id.public_key_base64()};
}
std::string valid_key() {
  static const identity::Identity id = identity::generate_identity();
  return id.public_key_base64();
}

TEST(PeerAddress, FormsOfTypedAddresses) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.168.1.20", "192.168.1.20:36400"},
      {"  https://192.168.1.20:36500/ ", "192.168.1.20:36500"},
      {"http://desk-b.local//", "desk-b.local:36400"},
      {"http://http://https://Box", "Box:36400"},
      {"https://http://box", "http://box"},
      {"[fe80::1]", "[fe80::1]"},
      {"box:1234", "box:1234"},
      {"box/path", "box/path:36400"},
      {"\u00a0 box\u3000", "box:36400"},
      {"   ", ":36400"},
  };
  for (const auto& [typed, want] : cases) EXPECT_EQ(parse_peer_address(typed), want) << typed;
}

TEST(PeerAddress, FromPublishedOrigins) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"http://192.168.1.20:36500", "192.168.1.20:36500"},
      {"http://192.168.1.20", "192.168.1.20:36400"},
      {"http://192.168.1.20:80", "192.168.1.20:36400"},
      {"https://Desk.Example:443/", "desk.example:36400"},
      {"https://desk.example:80", "desk.example:80"},
      {"http://[fe80::1]:36401", "[fe80::1]:36401"},
      {"http://[::1]", "[::1]:36400"},
      {"not a url", std::nullopt},
      {"mailto:someone", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [origin, want] : cases) EXPECT_EQ(origin_peer_address(origin), want) << origin;
}

TEST(CodePairing, SendsItsNameKeyAndTheCodeUnchanged) {
  ScriptedPeer peer(200, "application/json",
                    R"({"hostId":"h-b","clientId":"c-1","hostName":"B","token":null,)"
                    R"("hostPublicKey":")" +
                        valid_key() + R"("})");
  auto paired = request_code_pairing(self(), peer.address(), " Ab 12 ");
  ASSERT_TRUE(paired.ok()) << paired.error_text();
  EXPECT_EQ(*paired, (PairedPeer{"h-b", "B", peer.address(), "c-1", valid_key()}));
  const std::string request = peer.request();
  EXPECT_EQ(request.rfind("POST /api/pair HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("Content-Type: application/json"), std::string::npos);
  EXPECT_EQ(request.find("uthorization"), std::string::npos);
  EXPECT_EQ(json::write(peer.body()), R"({"code":" Ab 12 ","name":"this computer","publicKey":")" +
                                          self().public_key + R"("})");
  EXPECT_EQ(json::write(pairing_answer(*paired)),
            R"({"hostId":"h-b","hostName":"B","address":")" + peer.address() + R"("})");
}

TEST(CodePairing, AnswersAndTheirTexts) {
  struct Case {
    int status;
    const char* type;
    std::string body;
    std::string error;  // "{}" stands for the address; empty: success
  };
  const std::string key = valid_key();
  const std::string short_key = base::base64_encode(std::string(31, 'k'));
  const Case cases[] = {
      {403, "application/json", R"({"message":"wrong code","error":"x"})", "wrong code"},
      {403, "application/json", R"({"error":"too many tries"})", "too many tries"},
      {403, "application/json", R"({"message":3})", "the code wasn't accepted"},
      {403, "application/json", R"({})", "the code wasn't accepted"},
      {404, "text/html", "<html>not here</html>", "{} didn't answer with JSON ("},
      {200, "application/json", "", "{} didn't answer with JSON ("},
      {200, "application/json", R"({"clientId":"c"})", "{} paired without returning a hostId"},
      {200, "application/json", R"({"hostId":"","clientId":"c"})",
       "{} paired without returning a hostId"},
      {200, "application/json", R"({"hostId":"h","clientId":7})",
       "{} paired without returning a clientId"},
      {200, "application/json", R"({"hostId":"h","clientId":"c","token":""})",
       "{} issued a bearer token, so it can't authenticate this machine by its key"},
      {200, "application/json", R"({"hostId":"h","clientId":"c","token":"t"})",
       "{} issued a bearer token, so it can't authenticate this machine by its key"},
      {200, "application/json", R"({"hostId":"h","clientId":"c","token":null})", ""},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer(c.status, c.type, c.body);
    auto paired = request_code_pairing(self(), peer.address(), "1234");
    std::string want = c.error;
    if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, peer.address());
    if (want.empty()) {
      EXPECT_TRUE(paired.ok()) << c.body << ": " << paired.error_text();
    } else {
      ASSERT_FALSE(paired.ok()) << c.body;
      EXPECT_EQ(paired.error_text().rfind(want, 0), 0u) << c.body << ": " << paired.error_text();
    }
  }
}

TEST(CodePairing, NameAndKeyFallBack) {
  const std::string short_key = base::base64_encode(std::string(31, 'k'));
  for (const std::string& extra : {std::string(R"(,"hostName":"","hostPublicKey":"%%")"),
                                   R"(,"hostPublicKey":")" + short_key + "\"", std::string()}) {
    ScriptedPeer peer(200, "application/json", R"({"hostId":"h","clientId":"c")" + extra + "}");
    auto paired = request_code_pairing(self(), peer.address(), "1");
    ASSERT_TRUE(paired.ok()) << paired.error_text();
    EXPECT_EQ(paired->host_name, peer.address());
    EXPECT_EQ(paired->public_key, std::nullopt);
  }
}

// No computer at the address: the operator is told what failed and what to do, in words of
// this program; the network library's text is in the log only.
TEST(CodePairing, UnreachableAndBlankAddresses) {
  const auto told = [](const std::string& who, const std::string& at) {
    return "Couldn't reach " + who + " at " + at +
           ". Check that it is on, that Orvane runs there, that both computers are on one "
           "network and that the address is the one its Settings page shows; then try again.";
  };
  testkit::LogCapture log;
  const std::string address = closed_address();
  auto paired = request_code_pairing(self(), address, "1");
  ASSERT_FALSE(paired.ok());
  EXPECT_EQ(paired.error_text(), told("the other computer", address));
  auto blank = request_code_pairing(self(), parse_peer_address(""), "1");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error_text(), told("the other computer", ":36400"));
  std::size_t logged = 0;
  for (const auto& line : log.lines())
    if (line.message.starts_with("pairing: nothing answered at " + address + " (") &&
        line.message.size() > 40)
      ++logged;
  EXPECT_EQ(logged, 1u);
}

cloud::CloudHost cloud_host(std::vector<std::string> origins) {
  cloud::CloudHost h;
  h.host_id = "h-b";
  h.name = "Desk B";
  h.public_key = valid_key();
  h.client_origins = std::move(origins);
  h.online = true;
  return h;
}

TEST(AccountPairing, TriesCandidatesInTurnAndRecordsTheOneThatAnswered) {
  const std::string good = R"({"clientId":"c-9","hostId":"h-b","hostPublicKey":")" + valid_key() +
                           R"(","hostName":"B's own name"})";
  ScriptedPeer peer(200, "application/json", good);
  const std::string dead = closed_address();
  auto paired = request_account_pairing(
      self(), cloud_host({"nonsense", "http://" + dead, "http://" + peer.address()}));
  ASSERT_TRUE(paired.ok()) << paired.error_text();
  EXPECT_EQ(*paired, (PairedPeer{"h-b", "B's own name", peer.address(), "c-9", valid_key()}));
  EXPECT_EQ(peer.request().rfind("POST /api/desk/pair HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(json::write(peer.body()),
            R"({"hostId":")" + self().host_id + R"(","publicKey":")" + self().public_key + R"("})");

  const std::string dead2 = closed_address();
  auto none = request_account_pairing(self(), cloud_host({"http://" + dead, "http://" + dead2}));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(
      none.error_text().rfind("Couldn't reach Desk B at " + dead2 + ". Check that it is on", 0), 0u)
      << none.error_text();
  auto unpublished = request_account_pairing(self(), cloud_host({"", "nope"}));
  EXPECT_EQ(unpublished.error_text(),
            "Desk B hasn't published an address. Turn on a network in its own Orvane settings");
}

TEST(AccountPairing, AnswerChecks) {
  std::string key = valid_key();
  std::string changed = key;
  changed[3] = changed[3] == 'A' ? 'B' : 'A';
  struct Case {
    int status;
    const char* type;
    std::string body;
    std::string error;  // "{}" the candidate
  };
  const Case cases[] = {
      {403, "application/json", R"({"message":"not on my account","error":"x"})",
       "Desk B: not on my account"},
      {403, "application/json", R"({"error":"x"})", "Desk B: it wouldn't add this computer"},
      {404, "text/html", "<html/>", "{} didn't answer with JSON ("},
      {200, "application/json", R"({"hostId":"h-b","hostPublicKey":")" + key + "\"}",
       "Desk B answered without a credential"},
      {200, "application/json",
       R"({"clientId":"c","hostId":"h-b","hostPublicKey":")" + changed + "\"}",
       "something other than Desk B answered at {}"},
      {200, "application/json", R"({"clientId":"c","hostId":"h-c","hostPublicKey":")" + key + "\"}",
       "something other than Desk B answered at {}"},
      {200, "application/json",
       R"({"clientId":"c","hostId":"h-b","hostPublicKey":")" + key + R"(","token":"t"})", ""},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer(c.status, c.type, c.body);
    ScriptedPeer later(200, "application/json", "{}");
    auto paired = request_account_pairing(
        self(), cloud_host({"http://" + peer.address(), "http://" + later.address()}));
    std::string want = c.error;
    if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, peer.address());
    if (want.empty()) {
      ASSERT_TRUE(paired.ok()) << paired.error_text();
      EXPECT_EQ(paired->host_name, "Desk B");
    } else {
      ASSERT_FALSE(paired.ok()) << c.body;
      EXPECT_EQ(paired.error_text().rfind(want, 0), 0u) << c.body << ": " << paired.error_text();
    }
    EXPECT_EQ(later.request(), "") << "a later candidate was tried";
  }
}

TEST(CloudMachines, ListsOthersWithAddressAndPairing) {
  std::vector<cloud::CloudHost> hosts = {cloud_host({"x", "http://10.0.0.2:36401"}), cloud_host({}),
                                         cloud_host({"http://10.0.0.9"})};
  hosts[1].host_id = "me";
  hosts[2].host_id = "h-c";
  hosts[2].name = "C";
  hosts[2].platform = "linux";
  hosts[2].online = false;
  hosts.push_back(cloud_host({}));
  hosts[3].host_id = "h-d";
  EXPECT_EQ(json::write(cloud_machines(hosts, "me", {"h-c", "H-B"})),
            R"([{"hostId":"h-b","hostName":"Desk B","platform":null,"online":true,)"
            R"("address":"10.0.0.2:36401","paired":false},)"
            R"({"hostId":"h-c","hostName":"C","platform":"linux","online":false,)"
            R"("address":"10.0.0.9:36400","paired":true},)"
            R"({"hostId":"h-d","hostName":"Desk B","platform":null,"online":true,)"
            R"("address":null,"paired":false}])");
}

// The stored paired-peer list as the sqlite3 command reads it.
std::string stored_peers(const std::filesystem::path& store) {
  const std::string cmd =
      "sqlite3 '" + store.string() + "' \"select value from settings where key = 'roam_peers'\"";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(PairRoamPeer, RecordsThePeerOnceKeepingItsScreens) {
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  ASSERT_TRUE(
      hub->settings()
          .set_roam_peers(R"([{"hostId":"h-b","hostName":"Old","address":"old:1","clientId":"old",)"
                          R"("screens":[{"id":"s1","x":0,"y":0,"width":100,"height":50}],)"
                          R"("shortcut":"command","modifierStyle":"position","publicKey":null},)"
                          R"({"hostId":"h-z","hostName":"Z","address":"z:1","clientId":"cz"}])")
          .ok());
  const std::string key = valid_key();
  ScriptedPeer peer(200, "application/json",
                    R"({"hostId":"h-b","clientId":"c-1","hostName":"B","token":null,)"
                    R"("hostPublicKey":")" +
                        key + R"("})");
  auto answer = pair_with_code(*hub, " http://" + peer.address() + "// ", "1234");
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  EXPECT_EQ(json::write(*answer), R"({"hostId":"h-b","hostName":"B","address":")" + peer.address() +
                                      R"(","shownName":"B"})");
  EXPECT_EQ(
      stored_peers(harness.store_file()),
      R"([{"hostId":"h-z","hostName":"Z","address":"z:1","clientId":"cz","screens":[],)"
      R"("shortcut":null,"modifierStyle":"role","publicKey":null},)"
      R"({"hostId":"h-b","hostName":"B","address":")" +
          peer.address() +
          R"(","clientId":"c-1","screens":[{"id":"s1","x":0.0,"y":0.0,"width":100.0,"height":50.0}],)"
          R"("shortcut":null,"modifierStyle":"role","publicKey":")" +
          key + R"("}])");
  // A refusal records nothing.
  ScriptedPeer refusing(403, "application/json", R"({"message":"wrong code"})");
  const std::string before = stored_peers(harness.store_file());
  EXPECT_EQ(pair_with_code(*hub, refusing.address(), "1").error_text(), "wrong code");
  EXPECT_EQ(stored_peers(harness.store_file()), before);
}

TEST(CloudMachines, CandidatesAndAKeyMismatchOnTheCloudStandIn) {
  cloud::testing::Standin cloud;
  ASSERT_TRUE(cloud.running());
  testkit::EnvScope env;
  env.set("ORVANE_CLOUD_API", cloud.origin());
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  cloud::clear_cloud_caches();
  cloud.configure({{"token_script", {"approve"}}, {"interval", 0}});
  ASSERT_TRUE(cloud::cloud_login_start(hub).ok());
  ASSERT_TRUE(testkit::wait_for([&] { return cloud::cloud_credentials_read(*hub).has_value(); },
                                std::chrono::seconds(40)));

  const std::string key = valid_key();
  const std::string other = identity::generate_identity().public_key_base64();
  ScriptedPeer b(200, "application/json",
                 R"({"clientId":"c-b","hostId":"h-b","hostPublicKey":")" + key + "\"}");
  ScriptedPeer c(200, "application/json",
                 R"({"clientId":"c-c","hostId":"h-c","hostPublicKey":")" + other + "\"}");
  const std::string dead = closed_address();
  json::Value hosts = json::Value::array();
  hosts.push_back({{"hostId", hub->host_id()},
                   {"name", "me"},
                   {"publicKey", "k"},
                   {"clientOrigins", {"http://127.0.0.1:1"}},
                   {"online", true}});
  hosts.push_back({{"hostId", "h-b"},
                   {"name", "Desk B"},
                   {"publicKey", key},
                   {"platform", "linux"},
                   {"clientOrigins", {"http://" + dead, "http://" + b.address()}},
                   {"online", true}});
  hosts.push_back({{"hostId", "h-c"},
                   {"name", "Desk C"},
                   {"publicKey", key},
                   {"clientOrigins", {"http://" + c.address()}},
                   {"online", false}});
  cloud.configure({{"hosts", hosts}});

  auto listed = cloud::list_cloud_hosts(*hub);
  ASSERT_TRUE(listed.ok()) << listed.error_text();
  EXPECT_EQ(json::write(cloud_machines(*listed, hub->host_id(), {"h-c"})),
            R"([{"hostId":"h-b","hostName":"Desk B","platform":"linux","online":true,"address":")" +
                dead +
                R"(","paired":false},{"hostId":"h-c","hostName":"Desk C","platform":null,)"
                R"("online":false,"address":")" +
                c.address() + R"(","paired":true}])");
  const PairingSelf me = pairing_self(*hub);
  auto paired_b = request_account_pairing(me, (*listed)[1]);
  ASSERT_TRUE(paired_b.ok()) << paired_b.error_text();
  EXPECT_EQ(*paired_b, (PairedPeer{"h-b", "Desk B", b.address(), "c-b", key}));
  EXPECT_EQ(json::write(b.body()),
            R"({"hostId":")" + hub->host_id() + R"(","publicKey":")" + me.public_key + R"("})");
  auto paired_c = request_account_pairing(me, (*listed)[2]);
  EXPECT_EQ(paired_c.error_text(), "something other than Desk C answered at " + c.address());

  // The commands' work: asking B records it, C's key mismatch records nothing.
  auto asked = pair_through_account(*hub, "h-b");
  ASSERT_TRUE(asked.ok()) << asked.error_text();
  EXPECT_EQ(pair_through_account(*hub, "h-c").error_text(),
            "something other than Desk C answered at " + c.address());
  EXPECT_EQ(pair_through_account(*hub, "h-x").error_text(),
            "that computer isn't on your Orvane Cloud account any more");
  auto machines = list_cloud_machines(*hub);
  ASSERT_TRUE(machines.ok());
  EXPECT_EQ((*machines)[0]["paired"], true);
  EXPECT_EQ((*machines)[1]["paired"], false);
  const std::string stored = stored_peers(harness.store_file());
  EXPECT_NE(stored.find(R"("hostId":"h-b","hostName":"Desk B","address":")" + b.address()),
            std::string::npos)
      << stored;
  EXPECT_EQ(stored.find("h-c"), std::string::npos) << stored;
}

}  // namespace
}  // namespace orvane::roam_commands
