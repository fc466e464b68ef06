#include "captures/menu_state.hpp"

#include <nlohmann/json.hpp>

#include "orvane/json/reader.hpp"

namespace orvane::captures {

Status read_json(json::Reader& r, EditorMenuState& s) {
  return r.read_record(
      "struct EditorMenuState",
      {json::defaulted("dirty", s.dirty), json::required("canDraft", s.can_draft),
       json::required("canUndo", s.can_undo), json::required("canRedo", s.can_redo),
       json::required("hasInk", s.has_ink), json::required("drawings", s.drawings),
       json::required("areas", s.areas), json::required("hasAreas", s.has_areas),
       json::required("reading", s.reading), json::required("canRead", s.can_read),
       json::required("inspecting", s.inspecting), json::required("canInspect", s.can_inspect),
       json::defaulted("canBurnRedactions", s.can_burn_redactions),
       json::required("atFit", s.at_fit), json::required("atMax", s.at_max)});
}

Result<EditorMenuState> read_editor_menu_state(const json::Value& state) {
  return json::decode_value<EditorMenuState>(state);
}

Status read_json(json::Reader& r, JustTheme& out) {
  return r.read_record("struct JustTheme", {json::required("theme", out.theme)});
}
Status read_json(json::Reader& r, JustCode& out) {
  return r.read_record("struct JustCode", {json::optional("code", out.code)});
}
Status read_json(json::Reader& r, JustSpec& out) {
  return r.read_record("struct JustSpec", {json::required("spec", out.spec)});
}
Status read_json(json::Reader& r, JustFraming& out) {
  return r.read_record("struct JustFraming", {json::optional("framing", out.framing)});
}

Result<JustCode> read_just_code(std::string_view text) {
  return json::decode_text<JustCode>(text);
}
Result<JustFraming> read_just_framing(std::string_view text) {
  return json::decode_text<JustFraming>(text);
}

}  // namespace orvane::captures
