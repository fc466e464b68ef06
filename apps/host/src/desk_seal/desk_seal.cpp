#include "desk_seal/desk_seal.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "identity/identity.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"

namespace orvane::desk_seal {

namespace {

constexpr std::string_view kDeskLog = "orvane::desk";
constexpr std::string_view kSealLog = "orvane::desk_seal";
constexpr std::size_t kCounterBytes = 8;
constexpr std::size_t kTagBytes = 16;
constexpr std::uint64_t kLastCounter = ~std::uint64_t{0};

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

std::string_view chars(const LaneKey& key) {
  return {reinterpret_cast<const char*>(key.data()), key.size()};
}

void put_counter(std::uint64_t c, unsigned char* out) {
  for (std::size_t i = 0; i < kCounterBytes; ++i) {
    out[i] = static_cast<unsigned char>(c >> (8 * (kCounterBytes - 1 - i)));
  }
}

// Canonical standard Base64 of exactly `size` bytes.
std::optional<base::Bytes> decode_exact(std::string_view text, std::size_t size) {
  auto bytes = base::base64_decode(text);
  if (!bytes || bytes->size() != size) return std::nullopt;
  if (base::base64_encode(*bytes) != text) return std::nullopt;
  return bytes;
}

// One direction of the lane: its cipher context keyed once, and the next counter.
struct Direction {
  std::mutex mu;
  CipherCtx ctx;
  std::uint64_t counter = 0;

  bool key(const LaneKey& k, bool encrypt) {
    ctx.reset(EVP_CIPHER_CTX_new());
    if (!ctx) return false;
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr,
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, k.data(), nullptr, -1) != 1) {
      ctx.reset();
      return false;
    }
    return true;
  }
};

}  // namespace

void wipe(void* bytes, std::size_t size) {
  OPENSSL_cleanse(bytes, size);
}

EphemeralKeyPair::EphemeralKeyPair(EphemeralKeyPair&& other) noexcept
    : secret(other.secret), public_key(other.public_key) {
  wipe(other.secret.data(), other.secret.size());
}
EphemeralKeyPair& EphemeralKeyPair::operator=(EphemeralKeyPair&& other) noexcept {
  if (this != &other) {
    secret = other.secret;
    public_key = other.public_key;
    wipe(other.secret.data(), other.secret.size());
  }
  return *this;
}
EphemeralKeyPair::~EphemeralKeyPair() {
  wipe(secret.data(), secret.size());
}

LaneKeys::~LaneKeys() {
  wipe(seal.data(), seal.size());
  wipe(open.data(), open.size());
}

std::optional<LaneKey> x25519_public_key(const LaneKey& secret) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
  LaneKey out{};
  std::size_t len = out.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) != 1 || len != out.size()) {
    return std::nullopt;
  }
  return out;
}

EphemeralKeyPair new_ephemeral_keypair() {
  EphemeralKeyPair out;
  for (;;) {
    if (RAND_bytes(out.secret.data(), static_cast<int>(out.secret.size())) != 1) continue;
    if (auto pub = x25519_public_key(out.secret)) {
      out.public_key = *pub;
      return out;
    }
  }
}

std::string peer_auth_statement(std::string_view challenge, std::string_view client_id) {
  std::string out(kPeerAuthLabel);
  out += challenge;
  out += '\n';
  out += client_id;
  return out;
}

std::string desk_seal_statement(std::string_view challenge, std::string_view client_id,
                                const LaneKey& first_key,
                                const std::optional<LaneKey>& second_key) {
  std::string out(kDeskSealLabel);
  out += challenge;
  out += '\n';
  out += client_id;
  out += '\n';
  out += chars(first_key);
  if (second_key) out += chars(*second_key);
  return out;
}

std::optional<LaneKey> x25519(const LaneKey& secret, const LaneKey& peer_public) {
  Pkey mine(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(),
                                        peer_public.size()));
  if (!mine || !peer) return std::nullopt;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
  LaneKey shared{};
  std::size_t len = shared.size();
  // OpenSSL refuses an all-zero result itself; either way nothing is agreed.
  const bool derived = ctx && EVP_PKEY_derive_init(ctx.get()) == 1 &&
                       EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) == 1 &&
                       EVP_PKEY_derive(ctx.get(), shared.data(), &len) == 1 && len == shared.size();
  std::uint8_t any = 0;
  for (auto b : shared) any |= b;
  if (!derived || any == 0) {
    wipe(shared.data(), shared.size());
    return std::nullopt;
  }
  return shared;
}

std::optional<LaneKeys> derive_lane_keys(const EphemeralKeyPair& own, Role role,
                                         const LaneKey& peer_public, std::string_view challenge,
                                         std::string_view client_id) {
  auto agreed = x25519(own.secret, peer_public);
  if (!agreed) return std::nullopt;
  LaneKey shared = *agreed;
  wipe(agreed->data(), agreed->size());
  const LaneKey& initiator = role == Role::initiator ? own.public_key : peer_public;
  const LaneKey& answerer = role == Role::initiator ? peer_public : own.public_key;
  std::array<std::uint8_t, 64> digest{};
  unsigned int digest_len = 0;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  const unsigned char zero = 0;
  const bool hashed =
      md && EVP_DigestInit_ex(md.get(), EVP_sha512(), nullptr) == 1 &&
      EVP_DigestUpdate(md.get(), kDeskSealLabel.data(), kDeskSealLabel.size()) == 1 &&
      EVP_DigestUpdate(md.get(), shared.data(), shared.size()) == 1 &&
      EVP_DigestUpdate(md.get(), initiator.data(), initiator.size()) == 1 &&
      EVP_DigestUpdate(md.get(), answerer.data(), answerer.size()) == 1 &&
      EVP_DigestUpdate(md.get(), challenge.data(), challenge.size()) == 1 &&
      EVP_DigestUpdate(md.get(), &zero, 1) == 1 &&
      EVP_DigestUpdate(md.get(), client_id.data(), client_id.size()) == 1 &&
      EVP_DigestFinal_ex(md.get(), digest.data(), &digest_len) == 1 && digest_len == digest.size();
  wipe(shared.data(), shared.size());
  if (!hashed) {
    wipe(digest.data(), digest.size());
    return std::nullopt;
  }
  // Bytes 0-31 carry the initiator's frames, 32-63 the answerer's.
  LaneKeys keys;
  auto first = digest.begin(), second = digest.begin() + 32;
  if (role == Role::initiator) {
    std::copy(first, second, keys.seal.begin());
    std::copy(second, digest.end(), keys.open.begin());
  } else {
    std::copy(second, digest.end(), keys.seal.begin());
    std::copy(first, second, keys.open.begin());
  }
  wipe(digest.data(), digest.size());
  return keys;
}

std::optional<LaneKey> decode_ephemeral_key(std::string_view text) {
  auto bytes = base::base64_decode(text);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  LaneKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

namespace {

bool verify_statement(std::string_view identity_key, std::string_view signature,
                      std::string_view statement) {
  auto key_bytes = decode_exact(identity_key, identity::kPublicKeyBytes);
  if (!key_bytes) return false;
  auto sig_bytes = base::base64_decode(signature);
  if (!sig_bytes || sig_bytes->size() != identity::kSignatureBytes) return false;
  identity::PublicKey key{};
  std::copy(key_bytes->begin(), key_bytes->end(), key.begin());
  identity::Signature sig{};
  std::copy(sig_bytes->begin(), sig_bytes->end(), sig.begin());
  return identity::verify_signature(key, statement, sig);
}

}  // namespace

bool verify_desk_seal_half(std::string_view identity_key, std::string_view signature,
                           std::string_view challenge, std::string_view client_id,
                           const LaneKey& first_key, const std::optional<LaneKey>& second_key) {
  return verify_statement(identity_key, signature,
                          desk_seal_statement(challenge, client_id, first_key, second_key));
}

bool verify_peer_auth(std::string_view identity_key, std::string_view challenge,
                      std::string_view client_id, std::string_view signature) {
  return verify_statement(identity_key, signature, peer_auth_statement(challenge, client_id));
}

Result<std::string> sign_base64(const identity::SigningKey& key, std::string_view bytes) {
  auto sig = key.sign(bytes);
  if (!sig.ok()) return sig.error();
  return base::base64_encode(
      std::string_view(reinterpret_cast<const char*>(sig->data()), sig->size()));
}

// ---- frames ----

struct DeskSeal::Lane {
  Direction outbound, inbound;
};

DeskSeal::DeskSeal() = default;
DeskSeal::~DeskSeal() = default;

bool DeskSeal::has_keys() const {
  if (closed_.load()) return false;
  std::lock_guard lock(mu_);
  return lane_ != nullptr;
}

void DeskSeal::install(const LaneKeys& keys) {
  sealed_.store(true);
  auto lane = std::make_unique<Lane>();
  if (!lane->outbound.key(keys.seal, true) || !lane->inbound.key(keys.open, false)) return;
  std::lock_guard lock(mu_);
  lane_ = std::move(lane);
}

std::optional<std::string> DeskSeal::seal(std::uint8_t kind, std::string_view payload) {
  if (closed_.load()) return std::nullopt;
  std::lock_guard lock(mu_);
  if (!lane_) return std::nullopt;
  auto& d = lane_->outbound;
  std::lock_guard dir(d.mu);
  if (payload.size() >= kMostPayload || d.counter == kLastCounter) return std::nullopt;
  std::string out(payload.size() + kFrameOverhead, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  put_counter(d.counter, bytes);
  unsigned char iv[12] = {};
  put_counter(d.counter, iv + 4);
  int len = 0;
  if (EVP_CipherInit_ex(d.ctx.get(), nullptr, nullptr, nullptr, iv, 1) != 1 ||
      EVP_CipherUpdate(d.ctx.get(), nullptr, &len, bytes, kCounterBytes) != 1 ||
      EVP_CipherUpdate(d.ctx.get(), bytes + kCounterBytes, &len, &kind, 1) != 1) {
    return std::nullopt;
  }
  // The payload in pieces small enough for the int lengths OpenSSL takes.
  std::size_t at = 0;
  while (at < payload.size()) {
    const std::size_t piece = std::min<std::size_t>(payload.size() - at, 1u << 30);
    if (EVP_CipherUpdate(d.ctx.get(), bytes + kCounterBytes + 1 + at, &len,
                         reinterpret_cast<const unsigned char*>(payload.data()) + at,
                         static_cast<int>(piece)) != 1) {
      return std::nullopt;
    }
    at += piece;
  }
  unsigned char scratch[16];
  if (EVP_CipherFinal_ex(d.ctx.get(), scratch, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(d.ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          bytes + out.size() - kTagBytes) != 1) {
    return std::nullopt;
  }
  ++d.counter;
  return out;
}

std::optional<std::pair<std::uint8_t, std::string>> DeskSeal::open(std::string_view frame) {
  if (closed_.load()) return std::nullopt;
  auto refuse = [this]() -> std::optional<std::pair<std::uint8_t, std::string>> {
    if (!closed_.exchange(true)) {
      log::emit(log::Level::warn, kSealLog,
                "roam: a sealed frame would not open; the lane is closed");
    }
    return std::nullopt;
  };
  std::lock_guard lock(mu_);
  if (!lane_) return refuse();
  auto& d = lane_->inbound;
  std::lock_guard dir(d.mu);
  if (frame.size() < kFrameOverhead) return refuse();
  const auto* bytes = reinterpret_cast<const unsigned char*>(frame.data());
  std::uint64_t c = 0;
  for (std::size_t i = 0; i < kCounterBytes; ++i) c = (c << 8) | bytes[i];
  if (c != d.counter) return refuse();
  if (frame.size() > kMostPayload + 40) return refuse();
  if (c == kLastCounter) return refuse();
  unsigned char iv[12] = {};
  std::copy(bytes, bytes + kCounterBytes, iv + 4);
  const std::size_t body = frame.size() - kCounterBytes - kTagBytes;
  std::string plain(body, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  int len = 0;
  if (EVP_CipherInit_ex(d.ctx.get(), nullptr, nullptr, nullptr, iv, 0) != 1 ||
      EVP_CipherUpdate(d.ctx.get(), nullptr, &len, bytes, kCounterBytes) != 1) {
    return refuse();
  }
  std::size_t at = 0;
  while (at < body) {
    const std::size_t piece = std::min<std::size_t>(body - at, 1u << 30);
    if (EVP_CipherUpdate(d.ctx.get(), out + at, &len, bytes + kCounterBytes + at,
                         static_cast<int>(piece)) != 1) {
      return refuse();
    }
    at += piece;
  }
  unsigned char tag[kTagBytes];
  std::copy(bytes + frame.size() - kTagBytes, bytes + frame.size(), tag);
  unsigned char scratch[16];
  // The tag is compared by OpenSSL in constant time.
  if (EVP_CIPHER_CTX_ctrl(d.ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) !=
          1 ||
      EVP_CipherFinal_ex(d.ctx.get(), scratch, &len) != 1) {
    wipe(plain.data(), plain.size());
    return refuse();
  }
  d.counter = c + 1;
  const auto kind = static_cast<std::uint8_t>(plain[0]);
  plain.erase(0, 1);
  return std::pair<std::uint8_t, std::string>(kind, std::move(plain));
}

// ---- the initiator ----

Result<DeskSealRequest> begin_desk_seal(const identity::SigningKey& key,
                                        std::string peer_identity_key, std::string challenge,
                                        std::string client_id) {
  return begin_desk_seal_with([&key](std::string_view bytes) { return sign_base64(key, bytes); },
                              std::move(peer_identity_key), std::move(challenge),
                              std::move(client_id));
}

Result<DeskSealRequest> begin_desk_seal_with(
    const std::function<Result<std::string>(std::string_view)>& sign, std::string peer_identity_key,
    std::string challenge, std::string client_id) {
  DeskSealRequest out;
  out.pending.pair = new_ephemeral_keypair();
  auto signature =
      sign(desk_seal_statement(challenge, client_id, out.pending.pair.public_key, std::nullopt));
  if (!signature.ok()) return signature.error();
  out.public_key = base::base64_encode(chars(out.pending.pair.public_key));
  out.signature = std::move(*signature);
  out.pending.peer_identity_key = std::move(peer_identity_key);
  out.pending.challenge = std::move(challenge);
  out.pending.client_id = std::move(client_id);
  return out;
}

InitiatorOutcome seal_lane_as_initiator(PendingDeskSeal pending, DeskSeal& seal,
                                        const std::optional<std::string>& public_key,
                                        const std::optional<std::string>& signature) {
  if (!public_key || !signature) {
    log::emit(log::Level::debug, kDeskLog, "roam: a desk-seal answer with nothing in it");
    return InitiatorOutcome::empty_answer;
  }
  auto theirs = decode_ephemeral_key(*public_key);
  if (!theirs) {
    log::emit(log::Level::debug, kDeskLog, "roam: the peer's ephemeral key is not a key");
    return InitiatorOutcome::bad_key;
  }
  if (!verify_desk_seal_half(pending.peer_identity_key, *signature, pending.challenge,
                             pending.client_id, pending.pair.public_key, *theirs)) {
    log::emit(log::Level::warn, kDeskLog,
              "roam: the peer did not sign its half of the sealed lane");
    return InitiatorOutcome::unsigned_half;
  }
  auto keys = derive_lane_keys(pending.pair, Role::initiator, *theirs, pending.challenge,
                               pending.client_id);
  if (!keys) {
    log::emit(log::Level::warn, kDeskLog, "roam: the key agreement contributed nothing");
    return InitiatorOutcome::no_contribution;
  }
  seal.install(*keys);
  log::emit(log::Level::debug, kDeskLog, "roam: the sealed lane is up");
  return InitiatorOutcome::sealed;
}

// ---- the answerer ----

Result<DeskSealAnswer> answer_desk_seal_half(const identity::SigningKey& key,
                                             std::string_view initiator_identity_key,
                                             std::string_view challenge, std::string_view client_id,
                                             std::string_view public_key,
                                             std::string_view signature) {
  auto theirs = decode_ephemeral_key(public_key);
  if (!theirs) return fail("its ephemeral key is not a key");
  if (!verify_desk_seal_half(initiator_identity_key, signature, challenge, client_id, *theirs,
                             std::nullopt)) {
    return fail("it did not sign its half");
  }
  auto own = new_ephemeral_keypair();
  auto signed_half =
      sign_base64(key, desk_seal_statement(challenge, client_id, *theirs, own.public_key));
  if (!signed_half.ok()) return fail("its statement could not be signed");
  auto keys = derive_lane_keys(own, Role::answerer, *theirs, challenge, client_id);
  if (!keys) return fail("the key agreement contributed nothing");
  DeskSealAnswer answer;
  answer.public_key = base::base64_encode(chars(own.public_key));
  answer.signature = std::move(*signed_half);
  answer.keys = *keys;
  return answer;
}

}  // namespace orvane::desk_seal
