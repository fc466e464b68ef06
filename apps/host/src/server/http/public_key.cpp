// Ed25519 public keys in their text form. OpenSSL takes any 32 bytes as a raw public key,
// so the point itself is checked here: the decoding rules of RFC 8032, section 5.1.3.
#include <openssl/bn.h>

#include <memory>

#include "orvane/base/encoding.hpp"
#include "server/http/session_server.hpp"

namespace orvane::server {

namespace {

using BigNum = std::unique_ptr<BIGNUM, void (*)(BIGNUM*)>;
BigNum big() {
  return BigNum(BN_new(), BN_free);
}
BigNum big_from_dec(const char* text) {
  BIGNUM* n = nullptr;
  BN_dec2bn(&n, text);
  return BigNum(n, BN_free);
}

}  // namespace

bool is_ed25519_point(const std::array<std::uint8_t, 32>& bytes) {
  std::array<std::uint8_t, 32> y_bytes = bytes;
  const bool x_negative = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7F;

  std::unique_ptr<BN_CTX, void (*)(BN_CTX*)> ctx(BN_CTX_new(), BN_CTX_free);
  // p = 2^255 - 19; d = -121665 / 121666 mod p.
  BigNum p =
      big_from_dec("57896044618658097711785492504343953926634992332820282019728792003956564819949");
  BigNum d =
      big_from_dec("37095705934669439343138083508754565189542113879843219016388785533085940283555");
  BigNum y(BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), nullptr), BN_free);
  if (!ctx || !p || !d || !y) return false;
  if (BN_cmp(y.get(), p.get()) >= 0) return false;

  // u = y^2 - 1, v = d*y^2 + 1; x^2 = u / v.
  BigNum y2 = big(), u = big(), v = big(), one = big();
  BN_one(one.get());
  BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get());
  BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get());
  BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get());
  BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get());

  // x = u * v^3 * (u * v^7)^((p - 5) / 8)
  BigNum v3 = big(), v7 = big(), uv7 = big(), exp = big(), x = big(), t = big();
  BN_mod_sqr(t.get(), v.get(), p.get(), ctx.get());
  BN_mod_mul(v3.get(), t.get(), v.get(), p.get(), ctx.get());
  BN_mod_sqr(t.get(), v3.get(), p.get(), ctx.get());
  BN_mod_mul(v7.get(), t.get(), v.get(), p.get(), ctx.get());
  BN_mod_mul(uv7.get(), u.get(), v7.get(), p.get(), ctx.get());
  BN_copy(exp.get(), p.get());
  BN_sub_word(exp.get(), 5);
  BN_rshift(exp.get(), exp.get(), 3);
  BN_mod_exp(t.get(), uv7.get(), exp.get(), p.get(), ctx.get());
  BN_mod_mul(x.get(), u.get(), v3.get(), p.get(), ctx.get());
  BN_mod_mul(x.get(), x.get(), t.get(), p.get(), ctx.get());

  // v * x^2 must be u or -u (then x is multiplied by sqrt(-1)); otherwise there is no root.
  BigNum vx2 = big(), neg_u = big();
  BN_mod_sqr(t.get(), x.get(), p.get(), ctx.get());
  BN_mod_mul(vx2.get(), v.get(), t.get(), p.get(), ctx.get());
  BN_mod_sub(neg_u.get(), p.get(), u.get(), p.get(), ctx.get());
  if (BN_cmp(vx2.get(), u.get()) != 0 && BN_cmp(vx2.get(), neg_u.get()) != 0) return false;
  // x = 0 with the sign bit set has no point.
  if (BN_is_zero(u.get()) && x_negative) return false;
  return true;
}

std::optional<std::array<std::uint8_t, 32>> decode_public_key(std::string_view text) {
  auto raw = base::base64_decode(text);
  if (!raw || raw->size() != 32) return std::nullopt;
  // Canonical form only: the text must be exactly what encoding the bytes gives.
  if (base::base64_encode(*raw) != text) return std::nullopt;
  std::array<std::uint8_t, 32> key{};
  std::copy(raw->begin(), raw->end(), key.begin());
  if (!is_ed25519_point(key)) return std::nullopt;
  return key;
}

}  // namespace orvane::server
