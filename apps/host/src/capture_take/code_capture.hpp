// The code capture: the crop page's typeset code sheet (a PNG data URL) stored as a capture
// of kind code, with its code record, then opened for editing.
#pragma once

#include <optional>
#include <string>

#include "capture_editor/records/records.hpp"
#include "capture_editor/save.hpp"
#include "captures/store.hpp"
#include "hud/pending_capture.hpp"
#include "orvane/base/result.hpp"

namespace orvane::commands {
class SharedState;
}

namespace orvane::capture_take {

struct CodeSheet {
  std::string source;
  double scale = 1.0;
  capture_edit::CodeSource code;
  std::optional<capture_edit::FramingSubmission> framing;
  std::optional<hud::SelectedText> context;  // the front application's selection, if any
};

// The sheet's PNG bytes: "data:image/png;base64," and padded standard Base64, else "the code
// sheet did not arrive as a PNG data URL".
Result<std::string> decode_code_sheet(std::string_view sheet);
// Stores the sheet (no readable PNG: "the rendered code sheet is not a readable PNG") as a
// new capture of kind code; answers its id.
Result<std::string> store_code_capture(const captures::CaptureStore& store, const CodeSheet& sheet,
                                       const std::string& png);

// The whole command: closes the crop episode (none open: null), stores the sheet, pushes
// the HUD and hands the capture to the editor. Answers the id, none when nothing was open.
Result<std::optional<std::string>> take_code_capture(commands::SharedState& app,
                                                     hud::PendingCapture& pending, CodeSheet sheet,
                                                     std::string_view data_url);

// The leader chord pressed again: the crop window acts on its selection when one is open,
// else the whole display under the pointer is captured.
Status capture_keychord(commands::SharedState& app);

}  // namespace orvane::capture_take
