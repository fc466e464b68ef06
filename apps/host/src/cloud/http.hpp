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
#include "orvane/http/client.hpp"

namespace orvane::cloud {

// The client library's request and answer.
using HttpRequest = http::Request;
using HttpReply = http::Reply;

// Limits of a call whose caller set none: the whole call, and opening the connection.
inline constexpr std::int64_t kCloudCallLimitMs = 30'000;
inline constexpr std::int64_t kCloudConnectLimitMs = 10'000;

// The request's answer, or the client's own error text when it could not be sent or no
// answer arrived (a refused address, a failed TLS check, a time limit, "cancelled"). A
// streamed body's own failure comes back as its error text. A request without a whole-call
// or stall limit gets kCloudCallLimitMs, one without a connect limit kCloudConnectLimitMs.
Result<HttpReply> cloud_http(const HttpRequest& request);

// Ends every cloud call under way and refuses later ones ("cancelled"): the program is
// ending. Safe from any thread.
void cancel_cloud_calls();
bool cloud_calls_cancelled();

// https anywhere; http only to 127.0.0.1, localhost or [::1]. Anything else (another
// scheme, a malformed address) is refused.
bool cloud_address_allowed(std::string_view url);
// Whether the address names the loopback interface (any scheme).
bool loopback_address(std::string_view url);

// The trust store file: SSL_CERT_FILE when set and not empty, else none (the system's).
std::optional<std::string> cloud_trust_file();

// A header value may not carry CR, LF or NUL.
bool header_value_safe(std::string_view value);

using http::status_text;

// "{} didn't answer" style helper: replaces each "{}" of `pattern` in turn.
std::string fill(std::string pattern, std::initializer_list<std::string_view> parts);

}  // namespace orvane::cloud
