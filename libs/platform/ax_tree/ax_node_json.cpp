#include "platform/ax_tree/ax_node_json.hpp"

#include <cmath>

namespace orvane::platform::ax {
namespace {

json::Value number(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

}  // namespace

json::Value ax_node_to_value(const AxNode& node) {
  json::Value o = json::Value::object();
  o["id"] = node.id;
  o["role"] = node.role;
  if (node.subrole) o["subrole"] = *node.subrole;
  if (node.identifier) o["identifier"] = *node.identifier;
  if (node.label) o["label"] = *node.label;
  if (node.app) o["app"] = *node.app;
  if (node.value) o["value"] = *node.value;
  if (node.value_len) o["valueLen"] = *node.value_len;
  if (node.min) o["min"] = number(*node.min);
  if (node.max) o["max"] = number(*node.max);
  if (node.shortcut) o["shortcut"] = *node.shortcut;
  if (node.checked) o["checked"] = *node.checked;
  if (node.frame) {
    json::Value a = json::Value::array();
    for (double v : *node.frame) a.push_back(number(v));
    o["frame"] = std::move(a);
  }
  if (node.view) {
    json::Value a = json::Value::array();
    for (double v : *node.view) a.push_back(number(v));
    o["view"] = std::move(a);
  }
  if (!node.actions.empty()) o["actions"] = node.actions;
  if (!node.enabled) o["enabled"] = false;
  if (node.focused) o["focused"] = true;
  if (node.selected) o["selected"] = true;
  if (node.covered) o["covered"] = true;
  if (!node.children.empty()) {
    json::Value a = json::Value::array();
    for (const AxNode& c : node.children) a.push_back(ax_node_to_value(c));
    o["children"] = std::move(a);
  }
  if (node.truncated) o["truncated"] = true;
  if (node.child_count) o["childCount"] = *node.child_count;
  return o;
}

void write_ax_node(const AxNode& node, std::string& out) {
  out += ax_node_to_value(node).dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

json::Value text_run_to_value(const TextRun& run) {
  auto rect = [](const std::array<double, 4>& r) {
    json::Value a = json::Value::array();
    for (double v : r) a.push_back(number(v));
    return a;
  };
  json::Value o = json::Value::object();
  o["rect"] = rect(run.rect);
  o["line"] = run.line;
  o["vertical"] = run.vertical;
  if (run.owner) o["owner"] = *run.owner;
  if (run.owner_rect) o["ownerRect"] = rect(*run.owner_rect);
  if (!run.lines.empty()) {
    json::Value a = json::Value::array();
    for (const auto& l : run.lines) a.push_back(rect(l));
    o["lines"] = std::move(a);
  }
  if (run.line_index) o["lineIndex"] = *run.line_index;
  if (run.text) o["text"] = *run.text;
  return o;
}

void write_ax_read(const AxRead& read, std::string& out) {
  out += "{\"generation\":";
  out += std::to_string(read.generation);
  out += ",\"ageMs\":";
  out += std::to_string(read.age_ms);
  out += '}';
}

void write_ax_action_kind(AxActionKind kind, std::string& out) {
  out += '"';
  out += action_kind_tag(kind);
  out += '"';
}

}  // namespace orvane::platform::ax
