// The one HTTP client of the cloud: every request the program makes to the cloud service
// (sign-in, account calls, uploads, feedback) goes through `cloud_http`.
//
// Rules it keeps for every caller:
// - TLS is verified (peer and host name) against one trust store: the file named by
//   SSL_CERT_FILE when that is set, else the system's store (`cloud_trust_file`).
// - Redirects are never followed.
// - Only https addresses are reached, except on the loopback interface, where plain http
//   is allowed too (`cloud_address_allowed`).
// - Sockets are opened close-on-exec.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::cloud {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Header lines as (name, value); names and values free of CR, LF and NUL.
  std::vector<std::pair<std::string, std::string>> headers;
  // A body held in memory...
  std::optional<std::string> body;
  // ...or streamed: `read` fills up to the given room and answers the bytes written, 0 at
  // the end; a failure answers an error, which ends the request. `stream_size` is sent as
  // the length.
  std::function<Result<std::size_t>(char* out, std::size_t room)> read;
  std::uint64_t stream_size = 0;
  // Whole-request limit; 0 for none.
  std::int64_t timeout_ms = 0;
  // Ends the request when no byte moved either way for this long; 0 for none.
  std::int64_t stall_ms = 0;
};

struct HttpReply {
  long status = 0;
  std::string body;
};

// The request's answer, or the client's own error text when it could not be sent or no
// answer arrived (a refused address, a failed TLS check, a time limit). A streamed body's
// own failure comes back as its error text.
Result<HttpReply> cloud_http(const HttpRequest& request);

// https anywhere; http only to 127.0.0.1, localhost or [::1]. Anything else (another
// scheme, a malformed address) is refused.
bool cloud_address_allowed(std::string_view url);
// Whether the address names the loopback interface (any scheme).
bool loopback_address(std::string_view url);

// The trust store file: SSL_CERT_FILE when set and not empty, else none (the system's).
std::optional<std::string> cloud_trust_file();

// A header value may not carry CR, LF or NUL.
bool header_value_safe(std::string_view value);

// The status as the cloud's refusals show it: "404 Not Found", or "599 <unknown status
// code>" for a code without a standard phrase.
std::string status_text(long status);

// "{} didn't answer" style helper: replaces each "{}" of `pattern` in turn.
std::string fill(std::string pattern, std::initializer_list<std::string_view> parts);

}  // namespace orvane::cloud
