#include "capture_shot/ui_windows.hpp"

#include <nlohmann/json.hpp>

namespace orvane::capture_shot {

json::Value to_json(const UiNode& node) {
  json::Value v = json::Value::object();
  v["id"] = node.id;
  v["role"] = node.role;
  if (node.label) v["label"] = *node.label;
  v["bbox"] = json::Value::array({node.bbox[0], node.bbox[1], node.bbox[2], node.bbox[3]});
  if (node.view) v["view"] = json::Value::array({(*node.view)[0], (*node.view)[1]});
  v["enabled"] = node.enabled;
  v["covered"] = node.covered;
  json::Value children = json::Value::array();
  for (const auto& c : node.children) children.push_back(to_json(c));
  v["children"] = std::move(children);
  return v;
}

json::Value to_json(const UiWindow& w) {
  json::Value v = json::Value::object();
  v["id"] = w.id;
  v["app"] = w.app;
  if (w.title) v["title"] = *w.title;
  v["bbox"] = json::Value::array({w.bbox[0], w.bbox[1], w.bbox[2], w.bbox[3]});
  v["root"] = to_json(w.root);
  return v;
}

}  // namespace orvane::capture_shot
