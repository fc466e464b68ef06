// Sessions driven by real WebSocket clients on loopback, over an in-process server and a
// Hub on a temporary store; the dispatcher is scripted (it admits on "ping").
#include "server/session/session.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>

#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "server/http/session_server.hpp"
#include "server/net/client_message.hpp"
#include "server/session/session_io.hpp"

namespace orvane::session {
namespace {

using testkit::TempDir;

class MemoryChannel : public DataChannel {
 public:
  bool open = true;
  std::vector<std::string> sent, queued;
  bool send_text(const std::string& text, bool queue_while_connecting) override {
    if (open) {
      sent.push_back(text);
      return true;
    }
    if (queue_while_connecting) {
      queued.push_back(text);
      return true;
    }
    return false;
  }
  std::size_t buffered_amount() const override { return 0; }
};

class MemoryPeer : public MediaPeer {
 public:
  std::array<std::unique_ptr<MemoryChannel>, 5> channels;
  DataChannel* channel(ChannelClass c) override {
    return channels[static_cast<std::size_t>(c)].get();
  }
  std::uint32_t generation() const override { return 1; }
  std::optional<Failure> failure() const override { return std::nullopt; }
  std::optional<std::uint64_t> estimated_bitrate() const override { return std::nullopt; }
  void set_host_audio_gate(bool) override {}
  void stop() override {}
};

TEST(Adaptive, DecidesByPercentilesAndDwell) {
  struct Case {
    std::vector<std::uint32_t> samples;
    std::uint8_t tier;
    std::optional<std::uint8_t> expected;
  };
  const Case cases[] = {
      {{3000, 3000, 3000}, 0, std::nullopt},  // fewer than the window
      {{3000, 3000, 3000, 3000, 9000, 9000, 9000, 9000}, 0, 2},
      {std::vector<std::uint32_t>(8, 3500), 1, std::nullopt},
      {std::vector<std::uint32_t>(14, 6000), 2, std::nullopt},  // up dwell still ahead
      {std::vector<std::uint32_t>(15, 6000), 2, 0},
      {std::vector<std::uint32_t>(30, 5500), 2, std::nullopt},
  };
  for (const auto& c : cases) {
    AdaptiveQuality q;
    for (auto s : c.samples) q.push(s);
    EXPECT_EQ(q.decide(c.tier), c.expected) << c.samples.size();
  }
}

TEST(Adaptive, WindowSettingFromTheEnvironment) {
  const std::pair<const char*, std::uint64_t> cases[] = {{" 100 ", 60}, {"1", 2},    {"-5", 8},
                                                         {"abc", 8},    {"+12", 12}, {"", 8}};
  for (const auto& [text, window] : cases) {
    ::setenv("ORVANE_Q_WINDOW", text, 1);
    EXPECT_EQ(AdaptiveQuality().window(), window) << text;
  }
  ::unsetenv("ORVANE_Q_WINDOW");
}

TEST(ResumeToken, TwentyTwoLettersAndDigitsEachTimeNew) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string t = new_resume_token();
    ASSERT_EQ(t.size(), 22u);
    for (char c : t) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 50u);
}

class RecordingTransport : public Transport {
 public:
  bool websocket = true;
  std::vector<std::string> texts;
  bool is_websocket() const override { return websocket; }
  boost::asio::awaitable<Status> send_text(std::string text) override {
    texts.push_back(std::move(text));
    co_return Status{};
  }
};

TEST(Delivery, RoutesByChannelAndPath) {
  struct Case {
    bool websocket;
    bool peer;
    bool channel_open;
    bool owed;
    const char* expect;  // "channel", "queued", "socket", "dropped", "ended"
  };
  const Case cases[] = {
      {true, false, false, false, "socket"},   {true, true, true, false, "channel"},
      {true, true, false, false, "socket"},    {false, true, false, false, "queued"},
      {false, false, false, false, "dropped"}, {false, false, false, true, "ended"},
  };
  for (const auto& c : cases) {
    RecordingTransport transport;
    transport.websocket = c.websocket;
    MemoryPeer peer;
    peer.channels[2] = std::make_unique<MemoryChannel>();
    peer.channels[2]->open = c.channel_open;
    boost::asio::io_context io;
    const net::HostMessage m = net::host::KeymapState{"ctrl+k"};
    auto f = boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<Status> {
          MediaPeer* p = c.peer ? &peer : nullptr;
          if (c.owed)
            co_return co_await send_or_end_session(transport, p, m, ChannelClass::control);
          co_return co_await deliver_host_message(transport, p, m, ChannelClass::control);
        },
        boost::asio::use_future);
    io.run();
    const Status s = f.get();
    std::string got = "dropped";
    if (!s.ok())
      got = "ended";
    else if (!transport.texts.empty())
      got = "socket";
    else if (!peer.channels[2]->sent.empty())
      got = "channel";
    else if (!peer.channels[2]->queued.empty())
      got = "queued";
    EXPECT_EQ(got, c.expect) << c.websocket << c.peer << c.channel_open << c.owed;
  }
}

int listen_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 128);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

class Sessions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { suite_ = new Suite(); }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }
  struct Suite {
    TempDir home{"orvane-sessions-home"};
    testkit::EnvScope env;
    hub::testing::HubHarness harness;
    std::shared_ptr<hub::Hub> hub;
    std::uint16_t port = 0;
    wiring::ScopedFill<std::function<bool(SessionState&, const net::ClientMessage&)>> dispatch{
        slots::dispatch_client_message, [](SessionState& s, const net::ClientMessage& m) {
          if (std::holds_alternative<net::ClientMessage::Ping>(m.value)) {
            s.client_id = "client-1";
            s.client_id_slot->set(s.client_id);
            auto peer = std::make_shared<MemoryPeer>();
            s.media_peer = peer;
          }
          return false;
        }};
    Suite() {
      env.set("HOME", home.path().string());
      harness.interfaces->set({{"lo", {127, 0, 0, 1}}});
      hub = harness.open();
      wire_session_slots(hub);
      const int fd = listen_loopback(port);
      auto started = server::start_session_server(hub, fd);
      if (!started.ok()) throw std::runtime_error(started.error_text());
    }
  };
  static Suite* suite_;

  static nlohmann::json probe(const nlohmann::json& program) {
    const std::string cmd = "/usr/bin/python3 " +
                            std::string(testkit::source_path(ORVANE_SESSION_PROBE)) + " " +
                            std::to_string(suite_->port) + " '" + program.dump() + "'";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return nlohmann::json::parse(out);
  }
};
Sessions::Suite* Sessions::suite_ = nullptr;

const std::string kPing = R"({"type":"ping","id":"p1","ts":1})";

TEST_F(Sessions, UnadmittedClientGetsWelcomeOnly) {
  const auto got = probe({{{"steps",
                            {{{"recv", 1}},
                             {{"send", "not json"}},
                             {{"send", R"({"type":"nope"})"}},
                             {{"quiet", 0.5}}}}}});
  EXPECT_EQ(got, nlohmann::json({{"welcome"}}));
}

TEST_F(Sessions, AdmittedClientGetsTokenAndPushes) {
  std::thread changer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    (void)suite_->hub->settings().set_keychord("ctrl+alt+k");
  });
  const auto got =
      probe({{{"steps", {{{"recv", 1}}, {{"send", kPing}}, {{"recv", 2}}, {{"quiet", 3}}}}}});
  changer.join();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_GE(got[0].size(), 3u);
  EXPECT_EQ(got[0][0], "welcome");
  EXPECT_EQ(got[0][1], "resume-token");
  EXPECT_EQ(got[0][2], "keymap-state");
}

TEST_F(Sessions, ParkedSessionResumesWithItsTokenUntilGraceEnds) {
  set_resume_grace(*suite_->hub, std::chrono::milliseconds(1000));
  const auto got = probe({
      {{"steps", {{{"recv", 1}}, {{"send", kPing}}, {{"recv", 1}}}}},
      {{"resume", true}, {"steps", {{{"recv", 1}}}}},
      {{"resume", true}, {"steps", {{{"recv", 1}}}}},
      {{"resume", true}, {"pause", 2.5}, {"steps", {{{"recv", 1}}}}},
  });
  set_resume_grace(*suite_->hub, std::chrono::milliseconds(180'000));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], nlohmann::json({"welcome", "resume-token"}));
  // Each drop parks under the same token; the client keeps the one it has.
  EXPECT_EQ(got[1], nlohmann::json({"resumed"}));
  EXPECT_EQ(got[2], nlohmann::json({"resumed"}));
  // Too late: a fresh session.
  EXPECT_EQ(got[3], nlohmann::json({"welcome"}));
}

}  // namespace
}  // namespace orvane::session
