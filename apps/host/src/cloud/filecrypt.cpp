#include "cloud/filecrypt.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "orvane/base/encoding.hpp"
#include "orvane/json/value.hpp"

namespace orvane::cloud {

namespace {

void put_be(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string meta_json(const EncryptedFileMeta& meta) {
  json::Value v = json::Value::object();
  if (meta.filename) v["filename"] = *meta.filename;
  if (meta.content_type) v["contentType"] = *meta.content_type;
  return json::write(v);
}

}  // namespace

Result<FileKey> new_file_key() {
  FileKey key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return fail("the system random number generator is unavailable");
  }
  return key;
}

std::string file_key_text(const FileKey& key) {
  return base::base64url_encode(
      std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

Result<std::string> encode_file_meta(const EncryptedFileMeta& meta) {
  const std::string text = meta_json(meta);
  if (text.size() > 65535) {
    return fail("file metadata is too large (" + std::to_string(text.size()) + " bytes)");
  }
  std::string out;
  put_be(out, text.size(), 2);
  return out + text;
}

Result<std::uint64_t> encrypted_file_length(const EncryptedFileMeta& meta, std::uint64_t file_size,
                                            std::uint32_t chunk_size) {
  if (chunk_size == 0) return fail("chunk size out of range: 0");
  ORVANE_ASSIGN(std::string block, encode_file_meta(meta));
  const std::uint64_t s = block.size() + file_size;
  const std::uint64_t chunks = s == 0 ? 1 : (s + chunk_size - 1) / chunk_size;
  return 10 + s + 16 * chunks;
}

Result<FileEncryptor> FileEncryptor::create(const FileKey& key, std::uint32_t chunk_size) {
  if (chunk_size == 0) return fail("chunk size out of range: 0");
  FileEncryptor e;
  e.key_ = key;
  e.chunk_ = chunk_size;
  e.header_ = "ORVN";
  e.header_ += '\x01';
  e.header_ += '\x01';
  put_be(e.header_, chunk_size, 4);
  e.pending_.reserve(std::size_t(chunk_size) * 2);
  return e;
}

Result<std::string> FileEncryptor::seal_chunk(std::string_view plain, bool last) {
  std::string nonce(4, '\0');
  put_be(nonce, next_, 8);
  std::string aad = header_;
  put_be(aad, next_, 4);
  aad += last ? '\x01' : '\x00';
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(),
                                                                 EVP_CIPHER_CTX_free);
  std::string out(plain.size() + 16, '\0');
  int n = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  const bool ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(),
                         reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) == 1 &&
      (plain.empty() ||
       EVP_EncryptUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                         static_cast<int>(plain.size())) == 1) &&
      EVP_EncryptFinal_ex(ctx.get(), o + plain.size(), &n) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, o + plain.size()) == 1;
  if (!ok) return fail("encryption failed");
  return out;
}

Result<std::string> FileEncryptor::seal(std::string_view bytes) {
  std::string out;
  if (!header_out_) {
    out = header_;
    header_out_ = true;
  }
  pending_.append(bytes);
  std::size_t at = 0;
  while (pending_.size() - at > chunk_) {
    ORVANE_ASSIGN(std::string sealed,
                  seal_chunk(std::string_view(pending_).substr(at, chunk_), false));
    out += sealed;
    at += chunk_;
    if (next_ == 0xFFFFFFFFu) return fail("file is too large for this format");
    ++next_;
  }
  pending_.erase(0, at);
  return out;
}

Result<std::string> FileEncryptor::finish() {
  std::string out;
  if (!header_out_) {
    out = header_;
    header_out_ = true;
  }
  ORVANE_ASSIGN(std::string sealed, seal_chunk(pending_, true));
  pending_.clear();
  return out + sealed;
}

}  // namespace orvane::cloud
