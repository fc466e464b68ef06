// Records the host reads but never writes: the capture window page's menu state, and small
// views of a sidecar that read one key and skip the rest.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include "orvane/base/result.hpp"

#include "orvane/json/value.hpp"

namespace orvane::json {
class Reader;
}

namespace orvane::captures {

// What a menu bar of the capture window would show. `dirty` and `can_burn_redactions` may be
// left out (false); the other thirteen are required booleans. Also accepted as an array of
// the fifteen values in this order.
struct EditorMenuState {
  bool dirty = false;
  bool can_draft = false;
  bool can_undo = false;
  bool can_redo = false;
  bool has_ink = false;
  bool drawings = false;
  bool areas = false;
  bool has_areas = false;
  bool reading = false;
  bool can_read = false;
  bool inspecting = false;
  bool can_inspect = false;
  bool can_burn_redactions = false;
  bool at_fit = false;
  bool at_max = false;
};
Status read_json(json::Reader& r, EditorMenuState& out);
Result<EditorMenuState> read_editor_menu_state(const json::Value& state);

// The `theme` of a sidecar's `code` block.
struct JustTheme {
  std::string theme;
};
struct JustCode {
  std::optional<JustTheme> code;
};
// The `spec` of a sidecar's `framing` block.
struct JustSpec {
  json::Value spec;
};
struct JustFraming {
  std::optional<JustSpec> framing;
};
Status read_json(json::Reader& r, JustTheme& out);
Status read_json(json::Reader& r, JustCode& out);
Status read_json(json::Reader& r, JustSpec& out);
Status read_json(json::Reader& r, JustFraming& out);
Result<JustCode> read_just_code(std::string_view sidecar_text);
Result<JustFraming> read_just_framing(std::string_view sidecar_text);

}  // namespace orvane::captures
