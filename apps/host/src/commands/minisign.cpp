#include "commands/minisign.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "identity/identity.hpp"
#include "orvane/base/encoding.hpp"

namespace orvane::commands {

namespace {

constexpr std::size_t kKeyIdBytes = 8;

// The non-empty lines of a text, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::optional<std::string> base64_text(std::string_view text) {
  // The files' own lines may carry trailing spaces.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  auto bytes = base::base64_decode(text);
  if (!bytes) return std::nullopt;
  return std::string(base::as_chars(*bytes));
}

std::optional<std::string> blake2b512(std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::array<unsigned char, 64> digest{};
  unsigned int n = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest.data(), &n) != 1 || n != digest.size()) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

template <std::size_t N>
std::array<std::uint8_t, N> array_of(std::string_view bytes) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(bytes[i]);
  return out;
}

}  // namespace

Status verify_minisign(std::string_view data, std::string_view signature_base64,
                       std::string_view public_key_base64) {
  // The public key: "untrusted comment: ..." then the key line.
  auto key_file = base64_text(public_key_base64);
  if (!key_file) return fail("the public key must be a valid Base64 text");
  const auto key_lines = lines_of(*key_file);
  if (key_lines.size() < 2) return fail("the public key is not a minisign public key");
  auto key = base64_text(key_lines[1]);
  if (!key || key->size() != 2 + kKeyIdBytes + identity::kPublicKeyBytes ||
      key->substr(0, 2) != "Ed") {
    return fail("the public key is not a minisign public key");
  }
  const std::string_view key_id = std::string_view(*key).substr(2, kKeyIdBytes);
  const auto public_key =
      array_of<identity::kPublicKeyBytes>(std::string_view(*key).substr(2 + kKeyIdBytes));

  // The signature: a comment, the signature line, the trusted comment, the global signature.
  auto sig_file = base64_text(signature_base64);
  if (!sig_file) return fail("the signature must be a valid Base64 text");
  const auto sig_lines = lines_of(*sig_file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (sig_lines.size() < 4 || sig_lines[2].substr(0, kTrusted.size()) != kTrusted) {
    return fail("the signature is not a minisign signature");
  }
  auto sig = base64_text(sig_lines[1]);
  auto global = base64_text(sig_lines[3]);
  if (!sig || sig->size() != 2 + kKeyIdBytes + identity::kSignatureBytes || !global ||
      global->size() != identity::kSignatureBytes) {
    return fail("the signature is not a minisign signature");
  }
  const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") {
    return fail("the signature uses an algorithm this updater does not know");
  }
  if (std::string_view(*sig).substr(2, kKeyIdBytes) != key_id) {
    return fail("the signature was made with another key than the updater's");
  }
  const std::string_view signature = std::string_view(*sig).substr(2 + kKeyIdBytes);

  std::string prehashed;
  if (algorithm == "ED") {
    auto digest = blake2b512(data);
    if (!digest) return fail("the download could not be hashed");
    prehashed = std::move(*digest);
  }
  const std::string_view message = algorithm == "ED" ? std::string_view(prehashed) : data;
  if (!identity::verify_signature(public_key, message,
                                  array_of<identity::kSignatureBytes>(signature))) {
    return fail("the signature does not match the download");
  }
  // The trusted comment is signed together with the signature.
  const std::string trusted =
      std::string(signature) + std::string(sig_lines[2].substr(kTrusted.size()));
  if (!identity::verify_signature(public_key, trusted,
                                  array_of<identity::kSignatureBytes>(*global))) {
    return fail("the signature's trusted comment was altered");
  }
  return {};
}

}  // namespace orvane::commands
