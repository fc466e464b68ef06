// The session's media peer starts against a scripted starter, and the relay refresh time.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "orvane/base/log.hpp"
#include "orvane/testkit/log_capture.hpp"
#include "server/net/client_message.hpp"
#include "server/session/session_io.hpp"

namespace orvane::session {
namespace {

using net::host::SourceFailure;

// "level message" of the session's lines `logs` caught, which starts over empty.
std::vector<std::string> take_session_lines(testkit::LogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& l : logs.take()) {
    if (l.target == "orvane::server::session") {
      out.push_back(std::string(log::level_name(l.level)) + " " + l.message);
    }
  }
  return out;
}

// Runs one awaited step of a session to its end on an io_context of its own.
template <class T>
T run_awaited(boost::asio::awaitable<T> step) {
  boost::asio::io_context io;
  auto f = boost::asio::co_spawn(io, std::move(step), boost::asio::use_future);
  io.run();
  return f.get();
}

class StubPeer : public MediaPeer {
 public:
  explicit StubPeer(std::uint32_t g, std::vector<std::string> sources)
      : generation_(g), sources(std::move(sources)) {}
  DataChannel* channel(ChannelClass) override { return nullptr; }
  std::uint32_t generation() const override { return generation_; }
  std::optional<Failure> failure() const override { return std::nullopt; }
  std::optional<std::uint64_t> estimated_bitrate() const override { return std::nullopt; }
  void set_host_audio_gate(bool) override {}
  bool apply_quality_tier(std::uint8_t) override { return false; }
  void stop() override { stopped = true; }
  std::uint32_t generation_;
  std::vector<std::string> sources;
  bool stopped = false;
};

class Transport0 : public Transport {
 public:
  std::vector<std::string> texts;
  bool is_websocket() const override { return true; }
  boost::asio::awaitable<Status> send_text(std::string text) override {
    texts.push_back(std::move(text));
    co_return Status{};
  }
};

// A starter that refuses what `refuse` names (lobbies as "lobby") with that failure.
struct Starter {
  std::map<std::string, SourceFailure> refuse;
  std::vector<MediaPeerRequest> asked;
  MediaPeerStart operator()(const MediaPeerRequest& r) {
    asked.push_back(r);
    const std::string key = r.sources.empty() ? "lobby" : r.sources.front();
    if (auto it = refuse.find(key); it != refuse.end()) return it->second;
    return std::make_shared<StubPeer>(r.generation, r.sources);
  }
};

class MediaStarts : public ::testing::Test {
 protected:
  std::vector<std::string> take_lines() { return take_session_lines(logs); }
  testkit::LogCapture logs;
  Starter starter;
  wiring::ScopedFill<slots::StartMediaPeer> fill{
      slots::start_media_peer, [this](const MediaPeerRequest& r) { return starter(r); }};
  SessionState s;
};

TEST_F(MediaStarts, ALobbyStartsOnlyWithoutAPeerAndAFailedOneIsTriedAgain) {
  run_awaited(start_session_lobby(s));
  ASSERT_TRUE(s.media_peer);
  EXPECT_EQ(s.peer_generation, 1u);
  run_awaited(start_session_lobby(s));  // a peer is there: nothing changes, not even the generation
  EXPECT_EQ(s.peer_generation, 1u);
  EXPECT_EQ(starter.asked.size(), 1u);

  stop_media_peer(s);
  starter.refuse["lobby"] = SourceFailure::capture_failed;
  run_awaited(start_session_lobby(s));
  run_awaited(start_session_lobby(s));
  EXPECT_FALSE(s.media_peer);
  EXPECT_EQ(s.peer_generation, 3u);
  EXPECT_EQ(take_lines(),
            (std::vector<std::string>{"warn lobby peer rebuild failed: CaptureFailed",
                                      "warn lobby peer rebuild failed: CaptureFailed"}));
}

TEST_F(MediaStarts, AFailedMirrorLeavesALobbyAndTellsTheClient) {
  struct Case {
    std::vector<std::string> shown;
    SourceFailure failure;
    std::string line;
    nlohmann::json told;
  };
  const Case cases[] = {
      {{"display:1", "window:42"},
       SourceFailure::codec_unsupported,
       "debug media rebuild for display:1, window:42 failed: CodecUnsupported",
       {{"type", "source-error"}, {"reason", "codec-unsupported"}, {"sourceId", "display:1"}}},
      {{},
       SourceFailure::capture_failed,
       "debug media rebuild for  failed: CaptureFailed",
       {{"type", "source-error"}, {"reason", "capture-failed"}}},
  };
  for (const auto& c : cases) {
    SessionState state;
    state.shown_sources = c.shown;
    state.vp8_only = true;
    state.quality_tier = 2;
    state.stream_size = StreamSize{1280, 720};
    starter.refuse.clear();
    starter.asked.clear();
    if (!c.shown.empty()) starter.refuse[c.shown.front()] = c.failure;
    Transport0 transport;
    boost::asio::io_context io;
    auto f =
        boost::asio::co_spawn(io, start_session_mirror(transport, state), boost::asio::use_future);
    io.run();
    EXPECT_TRUE(f.get().ok());
    ASSERT_FALSE(starter.asked.empty());
    if (!c.shown.empty()) {
      EXPECT_TRUE(starter.asked[0].vp8_only);
      EXPECT_EQ(starter.asked[0].quality_tier, 2);
      EXPECT_EQ(starter.asked[0].stream_size, (StreamSize{1280, 720}));
    }
    EXPECT_TRUE(starter.asked.back().sources.empty());  // the lobby after it
    EXPECT_EQ(state.peer_generation, 2u);
    ASSERT_TRUE(state.media_peer);
    EXPECT_EQ(state.media_peer->generation(), 2u);
    ASSERT_EQ(transport.texts.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(transport.texts[0]), c.told);
    const auto lines = take_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.line);
  }
}

TEST_F(MediaStarts, AStartReplacesThePeerAndStopsTheOldOneFirst) {
  run_awaited(start_session_lobby(s));
  auto lobby = std::static_pointer_cast<StubPeer>(s.media_peer);
  EXPECT_FALSE(run_awaited(start_mirror_peer(s, {"display:1"})));
  EXPECT_TRUE(lobby->stopped);
  auto mirror = std::static_pointer_cast<StubPeer>(s.media_peer);
  EXPECT_EQ(mirror->sources, std::vector<std::string>{"display:1"});
  EXPECT_EQ(mirror->generation(), 2u);
  // The peer's queues are the session's, made on the first start.
  ASSERT_TRUE(starter.asked.back().peer_messages);
  EXPECT_EQ(starter.asked.back().data_channel_messages, s.data_channel_messages);
}

TEST(RelayRefresh, TenMinutesBeforeTheEarliestExpiryButNotBeforeHalfway) {
  using std::chrono::milliseconds;
  auto server = [](std::optional<std::uint64_t> expires) {
    return net::TurnServer{{"turn:relay.invalid"}, "u", "c", expires};
  };
  const std::int64_t now = 1'000'000;
  struct Case {
    std::vector<net::TurnServer> servers;
    std::optional<milliseconds> wait;
  };
  const Case cases[] = {
      {{server(std::nullopt)}, std::nullopt},
      {{}, std::nullopt},
      {{server(now + 3600)}, milliseconds(3'000'000)},
      {{server(now + 1000)}, milliseconds(500'000)},
      {{server(now + 1001)}, milliseconds(500'500)},
      {{server(now + 7200), server(now + 1200), server(std::nullopt)}, milliseconds(600'000)},
      {{server(now - 5)}, milliseconds(0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relay_refresh_wait(c.servers, now), c.wait) << c.servers.size();
  }
  EXPECT_EQ(relay_refresh_wait({server(10)}, -1), std::nullopt);
}

// The refresh requests of a broker-path session on times given by the test: each step moves
// the clock to `at` seconds, maybe hands over a new list expiring `expires_in` seconds
// later, and says whether a request goes out then.
TEST(RelayRefresh, AsksWhenDueThenEveryMinuteUntilANewListComes) {
  using namespace std::chrono_literals;
  const RelayRefresh::Clock::time_point t0{std::chrono::hours(1000)};
  const std::int64_t unix0 = 2'000'000'000;
  struct Step {
    std::int64_t at;
    std::optional<std::int64_t> expires_in;  // a new list with this expiry (from `at`)
    bool asks;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"expiring in 3600 s: at 3000 s",
       {{0, 3600, false},
        {2999, {}, false},
        {3000, {}, true},
        {3001, {}, false},
        {3059, {}, false},
        {3060, {}, true},
        {3100, 3600, false},
        {3120, {}, false},
        {6099, {}, false},
        {6100, {}, true}}},
      {"expiring in 1000 s: at 500 s", {{0, 1000, false}, {499, {}, false}, {500, {}, true}}},
      {"already expired: at once, then every 60 s",
       {{0, -5, true}, {30, {}, false}, {60, {}, true}, {119, {}, false}, {120, {}, true}}},
      {"no expiry: never", {{0, std::nullopt, false}, {100000, {}, false}}},
  };
  for (const auto& c : cases) {
    RelayRefresh r;
    bool first = true;
    for (const auto& step : c.steps) {
      const auto now = t0 + std::chrono::seconds(step.at);
      if (step.expires_in || first) {
        std::vector<net::TurnServer> list{{{"turn:relay.invalid"}, "u", "c", std::nullopt}};
        if (step.expires_in) {
          list[0].expires_at = static_cast<std::uint64_t>(unix0 + step.at + *step.expires_in);
        }
        r.take(list, now, unix0 + step.at);
        first = false;
      }
      EXPECT_EQ(r.due(now), step.asks) << c.name << " at " << step.at;
    }
  }
}

TEST(WindowFollow, ASizeThatHeldForTwoSamplesRebuildsAfterTheFirst) {
  using Size = std::optional<std::pair<double, double>>;
  const std::optional<std::string> w7 = "window:7", w8 = "window:8";
  struct Step {
    std::optional<std::string> window;
    Size size;
    bool rebuild;
  };
  const Step steps[] = {
      {w7, std::pair{800.0, 600.0}, false},
      {w7, std::pair{800.2, 599.6}, false},   // the first settled size is only noted
      {w7, std::pair{1000.0, 700.0}, false},  // resized: one sample
      {w7, std::pair{1000.0, 700.0}, true},   // held: rebuilt
      {w7, std::pair{1000.0, 700.0}, false},
      {w7, std::pair{900.0, 700.0}, false},  // back and forth within a sample
      {w7, std::pair{1000.0, 700.0}, false},
      {w7, std::pair{1000.0, 700.0}, false},  // the applied size again: nothing
      {w7, std::pair{0.0, 700.0}, false},     // a zero side is ignored
      {w7, std::nullopt, false},
      {w8, std::pair{640.0, 480.0}, false},  // another window starts over
      {w8, std::pair{640.0, 480.0}, false},
      {std::nullopt, std::nullopt, false},
      {w8, std::pair{640.0, 480.0}, false},
      {w8, std::pair{-5.0, 480.0}, false},
  };
  WindowSizeFollow follow;
  int i = 0;
  for (const auto& s : steps) EXPECT_EQ(follow.step(s.window, s.size), s.rebuild) << i++;
}

}  // namespace
}  // namespace orvane::session
