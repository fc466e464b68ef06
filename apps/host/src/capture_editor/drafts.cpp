#include "capture_editor/drafts.hpp"

#include <nlohmann/json.hpp>

#include "capture_editor/canvas.hpp"
#include "captures/ids.hpp"
#include "captures/manifest.hpp"
#include "captures/sources.hpp"
#include "captures/store.hpp"

namespace orvane::capture_edit {

Status save_edit_draft(commands::SharedState& state, const captures::CaptureStore& store,
                       std::string_view capture_id, const json::Value& submission) {
  if (canvas_entry(state, capture_id)) return fail(ErrorKind::invalid_input,
                                                   std::string(kCanvasNotParked));
  // The id becomes a file name: only a plain capture id is taken.
  ORVANE_ASSIGN(captures::CaptureId id, captures::CaptureId::parse(capture_id));
  return captures::write_edit_draft(store, id, submission);
}

void discard_edit_draft(commands::SharedState& state, const captures::CaptureStore& store,
                        std::string_view capture_id) {
  if (canvas_entry(state, capture_id)) {
    abandon_canvas(state, capture_id);
    return;
  }
  if (auto id = captures::CaptureId::parse(capture_id); id.ok()) {
    captures::remove_edit_draft(store, *id);
  }
}

Status set_capture_title_command(commands::SharedState& state, const captures::CaptureStore& store,
                                 std::string_view capture_id, std::string_view title) {
  if (set_canvas_title(state, capture_id, title)) return {};
  Status st = captures::set_capture_title(store, capture_id, title);
  if (!st.ok()) return Error(st.error().kind(), short_form(st.error()));
  return {};
}

std::string short_form(const Error& error) {
  const std::string& t = error.text();
  for (std::string_view lead : {"writing ", "renaming into ", "reading ", "parsing "}) {
    if (t.starts_with(lead)) {
      const auto cut = t.rfind(": ");
      return cut == std::string::npos || cut < lead.size() ? t : t.substr(0, cut);
    }
  }
  return t;
}

}  // namespace orvane::capture_edit
