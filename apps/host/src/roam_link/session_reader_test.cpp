// The roam session's reader on a real sealed lane, with a session that records what it
// hears: what each message of the peer host becomes, and what it does not.
#include "roam_link/session_reader.hpp"

#include <gtest/gtest.h>

#include "desk_seal/desk_seal.hpp"

namespace orvane::roam_link {
namespace {

struct Heard final : ReaderSession {
  std::vector<json::Value> transfers;
  std::vector<std::string> chunks;
  std::vector<DeskEvent> events;
  void transfer_message(const json::Value& message) override { transfers.push_back(message); }
  void chunk_frame(const std::string& bytes) override { chunks.push_back(bytes); }
  void publish(DeskEvent event) override { events.push_back(std::move(event)); }
};

// This end's lane and the peer's, keyed together.
struct Lane {
  std::shared_ptr<desk_seal::DeskSeal> here = std::make_shared<desk_seal::DeskSeal>();
  desk_seal::DeskSeal there;
  Heard heard;
  double scale = 1.0;
  SessionReader reader{"host-1", here, heard, [this] { return scale; }};
  Lane() {
    auto a = desk_seal::new_ephemeral_keypair(), b = desk_seal::new_ephemeral_keypair();
    here->install(
        *desk_seal::derive_lane_keys(a, desk_seal::Role::initiator, b.public_key, "n", "c"));
    there.install(
        *desk_seal::derive_lane_keys(b, desk_seal::Role::answerer, a.public_key, "n", "c"));
  }
  // The peer sends `text` sealed (kind 0 unless said).
  bool sealed(const std::string& text, std::uint8_t kind = desk_seal::kMessageFrame) {
    return reader.read(true, *there.seal(kind, text));
  }
};

constexpr const char* kOffer =
    R"({"type":"blob-offer","offer":{"id":"o1","consumer":"files","name":"a","size":1,)"
    R"("blobs":[{"hash":"0000000000000000000000000000000000000000000000000000000000000000",)"
    R"("path":"a","size":1,"type":"text/plain"}]}})";

TEST(RoamSessionReader, TransferTrafficCountsOnlySealed) {
  Lane lane;
  EXPECT_TRUE(lane.reader.read(false, kOffer));
  EXPECT_TRUE(lane.heard.transfers.empty());
  EXPECT_TRUE(lane.sealed(kOffer));
  ASSERT_EQ(lane.heard.transfers.size(), 1u);
  EXPECT_EQ(lane.heard.transfers[0]["type"], "blob-offer");
  EXPECT_TRUE(lane.sealed("chunk", desk_seal::kChunkFrame));
  EXPECT_EQ(lane.heard.chunks, std::vector<std::string>{"chunk"});
  // An unknown kind, a text that is not JSON and a repeated member are dropped quietly.
  EXPECT_TRUE(lane.sealed(kOffer, 7));
  EXPECT_TRUE(lane.sealed("{not json"));
  EXPECT_TRUE(lane.sealed(R"({"type":"roam-clipboard","text":"a","text":"b"})"));
  EXPECT_EQ(lane.heard.transfers.size(), 1u);
  EXPECT_TRUE(lane.heard.events.empty());
}

TEST(RoamSessionReader, AFrameThatDoesNotOpenClosesTheLane) {
  Lane lane;
  auto good = lane.there.seal(desk_seal::kMessageFrame, R"({"type":"roam-clipboard","text":"a"})");
  EXPECT_FALSE(lane.reader.read(true, std::string(40, 'x')));
  EXPECT_FALSE(lane.reader.read(true, *good));
  EXPECT_TRUE(lane.heard.events.empty());
  // A lane without keys yet takes nothing either.
  Heard heard;
  SessionReader keyless("host-1", std::make_shared<desk_seal::DeskSeal>(), heard);
  EXPECT_FALSE(keyless.read(true, *good));
}

// What the peer's roam messages publish, message by message.
TEST(RoamSessionReader, PeerMessagesBecomeFacts) {
  Lane lane;
  auto last = [&]() -> DeskEvent& { return lane.heard.events.back(); };
  ASSERT_TRUE(lane.sealed(R"({"type":"roam-pointer","locked":"true",)"
                          R"("at":{"sourceId":"display:1","x":3,"y":4}})"));
  auto pointer = std::get<event::PeerPointer>(last());
  EXPECT_EQ(pointer.host_id, "host-1");
  EXPECT_FALSE(pointer.locked);
  EXPECT_EQ(pointer.at, (DeskPointerAt{"display:1", 3, 4}));
  ASSERT_TRUE(lane.sealed(R"({"type":"roam-pointer","locked":true,"at":null})"));
  pointer = std::get<event::PeerPointer>(last());
  EXPECT_TRUE(pointer.locked);
  EXPECT_FALSE(pointer.at);

  ASSERT_TRUE(lane.sealed(R"({"type":"roam-crossing","sourceId":"","reason":"busy"})"));
  auto crossing = std::get<event::PeerCrossing>(last());
  EXPECT_FALSE(crossing.source_id);
  EXPECT_EQ(crossing.reason, "busy");
  ASSERT_TRUE(lane.sealed(R"({"type":"roam-clipboard","text":7})"));
  EXPECT_FALSE(std::get<event::PeerClipboard>(last()).text);
  ASSERT_TRUE(lane.sealed(R"({"type":"roam-returning","requestId":"r1",)"
                          R"("items":[{"name":"a.txt","size":3,"type":"text/plain"}]})"));
  auto returning = std::get<event::PeerReturning>(last());
  EXPECT_EQ(returning.request_id, "r1");
  EXPECT_EQ(returning.items.size(), 1u);
  const auto heard = lane.heard.events.size();
  // A returning without its request, and a second desk-seal answer: nothing.
  ASSERT_TRUE(lane.sealed(R"({"type":"roam-returning","items":[]})"));
  ASSERT_TRUE(lane.sealed(R"({"type":"desk-seal","publicKey":"AA==","signature":"AA=="})"));
  ASSERT_TRUE(lane.sealed(R"({"type":"something-else"})"));
  EXPECT_EQ(lane.heard.events.size(), heard);
  ASSERT_TRUE(lane.sealed(R"({"type":"loan-opened","sourceId":"display:2","epoch":3})"));
  EXPECT_EQ(std::get<event::PeerLoanNews>(last()).news["sourceId"], "display:2");
}

// The geometry is scaled to this machine and published only when it changed.
TEST(RoamSessionReader, GeometryIsScaledAndPublishedOnChange) {
  Lane lane;
  lane.scale = 1.5;
  const std::string geometry = R"({"type":"roam-geometry","platform":"macos",)"
                               R"("displays":[{"id":"display:1","x":0,"y":0,)"
                               R"("width":1920,"height":1080}]})";
  ASSERT_TRUE(lane.sealed(geometry));
  ASSERT_TRUE(lane.sealed(geometry));
  ASSERT_EQ(lane.heard.events.size(), 1u);
  auto g = std::get<event::PeerGeometry>(lane.heard.events[0]);
  EXPECT_EQ(g.platform, PlatformClass::apple);
  EXPECT_EQ(g.displays, (std::vector<DeskDisplay>{{"display:1", 0, 0, 2880, 1620}}));
  EXPECT_EQ(lane.reader.platform(), PlatformClass::apple);
  ASSERT_TRUE(lane.sealed(R"({"type":"roam-geometry","displays":{}})"));
  ASSERT_EQ(lane.heard.events.size(), 2u);
  g = std::get<event::PeerGeometry>(lane.heard.events[1]);
  EXPECT_TRUE(g.displays.empty());
  EXPECT_EQ(g.platform, PlatformClass::unknown);
}

// The peer's pong is kept by the session and reaches nobody else.
TEST(RoamSessionReader, PongIsKeptNotForwarded) {
  Lane lane;
  EXPECT_FALSE(lane.reader.pong());
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"type":"pong","id":"p1","ts":5})", "p1"}, {R"({"type":"pong","id":""})", std::nullopt},
      {R"({"type":"pong","id":"p2"})", "p2"},        {R"({"type":"pong","id":3})", std::nullopt},
      {R"({"type":"pong"})", std::nullopt},
  };
  for (const auto& [text, id] : cases) {
    ASSERT_TRUE(lane.sealed(text)) << text;
    EXPECT_EQ(lane.reader.pong(), id) << text;
  }
  EXPECT_TRUE(lane.heard.events.empty());
  EXPECT_TRUE(lane.heard.transfers.empty());
}

}  // namespace
}  // namespace orvane::roam_link
