#include "cloud/files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "cloud/filecrypt.hpp"
#include "cloud/http.hpp"
#include "cloud/lists.hpp"
#include "orvane/json/reader.hpp"

namespace orvane::cloud {

namespace {

constexpr std::int64_t kRequestMs = 120000;

CloudFilesError error(std::string message, std::optional<std::uint16_t> status = std::nullopt) {
  return CloudFilesError{std::move(message), status};
}

// A call to the origin read as T, by the rules of the file store's calls.
template <class T>
FilesResult<T> call(const std::string& origin, const std::string& api_key, std::string method,
                    const std::string& path, std::optional<std::string> body) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = origin + path;
  r.headers.emplace_back("x-api-key", api_key);
  if (body) {
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = std::move(body);
  }
  r.timeout_ms = kRequestMs;
  auto reply = cloud_http(r);
  if (!reply.ok()) return error(fill("can't reach {} ({})", {origin, reply.error_text()}));
  if (reply->status < 200 || reply->status > 299) {
    return error(cloud_error_message(reply->body), static_cast<std::uint16_t>(reply->status));
  }
  json::ParseOptions strict;
  strict.refuse_duplicate_keys = true;
  auto v = json::parse(reply->body, strict);
  if (!v.ok()) return error(fill("unexpected response from {} ({})", {origin, v.error().text()}));
  auto read = json::decode_value<T>(*v);
  if (!read.ok()) return error("unexpected response from the cloud (" + read.error_text() + ")");
  return std::move(*read);
}

// The part after the last "/" or "\", trimmed; none when that leaves nothing.
std::optional<std::string> file_name_of(const std::string& name) {
  const auto cut = name.find_last_of("/\\");
  std::string tail = cut == std::string::npos ? name : name.substr(cut + 1);
  const auto a = tail.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string::npos) return std::nullopt;
  return tail.substr(a, tail.find_last_not_of(" \t\r\n\f\v") - a + 1);
}

bool same_header(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

using Reader = std::function<Result<std::size_t>(char*, std::size_t)>;

// Create, send the bytes (streamed from `read`, `size` of them), complete.
FilesResult<CompleteUploadResponse> upload_streamed(const std::string& origin,
                                                    const std::string& api_key,
                                                    const json::Value& request, Reader read,
                                                    std::uint64_t size) {
  auto created =
      call<CreateUploadResponse>(origin, api_key, "POST", "/v1/files", json::write(request));
  if (auto* e = std::get_if<CloudFilesError>(&created)) return *e;
  const auto& c = std::get<CreateUploadResponse>(created);
  HttpRequest put;
  put.method = "PUT";
  put.url = c.upload_url;
  for (const auto& [name, v] : c.required_headers.items()) {
    const std::string value = v.get<std::string>();
    // Only what the store asks for goes with the bytes, and never the account's key.
    if (!header_value_safe(name) || !header_value_safe(value) || same_header(name, "x-api-key") ||
        value.find(api_key) != std::string::npos) {
      return error("upload PUT failed (the cloud asked for a header that is not sent)");
    }
    put.headers.emplace_back(name, value);
  }
  put.read = std::move(read);
  put.stream_size = size;
  put.stall_ms = kRequestMs;
  auto sent = cloud_http(put);
  if (!sent.ok()) return error("upload PUT failed (" + sent.error_text() + ")");
  if (sent->status < 200 || sent->status > 299) {
    return error("upload PUT failed: " + cloud_error_message(sent->body),
                 static_cast<std::uint16_t>(sent->status));
  }
  return call<CompleteUploadResponse>(origin, api_key, "POST",
                                      "/v1/files/" + path_segment(c.file_id) + "/complete", "{}");
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

std::string cloud_error_message(std::string_view body) {
  if (auto v = json::parse(body); v.ok() && v->is_object()) {
    auto e = v->find("error");
    if (e != v->end() && e->is_object()) {
      auto m = e->find("message");
      if (m != e->end() && m->is_string() && !m->get<std::string>().empty()) {
        return m->get<std::string>();
      }
    }
  }
  const auto a = body.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string_view::npos) return "";
  std::string_view t = body.substr(a, body.find_last_not_of(" \t\r\n\f\v") - a + 1);
  std::size_t i = 0, count = 0;
  while (i < t.size() && count < 200) {
    const auto c = static_cast<unsigned char>(t[i]);
    i += c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    ++count;
  }
  return std::string(t.substr(0, std::min(i, t.size())));
}

std::string content_type_for_upload(std::string_view name) {
  const auto dot = name.rfind('.');
  std::string ext(dot == std::string_view::npos ? name : name.substr(dot + 1));
  for (auto& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static const std::pair<const char*, const char*> kTypes[] = {
      {"png", "image/png"},       {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},       {"webp", "image/webp"},       {"svg", "image/svg+xml"},
      {"mp4", "video/mp4"},       {"mov", "video/quicktime"},   {"webm", "video/webm"},
      {"pdf", "application/pdf"}, {"json", "application/json"}, {"txt", "text/plain"},
      {"log", "text/plain"},      {"htm", "text/html"},         {"html", "text/html"},
  };
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

std::string byte_size_text(std::uint64_t n) {
  if (n < 1024) return std::to_string(n) + " B";
  static const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double v = double(n) / 1024.0;
  int unit = 0;
  while (v >= 1024.0 && unit < 3) {
    v /= 1024.0;
    ++unit;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[unit]);
  return buf;
}

json::Value to_json(const FileMetadata& f) {
  json::Value v = json::Value::object();
  v["fileId"] = f.file_id;
  v["tier"] = f.tier;
  v["size"] = f.size;
  v["createdAt"] = f.created_at;
  v["contentType"] = f.content_type ? json::Value(*f.content_type) : json::Value();
  v["filename"] = f.filename ? json::Value(*f.filename) : json::Value();
  v["publicUrl"] = f.public_url ? json::Value(*f.public_url) : json::Value();
  return v;
}

FilesResult<ListFilesResponse> fetch_cloud_files(const std::string& origin,
                                                 const std::string& api_key) {
  return call<ListFilesResponse>(origin, api_key, "GET", "/v1/files", std::nullopt);
}

FilesResult<CompleteUploadResponse> upload_public_file(const std::string& origin,
                                                       const std::string& api_key,
                                                       const std::filesystem::path& path) {
  const std::string name = path.string();
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return error(fill("can't read {} ({})", {name, ec.message()}));
  if (size > kPublicUploadLimit) {
    return error(fill("{} is {}, larger than the {} upload limit",
                      {name, byte_size_text(size), byte_size_text(kPublicUploadLimit)}));
  }
  auto file = std::make_shared<File>(std::fopen(name.c_str(), "rbe"));
  if (!*file) return error(fill("can't read {} ({})", {name, std::strerror(errno)}));
  json::Value request = json::Value::object();
  request["tier"] = "public";
  request["contentType"] = content_type_for_upload(name);
  request["size"] = size;
  if (auto f = file_name_of(name)) request["filename"] = *f;
  auto sent = std::make_shared<std::uint64_t>(0);
  Reader read = [file, sent, size, name](char* out, std::size_t room) -> Result<std::size_t> {
    const std::size_t n = std::fread(out, 1, room, file->get());
    if (n == 0 && std::ferror(file->get()))
      return fail(fill("can't read {} ({})", {name, "read error"}));
    *sent += n;
    if (n == 0 && *sent != size) return fail(name + " changed while it was uploaded");
    return n;
  };
  return upload_streamed(origin, api_key, request, std::move(read), size);
}

FilesResult<EncryptedLink> upload_encrypted_link(const std::string& origin,
                                                 const std::string& api_key,
                                                 const std::filesystem::path& path) {
  const std::string name = path.string();
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return error(fill("can't read {} ({})", {name, ec.message()}));
  EncryptedFileMeta meta{file_name_of(name), content_type_for_upload(name)};
  auto length = encrypted_file_length(meta, size, kLinkChunkSize);
  if (!length.ok()) return error("couldn't encrypt the file (" + length.error_text() + ")");
  if (*length > kEncryptedLinkLimit) {
    return error(fill("{} is {}, larger than the {} limit for an encrypted link",
                      {name, byte_size_text(size), byte_size_text(kEncryptedLinkLimit)}));
  }
  auto key = new_file_key();
  if (!key.ok()) return error("couldn't encrypt the file (" + key.error_text() + ")");
  auto file = std::make_shared<File>(std::fopen(name.c_str(), "rbe"));
  if (!*file) return error(fill("can't read {} ({})", {name, std::strerror(errno)}));
  auto block = encode_file_meta(meta);
  if (!block.ok()) return error("couldn't encrypt the file (" + block.error_text() + ")");
  auto encryptor = FileEncryptor::create(*key, kLinkChunkSize);
  if (!encryptor.ok()) return error("couldn't encrypt the file (" + encryptor.error_text() + ")");
  // The sealed stream is made as the upload asks for it: one chunk's worth at a time.
  struct Stream {
    FileEncryptor enc;
    std::string ready;
    std::size_t at = 0;
    bool finished = false;
    std::uint64_t produced = 0;
  };
  auto stream = std::make_shared<Stream>(Stream{std::move(*encryptor), {}, 0, false, 0});
  auto first = stream->enc.seal(*block);
  if (!first.ok()) return error("couldn't encrypt the file (" + first.error_text() + ")");
  stream->ready = std::move(*first);
  const std::uint64_t total = *length;
  Reader read = [stream, file, total, name](char* out, std::size_t room) -> Result<std::size_t> {
    while (stream->at == stream->ready.size() && !stream->finished) {
      stream->ready.clear();
      stream->at = 0;
      std::string buf(kLinkChunkSize, '\0');
      const std::size_t n = std::fread(buf.data(), 1, buf.size(), file->get());
      if (n == 0 && std::ferror(file->get())) return fail("couldn't encrypt the file (read error)");
      auto sealed =
          n == 0 ? stream->enc.finish() : stream->enc.seal(std::string_view(buf.data(), n));
      if (!sealed.ok()) return fail("couldn't encrypt the file (" + sealed.error_text() + ")");
      if (n == 0) stream->finished = true;
      stream->ready = std::move(*sealed);
    }
    const std::size_t n = std::min(room, stream->ready.size() - stream->at);
    std::memcpy(out, stream->ready.data() + stream->at, n);
    stream->at += n;
    stream->produced += n;
    if (stream->produced > total || (n == 0 && stream->produced != total)) {
      return fail(name + " changed while it was uploaded");
    }
    return n;
  };
  json::Value request = json::Value::object();
  request["tier"] = "link";
  request["size"] = total;
  auto done = upload_streamed(origin, api_key, request, std::move(read), total);
  if (auto* e = std::get_if<CloudFilesError>(&done)) return *e;
  const auto& complete = std::get<CompleteUploadResponse>(done);
  if (!complete.share_url) return error("upload succeeded but the cloud returned no share URL");
  return EncryptedLink{*complete.share_url + "#key=" + file_key_text(*key), complete.file.file_id};
}

}  // namespace orvane::cloud
