#include "cloud/http.hpp"

#include "orvane/base/sync.hpp"
#include "orvane/http/client.hpp"

namespace orvane::cloud {

bool header_value_safe(std::string_view value) {
  return http::header_value_safe(value);
}

bool loopback_address(std::string_view url) {
  return http::loopback_address(url);
}

bool cloud_address_allowed(std::string_view url) {
  return http::https_or_loopback(url);
}

std::optional<std::string> cloud_trust_file() {
  return http::trust_file();
}

namespace {

// Set once the program is ending: every cloud call stops.
base::CancelToken& exit_token() {
  static auto* token = new base::CancelToken();
  return *token;
}

}  // namespace

void cancel_cloud_calls() {
  exit_token().cancel();
}

bool cloud_calls_cancelled() {
  return exit_token().cancelled();
}

Result<HttpReply> cloud_http(const HttpRequest& request) {
  if (!cloud_address_allowed(request.url)) {
    return fail("refused to reach " + request.url + ": only https addresses are allowed");
  }
  http::Request r = request;
  r.protocols = http::protocols_for(request.url);
  // No call waits without a limit: a whole-call limit unless the caller bounds a stream by
  // its stalls, and a limit on connecting.
  if (r.timeout_ms <= 0 && r.stall_ms <= 0) r.timeout_ms = kCloudCallLimitMs;
  if (r.connect_timeout_ms <= 0) r.connect_timeout_ms = kCloudConnectLimitMs;
  r.cancelled = [own = request.cancelled] {
    return exit_token().cancelled() || (own && own());
  };
  if (exit_token().cancelled()) return fail("cancelled");
  return http::perform(r);
}

std::string fill(std::string pattern, std::initializer_list<std::string_view> parts) {
  std::size_t from = 0;
  for (auto part : parts) {
    const auto at = pattern.find("{}", from);
    if (at == std::string::npos) break;
    pattern.replace(at, 2, part);
    from = at + part.size();
  }
  return pattern;
}

}  // namespace orvane::cloud
