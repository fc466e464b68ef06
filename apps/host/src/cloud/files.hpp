// The account's file store: the listing with its usage, public uploads, and encrypted share
// links (sealed here under a fresh key that travels only in the link's fragment). Uploads
// stream from the file: nothing holds a whole file in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cloud/answers.hpp"
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::cloud {

struct CloudFilesError {
  std::string message;
  std::optional<std::uint16_t> status;
};
template <class T>
using FilesResult = std::variant<T, CloudFilesError>;

struct EncryptedLink {
  std::string url;
  std::string file_id;
};

inline constexpr std::uint64_t kPublicUploadLimit = 536870912;
inline constexpr std::uint64_t kEncryptedLinkLimit = 104857600;
inline constexpr std::uint32_t kLinkChunkSize = 1048576;

FilesResult<ListFilesResponse> fetch_cloud_files(const std::string& origin,
                                                 const std::string& api_key);
FilesResult<CompleteUploadResponse> upload_public_file(const std::string& origin,
                                                       const std::string& api_key,
                                                       const std::filesystem::path& path);
FilesResult<EncryptedLink> upload_encrypted_link(const std::string& origin,
                                                 const std::string& api_key,
                                                 const std::filesystem::path& path);

std::string content_type_for_upload(std::string_view name);
std::string byte_size_text(std::uint64_t n);
std::string cloud_error_message(std::string_view body);
json::Value to_json(const FileMetadata& f);

}  // namespace orvane::cloud
