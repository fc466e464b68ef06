#include "access/tokens.hpp"

#include <nlohmann/json.hpp>

#include "identity/identity.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/json/value.hpp"

namespace orvane::access {

TokenWithHash new_token_with_hash() {
  TokenWithHash t;
  t.token = base::base64url_encode(base::random_bytes(32));
  t.hash = token_hash(t.token);
  return t;
}

std::string token_hash(std::string_view token) {
  return base::sha256_hex(token);
}

bool token_matches(std::string_view token, std::string_view stored_hash) {
  return base::constant_time_equal(token_hash(token), stored_hash);
}

std::string write_host_ticket(const HostTicket& t) {
  json::Value v = json::Value::object();
  v["v"] = 1;
  v["hostId"] = t.host_id;
  v["hostName"] = t.host_name;
  v["hostPublicKey"] = t.host_public_key;
  v["clientId"] = t.client_id;
  v["token"] = t.token;
  v["expiresAtMs"] = t.expires_at_ms;
  if (t.source_id) v["sourceId"] = *t.source_id;
  if (t.mode) v["mode"] = *t.mode;
  if (t.api_origin) v["apiOrigin"] = *t.api_origin;
  if (t.relay_token) v["relayToken"] = *t.relay_token;
  if (t.relay_token_exp_ms) v["relayTokenExpMs"] = *t.relay_token_exp_ms;
  if (t.picture) v["picture"] = *t.picture;
  return json::write(v);
}

Result<std::string> sign_host_assertion(const identity::Identity& id, std::int64_t expires_at_ms) {
  json::Value payload = json::Value::object();
  payload["host"] = id.host_id;
  payload["exp"] = static_cast<std::uint64_t>(expires_at_ms < 0 ? 0 : expires_at_ms);
  const std::string text = json::write(payload);
  std::string message(kAssertionLabel);
  message += '\n';
  message += text;
  ORVANE_ASSIGN(identity::Signature sig, id.key.sign(message));
  return base::base64url_encode(text) + "." +
         base::base64url_encode(
             std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size()));
}

std::optional<HostAssertion> verify_host_assertion(std::string_view assertion,
                                                   const std::array<std::uint8_t, 32>& key) {
  const auto dot = assertion.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto payload = base::base64url_decode(assertion.substr(0, dot));
  auto sig = base::base64url_decode(assertion.substr(dot + 1));
  if (!payload || !sig || sig->size() != identity::kSignatureBytes) return std::nullopt;
  identity::Signature signature{};
  std::copy(sig->begin(), sig->end(), signature.begin());
  std::string message(kAssertionLabel);
  message += '\n';
  message += base::as_chars(*payload);
  if (!identity::verify_signature(key, message, signature)) return std::nullopt;
  auto value = json::parse(base::as_chars(*payload));
  if (!value.ok() || !value->is_object()) return std::nullopt;
  const auto& v = *value;
  if (!v.contains("host") || !v["host"].is_string() || !v.contains("exp") ||
      !v["exp"].is_number_integer()) {
    return std::nullopt;
  }
  return HostAssertion{v["host"].get<std::string>(), v["exp"].get<std::int64_t>()};
}

Result<std::string> host_proof(const identity::Identity& id, std::string_view nonce,
                               std::string_view fingerprint) {
  std::string message(kProofLabel);
  message += '\n';
  message += nonce;
  message += '\n';
  message += fingerprint;
  ORVANE_ASSIGN(identity::Signature sig, id.key.sign(message));
  return base::base64_encode(
      std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size()));
}

}  // namespace orvane::access
