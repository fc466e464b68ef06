// Editing sources: what a still capture was made from, kept under ".sources" so that it can
// be edited again later (the clean full frame, the drawing's pictures, the first edit
// record), and the two background workers that complete a new capture's record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "captures/ids.hpp"
#include "captures/media.hpp"
#include "captures/sidecar.hpp"
#include "capture_editor/records/records.hpp"
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "wiring/slots.hpp"

namespace orvane::captures {

class CaptureStore;

using capture_edit::kEditRecordSchema;

// The window reading of a capture, still running or finished.
class WindowReaderHandle {
 public:
  virtual ~WindowReaderHandle() = default;
  // Waits for the reading: its engine and windows, or the error.
  virtual Result<capture_edit::UiPass> wait() = 0;
};

struct EditingSources {
  std::optional<double> points_scale;
  double scale = 1.0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool window_source = false;
  std::string frame_png;  // the clean full frame, before crop and ink
  std::string source_id;
  std::optional<NormRect> crop;
  std::optional<json::Value> cursor;
  std::vector<Box> mosaics;
  std::optional<capture_edit::UiPass> ax;  // the window reading, when it is already done
  std::optional<json::Value> code;      // the code-capture block
  std::optional<json::Value> document;  // the drawing document of the ink
  std::optional<json::Value> framing;
  std::optional<json::Value> scroll_document;
};

// An open canvas that has not been saved yet.
struct CanvasEntry {
  std::string source_id;
  std::string background;
  double scale = 1.0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Keeps .sources/{id}.png, the drawing's pictures and .sources/{id}.edit.json, then queues
// the text reading (while the store's capture reading is on, never for code captures) and
// the window-reader join.
Status retain_for_editing(const CaptureStore& store, const CaptureId& id,
                          const EditingSources& sources,
                          std::shared_ptr<WindowReaderHandle> window_reader);

json::Value default_canvas_edit_record(const CanvasEntry& canvas);
// Writes .sources/{id}.edit.json whole (two-space indented). Errors read "writing <path>: ...".
Status write_edit_record(const CaptureStore& store, const CaptureId& id, const json::Value& record);
Status write_edit_record(const CaptureStore& store, const CaptureId& id,
                         const capture_edit::EditRecord& record);
// The edit record, or none when it is missing, unreadable or of another schema. The text is
// read by the edit record's rules; an unreadable one is logged as "capture <id>: unreadable
// edit record: <error>", another schema as "capture <id>: edit record has unknown schema
// <schema>". The Value form keeps the file's members as written.
std::optional<json::Value> read_edit_record(const CaptureStore& store, const CaptureId& id);
std::optional<capture_edit::EditRecord> read_edit_record_typed(const CaptureStore& store,
                                                               const CaptureId& id);
// Reads the record, lets `change` change it and writes it back, all under the capture's
// record lock, so that a concurrent writer of the same record loses nothing. `change`
// answers false to leave the file as it is. Fails with "no edit record" when there is none.
Status update_edit_record(const CaptureStore& store, const CaptureId& id,
                          const std::function<bool(capture_edit::EditRecord&)>& change);

// ---- edit drafts ----

// {root}/.sources/{id}.draft.json; touches no file. Callers pass checked ids only.
fs::path draft_path(const CaptureStore& store, const CaptureId& id);
// The capture's draft: none when there is no file; an unreadable one is logged as
// "capture <id>: unreadable draft: <error>" and is none too.
std::optional<capture_edit::Draft> read_edit_draft(const CaptureStore& store, const CaptureId& id);
// Parks the editor's submission as the capture's draft: its crop, ink scene (pictures moved
// to the assets folder when an extractor is installed), switches, cursor, background,
// framing (placed bare on the retained frame, cropped) and guess, stamped with the time.
// Errors read "writing <path>: ..." for the file.
Status write_edit_draft(const CaptureStore& store, const CaptureId& id,
                        const json::Value& submission);
// Removes the draft; never fails.
void remove_edit_draft(const CaptureStore& store, const CaptureId& id);

// Moves the pictures embedded in a drawing document into the source assets folder; the
// editor provides it. Without one, the document keeps its pictures inline.
using DocumentAssetExtractor = std::function<Status(
    json::Value& document, const fs::path& assets_dir, const std::optional<fs::path>& blob_dir)>;

// Reads a capture's text into its edit record (and describes it); the editor provides it.
// Without one, the text is not read.
using TextReader = std::function<void(const CaptureStore& store, const CaptureId& id)>;

namespace slots {
extern wiring::Slot<DocumentAssetExtractor> document_asset_extractor;
extern wiring::Slot<TextReader> text_reader;
}  // namespace slots

// One process-wide queue and worker each ("capture-ocr" at a lower priority,
// "capture-ax-join"), started on first use; jobs run one at a time in arrival order. Both
// skip a capture whose edit record says readingOff; the window reader also one whose
// elements were deleted, and writes `ax` under the capture's record lock. A worker that
// cannot start is logged and its jobs are dropped.
void queue_text_reading(const CaptureStore& store, const CaptureId& id);
void queue_window_reader_join(const CaptureStore& store, const CaptureId& id,
                              std::shared_ptr<WindowReaderHandle> window_reader);

}  // namespace orvane::captures
