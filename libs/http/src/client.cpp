#include "orvane/http/client.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

namespace orvane::http {

namespace {

curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

struct Sink {
  CURL* curl = nullptr;
  const Request* request = nullptr;
  Reply* reply = nullptr;
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t bytes = size * n;
  if (!sink->request->on_body) {
    sink->reply->body.append(data, bytes);
    return bytes;
  }
  long status = 0;
  curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
  if (!sink->request->on_body(status, std::string_view(data, bytes))) {
    sink->reply->stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return bytes;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() &&
         (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return std::string(s);
}

// Header lines of the final answer: a new status line starts a new block (after a
// 100 Continue, say).
std::size_t collect_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* reply = static_cast<Reply*>(user);
  const std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    reply->headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    reply->headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
  }
  return size * n;
}

struct Stream {
  const Request* request = nullptr;
  std::optional<std::string> failure;
};

std::size_t stream_body(char* out, std::size_t size, std::size_t n, void* user) {
  auto* s = static_cast<Stream*>(user);
  auto got = s->request->read(out, size * n);
  if (!got.ok()) {
    s->failure = got.error_text();
    return CURL_READFUNC_ABORT;
  }
  return *got;
}

// The stall limit: the request ends when no byte moved either way for that long; and the
// caller's cancellation.
struct Progress {
  std::int64_t stall_ms = 0;
  const std::function<bool()>* cancelled = nullptr;
  curl_off_t last_total = -1;
  std::chrono::steady_clock::time_point last_move = std::chrono::steady_clock::now();
  bool stalled = false;
  bool was_cancelled = false;
};

int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                curl_off_t ulnow) {
  (void)dltotal;
  (void)ultotal;
  auto* p = static_cast<Progress*>(user);
  if (p->cancelled != nullptr && *p->cancelled && (*p->cancelled)()) {
    p->was_cancelled = true;
    return 1;
  }
  if (p->stall_ms <= 0) return 0;
  const auto now = std::chrono::steady_clock::now();
  const curl_off_t total = dlnow + ulnow;
  if (total != p->last_total) {
    p->last_total = total;
    p->last_move = now;
    return 0;
  }
  if (now - p->last_move >= std::chrono::milliseconds(p->stall_ms)) {
    p->stalled = true;
    return 1;
  }
  return 0;
}

struct UrlParts {
  std::string scheme, host;
};

std::optional<UrlParts> url_parts(std::string_view url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (!u) return std::nullopt;
  const std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts out;
  char* part = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK) return std::nullopt;
  out.scheme = part;
  curl_free(part);
  if (curl_url_get(u.get(), CURLUPART_HOST, &part, 0) != CURLUE_OK) return std::nullopt;
  out.host = part;
  curl_free(part);
  std::transform(out.scheme.begin(), out.scheme.end(), out.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::transform(out.host.begin(), out.host.end(), out.host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::optional<std::string> Reply::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return v;
    }
  }
  return std::nullopt;
}

bool header_value_safe(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool loopback_address(std::string_view url) {
  auto parts = url_parts(url);
  if (!parts) return false;
  return parts->host == "127.0.0.1" || parts->host == "localhost" || parts->host == "[::1]";
}

bool https_or_loopback(std::string_view url) {
  auto parts = url_parts(url);
  if (!parts) return false;
  if (parts->scheme == "https") return true;
  return parts->scheme == "http" && loopback_address(url);
}

std::string protocols_for(std::string_view url) {
  return loopback_address(url) ? "http,https" : "https";
}

std::optional<std::string> trust_file() {
  const char* file = std::getenv("SSL_CERT_FILE");
  if (file == nullptr || *file == '\0') return std::nullopt;
  return std::string(file);
}

Result<Reply> perform(const Request& request) {
  for (const auto& [name, value] : request.headers) {
    if (!header_value_safe(name) || !header_value_safe(value) || name.empty()) {
      return fail("a header holds a line break or a NUL byte");
    }
  }
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("curl_easy_init failed");
  CURL* c = curl.get();
  curl_slist* list = nullptr;
  for (const auto& [name, value] : request.headers) {
    list = curl_slist_append(list, (name + ": " + value).c_str());
  }
  // libcurl adds "Expect: 100-continue" to large bodies; no server here asks for it.
  list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(list, curl_slist_free_all);
  Reply reply;
  char error[CURL_ERROR_SIZE] = {0};
  Stream stream{&request, std::nullopt};
  Sink sink{c, &request, &reply};
  // The body stays in place until the request ends.
  const std::string body = request.body.value_or(std::string());
  Progress progress;
  progress.stall_ms = request.stall_ms;
  if (request.cancelled) progress.cancelled = &request.cancelled;
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (auto trust = trust_file()) curl_easy_setopt(c, CURLOPT_CAINFO, trust->c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &open_cloexec_socket);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &collect_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  if (request.timeout_ms > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(request.timeout_ms));
  if (request.connect_timeout_ms > 0) {
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(request.connect_timeout_ms));
  }
  if (request.stall_ms > 0 || request.cancelled) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &progress);
  }
  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST" && !request.read) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  } else if (request.method == "PUT" || request.read) {
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    if (request.method != "PUT") {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.read) {
      curl_easy_setopt(c, CURLOPT_READFUNCTION, &stream_body);
      curl_easy_setopt(c, CURLOPT_READDATA, &stream);
      curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(request.stream_size));
    } else {
      curl_easy_setopt(c, CURLOPT_UPLOAD, 0L);
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    }
  }
  const CURLcode code = curl_easy_perform(c);
  if (stream.failure) return fail(*stream.failure);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  if (reply.stopped) return reply;
  if (code != CURLE_OK) {
    if (progress.was_cancelled) return fail("cancelled");
    if (progress.stalled) {
      return fail("no progress for " + std::to_string(request.stall_ms / 1000) + " seconds");
    }
    return fail(error[0] != 0 ? std::string(error) : std::string(curl_easy_strerror(code)));
  }
  return reply;
}

std::string status_text(long status) {
  static const std::pair<long, const char*> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return std::to_string(status) + " " + phrase;
  }
  return std::to_string(status) + " <unknown status code>";
}

}  // namespace orvane::http
