#include "identity/identity.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <system_error>

#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/text.hpp"
#include "orvane/json/reader.hpp"
#include "orvane/json/value.hpp"

namespace orvane::identity {
namespace {

constexpr std::string_view kTarget = "orvane::identity";

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

// Wipes a text holding secret material when it goes out of scope.
struct WipeOnExit {
  std::string& text;
  ~WipeOnExit() { wipe(text); }
};

struct StoredIdentity {
  std::string host_id;
  std::string secret_key;
};

Status read_json(json::Reader& r, StoredIdentity& out) {
  return r.read_record("struct StoredIdentity", {json::required("host_id", out.host_id),
                                                 json::required("secret_key", out.secret_key)});
}

// Reads the file's text into an identity, or says why it cannot.
Result<Identity> parse_identity(std::string_view text) {
  if (!base::utf8_valid(text)) return fail("stream did not contain valid UTF-8");
  StoredIdentity stored;
  WipeOnExit wipe_secret{stored.secret_key};
  Status read = json::decode_text(text, [&](json::Reader& r) { return read_json(r, stored); });
  if (!read.ok()) return read.error();
  auto seed = base::base64_decode(stored.secret_key);
  if (!seed) return fail("secret key is not valid Base64");
  if (seed->size() != kSeedBytes) {
    OPENSSL_cleanse(seed->data(), seed->size());
    return fail("secret key is not 32 bytes");
  }
  auto key = SigningKey::from_seed(seed->data(), seed->size());
  OPENSSL_cleanse(seed->data(), seed->size());
  if (!key.ok()) return key.error();
  // The host id is taken as it stands: clients and peers paired under it know it so.
  return Identity{std::move(stored.host_id), std::move(key).value()};
}

// "20250304T050607Z": the current UTC time, for the names of set-aside files.
std::string utc_stamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Renames `path` to "<name>.damaged-<UTC stamp>" beside it (with "-2", "-3", ... added
// when that name is taken), owner only, and answers the new path.
Result<std::filesystem::path> set_aside(const std::filesystem::path& path) {
  const std::string base_name = path.string() + ".damaged-" + utc_stamp();
  for (int n = 1; n < 1000; ++n) {
    std::filesystem::path target(n == 1 ? base_name : base_name + "-" + std::to_string(n));
    int rc = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the no-replace rename: check, then rename.
      std::error_code ec;
      if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
        errno = EEXIST;
      } else {
        rc = ::rename(path.c_str(), target.c_str());
      }
    }
    if (rc == 0) {
      (void)::chmod(target.c_str(), 0600);
      return target;
    }
    if (errno != EEXIST) return fail(std::strerror(errno));
  }
  return fail(std::strerror(EEXIST));
}

// The file's text: pretty-printed, "host_id" first, no final line feed.
std::string identity_text(const Identity& id) {
  std::string out = "{\n  \"host_id\": ";
  json::append_quoted(out, id.host_id);
  out += ",\n  \"secret_key\": \"";
  std::string seed = id.key.seed_base64();
  out += seed;
  wipe(seed);
  out += "\"\n}";
  return out;
}

}  // namespace

Result<SigningKey> SigningKey::from_seed(const std::uint8_t* seed, std::size_t size) {
  if (size != kSeedBytes) return fail("secret key is not 32 bytes");
  Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, size));
  if (!pkey) return fail("could not build an Ed25519 key");
  SigningKey key;
  std::size_t len = key.public_.size();
  if (EVP_PKEY_get_raw_public_key(pkey.get(), key.public_.data(), &len) != 1 ||
      len != kPublicKeyBytes) {
    return fail("could not derive the Ed25519 public key");
  }
  std::copy(seed, seed + size, key.seed_.begin());
  return key;
}

SigningKey SigningKey::generate() {
  std::array<std::uint8_t, kSeedBytes> seed{};
  base::random_fill(seed.data(), seed.size());
  auto key = from_seed(seed.data(), seed.size());
  OPENSSL_cleanse(seed.data(), seed.size());
  // Deriving the public key of 32 random bytes cannot fail unless the crypto library
  // itself is broken; there is no identity to go on with then.
  if (!key.ok()) std::terminate();
  return std::move(key).value();
}

SigningKey::SigningKey(SigningKey&& other) noexcept : seed_(other.seed_), public_(other.public_) {
  OPENSSL_cleanse(other.seed_.data(), other.seed_.size());
}

SigningKey& SigningKey::operator=(SigningKey&& other) noexcept {
  if (this != &other) {
    seed_ = other.seed_;
    public_ = other.public_;
    OPENSSL_cleanse(other.seed_.data(), other.seed_.size());
  }
  return *this;
}

SigningKey::~SigningKey() {
  OPENSSL_cleanse(seed_.data(), seed_.size());
}

Result<Signature> SigningKey::sign(std::string_view message) const {
  Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed_.data(), seed_.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return fail("could not prepare an Ed25519 signature");
  Signature sig{};
  std::size_t len = sig.size();
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      len != sig.size()) {
    return fail("could not make an Ed25519 signature");
  }
  return sig;
}

std::string SigningKey::seed_base64() const {
  return base::base64_encode(
      std::string_view(reinterpret_cast<const char*>(seed_.data()), seed_.size()));
}

bool verify_signature(const PublicKey& key, std::string_view message, const Signature& signature) {
  Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::string Identity::public_key_base64() const {
  const PublicKey& pk = key.public_key();
  return base::base64_encode(std::string_view(reinterpret_cast<const char*>(pk.data()), pk.size()));
}

bool is_host_id(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string short_id(const PublicKey& key) {
  const std::string hex = base::sha256_hex(
      std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  return hex.substr(0, 6);
}

std::optional<std::string> short_id_of_key_text(std::string_view text) {
  const auto raw = base::base64_decode(text);
  if (!raw || raw->size() != kPublicKeyBytes) return std::nullopt;
  PublicKey key{};
  std::copy(raw->begin(), raw->end(), key.begin());
  return short_id(key);
}

Identity generate_identity() {
  auto raw = base::random_bytes(16);
  return Identity{base::hex_lower(raw), SigningKey::generate()};
}

Result<Identity> load_identity(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = data_dir / kFileName;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail("identity " + path.string() + " is a folder, not a file");
    auto text = base::read_file(path);
    Result<Identity> loaded = fail("");
    if (text.ok()) {
      WipeOnExit wipe_text{*text};
      loaded = parse_identity(*text);
    } else {
      loaded = text.error();
    }
    if (loaded.ok()) {
      if (Status narrowed = base::restrict_file_mode(path, 0600); !narrowed.ok()) {
        log::warn(kTarget, "identity {} stays readable by others ({})", path.string(),
                  narrowed.error_text());
      }
      return loaded;
    }
    // The damaged file is kept: pairings made with the identity it held may still be
    // recovered from it by hand.
    // When it cannot be kept, it is overwritten all the same: start-up goes on.
    auto aside = set_aside(path);
    if (aside.ok()) {
      log::warn(kTarget,
                "identity {} is corrupt ({}); regenerating; the damaged file is kept as {}",
                path.string(), loaded.error_text(), aside->string());
    } else {
      log::warn(kTarget,
                "identity {} is corrupt ({}); regenerating; the damaged file could not be kept "
                "({}) and is overwritten",
                path.string(), loaded.error_text(), aside.error_text());
    }
  }

  Identity id = generate_identity();
  std::string text = identity_text(id);
  WipeOnExit wipe_text{text};
  base::WriteOptions options;
  options.private_mode = true;
  Status written = base::write_file_atomic(path, text, options);
  if (!written.ok()) return written.error().context("persisting identity " + path.string());
  return id;
}

}  // namespace orvane::identity
