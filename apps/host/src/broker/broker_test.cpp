// The broker link: its messages, status and address, and a registration with the
// stand-in cloud over real wss.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <thread>

#include "access/access.hpp"
#include "access/agents.hpp"
#include "access/test_support.hpp"
#include "access/tokens.hpp"
#include "broker/agent_links.hpp"
#include "broker/link.hpp"
#include "broker/status.hpp"
#include "cloud/account.hpp"
#include "cloud/lists.hpp"
#include "cloud/standin.hpp"
#include "hub/cloud/cloud.hpp"
#include "hub/test_support.hpp"
#include "identity/identity.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/wait.hpp"
#include "server/net/broker_message.hpp"

namespace orvane::broker {
namespace {

TEST(BrokerMessages, ReadingFollowsTheRules) {
  struct Case {
    const char* text;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"type":"registered","iceServers":[]})", true},
           {R"({"type":"registered"})", false},
           {R"({"type":"registered","iceServers":[1]})", false},
           {R"({"type":"peer-joined","peer":"p"})", true},
           {R"({"type":"peer-joined","peer":"p","turnServers":null})", false},
           {R"({"type":"turn","peer":"p"})", false},
           {R"({"type":"signal","peer":"p","payload":{"a":1}})", false},
           {R"({"peer":"p","payload":"x","type":"signal","other":[1]})", true},
           {R"({"type":"signal","peer":"p","peer":"q","payload":"x"})", false},
           {R"({"type":"signal","type":"signal","peer":"p","payload":"x"})", false},
           {R"({"type":"agent-link-request","requestId":"r","agent":{"id":"a","name":"n"},)"
            R"("conversation":null})",
            true},
           {R"({"type":"agent-link-request","requestId":"r","agent":{"id":"a"}})", false},
           {R"({"type":"turn","peer":"p","turnServers":[{"urls":[],"username":"u",)"
            R"("credential":"c","expiresAt":0}]})",
            true},
           {R"({"type":"turn","peer":"p","turnServers":[{"urls":[],"username":"u",)"
            R"("credential":"c","expiresAt":-1}]})",
            false},
           {R"({"type":"turn","peer":"p","turnServers":[{"urls":[],"username":"u",)"
            R"("credential":"c","expiresAt":1.5}]})",
            false},
           {R"({"type":"error","code":"x"} )", true},
           {R"({"type":"error","code":"x"}x)", false},
           {R"({"type":"nope"})", false},
           {"PONG", false},
           {" pong", false},
       }) {
    EXPECT_EQ(net::read_broker_to_host(c.text).ok(), c.ok) << c.text;
  }
  auto joined = net::read_broker_to_host(R"({"type":"peer-joined","peer":"p"})");
  ASSERT_TRUE(joined.ok());
  EXPECT_TRUE(std::get<net::broker::PeerJoined>(*joined).turn_servers.empty());
  auto asked = net::read_broker_to_host(
      R"({"agent":{"name":"n","id":"a","x":1},"requestId":"r","type":"agent-link-request"})");
  ASSERT_TRUE(asked.ok());
  EXPECT_FALSE(std::get<net::broker::AgentLinkRequest>(*asked).mode.has_value());
}

TEST(BrokerMessages, WritingIsCompactAndOrdered) {
  EXPECT_EQ(net::write_host_to_broker(net::broker::DropPeer{"p"}),
            R"({"type":"drop-peer","peer":"p"})");
  EXPECT_EQ(net::write_host_to_broker(net::broker::SignalOut{"p", "{\"a\":\"\n\"}"}),
            R"({"type":"signal","peer":"p","payload":"{\"a\":\"\n\"}"})");
  EXPECT_EQ(net::write_host_to_broker(net::broker::RefreshTurn{"p"}),
            R"({"type":"refresh-turn","peer":"p"})");
  const net::AgentLinkResult link =
      net::AgentLink{"https://x/?r=1#agent=t", -5, net::LinkAuthorization::granted, "g"};
  const std::string text = net::write_host_to_broker(net::broker::AgentLinkAnswer{"r", link});
  EXPECT_EQ(text, R"({"type":"agent-link","requestId":"r","result":{"outcome":"link",)"
                  R"("url":"https://x/?r=1#agent=t","expiresAtMs":-5,"authorization":"granted",)"
                  R"("guide":"g"}})");
  auto back = net::read_agent_link_result((*json::parse(text))["result"]);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, link);
  EXPECT_FALSE(
      net::read_agent_link_result(*json::parse(R"({"outcome":"error","code":"nope"})")).ok());
}

TEST(BrokerStatusCell, AnnouncesOnlyChanges) {
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  BrokerStatusCell cell;
  auto count = [&] {
    int n = 0;
    for (const auto& name : harness.sink->names()) n += name == "cloud-broker:changed";
    return n;
  };
  set_broker_status(cell, *hub, BrokerStatus{});
  EXPECT_EQ(count(), 0);
  set_broker_status(cell, *hub, BrokerStatus::error("a"));
  set_broker_status(cell, *hub, BrokerStatus::error("a"));
  EXPECT_EQ(count(), 1);
  set_broker_status(cell, *hub, BrokerStatus::error("b"));
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(write_broker_status(BrokerStatus{BrokerStatus::State::online, "x"}),
            R"({"state":"online"})");
  EXPECT_EQ(write_broker_status(BrokerStatus::error("down")),
            R"({"state":"error","detail":"down"})");
  EXPECT_EQ(backoff_wait(32, true), std::chrono::seconds(5));
  EXPECT_EQ(backoff_wait(32, false), std::chrono::seconds(32));
}

// The address as Python's urllib reads it: scheme, path and the query pairs.
json::Value read_with_urllib(const std::string& url) {
  const std::string command =
      "/usr/bin/python3 -c 'import sys, json, urllib.parse as u; s = u.urlsplit(sys.argv[1]); "
      "print(json.dumps({\"scheme\": s.scheme, \"path\": s.path, \"query\": "
      "u.parse_qsl(s.query, keep_blank_values=True)}))' '" +
      url + "'";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  auto v = json::parse(out);
  return v.ok() ? *v : json::Value();
}

TEST(BrokerAddress, IsReadBackByUrllib) {
  hub::testing::HubHarness harness;
  std::vector<platform::InterfaceAddress> addresses;
  int n = 0;
  for (std::array<std::uint8_t, 4> ip : std::vector<std::array<std::uint8_t, 4>>{{127, 0, 0, 1},
                                                                                 {169, 254, 1, 1},
                                                                                 {192, 168, 1, 2},
                                                                                 {192, 168, 1, 3},
                                                                                 {10, 0, 0, 4},
                                                                                 {10, 0, 0, 5},
                                                                                 {172, 16, 0, 6}}) {
    addresses.push_back({"if" + std::to_string(n++), ip});
  }
  harness.interfaces->set(addresses);
  auto hub = harness.open();
  auto url = broker_url(*hub, "https://cloud.example/some/path", "1.2.3");
  ASSERT_TRUE(url.ok()) << url.error_text();
  const json::Value read = read_with_urllib(*url);
  EXPECT_EQ(read["scheme"], "wss");
  EXPECT_EQ(read["path"], "/v1/broker/host/" + hub->host_id());
  const json::Value& q = read["query"];
  ASSERT_EQ(q.size(), 5u) << *url;
  EXPECT_EQ(q[0], json::Value::array({"name", "test's computer"}));
  EXPECT_EQ(q[1], json::Value::array({"platform", "linux"}));
  EXPECT_EQ(q[2], json::Value::array({"publicKey", hub->identity().public_key_base64()}));
  EXPECT_EQ(q[3], json::Value::array({"appVersion", "1.2.3"}));
  EXPECT_EQ(q[4][0], "clientOrigins");
  const std::string origins = q[4][1].get<std::string>();
  EXPECT_EQ(std::count(origins.begin(), origins.end(), ','), 2) << origins;
  EXPECT_NE(url->find("name=test%27s+computer"), std::string::npos) << *url;
  EXPECT_EQ(form_encode("a b&c+/="), "a+b%26c%2B%2F%3D");
  EXPECT_EQ(read_with_urllib(*broker_url(*hub, "http://127.0.0.1:9", "1"))["scheme"], "ws");
  EXPECT_EQ(broker_url(*hub, "http://cloud.example", "1").error_text(),
            "origin http://cloud.example has no ws scheme");
  EXPECT_FALSE(broker_url(*hub, "not a url", "1").ok());
}

// The supervisor's back-off and preserve window, on times given by the test.
TEST(Recovery, BacksOffAndKeepsSessionsThroughTheWindow) {
  using namespace std::chrono_literals;
  using ms = std::chrono::milliseconds;
  const Recovery::Clock::time_point t0{std::chrono::hours(1000)};
  struct Failure {
    ms at;             // into the test
    std::size_t held;  // sessions held when it fails
    bool stable = false;
    std::chrono::seconds wait;
    bool tear_down = false;
  };
  struct Case {
    const char* name;
    std::vector<Failure> failures;
    std::optional<ms> link_up_at = std::nullopt;  // a registration accepted before then
  };
  const Case cases[] = {
      {"no sessions: doubling up to 60 s",
       {{0ms, 0, false, 1s},
        {1s, 0, false, 2s},
        {3s, 0, false, 4s},
        {7s, 0, false, 8s},
        {15s, 0, false, 16s},
        {31s, 0, false, 32s},
        {63s, 0, false, 60s},
        {123s, 0, false, 60s}}},
      {"a stable registration starts again at 1 s",
       {{0ms, 0, false, 1s}, {1s, 0, false, 2s}, {64s, 0, true, 1s}, {65s, 0, false, 2s}}},
      {"one session held: capped at 5 s, torn down at 27 s",
       {{0ms, 1, false, 1s},
        {1s, 1, false, 2s},
        {3s, 1, false, 4s},
        {7s, 1, false, 5s},
        {12s, 1, false, 5s},
        {17s, 1, false, 5s},
        {22s, 1, false, 5s},
        {27s, 1, false, 60s, true},
        {87s, 0, false, 60s}}},
      {"24.9 s is inside the window, 25 s is not",
       {{0ms, 2, false, 1s}, {24'900ms, 2, false, 2s}, {25s, 2, false, 4s, true}}},
      {"an accepted registration opens a new window",
       {{0ms, 1, false, 1s},
        {30s, 1, false, 2s},
        {54'900ms, 1, false, 4s},
        {55s, 1, false, 8s, true}},
       ms(10s)},
  };
  for (const auto& c : cases) {
    Recovery r;
    for (const auto& f : c.failures) {
      if (c.link_up_at && f.at > *c.link_up_at && r.down_since() &&
          *r.down_since() < t0 + *c.link_up_at) {
        r.link_up();
      }
      const auto step = r.failed(t0 + f.at, f.stable, f.held);
      EXPECT_EQ(step.wait, f.wait) << c.name << " at " << f.at.count();
      EXPECT_EQ(step.tear_down, f.tear_down) << c.name << " at " << f.at.count();
    }
  }
  // A registration that ends by itself sets the back-off back to 1 s.
  Recovery r;
  (void)r.failed(t0, false, 0);
  (void)r.failed(t0 + 1s, false, 0);
  r.ended_well();
  EXPECT_EQ(r.failed(t0 + 2s, false, 0).wait, 1s);
  // Stable means accepted 60 s or more before the end.
  struct Held {
    std::optional<ms> registered;
    ms ended;
    bool stable;
  };
  for (const Held& h : std::vector<Held>{{std::nullopt, 100s, false},
                                         {0ms, 59s, false},
                                         {0ms, 59'900ms, false},
                                         {0ms, 60s, true},
                                         {0ms, 61s, true}}) {
    const auto at = h.registered ? std::optional(t0 + *h.registered) : std::nullopt;
    EXPECT_EQ(held_stable(at, t0 + h.ended), h.stable) << h.ended.count();
  }
}

struct Registration : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(cloud.running());
    env.set("ORVANE_CLOUD_API", cloud.origin());
    hub = harness.open();
    cloud::slots::open_path_or_url.fill([](std::string_view) { return Status{}; });
    slots::run_broker_path_session.fill([this](BrokerPath path, std::function<void()> ended) {
      // A session that answers every payload with "echo:" and the payload.
      sessions.emplace_back([path, ended] {
        for (;;) {
          if (auto text = path.signals_in->try_pop()) {
            path.out->items.push(
                Outbound::Item{Outbound::Item::Kind::signal, path.peer, "echo:" + *text});
            continue;
          }
          if (path.signals_in->finished()) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ended();
      });
    });
  }
  void TearDown() override {
    slots::run_broker_path_session.clear();
    cloud::slots::open_path_or_url.clear();
  }
  json::Value received() {
    return cloud.control("/_control/broker/received?hostId=" + hub->host_id());
  }
  bool saw(const std::string& text) {
    for (const auto& t : received()) {
      if (t == text) return true;
    }
    return false;
  }
  void send(const std::string& text) {
    json::Value body = {{"hostId", hub->host_id()}, {"text", text}};
    (void)cloud.control("/_control/broker/send", &body);
  }

  cloud::testing::Standin cloud;
  testkit::EnvScope env;
  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub;
  std::vector<std::jthread> sessions;
};

TEST_F(Registration, RegistersRelaysAndLetsGoOnSignOut) {
  testkit::LogCapture logs("debug");
  cloud.configure({{"token_script", {"approve"}}, {"interval", 0}});
  ASSERT_TRUE(cloud::cloud_login_start(hub).ok());
  ASSERT_TRUE(testkit::wait_for([&] { return cloud::cloud_credentials_read(*hub).has_value(); }));
  const std::string key = cloud::cloud_credentials_read(*hub)->api_key;
  auto cell = std::make_shared<BrokerStatusCell>();
  start_broker(hub, cell, "1.0.0");
  EXPECT_EQ(cell->get().state, BrokerStatus::State::disabled);
  ASSERT_TRUE(hub->cloud().set_broker_enabled(true).ok());
  ASSERT_TRUE(testkit::wait_for([&] { return cell->get().state == BrokerStatus::State::online; }))
      << write_broker_status(cell->get());
  ASSERT_TRUE(testkit::wait_for([&] { return saw("ping"); }));
  bool upgraded_with_key = false;
  for (const auto& r : cloud.requests()) {
    if (r["path"].get<std::string>().starts_with("/v1/broker/host/")) {
      upgraded_with_key = r["headers"]["x-api-key"] == key;
      EXPECT_NE(r["path"].get<std::string>().find("platform=linux"), std::string::npos);
    }
  }
  EXPECT_TRUE(upgraded_with_key);

  // An unknown peer's signal is answered with drop-peer.
  send(R"({"type":"signal","peer":"stranger","payload":"hi"})");
  ASSERT_TRUE(testkit::wait_for([&] { return saw(R"({"type":"drop-peer","peer":"stranger"})"); }));
  // A joined peer's signals reach its session and the answers come back.
  send(R"({"type":"peer-joined","peer":"p1"})");
  send(R"({"type":"signal","peer":"p1","payload":"{\"type\":\"hello\"}"})");
  ASSERT_TRUE(testkit::wait_for([&] {
    return saw(R"({"type":"signal","peer":"p1","payload":"echo:{\"type\":\"hello\"}"})");
  }));
  // The peer leaves: its session ends, nothing more is sent for it.
  send(R"({"type":"peer-left","peer":"p1"})");
  send(R"({"type":"error","code":"oops"})");
  send("PONG");
  // The text that is no envelope is said, before the sign-out below closes the connection.
  const auto said_undecodable = [&] {
    for (const auto& line : logs.lines()) {
      if (line.message.starts_with("undecodable broker envelope: ")) return true;
    }
    return false;
  };
  EXPECT_TRUE(testkit::wait_for(said_undecodable));

  // Signing out ends the registration; the status is disabled again.
  ASSERT_TRUE(cloud::cloud_logout(*hub).ok());
  ASSERT_TRUE(
      testkit::wait_for([&] { return cell->get().state == BrokerStatus::State::disabled; }));
  for (const auto& line : logs.lines()) {
    EXPECT_EQ(line.message.find(key), std::string::npos) << line.message;
  }
}

TEST_F(Registration, AFailedRegistrationShowsItsCause) {
  (void)hub->cloud().set_cloud_credentials(
      cloud::write_credentials({cloud.origin(), "id", "unknown key", ""}));
  auto cell = std::make_shared<BrokerStatusCell>();
  start_broker(hub, cell, "1.0.0");
  ASSERT_TRUE(hub->cloud().set_broker_enabled(true).ok());
  ASSERT_TRUE(testkit::wait_for([&] { return cell->get().state == BrokerStatus::State::error; }));
  EXPECT_TRUE(cell->get().detail.starts_with("connect failed: ")) << cell->get().detail;
  (void)hub->cloud().set_cloud_credentials(
      cloud::write_credentials({cloud.origin(), "id", "bad\nkey", ""}));
  ASSERT_TRUE(
      testkit::wait_for([&] { return cell->get().detail == "api key is not a valid header value"; },
                        std::chrono::seconds(10)));
  ASSERT_TRUE(hub->cloud().set_broker_enabled(false).ok());
  ASSERT_TRUE(testkit::wait_for([&] { return cell->get().state == BrokerStatus::State::disabled; },
                                std::chrono::seconds(10)));
}

TEST_F(Registration, CloudAgentLinksCarryTheTicketOrTheRefusal) {
  slots::agent_link_request.fill(&handle_agent_link_request);
  cloud.configure({{"token_script", {"approve"}}, {"interval", 0}, {"link_wait", 10}});
  ASSERT_TRUE(cloud::cloud_login_start(hub).ok());
  ASSERT_TRUE(testkit::wait_for([&] { return cloud::cloud_credentials_read(*hub).has_value(); }));
  auto cell = std::make_shared<BrokerStatusCell>();
  start_broker(hub, cell, "1.0.0");
  ASSERT_TRUE(hub->cloud().set_broker_enabled(true).ok());
  ASSERT_TRUE(testkit::wait_for([&] { return cell->get().state == BrokerStatus::State::online; }));
  cloud::AgentLinkBody body;
  body.agent = {"agent-1", "Helper on there"};
  body.mode = "view";
  // Blocked: "disabled".
  ASSERT_TRUE(access::set_kind_setting(*hub, access::PrincipalKind::cloud_agent,
                                       access::PermissionResource::connect,
                                       access::PermissionSetting::deny)
                  .ok());
  auto refused = cloud::request_agent_link(*hub, hub->host_id(), body);
  ASSERT_TRUE(refused.ok()) << refused.error_text();
  ASSERT_EQ(refused->status, cloud::LinkAnswer::Status::done);
  EXPECT_EQ(std::get<net::AgentLinkError>(refused->result).code, net::AgentLinkRefusal::disabled);
  // Allowed: a link whose fragment is the ticket, its relay token signed by this host.
  ASSERT_TRUE(access::set_kind_setting(*hub, access::PrincipalKind::cloud_agent,
                                       access::PermissionResource::connect,
                                       access::PermissionSetting::allow)
                  .ok());
  auto answer = cloud::request_agent_link(*hub, hub->host_id(), body);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  ASSERT_EQ(answer->status, cloud::LinkAnswer::Status::done);
  const auto& link = std::get<net::AgentLink>(answer->result);
  EXPECT_EQ(link.authorization, net::LinkAuthorization::standing);
  const auto fragment = link.url.find("#agent=");
  ASSERT_NE(fragment, std::string::npos);
  auto bytes = base::base64url_decode(link.url.substr(fragment + 7));
  ASSERT_TRUE(bytes);
  auto ticket = json::parse(std::string(bytes->begin(), bytes->end()));
  ASSERT_TRUE(ticket.ok());
  EXPECT_EQ((*ticket)["hostId"], hub->host_id());
  EXPECT_EQ((*ticket)["mode"], "view");
  EXPECT_EQ((*ticket)["picture"], false);
  EXPECT_EQ((*ticket)["apiOrigin"], cloud.origin());
  EXPECT_FALSE(ticket->contains("sourceId"));
  auto held = access::verify_host_assertion((*ticket)["relayToken"].get<std::string>(),
                                            hub->identity().key.public_key());
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->exp, (*ticket)["relayTokenExpMs"].get<std::int64_t>());
  // Ask: the operator's answer decides, approved or denied.
  ASSERT_TRUE(access::set_kind_setting(*hub, access::PrincipalKind::cloud_agent,
                                       access::PermissionResource::connect,
                                       access::PermissionSetting::ask)
                  .ok());
  for (bool approve : {true, false}) {
    auto asked = std::async(std::launch::async,
                            [&] { return cloud::request_agent_link(*hub, hub->host_id(), body); });
    std::vector<std::string> ids;
    ASSERT_TRUE(testkit::wait_for(
        [&] { return !(ids = access::pending_agent_connection_ids(*hub)).empty(); }));
    ASSERT_TRUE(
        access::respond_agent_connection(*hub, ids.front(), approve, access::GrantScope::session));
    auto got = asked.get();
    ASSERT_TRUE(got.ok()) << got.error_text();
    ASSERT_EQ(got->status, cloud::LinkAnswer::Status::done);
    if (approve) {
      EXPECT_EQ(std::get<net::AgentLink>(got->result).authorization,
                net::LinkAuthorization::approved);
    } else {
      EXPECT_EQ(std::get<net::AgentLinkError>(got->result).code, net::AgentLinkRefusal::denied);
    }
  }
  // A registration that ends takes back the prompts its requests still wait on.
  cloud.configure({{"link_wait", 2}});
  auto orphaned = std::async(std::launch::async,
                             [&] { return cloud::request_agent_link(*hub, hub->host_id(), body); });
  ASSERT_TRUE(
      testkit::wait_for([&] { return !access::pending_agent_connection_ids(*hub).empty(); }));
  ASSERT_TRUE(hub->cloud().set_broker_enabled(false).ok());
  ASSERT_TRUE(
      testkit::wait_for([&] { return access::pending_agent_connection_ids(*hub).empty(); }));
  auto unanswered = orphaned.get();
  EXPECT_TRUE(!unanswered.ok() || unanswered->status != cloud::LinkAnswer::Status::done);
  ASSERT_TRUE(hub->cloud().set_broker_enabled(true).ok());
  ASSERT_TRUE(testkit::wait_for([&] { return cell->get().state == BrokerStatus::State::online; }));
  // An id with a line feed is refused as unauthorized.
  body.agent.id = "bad\nid";
  auto bad = cloud::request_agent_link(*hub, hub->host_id(), body);
  ASSERT_TRUE(bad.ok());
  EXPECT_EQ(std::get<net::AgentLinkError>(bad->result).code, net::AgentLinkRefusal::denied);
  slots::agent_link_request.clear();
  ASSERT_TRUE(hub->cloud().set_broker_enabled(false).ok());
  ASSERT_TRUE(
      testkit::wait_for([&] { return cell->get().state == BrokerStatus::State::disabled; }));
}

// Requests asked of the operator, decided on the access area's clock.
TEST(AgentLinks, TheOperatorHas300SecondsAndAtMostThreeWait) {
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  auto clock = std::make_shared<access::testing::ManualClock>();
  access::use_clock(*hub, clock);
  ASSERT_TRUE(access::set_kind_setting(*hub, access::PrincipalKind::cloud_agent,
                                       access::PermissionResource::connect,
                                       access::PermissionSetting::ask)
                  .ok());
  std::mutex mu;
  std::map<int, net::AgentLinkResult> results;
  auto ask = [&](int n) {
    net::broker::AgentLinkRequest r;
    r.request_id = "r" + std::to_string(n);
    r.agent = {"agent-" + std::to_string(n), "Agent " + std::to_string(n)};
    return handle_agent_link_request(hub, r, "https://app.example/v/1", "https://api.example",
                                     [&, n](net::AgentLinkResult result) {
                                       std::lock_guard lock(mu);
                                       results.emplace(n, std::move(result));
                                     });
  };
  auto result_of = [&](int n) -> std::optional<net::AgentLinkResult> {
    std::lock_guard lock(mu);
    auto it = results.find(n);
    return it == results.end() ? std::nullopt : std::optional(it->second);
  };
  auto refusal = [&](int n) { return std::get<net::AgentLinkError>(*result_of(n)).code; };
  std::vector<std::function<void()>> aborts;
  for (int n : {0, 1, 2}) aborts.push_back(ask(n));
  for (const auto& a : aborts) EXPECT_TRUE(a);
  ASSERT_EQ(access::pending_agent_connection_ids(*hub).size(), 3u);
  // A fourth is refused at once and never shown.
  EXPECT_FALSE(ask(3));
  ASSERT_TRUE(result_of(3));
  EXPECT_EQ(refusal(3), net::AgentLinkRefusal::limit);
  EXPECT_EQ(access::pending_agent_connection_ids(*hub).size(), 3u);
  // An aborted request is withdrawn and never answered.
  aborts[2]();
  ASSERT_EQ(access::pending_agent_connection_ids(*hub).size(), 2u);
  // At 299 s the operator may still answer.
  clock->advance(std::chrono::seconds(299));
  std::string first;
  for (const auto& id : access::pending_agent_connection_ids(*hub)) {
    if (first.empty()) first = id;
  }
  ASSERT_TRUE(access::respond_agent_connection(*hub, first, true, access::GrantScope::session));
  ASSERT_TRUE(testkit::wait_for([&] {
    std::lock_guard lock(mu);
    return results.size() == 2;
  }));
  // At 300 s the last one times out and its prompt goes.
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(testkit::wait_for([&] {
    std::lock_guard lock(mu);
    return results.size() == 3;
  }));
  EXPECT_TRUE(access::pending_agent_connection_ids(*hub).empty());
  int approved = 0, timed_out = 0;
  for (int n : {0, 1}) {
    const auto r = *result_of(n);
    if (std::holds_alternative<net::AgentLink>(r)) {
      ++approved;
      EXPECT_EQ(std::get<net::AgentLink>(r).authorization, net::LinkAuthorization::approved);
    } else if (std::get<net::AgentLinkError>(r).code == net::AgentLinkRefusal::timed_out) {
      ++timed_out;
    }
  }
  EXPECT_EQ(approved, 1);
  EXPECT_EQ(timed_out, 1);
  EXPECT_FALSE(result_of(2));
  // Aborting what has ended does nothing.
  aborts[0]();
  aborts[2]();
  EXPECT_FALSE(result_of(2));
}

}  // namespace
}  // namespace orvane::broker
