// What the cloud answers, read without the network: the sign-in's answers, the stored
// credentials, the account's computers and devices, and the answer to a link request.
// Every reader takes any text and refuses what does not fit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "server/net/broker_message.hpp"

namespace orvane::json {
class Reader;
}

namespace orvane::cloud {

// ---- sign-in ----

// The answer to the device-code request. The interval is capped at 3600 s (at least 1 s)
// and the expiry at 7 days; absent, they are 5 s and 1800 s. Not JSON is refused; a field
// of the wrong type counts as absent.
struct DeviceCodeAnswer {
  std::optional<std::string> device_code, user_code;
  std::optional<std::string> verification_uri_complete, verification_uri;
  std::int64_t interval_s = 5;
  std::int64_t expiry_s = 1800;
};
Result<DeviceCodeAnswer> read_device_code_answer(std::string_view body);

// A token poll's answer: the access token, else the error word ("" when none).
struct TokenAnswer {
  std::optional<std::string> access_token;
  std::string error;
};
TokenAnswer read_token_answer(std::string_view body);

// The new API key's id and key; none when either is missing.
struct KeyAnswer {
  std::string id, key;
};
std::optional<KeyAnswer> read_key_answer(std::string_view body);
// The signed-in user's email from the session answer; "" when there is none.
std::string read_session_email(std::string_view body);

// ---- stored credentials ----

struct Credentials {
  std::string origin;
  std::string api_key_id;
  std::string api_key;
  std::string email;
};

// The stored text read: keys in any order, origin, apiKeyId and apiKey required, email
// optional, unknown keys ignored, a repeated key refused. Unreadable text is none.
std::optional<Credentials> read_credentials(std::string_view text);
// The four keys in order, email always written.
std::string write_credentials(const Credentials& c);

// ---- lists ----

struct CloudHost {
  std::string host_id;
  std::string name;
  std::optional<std::string> platform;
  std::string public_key;
  std::vector<std::string> client_origins;
  bool online = false;
  std::optional<std::string> last_seen_at;
};

struct CloudDevice {
  std::string device_id;
  std::string name;
  std::string public_key;
};

// The entries under "hosts" that read; unreadable ones are dropped, a missing list is empty.
std::vector<CloudHost> read_cloud_hosts(const json::Value& body);
std::vector<CloudDevice> read_cloud_devices(const json::Value& body);

// ---- link answers ----

struct LinkAnswer {
  enum class Status { done, waiting, failed } status = Status::failed;
  net::AgentLinkResult result;  // done
  std::string request_id;       // waiting
  std::string reason;           // failed: "offline", "busy" or "unknown-request"
};
Result<LinkAnswer> read_link_answer(std::string_view text);

// ---- the file store ----

struct FileMetadata {
  std::string file_id;
  std::string tier;
  std::uint64_t size = 0;
  std::string created_at;
  std::optional<std::string> content_type, filename, public_url;
};
struct StorageUsage {
  std::uint64_t used_bytes = 0, quota_bytes = 0;
};
struct ListFilesResponse {
  std::vector<FileMetadata> files;
  StorageUsage usage;
};
struct CompleteUploadResponse {
  FileMetadata file;
  std::optional<std::string> share_url;
};
struct CreateUploadResponse {
  std::string file_id, upload_url, expires_at;
  json::Value required_headers;
};

// Readers of the records above, for json::decode_text and json::decode_value.
Status read_json(json::Reader& r, Credentials& out);
Status read_json(json::Reader& r, CloudHost& out);
Status read_json(json::Reader& r, CloudDevice& out);
Status read_json(json::Reader& r, FileMetadata& out);  // tier "public" or "link"
Status read_json(json::Reader& r, StorageUsage& out);
Status read_json(json::Reader& r, ListFilesResponse& out);
Status read_json(json::Reader& r, CompleteUploadResponse& out);
// requiredHeaders an object of strings.
Status read_json(json::Reader& r, CreateUploadResponse& out);

}  // namespace orvane::cloud
