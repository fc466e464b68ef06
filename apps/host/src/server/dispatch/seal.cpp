#include "server/dispatch/seal.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>

#include "identity/identity.hpp"
#include "orvane/base/encoding.hpp"
#include "server/dispatch/handshake.hpp"
#include "server/http/session_server.hpp"

namespace orvane::dispatch {

namespace {

// The label that binds derived lane keys to their use; the roaming side uses the same.
constexpr std::string_view kLaneLabel = "orvane-desk-lane-v1\n";
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kCounterBytes = 8;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct KdfFree {
  void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::array<std::uint8_t, 12> iv_of(std::uint64_t counter) {
  std::array<std::uint8_t, 12> iv{};
  for (std::size_t i = 0; i < kCounterBytes; ++i) {
    iv[4 + i] = static_cast<std::uint8_t>(counter >> (8 * (kCounterBytes - 1 - i)));
  }
  return iv;
}

std::optional<std::string> gcm(bool encrypt, const LaneKey& key, std::uint64_t counter,
                               std::string_view in, std::string_view tag_in, std::string* tag_out) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  const auto iv = iv_of(counter);
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), iv.data(),
                        encrypt ? 1 : 0) != 1) {
    return std::nullopt;
  }
  std::string out(in.size(), '\0');
  int len = 0;
  if (!in.empty() && EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                                      reinterpret_cast<const unsigned char*>(in.data()),
                                      static_cast<int>(in.size())) != 1) {
    return std::nullopt;
  }
  if (!encrypt) {
    std::string tag(tag_in);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                            tag.data()) != 1) {
      return std::nullopt;
    }
  }
  int fin = 0;
  unsigned char scratch[16];
  if (EVP_CipherFinal_ex(ctx.get(), scratch, &fin) != 1) return std::nullopt;
  if (encrypt && tag_out) {
    tag_out->assign(kTagBytes, '\0');
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                            tag_out->data()) != 1) {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

void SealSlot::install(const LaneKeys& keys) {
  sealed_.store(true);
  std::lock_guard lock(mu_);
  keys_ = Keys{keys, 0, 0};
}

bool SealSlot::active() const {
  if (closed_.load()) return false;
  std::lock_guard lock(mu_);
  return keys_.has_value();
}

std::optional<std::string> SealSlot::seal(std::string_view plain) {
  LaneKey key;
  std::uint64_t counter = 0;
  {
    std::lock_guard lock(mu_);
    if (!keys_ || closed_.load()) return std::nullopt;
    key = keys_->keys.send;
    counter = keys_->sent++;
  }
  std::string tag;
  auto cipher = gcm(true, key, counter, plain, {}, &tag);
  if (!cipher) return std::nullopt;
  std::string out(kCounterBytes, '\0');
  for (std::size_t i = 0; i < kCounterBytes; ++i) {
    out[i] = static_cast<char>(counter >> (8 * (kCounterBytes - 1 - i)));
  }
  return out + *cipher + tag;
}

std::optional<std::string> SealSlot::open(std::string_view frame) {
  std::lock_guard lock(mu_);
  if (!keys_ || closed_.load()) return std::nullopt;
  auto refuse = [&]() -> std::optional<std::string> {
    closed_.store(true);
    return std::nullopt;
  };
  if (frame.size() < kCounterBytes + kTagBytes) return refuse();
  std::uint64_t counter = 0;
  for (std::size_t i = 0; i < kCounterBytes; ++i) {
    counter = (counter << 8) | static_cast<std::uint8_t>(frame[i]);
  }
  if (counter != keys_->received) return refuse();
  const auto body = frame.substr(kCounterBytes, frame.size() - kCounterBytes - kTagBytes);
  const auto tag = frame.substr(frame.size() - kTagBytes);
  auto plain = gcm(false, keys_->keys.receive, counter, body, tag, nullptr);
  if (!plain) return refuse();
  ++keys_->received;
  return plain;
}

namespace {

class SlotFrames final : public session::FrameSeal {
 public:
  explicit SlotFrames(std::shared_ptr<SealSlot> slot) : slot_(std::move(slot)) {}
  std::optional<std::string> seal(std::uint8_t kind, std::string_view bytes) override {
    std::string plain(1, static_cast<char>(kind));
    plain.append(bytes);
    return slot_->seal(plain);
  }
  std::optional<std::pair<std::uint8_t, std::string>> open(std::string_view frame) override {
    auto plain = slot_->open(frame);
    if (!plain || plain->empty()) return std::nullopt;
    return std::pair<std::uint8_t, std::string>(static_cast<std::uint8_t>((*plain)[0]),
                                                plain->substr(1));
  }

 private:
  std::shared_ptr<SealSlot> slot_;
};

}  // namespace

std::shared_ptr<session::FrameSeal> lane_frames(std::shared_ptr<SealSlot> slot) {
  return std::make_shared<SlotFrames>(std::move(slot));
}

EphemeralKeyPair new_ephemeral_keypair() {
  EphemeralKeyPair out;
  for (;;) {
    if (RAND_bytes(out.secret.data(), static_cast<int>(out.secret.size())) != 1) continue;
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, out.secret.data(),
                                          out.secret.size()));
    std::size_t len = out.public_key.size();
    if (key && EVP_PKEY_get_raw_public_key(key.get(), out.public_key.data(), &len) == 1 &&
        len == out.public_key.size()) {
      return out;
    }
  }
}

std::optional<LaneKeys> derive_lane_keys(const LaneKey& own_secret, LaneSide side,
                                         const LaneKey& peer_public, std::string_view nonce,
                                         std::string_view client_id) {
  Pkey own(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, own_secret.data(), own_secret.size()));
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(),
                                        peer_public.size()));
  if (!own || !peer) return std::nullopt;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  LaneKey shared{};
  std::size_t len = shared.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != shared.size()) {
    return std::nullopt;
  }
  std::uint8_t any = 0;
  for (auto b : shared) any |= b;
  if (any == 0) return std::nullopt;

  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return std::nullopt;
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> kctx(EVP_KDF_CTX_new(kdf.get()));
  if (!kctx) return std::nullopt;
  std::string info(kLaneLabel);
  info += client_id;
  std::string salt(nonce);
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, shared.data(), shared.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end()};
  std::array<std::uint8_t, 64> okm{};
  if (EVP_KDF_derive(kctx.get(), okm.data(), okm.size(), params) != 1) return std::nullopt;
  // The first half carries the computer's frames to the host, the second the host's.
  LaneKey to_host{}, to_computer{};
  std::copy(okm.begin(), okm.begin() + 32, to_host.begin());
  std::copy(okm.begin() + 32, okm.end(), to_computer.begin());
  if (side == LaneSide::host) return LaneKeys{to_computer, to_host};
  return LaneKeys{to_host, to_computer};
}

bool desk_seal_signature_matches(std::string_view computer_key, std::string_view signature,
                                 std::string_view nonce, std::string_view client_id,
                                 const LaneKey& computer_ephemeral,
                                 const std::optional<LaneKey>& host_ephemeral) {
  auto key = server::decode_public_key(computer_key);
  if (!key) return false;
  auto bytes = base::base64_decode(signature);
  if (!bytes || bytes->size() != identity::kSignatureBytes) return false;
  identity::Signature sig{};
  std::copy(bytes->begin(), bytes->end(), sig.begin());
  const std::string_view computer(reinterpret_cast<const char*>(computer_ephemeral.data()),
                                  computer_ephemeral.size());
  std::optional<std::string_view> host;
  if (host_ephemeral) {
    host = std::string_view(reinterpret_cast<const char*>(host_ephemeral->data()),
                            host_ephemeral->size());
  }
  return identity::verify_signature(*key, desk_seal_statement(nonce, client_id, computer, host),
                                    sig);
}

}  // namespace orvane::dispatch
