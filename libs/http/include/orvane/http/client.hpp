// One plain HTTP client over libcurl, for the desktop program's cloud calls and for
// orvane_cli. Rules it keeps for every caller:
// - TLS is verified (peer and host name) against one trust store: the file named by
//   SSL_CERT_FILE when that is set, else the system's store (`trust_file`).
// - Redirects are never followed.
// - Only the schemes a request allows are reached (https only unless it says otherwise).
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

namespace orvane::http {

struct Request {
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
  // Limit on opening the connection; 0 for libcurl's own.
  std::int64_t connect_timeout_ms = 0;
  // Ends the request when no byte moved either way for this long; 0 for none.
  std::int64_t stall_ms = 0;
  // Asked while the request runs (at least once a second); answering true ends it with the
  // error "cancelled". Unset: never cancelled.
  std::function<bool()> cancelled;
  // The schemes that may be reached, as libcurl lists them ("https", "http,https").
  std::string protocols = "https";
  // Takes the body piece by piece as it arrives, with the answer's status, instead of
  // collecting it in the reply; answering false stops the request (the reply then has
  // `stopped` set).
  std::function<bool(long status, std::string_view piece)> on_body;
};

struct Reply {
  long status = 0;
  std::string body;
  // The header lines of the final answer, in order, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  // `on_body` stopped the request.
  bool stopped = false;
  // The first header of that name (compared without regard to case).
  std::optional<std::string> header(std::string_view name) const;
};

// The request's answer, or the client's own error text when it could not be sent or no
// answer arrived (a refused address, a failed TLS check, a time limit). A streamed body's
// own failure comes back as its error text.
Result<Reply> perform(const Request& request);

// Whether the address names the loopback interface (127.0.0.1, localhost or [::1]; any
// scheme).
bool loopback_address(std::string_view url);
// https anywhere; http only to the loopback interface. Anything else (another scheme, a
// malformed address) is refused.
bool https_or_loopback(std::string_view url);
// The schemes `https_or_loopback` allows for this address, as `Request::protocols`.
std::string protocols_for(std::string_view url);

// The trust store file: SSL_CERT_FILE when set and not empty, else none (the system's).
std::optional<std::string> trust_file();

// A header value may not carry CR, LF or NUL.
bool header_value_safe(std::string_view value);

// A status as refusals show it: "404 Not Found", or "599 <unknown status code>" for a code
// without a standard phrase.
std::string status_text(long status);

}  // namespace orvane::http
