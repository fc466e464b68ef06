// The sealed lane: published vectors of its primitives, both ends against an independent
// implementation (python3-cryptography), and every way a frame can fail to open.
#include "desk_seal/desk_seal.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "identity/identity.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace orvane::desk_seal {
namespace {

using json = nlohmann::json;

LaneKey key_of(std::string_view hex) {
  auto bytes = base::hex_decode(hex);
  LaneKey k{};
  std::copy(bytes->begin(), bytes->end(), k.begin());
  return k;
}
std::string hex_of(std::string_view bytes) {
  return base::hex_lower(bytes);
}
std::string hex_of(const LaneKey& k) {
  return hex_of(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
}

// Two ends with installed keys: the initiator's seal and the answerer's.
struct Ends {
  DeskSeal initiator, answerer;
  Ends() {
    auto a = new_ephemeral_keypair(), b = new_ephemeral_keypair();
    initiator.install(*derive_lane_keys(a, Role::initiator, b.public_key, "n", "c"));
    answerer.install(*derive_lane_keys(b, Role::answerer, a.public_key, "n", "c"));
  }
};

TEST(DeskSealVectors, X25519AndEd25519) {
  // RFC 7748 section 6.1 (key agreement) and section 5.2 (the two single multiplications).
  const auto alice = key_of("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const auto bob = key_of("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(hex_of(*x25519_public_key(alice)),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex_of(*x25519_public_key(bob)),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  EXPECT_EQ(hex_of(*x25519(alice, *x25519_public_key(bob))),
            "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(hex_of(*x25519(bob, *x25519_public_key(alice))),
            "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  const std::pair<const char*, const char*> scalar_mult[][1] = {
      {{"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
        "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"}},
      {{"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
        "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493"}}};
  const char* outputs[] = {"c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552",
                           "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(hex_of(*x25519(key_of(scalar_mult[i][0].first), key_of(scalar_mult[i][0].second))),
              outputs[i]);
  }
  // The identity point contributes nothing.
  EXPECT_EQ(x25519(alice, LaneKey{}), std::nullopt);

  // RFC 8032 section 7.1, tests 1 and 2.
  struct Vector {
    const char *seed, *pub, *message, *signature;
  };
  const Vector vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf"
       "9"
       "b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f"
       "1"
       "1d8c387b2eaeb4302aeeb00d291612bb0c00"}};
  for (const auto& v : vectors) {
    const auto seed = *base::hex_decode(v.seed);
    auto key = identity::SigningKey::from_seed(seed.data(), seed.size());
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(hex_of(key->public_key()), v.pub);
    const auto message = *base::hex_decode(v.message);
    auto sig = sign_base64(*key, base::as_chars(message));
    ASSERT_TRUE(sig.ok());
    EXPECT_EQ(hex_of(base::as_chars(*base::base64_decode(*sig))), v.signature);
  }
}

// Statements, derivation, signatures and frames both ways against python3-cryptography.
TEST(DeskSealCrossCheck, BothEndsAgreeWithAnIndependentImplementation) {
  const auto ini = new_ephemeral_keypair(), ans = new_ephemeral_keypair();
  const auto initiator_id = identity::generate_identity(),
             answerer_id = identity::generate_identity();
  // A challenge and a client id with line feeds: hashed and signed unchanged.
  const std::string challenge = "nonce\nwith a line feed", client = "client\n7";
  const auto statement = desk_seal_statement(challenge, client, ini.public_key, std::nullopt);
  auto ini_sig = sign_base64(initiator_id.key, statement);
  ASSERT_TRUE(ini_sig.ok());
  auto at_initiator = derive_lane_keys(ini, Role::initiator, ans.public_key, challenge, client);
  ASSERT_TRUE(at_initiator);
  DeskSeal initiator;
  initiator.install(*at_initiator);
  const std::vector<std::pair<std::uint8_t, std::string>> ours = {
      {0, R"({"type":"blob-offer"})"}, {1, std::string("\0\1\2chunk", 8)}, {0, ""}};
  json frames = json::array();
  for (const auto& [kind, payload] : ours) frames.push_back(hex_of(*initiator.seal(kind, payload)));
  // The first frame carries counter 0 as its first 8 bytes; an empty payload gives 25 bytes.
  EXPECT_EQ(frames[0].get<std::string>().substr(0, 16), "0000000000000000");
  EXPECT_EQ(frames[2].get<std::string>().size(), 2 * kFrameOverhead);
  const json input = {{"initiatorSecret", hex_of(ini.secret)},
                      {"answererSecret", hex_of(ans.secret)},
                      {"challenge", challenge},
                      {"clientId", client},
                      {"seed", answerer_id.key.seed_base64()},
                      {"initiatorKey", initiator_id.public_key_base64()},
                      {"initiatorSignature", *ini_sig},
                      {"frames", frames},
                      {"plain", json::array({json::array({0, "7b7d"}), json::array({1, ""}),
                                             json::array({5, "ff"})})}};
  const std::string out = testkit::shell_output(
      "/usr/bin/python3 " + testkit::shell_quoted(std::string(ORVANE_DESK_SEAL_CHECK)) + " " +
      testkit::shell_quoted(input.dump()));
  const json got = json::parse(out);
  EXPECT_EQ(got["initiatorStatement"], hex_of(statement));
  EXPECT_EQ(got["answererStatement"],
            hex_of(desk_seal_statement(challenge, client, ini.public_key, ans.public_key)));
  EXPECT_TRUE(got["initiatorSigned"].get<bool>());
  // The python end opens what this one sealed, in order.
  ASSERT_EQ(got["opened"].size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(got["opened"][i][0], ours[i].first);
    EXPECT_EQ(got["opened"][i][1], hex_of(ours[i].second));
  }
  // Its digest split gives both ends' keys.
  const std::string digest = got["digest"];
  EXPECT_EQ(hex_of(at_initiator->seal), digest.substr(0, 64));
  EXPECT_EQ(hex_of(at_initiator->open), digest.substr(64));
  auto at_answerer = derive_lane_keys(ans, Role::answerer, ini.public_key, challenge, client);
  EXPECT_EQ(hex_of(at_answerer->seal), digest.substr(64));
  EXPECT_EQ(hex_of(at_answerer->open), digest.substr(0, 64));
  // Its signature verifies here as the answerer's half; its frames open here.
  EXPECT_TRUE(verify_desk_seal_half(got["answererKey"].get<std::string>(),
                                    got["answererSignature"].get<std::string>(), challenge, client,
                                    ini.public_key, ans.public_key));
  const std::pair<std::uint8_t, std::string> theirs[] = {{0, "{}"}, {1, ""}, {5, "\xff"}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto frame = base::hex_decode(got["sealed"][i].get<std::string>());
    EXPECT_EQ(initiator.open(base::as_chars(*frame)), theirs[i]) << i;
  }
  EXPECT_FALSE(initiator.closed());
}

// Peer auth statement: label line, nonce, line feed, client id; one changed byte refuses.
TEST(DeskSealStatements, PeerAuthAndDeskSealLayouts) {
  EXPECT_EQ(peer_auth_statement("abc", "id"), std::string("orvane-peer-auth-v1\nabc\nid"));
  const auto id = identity::generate_identity();
  auto sig = sign_base64(id.key, peer_auth_statement("abc", "id"));
  ASSERT_TRUE(sig.ok());
  EXPECT_TRUE(verify_peer_auth(id.public_key_base64(), "abc", "id", *sig));
  EXPECT_FALSE(verify_peer_auth(id.public_key_base64(), "abd", "id", *sig));
  const auto k1 = key_of(std::string(64, 'a')), k2 = key_of(std::string(64, 'b'));
  const auto one = desk_seal_statement("n", "c", k1, std::nullopt);
  EXPECT_EQ(one.size(), 20u + 1 + 1 + 1 + 1 + 32);
  EXPECT_EQ(desk_seal_statement("n", "c", k1, k2), one + std::string(32, '\xbb'));
  // Keys: exactly 32 bytes of Base64.
  EXPECT_FALSE(decode_ephemeral_key(base::base64_encode(std::string(31, 'k'))));
  EXPECT_FALSE(decode_ephemeral_key(base::base64_encode(std::string(33, 'k'))));
  EXPECT_FALSE(decode_ephemeral_key("not base64"));
  EXPECT_TRUE(decode_ephemeral_key(base::base64_encode(std::string(32, 'k'))));
}

// The whole exchange through both roles' entry points, and each way it is refused.
TEST(DeskSealExchange, InitiatorAndAnswerer) {
  const auto computer = identity::generate_identity(), host = identity::generate_identity();
  auto request = begin_desk_seal(computer.key, host.public_key_base64(), "nonce", "c1");
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(base::base64_decode(request->signature)->size(), 64u);
  auto answer = answer_desk_seal_half(host.key, computer.public_key_base64(), "nonce", "c1",
                                      request->public_key, request->signature);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  DeskSeal at_computer, at_host;
  EXPECT_EQ(seal_lane_as_initiator(std::move(request->pending), at_computer, answer->public_key,
                                   answer->signature),
            InitiatorOutcome::sealed);
  at_host.install(answer->keys);
  EXPECT_TRUE(at_computer.is_sealed() && at_computer.has_keys());
  auto frame = at_computer.seal(kMessageFrame, "hello");
  EXPECT_EQ(at_host.open(*frame), std::make_pair(kMessageFrame, std::string("hello")));
  frame = at_host.seal(kChunkFrame, "back");
  EXPECT_EQ(at_computer.open(*frame), std::make_pair(kChunkFrame, std::string("back")));

  // The answerer's refusals.
  auto fresh = begin_desk_seal(computer.key, host.public_key_base64(), "nonce", "c1");
  auto refused = [&](std::string_view key, std::string_view nonce, std::string_view pub,
                     std::string_view sig) {
    auto a = answer_desk_seal_half(host.key, key, nonce, "c1", pub, sig);
    return a.ok() ? std::string() : a.error_text();
  };
  EXPECT_EQ(refused(computer.public_key_base64(), "nonce", "AAAA", fresh->signature),
            "its ephemeral key is not a key");
  EXPECT_EQ(refused(computer.public_key_base64(), "other", fresh->public_key, fresh->signature),
            "it did not sign its half");
  EXPECT_EQ(refused(host.public_key_base64(), "nonce", fresh->public_key, fresh->signature),
            "it did not sign its half");
  const std::string zero_key = base::base64_encode(std::string(32, '\0'));
  auto zero_sig =
      sign_base64(computer.key, desk_seal_statement("nonce", "c1", LaneKey{}, std::nullopt));
  EXPECT_EQ(refused(computer.public_key_base64(), "nonce", zero_key, *zero_sig),
            "the key agreement contributed nothing");

  // The initiator's refusals install nothing.
  struct Case {
    std::optional<std::string> pub, sig;
    InitiatorOutcome outcome;
  };
  auto good = answer_desk_seal_half(host.key, computer.public_key_base64(), "nonce", "c1",
                                    fresh->public_key, fresh->signature);
  ASSERT_TRUE(good.ok());
  const auto their_key = *decode_ephemeral_key(good->public_key);
  // Signed with the keys swapped, or the one-key statement again: not its half.
  auto swapped = sign_base64(
      host.key, desk_seal_statement("nonce", "c1", their_key, fresh->pending.pair.public_key));
  auto one_key = sign_base64(
      host.key, desk_seal_statement("nonce", "c1", fresh->pending.pair.public_key, std::nullopt));
  auto zero_answer = sign_base64(
      host.key, desk_seal_statement("nonce", "c1", fresh->pending.pair.public_key, LaneKey{}));
  const Case cases[] = {
      {std::nullopt, good->signature, InitiatorOutcome::empty_answer},
      {good->public_key, std::nullopt, InitiatorOutcome::empty_answer},
      {"AAAA", good->signature, InitiatorOutcome::bad_key},
      {good->public_key, *swapped, InitiatorOutcome::unsigned_half},
      {good->public_key, *one_key, InitiatorOutcome::unsigned_half},
      {zero_key, *zero_answer, InitiatorOutcome::no_contribution},
  };
  for (const auto& c : cases) {
    PendingDeskSeal pending;
    pending.peer_identity_key = fresh->pending.peer_identity_key;
    pending.challenge = "nonce";
    pending.client_id = "c1";
    pending.pair.secret = fresh->pending.pair.secret;
    pending.pair.public_key = fresh->pending.pair.public_key;
    DeskSeal seal;
    EXPECT_EQ(seal_lane_as_initiator(std::move(pending), seal, c.pub, c.sig), c.outcome);
    EXPECT_FALSE(seal.is_sealed() || seal.has_keys());
  }
  // A peer that answers with another identity key than the paired one is refused.
  const auto stranger = identity::generate_identity();
  auto impostor = answer_desk_seal_half(stranger.key, computer.public_key_base64(), "nonce", "c1",
                                        fresh->public_key, fresh->signature);
  DeskSeal seal;
  EXPECT_EQ(seal_lane_as_initiator(std::move(fresh->pending), seal, impostor->public_key,
                                   impostor->signature),
            InitiatorOutcome::unsigned_half);
  // The pending secret was wiped when it was consumed.
  EXPECT_EQ(fresh->pending.pair.secret, LaneKey{});
}

// Each way a frame fails closes that end for good; the frame expected next is refused too.
TEST(DeskSealFrames, EveryMisfitClosesTheLane) {
  using Mangle = std::function<std::vector<std::string>(const std::vector<std::string>&)>;
  const std::pair<const char*, Mangle> cases[] = {
      {"replay",
       [](const auto& f) {
         return std::vector{f[0], f[0], f[1]};
       }},
      {"gap",
       [](const auto& f) {
         return std::vector{f[1], f[0]};
       }},
      {"reorder",
       [](const auto& f) {
         return std::vector{f[0], f[2], f[1]};
       }},
      {"short",
       [](const auto& f) {
         return std::vector{f[0].substr(0, 24), f[0]};
       }},
      {"long",
       [](const auto& f) {
         return std::vector{f[0] + "x", f[0]};
       }},
      {"truncated tag",
       [](const auto& f) {
         return std::vector{f[0].substr(0, f[0].size() - 1), f[0]};
       }},
  };
  for (const auto& [name, mangle] : cases) {
    Ends ends;
    std::vector<std::string> frames;
    for (int i = 0; i < 3; ++i) frames.push_back(*ends.initiator.seal(0, "frame"));
    bool failed = false;
    for (const auto& f : mangle(frames)) {
      const bool opened = ends.answerer.open(f).has_value();
      if (!opened) failed = true;
      if (failed) {
        EXPECT_FALSE(opened) << name;
      }
    }
    EXPECT_TRUE(failed) << name;
    EXPECT_TRUE(ends.answerer.closed()) << name;
    EXPECT_FALSE(ends.answerer.has_keys()) << name;
    EXPECT_EQ(ends.answerer.seal(0, "x"), std::nullopt) << name;
    // The other end learns nothing and goes on sealing.
    EXPECT_TRUE(ends.initiator.seal(0, "more")) << name;
  }
  // Any flipped bit of counter, ciphertext or tag.
  {
    Ends probe;
    const auto frame = *probe.initiator.seal(1, "ab");
    for (std::size_t bit = 0; bit < frame.size() * 8; ++bit) {
      Ends ends;
      auto f = *ends.initiator.seal(1, "ab");
      f[bit / 8] = static_cast<char>(f[bit / 8] ^ (1 << (bit % 8)));
      EXPECT_EQ(ends.answerer.open(f), std::nullopt) << bit;
      EXPECT_TRUE(ends.answerer.closed()) << bit;
    }
  }
  // A frame before any keys closes the lane; installing keys afterwards does not reopen it.
  Ends ends;
  DeskSeal early;
  EXPECT_FALSE(early.seal(0, "x"));
  EXPECT_EQ(early.open(*ends.initiator.seal(0, "x")), std::nullopt);
  EXPECT_TRUE(early.closed());
  auto a = new_ephemeral_keypair(), b = new_ephemeral_keypair();
  early.install(*derive_lane_keys(a, Role::answerer, b.public_key, "n", "c"));
  EXPECT_FALSE(early.has_keys());
}

}  // namespace
}  // namespace orvane::desk_seal
