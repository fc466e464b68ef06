// The session's transfer carrier and its handling of engine events, against a stand-in
// engine, a stand-in blob channel and a stand-in sealed lane.
#include "server/session/transfers.hpp"

#include <gtest/gtest.h>

#include "access/access.hpp"
#include "hub/hub.hpp"
#include "hub/test_support.hpp"
#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "store/rows.hpp"

namespace orvane::session {
namespace {

// A blob channel: what it took, its own backlog, and the forwarders the carrier left.
class StandInChannel : public TransferCarrier {
 public:
  std::vector<std::string> texts, binaries;
  std::uint64_t backlog = 0;
  std::vector<std::function<void()>> drained;
  std::function<void(const std::string&)> listener;
  bool send_text(const std::string& t) override {
    texts.push_back(t);
    return true;
  }
  bool send_binary(const std::string& b) override {
    binaries.push_back(b);
    return true;
  }
  std::uint64_t buffered_amount() const override { return backlog; }
  void on_drained(std::function<void()> c) override { drained.push_back(std::move(c)); }
  void set_frame_listener(std::function<void(const std::string&)> l) override {
    listener = std::move(l);
  }
  std::optional<std::uint64_t> max_message_size() const override { return 65536; }
};

// Seals by prefixing "S" and the kind digit; a frame without the prefix does not open.
class StandInSeal : public FrameSeal {
 public:
  std::optional<std::string> seal(std::uint8_t kind, std::string_view bytes) override {
    return "S" + std::to_string(kind) + std::string(bytes);
  }
  std::optional<std::pair<std::uint8_t, std::string>> open(std::string_view frame) override {
    if (frame.size() < 2 || frame[0] != 'S') return std::nullopt;
    return std::pair<std::uint8_t, std::string>(static_cast<std::uint8_t>(frame[1] - '0'),
                                                std::string(frame.substr(2)));
  }
};

class StandInEngine : public TransferEngine {
 public:
  std::vector<std::string> handled;
  int closes = 0, shut_downs = 0;
  void handle_message(const json::Value& m) override { handled.push_back(m.dump()); }
  void close() override { ++closes; }
  void shut_down() override { ++shut_downs; }
  bool post_standing_offers(const std::optional<std::string>&) override { return false; }
};

struct Carrier {
  std::shared_ptr<base::Queue<CarrierFrame>> frames = std::make_shared<base::Queue<CarrierFrame>>();
  std::shared_ptr<SocketCarrier> carrier;
  int drains = 0;
  std::vector<std::string> inbound;
  explicit Carrier(bool websocket = true) {
    carrier = SocketCarrier::create(frames, nullptr, websocket);
    carrier->on_drained([this] { ++drains; });
    carrier->set_frame_listener([this](const std::string& b) { inbound.push_back(b); });
  }
};

// A plain binary frame the session wrote goes back to its sender, counted off as written;
// a text frame and a frame sealed on its way do not.
TEST(SocketCarrier, GivesWrittenPlainChunkFramesBackToTheirSender) {
  Carrier c;
  std::vector<std::string> back;
  c.carrier->set_frame_return([&](std::string&& f) { back.push_back(std::move(f)); });
  ASSERT_TRUE(c.carrier->send_binary_owned(std::string(300'000, 'x')));
  ASSERT_TRUE(c.carrier->send_text("{}"));
  for (int i = 0; i < 2; ++i) {
    auto frame = c.frames->try_pop();
    ASSERT_TRUE(frame);
    c.carrier->frame_sent(std::move(*frame));
  }
  EXPECT_EQ(back, std::vector<std::string>{std::string(300'000, 'x')});
  EXPECT_EQ(c.drains, 1);
  EXPECT_EQ(c.carrier->buffered_amount(), 0u);
  c.carrier->set_seal(std::make_shared<StandInSeal>());
  ASSERT_TRUE(c.carrier->send_binary_owned("chunk"));
  auto sealed = c.frames->try_pop();
  ASSERT_TRUE(sealed);
  EXPECT_EQ(c.carrier->wire_bytes(*sealed), "S1chunk");
  c.carrier->frame_sent(std::move(*sealed));
  EXPECT_EQ(back.size(), 1u);
}

TEST(SocketCarrier, CountsQueuedBytesAndWakesSendersOnTheWayDown) {
  Carrier c;
  ASSERT_TRUE(c.carrier->send_binary(std::string(300'000, 'x')));
  EXPECT_EQ(c.carrier->buffered_amount(), 300'000u);
  auto frame = c.frames->try_pop();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->binary);
  c.carrier->frame_written(100'000);  // 300,000 -> 200,000: below the mark
  EXPECT_EQ(c.drains, 1);
  c.carrier->frame_written(100'000);  // 200,000 -> 100,000: no crossing
  EXPECT_EQ(c.drains, 1);
  EXPECT_EQ(c.carrier->buffered_amount(), 100'000u);
  ASSERT_TRUE(c.carrier->send_text("{}"));
  EXPECT_FALSE(c.frames->try_pop()->binary);
  // The session is gone: nothing is taken, nothing counted.
  c.frames->close();
  EXPECT_FALSE(c.carrier->send_text("{}"));
  EXPECT_EQ(c.carrier->buffered_amount(), 100'002u);
  // The broker path has no socket to write to.
  Carrier broker(false);
  EXPECT_FALSE(broker.carrier->send_text("{}"));
  EXPECT_FALSE(broker.carrier->send_binary("b"));
  EXPECT_EQ(broker.carrier->buffered_amount(), 0u);
}

TEST(SocketCarrier, UsesTheBoundBlobChannelWhileThereIsOne) {
  Carrier c;
  ASSERT_TRUE(c.carrier->send_text("queued"));
  auto channel = std::make_shared<StandInChannel>();
  channel->backlog = 40;
  EXPECT_FALSE(c.carrier->max_message_size());
  EXPECT_TRUE(c.carrier->bind(channel));
  EXPECT_FALSE(c.carrier->bind(channel));  // the same channel: unchanged
  ASSERT_TRUE(c.carrier->send_text("t"));
  ASSERT_TRUE(c.carrier->send_binary("b"));
  EXPECT_EQ(channel->texts, std::vector<std::string>{"t"});
  EXPECT_EQ(channel->binaries, std::vector<std::string>{"b"});
  EXPECT_EQ(c.carrier->buffered_amount(), 40u + 6u);  // the channel's and the socket's
  EXPECT_EQ(c.carrier->max_message_size(), 65536u);
  // The channel's drains and frames reach what the engine registered.
  ASSERT_EQ(channel->drained.size(), 1u);
  channel->drained[0]();
  channel->listener("in");
  EXPECT_EQ(c.drains, 1);
  EXPECT_EQ(c.inbound, std::vector<std::string>{"in"});
  EXPECT_TRUE(c.carrier->bind(nullptr));
  EXPECT_FALSE(c.carrier->bind(nullptr));
  // A channel never keeps a gone carrier alive; its forwarders then do nothing.
  c.carrier.reset();
  channel->drained[0]();
  channel->listener("late");
  EXPECT_EQ(c.inbound.size(), 1u);
}

TEST(SocketCarrier, SealedSessionSealsOutgoingAndOpensIncomingFrames) {
  testkit::LogCapture logs;
  Carrier c;
  StandInEngine engine;
  c.carrier->set_seal(std::make_shared<StandInSeal>());
  ASSERT_TRUE(c.carrier->send_text(R"({"type":"blob-credit"})"));
  auto frame = c.frames->try_pop();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->binary);
  // Sealed when the session writes it, so it takes its place among the session's messages.
  EXPECT_EQ(frame->bytes, R"({"type":"blob-credit"})");
  EXPECT_EQ(c.carrier->wire_bytes(*frame), R"(S0{"type":"blob-credit"})");

  const std::string not_transfer = "a sealed frame was not a transfer message";
  const std::size_t before = logs.count(not_transfer);
  receive_binary_frame(engine, *c.carrier, "S1chunk");
  receive_binary_frame(engine, *c.carrier, "S0{}");
  receive_binary_frame(engine, *c.carrier, R"(S0{"type":"blob-fetch"})");
  receive_binary_frame(engine, *c.carrier, "plain");  // does not open: dropped
  receive_binary_frame(engine, *c.carrier, "S7x");    // an unknown kind: dropped
  EXPECT_EQ(c.inbound, std::vector<std::string>{"chunk"});
  EXPECT_EQ(engine.handled, std::vector<std::string>{R"({"type":"blob-fetch"})"});
  EXPECT_EQ(logs.count(not_transfer), before + 1);
}

// On a sealed lane the reader opens every frame once and routes it by kind: transfer
// frames and messages to an admitted client's engine, other messages to the dispatcher.
TEST(SocketCarrier, OpenedSealedFramesGoWhereTheirKindSays) {
  Carrier c;
  StandInEngine engine;
  struct Case {
    bool admitted;
    std::uint8_t kind;
    std::string bytes;
    std::optional<std::string> for_dispatcher;
    std::size_t inbound, handled;
  };
  const std::vector<Case> cases = {
      {true, 1, "chunk", std::nullopt, 1, 0},
      {false, 1, "chunk", std::nullopt, 1, 0},  // before admission: dropped
      {true, 0, R"({"type":"blob-fetch"})", std::nullopt, 1, 1},
      {false, 0, R"({"type":"blob-credit"})", std::nullopt, 1, 1},  // dropped
      {true, 0, R"({"type":"ping","id":1})", R"({"type":"ping","id":1})", 1, 1},
      {false, 0, R"({"type":"auth"})", R"({"type":"auth"})", 1, 1},
      {true, 7, "x", std::nullopt, 1, 1},  // an unknown kind: dropped
  };
  for (const auto& k : cases) {
    EXPECT_EQ(route_sealed_frame(k.admitted ? &engine : nullptr, *c.carrier, k.kind, k.bytes),
              k.for_dispatcher)
        << k.bytes;
    EXPECT_EQ(c.inbound.size(), k.inbound) << k.bytes;
    EXPECT_EQ(engine.handled.size(), k.handled) << k.bytes;
  }
}

TEST(SessionTransfers, EngineEventsGoWhereTheirKindSays) {
  testkit::LogCapture logs;
  testkit::TempDir home{"orvane-session-transfers-home"};
  testkit::EnvScope env;
  env.set("HOME", home.path().string());
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  {
    auto db = hub->store();
    ASSERT_TRUE(store::insert_device(*db, "phone-1", "phone", "", std::nullopt, false).ok());
    ASSERT_TRUE(store::insert_device(*db, "desk-1", "desk", "", std::nullopt, true).ok());
  }
  std::vector<std::string> calls;
  TransferSide side;
  side.receive_offer = [&](hub::Hub&, TransferEngine&, const std::string& id,
                           const IncomingOffer& o) {
    calls.push_back("offer " + id + " " + o.key);
  };
  side.withdraw_offer = [&](hub::Hub&, const std::string& id, const std::string& key) {
    calls.push_back("withdraw " + id + " " + key);
  };
  side.note_plugin_offer = [&](hub::Hub&, const std::string& id, const IncomingOffer& o) {
    calls.push_back("plugin " + id + " " + o.key);
  };
  side.drop_plugin_offer = [&](hub::Hub&, const std::string& id, const std::string& key) {
    calls.push_back("drop plugin " + id + " " + key);
  };
  side.note_progress = [&](hub::Hub&, const TransferProgress&) { calls.push_back("progress"); };
  side.fetch_drawing_picture = [&](hub::Hub&, TransferEngine&, const std::string& hash,
                                   std::uint64_t) { calls.push_back("fetch " + hash); };
  side.take_clipboard_offer = [&](hub::Hub&, const std::string& id, const IncomingOffer&) {
    calls.push_back("clipboard " + id);
  };
  wiring::ScopedFill<std::function<const TransferSide*()>> fill(slots::transfer_side,
                                                                [&] { return &side; });
  StandInEngine engine;
  auto offer = [](const char* consumer, std::uint64_t total) {
    IncomingOffer o;
    o.key = "k";
    o.consumer = consumer;
    o.blobs = {{"h1", total / 2}, {"h2", total - total / 2}};
    o.total_bytes = total;
    return TransferEvent{o};
  };
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::optional<std::string> client;
    bool crossing;
    TransferEvent event;
    V expected;
  };
  const std::uint64_t cap = kDrawingOfferCap;
  const Case cases[] = {
      {"before admission", std::nullopt, false, offer("files", 10), {}},
      {"progress before admission", std::nullopt, false, TransferProgress{}, {"progress"}},
      {"files", "phone-1", false, offer("files", 10), {"offer phone-1 k"}},
      {"plugins of a paired computer", "desk-1", false, offer("plugins", 10), {"plugin desk-1 k"}},
      {"plugins of a device", "phone-1", false, offer("plugins", 10), {"offer phone-1 k"}},
      {"drawing at the cap", "phone-1", false, offer("drawing", cap), {"fetch h1", "fetch h2"}},
      {"drawing past the cap", "phone-1", false, offer("drawing", cap + 1), {}},
      {"clipboard without a crossing", "desk-1", false, offer("desk-clipboard", 10), {}},
      {"clipboard during a crossing",
       "desk-1",
       true,
       offer("desk-clipboard", 10),
       {"clipboard desk-1"}},
      {"withdrawn",
       "phone-1",
       false,
       OfferWithdrawn{"k"},
       {"drop plugin phone-1 k", "withdraw phone-1 k"}},
  };
  const std::size_t ignored = logs.count("roam: a clipboard offer with no crossing; ignoring");
  const std::size_t capped = logs.count("drawing: a picture past the cap was not fetched");
  for (const auto& c : cases) {
    calls.clear();
    handle_transfer_event(*hub, engine, c.client, c.crossing, c.event);
    EXPECT_EQ(calls, c.expected) << c.name;
  }
  EXPECT_EQ(logs.count("roam: a clipboard offer with no crossing; ignoring"), ignored + 1);
  EXPECT_EQ(logs.count("drawing: a picture past the cap was not fetched"), capped + 1);
}

}  // namespace
}  // namespace orvane::session
