// The cloud commands' credentials file and the pieces of an upload request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::cli {

struct Credentials {
  std::string origin;
  std::string api_key_id;
  std::string api_key;
  std::string email;
};

// cloud/credentials.json in the data folder; none without a home folder.
std::optional<std::filesystem::path> cloud_credentials_path();
// The stored credentials with their file's path; none when missing or unreadable.
std::optional<std::pair<std::filesystem::path, Credentials>> read_cloud_credentials();
// Written whole (0600, in a 0700 folder) through credentials.json.tmp and a rename.
Result<std::filesystem::path> write_cloud_credentials(const Credentials& c);

// "512 B", "1.5 KB", ... up to TB.
std::string human_size(std::uint64_t bytes);
std::string content_type_for_upload(std::string_view path);
// The public-tier upload request for a file of that path and size.
json::Value upload_request_for_file(std::string_view path, std::uint64_t size);

}  // namespace orvane::cli
