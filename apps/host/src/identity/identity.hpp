// The host's permanent identity: a host id and an Ed25519 key pair, kept in identity.json
// in the data folder and created on first start.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/result.hpp"

namespace orvane::identity {

inline constexpr std::size_t kSeedBytes = 32;
inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;
inline constexpr const char* kFileName = "identity.json";

using PublicKey = std::array<std::uint8_t, kPublicKeyBytes>;
using Signature = std::array<std::uint8_t, kSignatureBytes>;

// An Ed25519 signing key. The private seed is wiped from memory when the key goes away
// and is never printed; only `seed_base64` hands it out, for the identity file.
class SigningKey {
 public:
  // Derives the public key from the 32-byte seed.
  static Result<SigningKey> from_seed(const std::uint8_t* seed, std::size_t size);
  static SigningKey generate();

  SigningKey(SigningKey&& other) noexcept;
  SigningKey& operator=(SigningKey&& other) noexcept;
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  ~SigningKey();

  const PublicKey& public_key() const { return public_; }
  Result<Signature> sign(std::string_view message) const;
  // The seed in standard Base64 with padding; for writing the identity file only.
  std::string seed_base64() const;

 private:
  SigningKey() = default;
  std::array<std::uint8_t, kSeedBytes> seed_{};
  PublicKey public_{};
};

struct Identity {
  std::string host_id;  // 32 lowercase hexadecimal characters when made here; a loaded
                        // file's id is kept as it stands
  SigningKey key;

  // The public key in standard Base64 with padding (44 characters).
  std::string public_key_base64() const;
};

// Whether `text` is 32 characters of "0123456789abcdef".
bool is_host_id(std::string_view text);

// The short id that tells this computer apart from another of its name wherever the two are
// listed: the first six lowercase hexadecimal digits of the SHA-256 of its public key. Its
// own page shows it, and every computer that knows its key works out the same six.
std::string short_id(const PublicKey& key);
// The same from the key's text (standard Base64 with padding); none when the text is not
// the Base64 of 32 bytes.
std::optional<std::string> short_id_of_key_text(std::string_view text);

// A new identity from the system's cryptographic random source.
Identity generate_identity();

// Loads identity.json from the data folder. The host id is taken as it stands; only the
// key is checked. A file readable by others is made owner only (0600). A missing file
// gives a new identity and file. A damaged one (unreadable, not UTF-8, not the record, a
// key that is not 32 bytes of Base64) is renamed to identity.json.damaged-<UTC stamp>
// (0600), logged as corrupt with that name, and replaced by a new identity. Fails when
// identity.json is a folder ("identity <path> is a folder, not a file"), when a damaged
// file cannot be set aside, or when the new file cannot be written ("persisting identity
// <path>: <cause>").
Result<Identity> load_identity(const std::filesystem::path& data_dir);

// Checks an Ed25519 signature of `message` against a public key.
bool verify_signature(const PublicKey& key, std::string_view message, const Signature& signature);

}  // namespace orvane::identity
