// Small makers for the drawings tests: documents, shapes, overlay pages that answer.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drawings/requests.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/json/value.hpp"

namespace orvane::drawings::testing {

inline json::Value shape(const std::string& id, bool deleted = false) {
  json::Value fields = {{"type", "rect"}, {"geometry", {{"x", 1}, {"y", 2}}}};
  if (deleted) fields["deleted"] = true;
  return {{"id", id}, {"fields", fields}};
}

inline json::Value picture(const std::string& id, const std::string& src) {
  return {{"id", id}, {"fields", {{"type", "image"}, {"geometry", {{"src", src}}}}}};
}

inline json::Value scene(std::vector<json::Value> shapes) {
  json::Value doc = {{"format", "orvane/scene@1"}, {"page", {{"w", 1000}}}};
  doc["shapes"] = json::Value::array();
  for (auto& s : shapes) doc["shapes"].push_back(std::move(s));
  return doc;
}

inline const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

inline std::string data_url(const std::string& mime, const std::string& bytes) {
  return "data:" + mime + ";base64," + base::base64_encode(bytes);
}

// Overlay windows whose pages answer document requests at once with their document.
struct FakeOverlays {
  std::mutex mu;
  std::map<std::string, json::Value> docs;                // label -> document
  std::vector<std::pair<std::string, json::Value>> sent;  // (label, payload) of other events
  std::shared_ptr<OverlayDocumentRequests> requests;

  OverlayPages pages() {
    OverlayPages p;
    p.exists = [this](const std::string& label) {
      std::lock_guard lock(mu);
      return docs.count(label) > 0;
    };
    p.send = [this](const std::string& label, std::string_view event,
                    const json::Value& payload) -> Status {
      json::Value doc;
      {
        std::lock_guard lock(mu);
        if (event != "overlay:document-request") {
          sent.emplace_back(label, payload);
          return {};
        }
        doc = docs[label];
      }
      requests->deliver_overlay_document(label, payload["nonce"].get<std::string>(), doc);
      return {};
    };
    return p;
  }
  void set(const std::string& source, json::Value doc) {
    std::lock_guard lock(mu);
    docs["overlay:" + source] = std::move(doc);
  }
};

}  // namespace orvane::drawings::testing
