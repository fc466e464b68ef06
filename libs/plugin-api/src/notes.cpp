#include "orvane/plugin_api/notes.hpp"

#include <nlohmann/json.hpp>

#include "orvane/json/value.hpp"

namespace orvane::plugin_api {

std::string PluginError::display() const {
  if (const auto* b = as_budget()) return b->reason + " budget: " + b->message;
  if (const auto* f = as_faulted()) return "the plugin faulted: " + json::json_string(f->text);
  return std::get<Other>(v_).message;
}

bool PluginError::operator==(const PluginError& o) const {
  if (v_.index() != o.v_.index()) return false;
  if (const auto* b = as_budget())
    return b->message == o.as_budget()->message && b->reason == o.as_budget()->reason;
  if (const auto* f = as_faulted()) return f->text == o.as_faulted()->text;
  return as_other()->message == o.as_other()->message;
}

PluginNote PluginNote::make(std::string layer, std::string label, std::string stage,
                            std::string text) {
  PluginNote n;
  n.layer = std::move(layer);
  n.label = std::move(label);
  n.stage = std::move(stage);
  n.text = std::move(text);
  return n;
}

PluginNote PluginNote::fault(std::string layer, std::string label, std::string text,
                             std::string stage, const PluginError& error) {
  PluginNote n;
  n.layer = std::move(layer);
  n.label = std::move(label);
  n.note = false;
  n.stage = std::move(stage);
  if (const auto* b = error.as_budget()) {
    n.stage = "render";
    n.budget = b->reason;
    n.text = text + ": " + error.display();
  } else if (const auto* f = error.as_faulted()) {
    n.detail = f->text;
    n.text = std::move(text);
  } else {
    n.text = text + ": " + error.as_other()->message;
  }
  return n;
}

void PluginNotes::add(PluginNote note) {
  for (auto& e : entries_) {
    if (e.layer == note.layer && e.label == note.label && e.stage == note.stage &&
        e.text == note.text) {
      ++e.count;
      return;
    }
  }
  entries_.push_back(std::move(note));
}

json::Value write_plugin_notes(const std::vector<PluginNote>& notes) {
  json::Value out = json::Value::array();
  for (const auto& n : notes) {
    out.push_back(json::Value{{"layer", n.layer},
                              {"label", n.label},
                              {"text", n.text},
                              {"detail", n.detail ? json::Value(*n.detail) : json::Value()},
                              {"stage", n.stage},
                              {"budget", n.budget ? json::Value(*n.budget) : json::Value()},
                              {"count", n.count},
                              {"note", n.note}});
  }
  return out;
}

}  // namespace orvane::plugin_api
