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
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "wiring/slots.hpp"

namespace orvane::captures {

class CaptureStore;

inline constexpr std::string_view kEditRecordSchema = "orvane/captureedit@1";

// The window reading of a capture, still running or finished.
class WindowReaderHandle {
 public:
  virtual ~WindowReaderHandle() = default;
  // Waits for the reading: its engine and windows ({"engine", "windows"}), or the error.
  virtual Result<json::Value> wait() = 0;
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
  std::optional<json::Value> ax;        // {"engine", "windows"}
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
// the text reading (not for code captures) and the window-reader join.
Status retain_for_editing(const CaptureStore& store, const CaptureId& id,
                          const EditingSources& sources,
                          std::shared_ptr<WindowReaderHandle> window_reader);

json::Value default_canvas_edit_record(const CanvasEntry& canvas);
Status write_edit_record(const CaptureStore& store, const CaptureId& id, const json::Value& record);
// The edit record, or none when it is missing, unreadable or of another schema.
std::optional<json::Value> read_edit_record(const CaptureStore& store, const CaptureId& id);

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

// One process-wide queue and worker each ("capture-ocr", "capture-ax-join"), started on first
// use; jobs run one at a time in arrival order.
void queue_text_reading(const CaptureStore& store, const CaptureId& id);
void queue_window_reader_join(const CaptureStore& store, const CaptureId& id,
                              std::shared_ptr<WindowReaderHandle> window_reader);

}  // namespace orvane::captures
