#include "cloud/feedback.hpp"

#include <cstdint>
#include <optional>

#include "cloud/account.hpp"
#include "cloud/http.hpp"
#include "orvane/json/value.hpp"

namespace orvane::cloud {

namespace {

// The code point starting at `i` and its length; a malformed byte counts as itself.
std::pair<std::uint32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (i + len > s.size()) len = 1;
  std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {cp, len};
}

bool unicode_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [cp, len] = code_point_at(text, begin);
    if (!unicode_space(cp)) break;
    begin += len;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    auto [cp, len] = code_point_at(text, i);
    i += len;
    if (!unicode_space(cp)) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

std::size_t scalar_count(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    i += code_point_at(utf8, i).second;
    ++n;
  }
  return n;
}

Status submit_cloud_feedback(hub::Hub& hub, std::string_view kind, std::string_view message,
                             std::string_view app_version) {
  const std::string text = trim_unicode_space(message);
  if (text.empty()) return fail("write something first");
  if (scalar_count(text) > kFeedbackLimit) {
    return fail("feedback is limited to " + std::to_string(kFeedbackLimit) + " characters");
  }
  auto creds = cloud_credentials_read(hub);
  if (!creds) return fail("sign in to Orvane Cloud to send feedback");
  json::Value body = json::Value::object();
  body["kind"] = std::string(kind);
  body["message"] = text;
  body["source"] = "host";
  body["appVersion"] = std::string(app_version);
  body["platform"] = "linux";
  HttpRequest r;
  r.method = "POST";
  r.url = creds->origin + "/v1/feedback";
  r.headers.emplace_back("x-api-key", creds->api_key);
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = json::write(body);
  auto reply = cloud_http(r);
  if (!reply.ok()) return fail(fill("can't reach {} ({})", {creds->origin, reply.error_text()}));
  if (reply->status >= 200 && reply->status <= 299) return {};
  std::string detail = status_text(reply->status);
  if (auto v = json::parse(reply->body); v.ok() && v->is_object()) {
    auto e = v->find("error");
    if (e != v->end() && e->is_object()) {
      auto m = e->find("message");
      if (m != e->end() && m->is_string()) detail = m->get<std::string>();
    }
  }
  return fail("Orvane Cloud rejected the feedback: " + detail);
}

std::string feedback_issue_url(std::string_view version, std::string_view kind) {
  std::string filtered;
  for (char c : version) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.';
    if (keep) filtered += c;
  }
  return std::string(kIssueTrackerNewIssue) +
         "?template=" + (kind == "bug" ? "bug_report.yml" : "feature_request.yml") +
         "&version=" + filtered + "&platform=Linux";
}

Status feedback_issue_page(std::string_view version, std::string_view kind) {
  return open_path_or_url(feedback_issue_url(version, kind));
}

}  // namespace orvane::cloud
