// JSON forms of the live accessibility records (ax_node.hpp). Keys in the fixed order
// "id", "role", "subrole", "identifier", "label", "app", "value", "valueLen", "min", "max",
// "shortcut", "checked", "frame", "view", "actions", "enabled", "focused", "selected",
// "covered", "children", "truncated", "childCount"; what carries no information is left out.
#pragma once

#include <string>

#include "orvane/json/value.hpp"
#include "platform/ax_tree/ax_node.hpp"

namespace orvane::platform::ax {

json::Value ax_node_to_value(const AxNode& node);
// Appends the node as compact JSON text.
void write_ax_node(const AxNode& node, std::string& out);
// {"rect", "line", "vertical", "owner"?, "ownerRect"?, "lines"?, "lineIndex"?, "text"?}
json::Value text_run_to_value(const TextRun& run);
// Appends {"generation":..,"ageMs":..}.
void write_ax_read(const AxRead& read, std::string& out);
// Appends the kind's tag as a JSON string.
void write_ax_action_kind(AxActionKind kind, std::string& out);

}  // namespace orvane::platform::ax
