// What plugins report while they run: the plugin runtime's error value and the counted notes
// that plugin layers and cursors collect.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvane/json/value.hpp"

namespace orvane::plugin_api {

// The error of every plugin operation.
class PluginError {
 public:
  struct Budget {
    std::string message;
    std::string reason;  // "clock", "ticks" or "ops"
  };
  struct Faulted {
    std::string text;  // the script error text
  };
  struct Other {
    std::string message;
  };

  static PluginError budget(std::string reason, std::string message) {
    return PluginError(Budget{std::move(message), std::move(reason)});
  }
  static PluginError faulted(std::string text) { return PluginError(Faulted{std::move(text)}); }
  static PluginError other(std::string message) { return PluginError(Other{std::move(message)}); }

  const Budget* as_budget() const { return std::get_if<Budget>(&v_); }
  const Faulted* as_faulted() const { return std::get_if<Faulted>(&v_); }
  const Other* as_other() const { return std::get_if<Other>(&v_); }
  // "<reason> budget: <message>", "the plugin faulted: <text as a JSON string>" or the message.
  std::string display() const;
  bool operator==(const PluginError&) const;

 private:
  explicit PluginError(std::variant<Budget, Faulted, Other> v) : v_(std::move(v)) {}
  std::variant<Budget, Faulted, Other> v_;
};

struct PluginNote {
  std::string layer;
  std::string label;
  std::string text;
  std::optional<std::string> detail;
  std::string stage;  // "load", "ask", "draw", "bounds" or "render"
  std::optional<std::string> budget;
  std::uint64_t count = 1;
  bool note = true;

  static PluginNote make(std::string layer, std::string label, std::string stage, std::string text);
  static PluginNote fault(std::string layer, std::string label, std::string text, std::string stage,
                          const PluginError& error);
};

class PluginNotes {
 public:
  // Counts the note on the first entry with the same layer, label, stage and text, or appends.
  void add(PluginNote note);
  const std::vector<PluginNote>& entries() const { return entries_; }

 private:
  std::vector<PluginNote> entries_;
};

// The notes as pages read them: an array of objects with the fields in order, detail and
// budget null when absent.
json::Value write_plugin_notes(const std::vector<PluginNote>& notes);

}  // namespace orvane::plugin_api
