#include "drawings/requests.hpp"

#include <nlohmann/json.hpp>

#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"

namespace orvane::drawings {

namespace {

constexpr std::string_view kRequestsLog = "orvane::drawings";
constexpr std::string_view kOverlayLabel = "overlay:";

std::string fresh_nonce() {
  std::string id = base::uuid_v4();
  std::erase(id, '-');
  return id;
}

}  // namespace

std::optional<json::Value> OverlayDocumentRequests::request_overlay_document(
    const std::string& source) {
  const std::string label = std::string(kOverlayLabel) + source;
  if (!pages_.exists || !pages_.exists(label)) {
    log::debug(kRequestsLog, "drawings: no overlay on {} to read a document from", source);
    return std::nullopt;
  }
  const std::string nonce = fresh_nonce();
  std::future<json::Value> answer;
  {
    std::lock_guard lock(mu_);
    Pending p{source, {}};
    answer = p.reply.get_future();
    pending_.emplace(nonce, std::move(p));
  }
  json::Value payload = json::Value::object();
  payload["nonce"] = nonce;
  if (!pages_.send || !pages_.send(label, "overlay:document-request", payload).ok()) {
    forget_document_request(nonce);
    return std::nullopt;
  }
  const bool arrived = answer.wait_for(timeout_) == std::future_status::ready;
  forget_document_request(nonce);
  if (arrived) {
    try {
      return answer.get();
    } catch (const std::future_error&) {
    }
  }
  log::warn(kRequestsLog, "drawings: {}'s overlay did not return a document in time", source);
  return std::nullopt;
}

void OverlayDocumentRequests::deliver_overlay_document(std::string_view window_label,
                                                       const std::string& nonce, json::Value doc) {
  // Only an overlay window answers, and only for its own source.
  if (window_label.substr(0, kOverlayLabel.size()) != kOverlayLabel) return;
  const std::string source(window_label.substr(kOverlayLabel.size()));
  std::promise<json::Value> reply;
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(nonce);
    if (it == pending_.end()) return;
    if (it->second.source != source) {
      log::warn(kRequestsLog, "drawings: {}'s overlay answered a request meant for {}", source,
                it->second.source);
      return;
    }
    reply = std::move(it->second.reply);
    pending_.erase(it);
  }
  reply.set_value(std::move(doc));
}

void OverlayDocumentRequests::forget_document_request(const std::string& nonce) {
  std::lock_guard lock(mu_);
  pending_.erase(nonce);
}

std::size_t OverlayDocumentRequests::pending() const {
  std::lock_guard lock(mu_);
  return pending_.size();
}

}  // namespace orvane::drawings
