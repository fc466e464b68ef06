// The roam link against a peer host written independently (python3-websockets and
// python3-cryptography) on 127.0.0.1: every way a run ends, the sealed session, and what a
// recording of the socket shows in clear.
#include "roam_link/link.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "desk_seal/desk_seal.hpp"
#include "hub/test_support.hpp"
#include "identity/identity.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "orvane/testkit/wait.hpp"
#include "runtime/runtime.hpp"
#include "server/session/transfers.hpp"
#include "wiring/slots.hpp"

namespace orvane::roam_link {
namespace {

using njson = nlohmann::json;
using namespace std::chrono_literals;

struct Fixture {
  // The peer may be gone when it is told to quit.
  bool pipes_ignored = (::signal(SIGPIPE, SIG_IGN), true);
  testkit::TempDir dir;
  identity::Identity computer = identity::generate_identity();
  identity::Identity host = identity::generate_identity();
  std::shared_ptr<runtime::Runtime> rt = runtime::Runtime::start(2, "roam-test");
  std::shared_ptr<base::Queue<DeskEvent>> events = std::make_shared<base::Queue<DeskEvent>>();
  std::unique_ptr<testkit::LineChild> peer;
  std::string record = (dir.path() / "record.json").string();

  // Starts the peer in `mode` and answers the address it listens on.
  std::string start_peer(const std::string& mode) {
    const njson args = {{"seed", host.key.seed_base64()},
                       {"computer", computer.public_key_base64()},
                       {"clientId", "client-1"},
                       {"mode", mode},
                       {"record", record}};
    peer = std::make_unique<testkit::LineChild>(
        std::vector<std::string>{"/usr/bin/python3", std::string(ORVANE_ROAM_PEER), args.dump()},
        5s);
    return "127.0.0.1:" + peer->read_line(30s);
  }
  LinkStart start(std::string address, std::optional<std::string> peer_key) {
    LinkStart s;
    s.peer = Peer{"host-1", "Peer", std::move(address), "client-1", std::move(peer_key), 0};
    s.sign = [this](std::string_view bytes) { return desk_seal::sign_base64(computer.key, bytes); };
    s.events = events;
    return s;
  }
  // The next event of the type, skipping others; none within the limit.
  template <class T>
  std::optional<T> next(std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto e = events->pop_for(100ms);
      if (!e) continue;
      if (auto* t = std::get_if<T>(&*e)) return *t;
    }
    return std::nullopt;
  }
  njson read_record() {
    EXPECT_TRUE(testkit::wait_for([&] { return std::filesystem::exists(record); }));
    return njson::parse(testkit::file_text(record));
  }
};

TEST(RoamLink, StatusTexts) {
  using K = LinkStatus::Kind;
  EXPECT_EQ(link_status_text({K::awaiting_approval, {}}),
            "waiting for someone over there to allow it");
  EXPECT_EQ(link_status_text({K::needs_approval, {}}), "needs its OK to connect");
  EXPECT_EQ(link_status_text({K::refused, "revoked"}),
            "it refused this machine (this computer was forgotten there; pair the two again)");
  EXPECT_EQ(link_status_text({K::refused, "unknown-client"}),
            "it refused this machine (it no longer knows this computer; pair the two again)");
  EXPECT_EQ(link_status_text({K::unreachable, "x didn't answer in time"}),
            "can't reach it (x didn't answer in time)");
}

// Every way a run ends before its session, and the event that says so.
TEST(RoamLink, RunsThatEndBeforeTheSession) {
  struct Case {
    const char* mode;
    bool with_key;
    const char* detail;
    bool needs_approval;
  };
  const Case cases[] = {
      {"would-ask", true, "needs its OK to connect", true},
      {"revoked", true,
       "it refused this machine (this computer was forgotten there; pair the two again)", false},
      {"refused", true, "it refused this machine (no reason given)", false},
      {"empty-nonce", true, "can't reach it ({} offered an empty challenge)", false},
      {"no-seal", true, "it refused this machine (it could not prove it is the paired computer)",
       false},
      {"zero-seal", true, "it refused this machine (it could not prove it is the paired computer)",
       false},
      {"normal", false, "it refused this machine (it could not prove it is the paired computer)",
       false},
  };
  for (const auto& c : cases) {
    Fixture f;
    const std::string address = f.start_peer(c.mode);
    LinkTimes times;
    times.seal = 1500ms;
    auto handle = dial_roam_peer(
        *f.rt,
        f.start(address, c.with_key ? std::optional(f.host.public_key_base64()) : std::nullopt),
        times);
    auto state = f.next<event::PeerLinkState>();
    ASSERT_TRUE(state) << c.mode;
    std::string detail = c.detail;
    if (auto at = detail.find("{}"); at != std::string::npos) detail.replace(at, 2, address);
    EXPECT_EQ(state->detail, detail) << c.mode;
    EXPECT_FALSE(state->connected) << c.mode;
    EXPECT_EQ(state->needs_approval, c.needs_approval) << c.mode;
    EXPECT_TRUE(testkit::wait_for([&] { return handle->ended(); })) << c.mode;
    handle.reset();
    // Nothing but the handshake crossed, and nothing after the desk-seal.
    f.peer.reset();
    const njson rec = f.read_record();
    for (const auto& frame : rec["frames"]) {
      EXPECT_EQ(frame["kind"], "text") << c.mode << " " << rec.dump();
    }
    const auto& frames = rec["frames"];
    if (!frames.empty() && frames.back()["dir"] == "in") {
      const std::string last = frames.back()["type"];
      EXPECT_TRUE(last == "desk-seal" || last == "auth-signed" || last == "auth-challenge")
          << c.mode << " " << rec.dump();
    }
  }
}

// A peer that does not answer the WebSocket handshake in time, and one that is not there.
TEST(RoamLink, UnreachablePeers) {
  Fixture f;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string silent = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  LinkTimes times;
  times.connect = 1s;
  auto handle = dial_roam_peer(*f.rt, f.start(silent, f.host.public_key_base64()), times);
  auto state = f.next<event::PeerLinkState>();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->detail, "can't reach it (" + silent + " didn't answer in time)");
  EXPECT_EQ(state->unreachable, silent + " didn't answer in time");
  ::close(fd);
  // Nothing listens there any more: said in words, not as the system's error.
  auto gone = dial_roam_peer(*f.rt, f.start(silent, f.host.public_key_base64()), times);
  state = f.next<event::PeerLinkState>();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->detail, "can't reach it (nothing answers at " + silent + ")");
  EXPECT_EQ(state->unreachable, "nothing answers at " + silent);
}

// Admitted and sealed: the peer's news reaches the desk, the desk's pointer, keys and
// clipboard text reach the peer sealed, and a recording shows nothing in clear beyond the
// handshake. Closing the handle ends the run with "it stopped answering".
TEST(RoamLink, ASealedSessionCarriesTheDesk) {
  Fixture f;
  const std::string address = f.start_peer("normal");
  auto handle = dial_roam_peer(*f.rt, f.start(address, f.host.public_key_base64()));
  auto up = f.next<event::PeerLinkState>();
  ASSERT_TRUE(up);
  EXPECT_TRUE(up->connected);
  auto geometry = f.next<event::PeerGeometry>();
  ASSERT_TRUE(geometry);
  // The first geometry is the empty one of the session's start; then the peer's.
  if (geometry->displays.empty()) geometry = f.next<event::PeerGeometry>();
  ASSERT_TRUE(geometry);
  ASSERT_EQ(geometry->displays.size(), 1u);
  EXPECT_EQ(geometry->displays[0], (DeskDisplay{"display:7", 0, 0, 1280, 720}));
  EXPECT_EQ(geometry->platform, PlatformClass::other);
  auto crossing = f.next<event::PeerCrossing>();
  ASSERT_TRUE(crossing);
  EXPECT_EQ(crossing->source_id, "display:7");

  for (int i = 0; i < 3; ++i) {
    handle->send(command::Pointer{1, 0, 0.5, 0.5, 2, 1, "display:7"});
  }
  handle->send(command::Key{"A", true});
  handle->send(command::Send{net::ClientMessage{net::ClientMessage::RoamClipboard{"hello"}}});
  handle->send(command::Leave{});
  handle->close();
  auto down = f.next<event::PeerLinkState>();
  ASSERT_TRUE(down);
  EXPECT_EQ(down->detail, "it stopped answering");
  EXPECT_FALSE(down->connected);
  ASSERT_TRUE(testkit::wait_for([&] { return handle->ended(); }));
  handle.reset();
  f.peer.reset();

  const njson rec = f.read_record();
  std::vector<std::string> clear;
  for (const auto& frame : rec["frames"]) {
    if (frame["kind"] == "text") clear.push_back(frame["type"]);
  }
  EXPECT_EQ(clear,
            (std::vector<std::string>{"welcome", "auth-challenge", "auth-challenge", "auth-signed",
                                      "auth-result", "desk-seal", "desk-seal"}))
      << rec.dump();
  EXPECT_TRUE(rec["plain"].empty());
  std::vector<std::string> types;
  for (const auto& m : rec["opened"]) types.push_back(m["type"]);
  // Moves are merged only when they wait together; the keys go before the leave.
  ASSERT_GE(types.size(), 5u) << rec.dump();
  EXPECT_EQ(types.front(), "roam-enter");
  EXPECT_EQ(std::count(types.begin(), types.end(), "roam-enter"), 1);
  const std::vector<std::string> tail(types.end() - 4, types.end());
  EXPECT_EQ(tail,
            (std::vector<std::string>{"roam-key", "roam-clipboard", "roam-key", "roam-leave"}))
      << rec.dump();
  double dx = 0;
  for (const auto& m : rec["opened"]) {
    if (m["type"] == "pointer-move") dx += m["dx"].get<double>();
  }
  EXPECT_EQ(dx, 6.0);
  const njson& key = rec["opened"][types.size() - 2];
  EXPECT_EQ(key, njson({{"type", "roam-key"}, {"key", "A"}, {"down", false}}));
}

// The lane's engine is known to the hub by the peer's host id and shows the peer's host name
// (the paired record's, not the name the admission gave); the hub hears that the peer left
// when the run ends.
TEST(RoamLink, TheLaneEngineIsNamedForThePeer) {
  struct Named final : session::TransferEngine {
    std::mutex mu;
    std::string id, name;
    void handle_message(const json::Value&) override {}
    void close() override {}
    void shut_down() override {}
    bool post_standing_offers(const std::optional<std::string>&) override { return false; }
    void set_peer(const std::string& peer) override {
      std::lock_guard lock(mu);
      id = peer;
    }
    void set_peer_name(const std::string& peer_name) override {
      std::lock_guard lock(mu);
      name = peer_name;
    }
  };
  auto engine = std::make_shared<Named>();
  std::mutex left_mu;
  std::vector<std::string> left;
  session::TransferSide side;
  side.make_desk_engine = [&](hub::Hub&, std::shared_ptr<session::TransferCarrier>,
                              std::shared_ptr<base::Queue<session::TransferEvent>>) {
    return std::shared_ptr<session::TransferEngine>(engine);
  };
  side.peer_left = [&](hub::Hub&, const std::string& peer) {
    std::lock_guard lock(left_mu);
    left.push_back(peer);
  };
  wiring::ScopedFill filled(session::slots::transfer_side,
                            [&]() -> const session::TransferSide* { return &side; });
  hub::testing::HubHarness harness;
  Fixture f;
  const std::string address = f.start_peer("normal");
  auto start = f.start(address, f.host.public_key_base64());
  start.peer.host_name = "Studio PC";
  start.hub = harness.open();
  auto handle = dial_roam_peer(*f.rt, std::move(start));
  auto up = f.next<event::PeerLinkState>();
  ASSERT_TRUE(up);
  EXPECT_TRUE(up->connected);
  {
    std::lock_guard lock(engine->mu);
    EXPECT_EQ(engine->id, "host-1");
    EXPECT_EQ(engine->name, "Studio PC");
  }
  handle->close();
  ASSERT_TRUE(testkit::wait_for([&] { return handle->ended(); }));
  std::lock_guard lock(left_mu);
  EXPECT_EQ(left, std::vector<std::string>{"host-1"});
}

TEST(RoamLink, PointerMovesMergeAndKeysAdapt) {
  std::vector<LinkCommand> batch;
  for (int i = 0; i < 5; ++i)
    batch.push_back(command::Pointer{1, 0, 0.1 * i, 0, 1, 2, "display:1"});
  batch.push_back(command::Key{"A", true});
  for (int i = 0; i < 5; ++i) batch.push_back(command::Pointer{1, 0, 0, 0, 1, 2, "display:1"});
  batch.push_back(command::Pointer{1, 1, 0, 0, 1, 2, "display:1"});  // other buttons
  const auto merged = merge_pointer_moves(std::move(batch));
  ASSERT_EQ(merged.size(), 4u);
  const auto& first = std::get<command::Pointer>(merged[0]);
  EXPECT_EQ(first.dx, 5);
  EXPECT_EQ(first.dy, 10);
  EXPECT_DOUBLE_EQ(first.x, 0.4);  // the last one's position
  EXPECT_EQ(std::get<command::Pointer>(merged[2]).dx, 5);
  EXPECT_EQ(std::get<command::Pointer>(merged[3]).dx, 1);

  EXPECT_EQ(adapt_key_name(PlatformClass::apple, 1, "Alt"), "Meta");
  EXPECT_EQ(adapt_key_name(PlatformClass::apple, 1, "Meta"), "Alt");
  EXPECT_EQ(adapt_key_name(PlatformClass::other, 1, "Alt"), "Alt");
  EXPECT_EQ(adapt_key_name(PlatformClass::apple, 0, "Alt"), "Alt");
  EXPECT_EQ(adapt_key_name(PlatformClass::apple, 1, "alt"), "alt");
  const std::pair<const char*, PlatformClass> platforms[] = {
      {"macos", PlatformClass::apple},     {"ios", PlatformClass::apple},
      {"android", PlatformClass::other},   {"linux", PlatformClass::other},
      {"Windows", PlatformClass::unknown}, {"", PlatformClass::unknown}};
  for (const auto& [name, cls] : platforms) EXPECT_EQ(platform_class_of(name), cls) << name;
}

// The lane carrier takes nothing before the lane has keys, and wakes its drained listeners
// once when the queued amount falls to the mark.
TEST(RoamLink, LaneCarrierQueuesOnlySealableFramesAndDrains) {
  auto seal = std::make_shared<desk_seal::DeskSeal>();
  auto out = std::make_shared<base::Queue<LaneCarrier::Frame>>();
  LaneCarrier carrier(seal, out, nullptr);
  EXPECT_FALSE(carrier.send_text("{}"));
  EXPECT_EQ(carrier.buffered_amount(), 0u);
  auto a = desk_seal::new_ephemeral_keypair(), b = desk_seal::new_ephemeral_keypair();
  seal->install(
      *desk_seal::derive_lane_keys(a, desk_seal::Role::initiator, b.public_key, "n", "c"));
  ASSERT_TRUE(carrier.send_binary_owned(std::string(300'000 - 25, 'x')));
  EXPECT_EQ(carrier.buffered_amount(), 300'000u);
  int drained = 0;
  carrier.on_drained([&] { ++drained; });
  carrier.frame_written(300'000 - 262'144);
  EXPECT_EQ(drained, 1);
  carrier.frame_written(262'144 - 100);
  EXPECT_EQ(drained, 1);
  std::string got;
  carrier.set_frame_listener([&](const std::string&) { got = "first"; });
  carrier.set_frame_listener([&](const std::string& s) { got = s; });
  carrier.deliver("chunk");
  EXPECT_EQ(got, "chunk");
  // A chunk the link sealed and wrote goes back to its sender; a message does not.
  std::vector<std::string> back;
  carrier.set_frame_return([&](std::string&& f) { back.push_back(std::move(f)); });
  ASSERT_TRUE(out->try_pop());  // the first chunk, counted off above
  ASSERT_TRUE(carrier.send_binary_owned("bytes"));
  ASSERT_TRUE(carrier.send_text("{}"));
  const std::uint64_t before = carrier.buffered_amount();
  for (int i = 0; i < 2; ++i) {
    auto frame = out->try_pop();
    ASSERT_TRUE(frame);
    carrier.frame_sent(std::move(*frame));
  }
  EXPECT_EQ(back, std::vector<std::string>{"bytes"});
  EXPECT_EQ(carrier.buffered_amount(), before - (5 + 2 + 2 * desk_seal::kFrameOverhead));
  out->close();
  EXPECT_FALSE(carrier.send_text("{}"));
}

}  // namespace
}  // namespace orvane::roam_link
