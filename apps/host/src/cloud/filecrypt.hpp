// The file encryption format of share links: a 10-byte header ("ORVN", 1, 1, the chunk
// size big-endian) and the plaintext stream (a 2-byte length, the metadata JSON, the file)
// sealed in AES-256-GCM chunks whose nonce and associated data bind each chunk to its
// place, to the header and to whether it is the last one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/result.hpp"

namespace orvane::cloud {

using FileKey = std::array<std::uint8_t, 32>;

struct EncryptedFileMeta {
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
};

Result<FileKey> new_file_key();
// 43 characters of base64url without padding.
std::string file_key_text(const FileKey& key);
// The 2-byte length and the compact JSON ("filename" first, absent keys left out).
Result<std::string> encode_file_meta(const EncryptedFileMeta& meta);
Result<std::uint64_t> encrypted_file_length(const EncryptedFileMeta& meta, std::uint64_t file_size,
                                            std::uint32_t chunk_size);

class FileEncryptor {
 public:
  static Result<FileEncryptor> create(const FileKey& key, std::uint32_t chunk_size);
  // Seals every chunk the pushed bytes complete (the header first, on the first push).
  Result<std::string> seal(std::string_view bytes);
  // Seals what is pending as the final chunk; the encryptor is spent afterwards.
  Result<std::string> finish();

 private:
  FileEncryptor() = default;
  Result<std::string> seal_chunk(std::string_view plain, bool last);
  FileKey key_{};
  std::uint32_t chunk_ = 0;
  std::string pending_;
  std::uint32_t next_ = 0;
  bool header_out_ = false;
  std::string header_;
};

}  // namespace orvane::cloud
