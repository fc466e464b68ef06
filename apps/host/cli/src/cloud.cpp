// The cloud commands: device-code sign-in with a key of the command-line program's own,
// sign-out, the account's status, its files and public uploads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <variant>

#include "bridge.hpp"
#include "cli.hpp"
#include "cloud.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/text.hpp"
#include "orvane/http/client.hpp"
#include "orvane/json/value.hpp"

namespace orvane::cli {

namespace fs = std::filesystem;

namespace {

// The service the desktop program signs in to by default.
constexpr std::string_view kDefaultOrigin = "https://api.orvane.app";
constexpr std::string_view kClientId = "orvane-cli";
const char kUsage[] =
    "usage: orvane cloud <login [--api <origin>] | logout | status | upload <file> | files>\n";
const char kNotSignedIn[] = "orvane cloud: not signed in. Run `orvane cloud login`.\n";

std::string errno_message(int e) {
  return std::error_code(e, std::generic_category()).message();
}

struct Reply {
  long status = 0;
  std::string body;
};

// One request of a cloud command: connect within 10 s, no 30 s without a byte, no overall
// limit; https, or plain http on this computer only.
Result<Reply> cloud_request(std::string method, const std::string& url,
                            std::vector<std::pair<std::string, std::string>> headers,
                            std::optional<std::string> body) {
  if (!http::https_or_loopback(url)) {
    return base::fail("refused to reach " + url + ": only https addresses are allowed");
  }
  http::Request r;
  r.method = std::move(method);
  r.url = url;
  r.headers = std::move(headers);
  if (body) r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(body);
  r.connect_timeout_ms = 10000;
  r.stall_ms = 30000;
  r.protocols = http::protocols_for(url);
  auto reply = http::perform(r);
  if (!reply.ok()) return reply.error();
  return Reply{reply->status, std::move(reply->body)};
}

// The HTTP client's description of a request that failed, an error status included.
std::string describe(const Result<Reply>& r, const std::string& url) {
  if (!r.ok()) return r.error_text();
  return url + ": status code " + std::to_string(r->status);
}

json::Value json_or_empty(const std::string& body) {
  auto v = json::parse(body);
  return v.ok() ? *v : json::Value::object();
}

const json::Value& text_member(const json::Value& v, std::string_view key) {
  return json::member_or_null(v, key);
}

std::string file_error(const std::error_code& ec) {
  return ec.message();
}

int login(std::string origin) {
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  auto usage_with = [](const std::string& message) {
    err("orvane cloud login: " + message + "\n");
    err("usage: orvane cloud login [--api <origin>]\n");
    return 1;
  };
  if (origin.rfind("http://", 0) != 0 && origin.rfind("https://", 0) != 0) {
    return usage_with("--api must be an http(s) origin, got " + origin);
  }
  if (origin.rfind("http://", 0) == 0 && !http::loopback_address(origin + "/")) {
    return usage_with(
        "--api may use plain http only on this computer (127.0.0.1, localhost or "
        "[::1]), got " +
        origin);
  }
  const std::string code_url = origin + "/api/auth/device/code";
  json::Value code_body = json::Value::object();
  code_body["client_id"] = kClientId;
  auto code = cloud_request("POST", code_url, {}, json::write(code_body));
  if (!code.ok() || code->status >= 400) {
    err("orvane cloud login: can't reach " + origin + " (" + describe(code, code_url) + ").\n");
    return 1;
  }
  auto answer = json::parse(code->body);
  if (!answer.ok()) {
    err("orvane cloud login: bad response from " + origin + " (" + answer.error_text() + ").\n");
    return 1;
  }
  const auto& device_code = text_member(*answer, "device_code");
  const auto& user_code = text_member(*answer, "user_code");
  if (!device_code.is_string() || !user_code.is_string()) {
    err("orvane cloud login: " + origin + " returned no device code.\n");
    return 1;
  }
  std::string verify = origin;
  if (const auto& v = text_member(*answer, "verification_uri_complete"); v.is_string()) {
    verify = v.get<std::string>();
  } else if (const auto& v2 = text_member(*answer, "verification_uri"); v2.is_string()) {
    verify = v2.get<std::string>();
  }
  std::uint64_t interval = 5;
  const auto& given = text_member(*answer, "interval");
  if (given.is_number_unsigned() || (given.is_number_integer() && given.get<std::int64_t>() >= 0)) {
    interval = given.get<std::uint64_t>();
    if (interval == 0) interval = 1;
  }
  // The code lives no longer than the service said: polling stops there.
  std::optional<std::chrono::steady_clock::time_point> expires;
  const auto& lifetime = text_member(*answer, "expires_in");
  if (lifetime.is_number_unsigned() ||
      (lifetime.is_number_integer() && lifetime.get<std::int64_t>() >= 0)) {
    expires =
        std::chrono::steady_clock::now() + std::chrono::seconds(lifetime.get<std::uint64_t>());
  }
  err("Confirm this code in your browser: " + user_code.get<std::string>() + "\n");
  err("  " + verify + "\n");
  open_browser(verify);
  err("Waiting for approval");
  std::string access;
  while (true) {
    if (expires && std::chrono::steady_clock::now() + std::chrono::seconds(interval) > *expires) {
      err("\norvane cloud login: the sign-in code expired. Run `orvane cloud login` again.\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(interval));
    err(".");
    json::Value poll = json::Value::object();
    poll["grant_type"] = "urn:ietf:params:oauth:grant-type:device_code";
    poll["device_code"] = device_code;
    poll["client_id"] = kClientId;
    auto token = cloud_request("POST", origin + "/api/auth/device/token", {}, json::write(poll));
    if (!token.ok()) {
      err("\norvane cloud login: lost the connection to " + origin + " (" + token.error_text() +
          ").\n");
      return 1;
    }
    const json::Value v = json_or_empty(token->body);
    if (const auto& a = text_member(v, "access_token"); a.is_string()) {
      access = a.get<std::string>();
      break;
    }
    const auto& e = text_member(v, "error");
    if (!e.is_string()) {
      err("\norvane cloud login: unexpected response from " + origin + ".\n");
      return 1;
    }
    const auto& error = e.get_ref<const std::string&>();
    if (error == "authorization_pending") continue;
    if (error == "slow_down") {
      interval += 5;
      continue;
    }
    if (error == "access_denied") {
      err("\norvane cloud login: the request was denied in the browser.\n");
      return 1;
    }
    err("\norvane cloud login: " + error + ". Run `orvane cloud login` again.\n");
    return 1;
  }
  err("\n");
  std::string user = "cli";
  for (const char* name : {"USER", "USERNAME"}) {
    if (const char* v = std::getenv(name); v != nullptr && base::utf8_valid(v)) {
      user = v;
      break;
    }
  }
  const std::vector<std::pair<std::string, std::string>> bearer = {
      {"authorization", "Bearer " + access}};
  json::Value key_body = json::Value::object();
  key_body["name"] = "orvane-cli (" + user + ")";
  const std::string key_url = origin + "/api/auth/api-key/create";
  auto key = cloud_request("POST", key_url, bearer, json::write(key_body));
  if (!key.ok() || key->status >= 400) {
    err("orvane cloud login: signed in, but couldn't create an API key (" + describe(key, key_url) +
        ").\n");
    return 1;
  }
  const json::Value k = json_or_empty(key->body);
  const auto& key_text = text_member(k, "key");
  const auto& key_id = text_member(k, "id");
  if (!key_text.is_string() || !key_id.is_string()) {
    err("orvane cloud login: signed in, but " + origin + " returned no API key.\n");
    return 1;
  }
  std::string email;
  if (auto session = cloud_request("GET", origin + "/api/auth/get-session", bearer, std::nullopt);
      session.ok() && session->status < 400) {
    const json::Value s = json_or_empty(session->body);
    if (const auto& e = json::member_or_null(json::member_or_null(s, "user"), "email");
        e.is_string()) {
      email = e.get<std::string>();
    }
  }
  Credentials c{origin, key_id.get<std::string>(), key_text.get<std::string>(), email};
  auto path = write_cloud_credentials(c);
  if (!path.ok()) {
    err("orvane cloud login: couldn't store the credentials (" + path.error_text() + ").\n");
    return 1;
  }
  if (!email.empty()) {
    err("Signed in as " + email + ". Credentials stored at " + path->string() + ".\n");
  } else {
    err("Signed in. Credentials stored at " + path->string() + ".\n");
  }
  return 0;
}

int logout() {
  auto stored = read_cloud_credentials();
  if (!stored) {
    err("orvane cloud: not signed in.\n");
    return 0;
  }
  const auto& [path, c] = *stored;
  if (!c.api_key_id.empty()) {
    json::Value body = json::Value::object();
    body["keyId"] = c.api_key_id;
    auto r = cloud_request("POST", c.origin + "/api/auth/api-key/delete",
                           {{"x-api-key", c.api_key}}, json::write(body));
    if (!r.ok() || r->status >= 400) {
      err("orvane cloud: couldn't revoke the key server-side. Remove it from the dashboard's API "
          "keys screen.\n");
    }
  }
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) {
    err("orvane cloud: couldn't remove " + path.string() + " (" + file_error(ec) + ").\n");
    return 1;
  }
  err("Signed out.\n");
  return 0;
}

struct CloudApi {
  std::string origin;
  std::string api_key;
};

struct CloudCallError {
  std::string message;
  std::optional<long> status;
};

std::string cloud_error_message(const std::string& body) {
  if (auto v = json::parse(body); v.ok()) {
    const auto& m = json::member_or_null(json::member_or_null(*v, "error"), "message");
    if (m.is_string() && !m.get_ref<const std::string&>().empty()) return m.get<std::string>();
  }
  std::string t(trim(body));
  std::size_t chars = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80 && chars++ == 200) return t.substr(0, i);
  }
  return t;
}

std::variant<json::Value, CloudCallError> cloud_call(const CloudApi& api, std::string method,
                                                     const std::string& path,
                                                     std::optional<json::Value> body) {
  auto r = cloud_request(std::move(method), api.origin + path, {{"x-api-key", api.api_key}},
                         body ? std::optional<std::string>(json::write(*body)) : std::nullopt);
  if (!r.ok()) return CloudCallError{"can't reach " + api.origin + " (" + r.error_text() + ")", {}};
  if (r->status >= 400) {
    return CloudCallError{cloud_error_message(base::utf8_valid(r->body) ? r->body : std::string()),
                          r->status};
  }
  auto v = json::parse(r->body);
  if (!v.ok()) {
    return CloudCallError{"unexpected response from " + api.origin + " (" + v.error_text() + ")",
                          {}};
  }
  return *v;
}

CloudCallError unexpected(const std::string& what) {
  return CloudCallError{"unexpected response from the cloud (" + what + ")", {}};
}

std::optional<std::string> optional_text(const json::Value& v, std::string_view key) {
  const auto& m = json::member_or_null(v, key);
  if (m.is_string()) return m.get<std::string>();
  return std::nullopt;
}

// A FileMetadata record: fileId, tier, size and createdAt required.
std::optional<json::Value> file_metadata(const json::Value& v, std::string& problem) {
  if (!v.is_object()) {
    problem = "invalid type: expected struct FileMetadata";
    return std::nullopt;
  }
  for (const char* field : {"fileId", "tier", "size", "createdAt"}) {
    if (!v.contains(field)) {
      problem = std::string("missing field `") + field + "`";
      return std::nullopt;
    }
  }
  if (!v["fileId"].is_string() || !v["createdAt"].is_string() || !v["size"].is_number_unsigned()) {
    problem = "invalid type in FileMetadata";
    return std::nullopt;
  }
  const auto& tier = v["tier"];
  if (!tier.is_string() || (tier != "public" && tier != "link")) {
    problem = "unknown variant in `tier`, expected `public` or `link`";
    return std::nullopt;
  }
  return v;
}

std::string dash_or(const std::optional<std::string>& t) {
  return t ? *t : std::string("-");
}

int revoked(std::string_view command) {
  err("orvane cloud " + std::string(command) +
      ": the stored credentials were revoked. Run `orvane cloud login`.\n");
  return 1;
}

int status() {
  auto stored = read_cloud_credentials();
  if (!stored) {
    err(kNotSignedIn);
    return 1;
  }
  const auto& [path, c] = *stored;
  const std::string url = c.origin + "/v1/billing/state";
  auto r = cloud_request("GET", url, {{"x-api-key", c.api_key}}, std::nullopt);
  if (r.ok() && r->status == 401) {
    err("orvane cloud: the stored credentials were revoked. Run `orvane cloud login`.\n"
        "(credentials file: " +
        path.string() + ")\n");
    return 1;
  }
  if (!r.ok() || r->status >= 400) {
    err("orvane cloud: can't reach " + c.origin + " (" + describe(r, url) + ").\n");
    return 1;
  }
  const json::Value v = json_or_empty(r->body);
  const auto plan = optional_text(v, "plan");
  out((c.email.empty() ? std::string("signed in") : c.email) + " \u00b7 " + c.origin +
      " \u00b7 plan: " + (plan ? *plan : std::string("unknown")) + "\n");
  flush_out();
  return 0;
}

int files() {
  auto stored = read_cloud_credentials();
  if (!stored) {
    err(kNotSignedIn);
    return 1;
  }
  const CloudApi api{stored->second.origin, stored->second.api_key};
  auto got = cloud_call(api, "GET", "/v1/files", std::nullopt);
  std::optional<CloudCallError> failure;
  std::vector<json::Value> list;
  std::uint64_t used = 0, quota = 0;
  if (auto* e = std::get_if<CloudCallError>(&got)) {
    failure = *e;
  } else {
    const auto& v = std::get<json::Value>(got);
    const auto& files = json::member_or_null(v, "files");
    const auto& usage = json::member_or_null(v, "usage");
    std::string problem;
    if (!files.is_array()) {
      problem = files.is_null() ? "missing field `files`" : "invalid type: expected a sequence";
    } else if (!usage.is_object()) {
      problem = "missing field `usage`";
    } else if (!json::member_or_null(usage, "usedBytes").is_number_unsigned() ||
               !json::member_or_null(usage, "quotaBytes").is_number_unsigned()) {
      problem = "invalid StorageUsage";
    } else {
      used = usage["usedBytes"].get<std::uint64_t>();
      quota = usage["quotaBytes"].get<std::uint64_t>();
      for (const auto& f : files) {
        auto m = file_metadata(f, problem);
        if (!m) break;
        list.push_back(*m);
      }
    }
    if (!problem.empty()) failure = unexpected(problem);
  }
  if (failure) {
    if (failure->status == 401) return revoked("files");
    err("orvane cloud files: " + failure->message + "\n");
    return 1;
  }
  for (const auto& f : list) {
    out(f["fileId"].get<std::string>() + "\t" + human_size(f["size"].get<std::uint64_t>()) + "\t" +
        dash_or(optional_text(f, "contentType")) + "\t" + dash_or(optional_text(f, "filename")) +
        "\t" + dash_or(optional_text(f, "publicUrl")) + "\n");
  }
  flush_out();
  err(std::to_string(list.size()) + " file(s) \u00b7 " + human_size(used) + " of " +
      human_size(quota) + " used\n");
  return 0;
}

// The whole file, or the system's text for why it cannot be read.
Result<std::string> read_whole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(errno_message(errno));
  std::string data;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return base::fail(errno_message(e));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

int upload(const std::string& file) {
  auto stored = read_cloud_credentials();
  if (!stored) {
    err(kNotSignedIn);
    return 1;
  }
  auto bytes = read_whole(file);
  if (!bytes.ok()) {
    err("orvane cloud upload: can't read " + file + " (" + bytes.error_text() + ").\n");
    return 1;
  }
  const CloudApi api{stored->second.origin, stored->second.api_key};
  const auto request = upload_request_for_file(file, bytes->size());
  auto fail_with = [&](const CloudCallError& e) {
    if (e.status == 401) return revoked("upload");
    err("orvane cloud upload: " + e.message + "\n");
    return 1;
  };
  auto created = cloud_call(api, "POST", "/v1/files", request);
  if (auto* e = std::get_if<CloudCallError>(&created)) return fail_with(*e);
  const auto& c = std::get<json::Value>(created);
  const auto file_id = optional_text(c, "fileId");
  const auto upload_url = optional_text(c, "uploadUrl");
  const auto& required = json::member_or_null(c, "requiredHeaders");
  if (!file_id || !upload_url || !required.is_object() || !c.contains("expiresAt")) {
    return fail_with(unexpected("missing field in CreateUploadResponse"));
  }
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [name, value] : required.items()) {
    if (!value.is_string()) return fail_with(unexpected("invalid type in `requiredHeaders`"));
    headers.emplace_back(name, value.get<std::string>());
  }
  {
    if (!http::https_or_loopback(*upload_url)) {
      return fail_with(CloudCallError{"upload PUT failed (refused to reach " + *upload_url +
                                          ": only https addresses are allowed)",
                                      {}});
    }
    http::Request r;
    r.method = "PUT";
    r.url = *upload_url;
    r.headers = headers;
    const std::string data = *bytes;
    r.read = [&data, offset = std::size_t(0)](char* to,
                                              std::size_t room) mutable -> Result<std::size_t> {
      const std::size_t n = std::min(room, data.size() - offset);
      std::copy_n(data.data() + offset, n, to);
      offset += n;
      return n;
    };
    r.stream_size = data.size();
    r.connect_timeout_ms = 10000;
    r.stall_ms = 30000;
    r.protocols = http::protocols_for(*upload_url);
    auto put = http::perform(r);
    if (!put.ok())
      return fail_with(CloudCallError{"upload PUT failed (" + put.error_text() + ")", {}});
    if (put->status >= 400) {
      return fail_with(CloudCallError{
          "upload PUT failed: " +
              cloud_error_message(base::utf8_valid(put->body) ? put->body : std::string()),
          put->status});
    }
  }
  auto completed =
      cloud_call(api, "POST", "/v1/files/" + *file_id + "/complete", json::Value::object());
  if (auto* e = std::get_if<CloudCallError>(&completed)) return fail_with(*e);
  const auto& done = std::get<json::Value>(completed);
  std::string problem;
  auto meta = file_metadata(json::member_or_null(done, "file"), problem);
  if (!meta) return fail_with(unexpected(problem.empty() ? "missing field `file`" : problem));
  err("Uploaded " + (request.contains("filename") ? request["filename"].get<std::string>() : file) +
      " (" + human_size(bytes->size()) + ").\n");
  auto link = optional_text(*meta, "publicUrl");
  if (!link) link = optional_text(done, "shareUrl");
  if (!link) {
    err("orvane cloud upload: the cloud returned no URL for the file.\n");
    return 0;
  }
  out(*link + "\n");
  flush_out();
  return 0;
}

}  // namespace

std::optional<fs::path> cloud_credentials_path() {
  auto data = app_data_dir();
  if (!data) return std::nullopt;
  return *data / "cloud" / "credentials.json";
}

std::optional<std::pair<fs::path, Credentials>> read_cloud_credentials() {
  auto path = cloud_credentials_path();
  if (!path) return std::nullopt;
  auto bytes = base::read_file(*path);
  if (!bytes.ok()) return std::nullopt;
  auto v = json::parse(*bytes);
  if (!v.ok() || !v->is_object()) return std::nullopt;
  Credentials c;
  for (auto [key, into] : {std::pair<const char*, std::string*>{"origin", &c.origin},
                           {"apiKeyId", &c.api_key_id},
                           {"apiKey", &c.api_key}}) {
    const auto& m = json::member_or_null(*v, key);
    if (!m.is_string()) return std::nullopt;
    *into = m.get<std::string>();
  }
  if (const auto& e = json::member_or_null(*v, "email"); e.is_string())
    c.email = e.get<std::string>();
  return std::make_pair(*path, c);
}

Result<fs::path> write_cloud_credentials(const Credentials& c) {
  auto path = cloud_credentials_path();
  if (!path) return base::fail("no home directory");
  if (auto made = base::ensure_dir(path->parent_path(), true); !made.ok()) return made.error();
  json::Value v = json::Value::object();
  v["origin"] = c.origin;
  v["apiKeyId"] = c.api_key_id;
  v["apiKey"] = c.api_key;
  v["email"] = c.email;
  const std::string text = json::write_pretty(v);
  const fs::path temporary = path->parent_path() / "credentials.json.tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(errno_message(errno));
  ::fchmod(fd, 0600);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return base::fail(errno_message(e));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return base::fail(errno_message(errno));
  if (::rename(temporary.c_str(), path->c_str()) != 0) return base::fail(errno_message(errno));
  return *path;
}

std::string human_size(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = double(bytes) / 1024.0;
  int unit = 0;
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string content_type_for_upload(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(path.substr(dot + 1));
  for (char& ch : ext) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  static const std::pair<const char*, const char*> kTypes[] = {
      {"png", "image/png"},       {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},       {"webp", "image/webp"},       {"svg", "image/svg+xml"},
      {"mp4", "video/mp4"},       {"mov", "video/quicktime"},   {"webm", "video/webm"},
      {"pdf", "application/pdf"}, {"json", "application/json"}, {"txt", "text/plain"},
      {"log", "text/plain"},      {"htm", "text/html"},         {"html", "text/html"}};
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

json::Value upload_request_for_file(std::string_view path, std::uint64_t size) {
  json::Value v = json::Value::object();
  v["tier"] = "public";
  v["contentType"] = content_type_for_upload(path);
  v["size"] = size;
  const auto cut = path.find_last_of("/\\");
  const std::string name(trim(cut == std::string_view::npos ? path : path.substr(cut + 1)));
  if (!name.empty()) v["filename"] = name;
  return v;
}

int cloud_main(const Words& words) {
  if (words.empty()) {
    err(kUsage);
    return 1;
  }
  const std::string& sub = words[0];
  if (sub == "login") {
    if (words.size() == 1) return login(std::string(kDefaultOrigin));
    if (words.size() == 2 && words[1].rfind("--api=", 0) == 0) return login(words[1].substr(6));
    if (words.size() == 3 && words[1] == "--api") return login(words[2]);
    err("orvane cloud login: unexpected arguments: " + joined(words, 1) + "\n");
    err("usage: orvane cloud login [--api <origin>]\n");
    return 1;
  }
  if (sub == "logout" || sub == "status" || sub == "files") {
    if (words.size() > 1) {
      err(kUsage);
      return 1;
    }
    if (sub == "logout") return logout();
    if (sub == "status") return status();
    return files();
  }
  if (sub == "upload") {
    if (words.size() != 2 || words[1].empty() || words[1][0] == '-') {
      err("usage: orvane cloud upload <file>\n");
      return 1;
    }
    return upload(words[1]);
  }
  err(kUsage);
  return 1;
}

}  // namespace orvane::cli
