#include "cloud/answers.hpp"

#include <algorithm>

#include "orvane/json/reader.hpp"

namespace orvane::cloud {

namespace {

constexpr std::int64_t kIntervalCapSecs = 3600;
constexpr std::int64_t kExpiryCapSecs = 7 * 24 * 3600;

// A body read as JSON; not JSON counts as an object with no fields.
json::Value fields_of(std::string_view body) {
  auto v = json::parse(body);
  if (!v.ok() || !v->is_object()) return json::Value::object();
  return std::move(*v);
}

std::optional<std::string> string_field(const json::Value& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

template <class T>
std::vector<T> read_list(const json::Value& body, const char* key) {
  std::vector<T> out;
  if (!body.is_object()) return out;
  auto it = body.find(key);
  if (it == body.end() || !it->is_array()) return out;
  for (const auto& entry : *it) {
    auto read = json::decode_value<T>(entry);
    if (read.ok()) out.push_back(std::move(*read));
  }
  return out;
}

}  // namespace

Status read_json(json::Reader& r, Credentials& out) {
  return r.read_record(
      "struct Credentials",
      {json::required("origin", out.origin), json::required("apiKeyId", out.api_key_id),
       json::required("apiKey", out.api_key), json::defaulted("email", out.email)});
}

Status read_json(json::Reader& r, CloudHost& out) {
  return r.read_record(
      "struct CloudHost",
      {json::required("hostId", out.host_id), json::required("name", out.name),
       json::optional("platform", out.platform), json::required("publicKey", out.public_key),
       json::defaulted("clientOrigins", out.client_origins), json::required("online", out.online),
       json::optional("lastSeenAt", out.last_seen_at)});
}

Status read_json(json::Reader& r, CloudDevice& out) {
  return r.read_record("struct CloudDevice",
                       {json::required("deviceId", out.device_id), json::required("name", out.name),
                        json::required("publicKey", out.public_key)});
}

std::optional<Credentials> read_credentials(std::string_view text) {
  json::ParseOptions strict;
  strict.refuse_duplicate_keys = true;
  auto read = json::decode_text<Credentials>(text, strict);
  if (!read.ok()) return std::nullopt;
  return std::move(*read);
}

std::string write_credentials(const Credentials& c) {
  json::Value v = json::Value::object();
  v["origin"] = c.origin;
  v["apiKeyId"] = c.api_key_id;
  v["apiKey"] = c.api_key;
  v["email"] = c.email;
  return json::write(v);
}

Result<DeviceCodeAnswer> read_device_code_answer(std::string_view body) {
  auto v = json::parse(body);
  if (!v.ok()) return v.error();
  const json::Value fields = v->is_object() ? *v : json::Value::object();
  DeviceCodeAnswer out;
  out.device_code = string_field(fields, "device_code");
  out.user_code = string_field(fields, "user_code");
  out.verification_uri_complete = string_field(fields, "verification_uri_complete");
  out.verification_uri = string_field(fields, "verification_uri");
  if (auto it = fields.find("interval"); it != fields.end() && it->is_number_unsigned()) {
    out.interval_s = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                  it->get<std::uint64_t>(), kIntervalCapSecs)),
                                              1, kIntervalCapSecs);
  }
  if (auto it = fields.find("expires_in"); it != fields.end() && it->is_number_unsigned()) {
    out.expiry_s = static_cast<std::int64_t>(
        std::min<std::uint64_t>(it->get<std::uint64_t>(), kExpiryCapSecs));
  }
  return out;
}

TokenAnswer read_token_answer(std::string_view body) {
  const json::Value v = fields_of(body);
  return TokenAnswer{string_field(v, "access_token"), string_field(v, "error").value_or("")};
}

std::optional<KeyAnswer> read_key_answer(std::string_view body) {
  const json::Value v = fields_of(body);
  auto key = string_field(v, "key");
  auto id = string_field(v, "id");
  if (!key || !id) return std::nullopt;
  return KeyAnswer{std::move(*id), std::move(*key)};
}

std::string read_session_email(std::string_view body) {
  const json::Value v = fields_of(body);
  auto user = v.find("user");
  if (user == v.end() || !user->is_object()) return "";
  return string_field(*user, "email").value_or("");
}

std::vector<CloudHost> read_cloud_hosts(const json::Value& body) {
  return read_list<CloudHost>(body, "hosts");
}
std::vector<CloudDevice> read_cloud_devices(const json::Value& body) {
  return read_list<CloudDevice>(body, "devices");
}

Result<LinkAnswer> read_link_answer(std::string_view text) {
  json::ParseOptions strict;
  strict.refuse_duplicate_keys = true;
  // "result" is read where it stands in the text, so that its messages say where.
  json::Value fields = json::Value::object();
  std::optional<net::AgentLinkResult> result;
  Status read = json::decode_text(
      text,
      [&](json::Reader& r) {
        return r.read_map("a link answer object",
                          [&](std::string_view key, json::Reader& value) -> Status {
                            if (key == "result") {
                              net::AgentLinkResult one;
                              ORVANE_TRY(net::read_json(value, one));
                              result = std::move(one);
                              return {};
                            }
                            json::Value v;
                            ORVANE_TRY(value.read_value(v));
                            fields[std::string(key)] = std::move(v);
                            return {};
                          });
      },
      strict);
  if (!read.ok()) return read.error();
  const json::Value* v = &fields;
  auto text_of = [&](const char* key) -> Result<std::string> {
    auto it = v->find(key);
    if (it == v->end()) return fail(std::string("missing field `") + key + "`");
    if (!it->is_string()) return fail(std::string("field `") + key + "` is not a string");
    return it->get<std::string>();
  };
  ORVANE_ASSIGN(std::string status, text_of("status"));
  LinkAnswer out;
  if (status == "done") {
    if (!result) return fail("missing field `result`");
    out.result = std::move(*result);
    out.status = LinkAnswer::Status::done;
  } else if (status == "waiting") {
    ORVANE_ASSIGN(out.request_id, text_of("requestId"));
    out.status = LinkAnswer::Status::waiting;
  } else if (status == "failed") {
    ORVANE_ASSIGN(out.reason, text_of("reason"));
    if (out.reason != "offline" && out.reason != "busy" && out.reason != "unknown-request") {
      return fail("unknown reason " + json::json_string(out.reason));
    }
    out.status = LinkAnswer::Status::failed;
  } else {
    return fail("unknown status " + json::json_string(status));
  }
  return out;
}

Status read_json(json::Reader& r, FileMetadata& out) {
  ORVANE_TRY(r.read_record(
      "struct FileMetadata",
      {json::required("fileId", out.file_id), json::required("tier", out.tier),
       json::required("size", out.size), json::required("createdAt", out.created_at),
       json::optional("contentType", out.content_type), json::optional("filename", out.filename),
       json::optional("publicUrl", out.public_url)}));
  if (out.tier != "public" && out.tier != "link") {
    return fail("unknown variant `" + out.tier + "`, expected `public` or `link`");
  }
  return {};
}
Status read_json(json::Reader& r, StorageUsage& out) {
  return r.read_record("struct StorageUsage", {json::required("usedBytes", out.used_bytes),
                                               json::required("quotaBytes", out.quota_bytes)});
}
Status read_json(json::Reader& r, ListFilesResponse& out) {
  return r.read_record("struct ListFilesResponse",
                       {json::required("files", out.files), json::required("usage", out.usage)});
}
Status read_json(json::Reader& r, CompleteUploadResponse& out) {
  return r.read_record(
      "struct CompleteUploadResponse",
      {json::required("file", out.file), json::optional("shareUrl", out.share_url)});
}
Status read_json(json::Reader& r, CreateUploadResponse& out) {
  ORVANE_TRY(r.read_record(
      "struct CreateUploadResponse",
      {json::required("fileId", out.file_id), json::required("uploadUrl", out.upload_url),
       json::required("requiredHeaders", out.required_headers),
       json::required("expiresAt", out.expires_at)}));
  if (!out.required_headers.is_object()) return fail("`requiredHeaders` is not an object");
  for (const auto& [name, value] : out.required_headers.items()) {
    if (!value.is_string()) return fail("header `" + name + "` is not a string");
  }
  return {};
}

}  // namespace orvane::cloud
