// The sidecar "<stem>.annot.json" (schema "orvane/annot@1") of a still capture, its clean
// frame "base/<stem>.png" and the pasted pictures in "assets/". Fields are written in a fixed
// order; absent fields are left out unless the record says null.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include "orvane/base/result.hpp"

#include "capture_editor/records/records.hpp"
#include "orvane/json/value.hpp"
#include "wiring/slots.hpp"

namespace orvane::captures {

namespace fs = std::filesystem;

inline constexpr std::string_view kSidecarSchema = "orvane/annot@1";

using Box = std::array<std::int64_t, 4>;  // x, y, width, height in artifact pixels
using Point = std::array<std::int64_t, 2>;

struct SidecarFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
  std::optional<double> points_scale;
};

struct SidecarContext {
  std::string captured_at;
  std::optional<std::string> app;
  std::optional<std::string> window_title;
  std::optional<std::string> url;
  std::array<std::uint32_t, 2> crop_origin_px{0, 0};
};

// What text recognition read on the capture: the editor's record, written unchanged.
using TextLine = capture_edit::TextLine;
using TextPass = capture_edit::TextPass;
// What the windows of the capture showed: the editor's record, written unchanged.
using UiPass = capture_edit::UiPass;

// The code block of a code capture, the scrolling document, and the framing with its
// placement: the editor's records, read and written by their own rules.
using CodeSource = capture_edit::CodeSource;
using ScrollDocument = capture_edit::Document;
using Placement = capture_edit::Placement;
using Framing = capture_edit::Framing;

namespace annotation {
struct Freehand {
  std::string id;
  std::uint32_t order = 0;
  Box bbox{};
  std::optional<Box> enclosed_bbox;  // written as null when the stroke does not close
  std::string color;
  std::optional<std::string> ocr_guess;  // written as null when there is none
  std::optional<double> angle;
};
struct Arrow {
  std::string id;
  std::uint32_t order = 0;
  Point from{};
  Point to{};
  std::string color;
  std::optional<Point> via;
  std::optional<std::string> tail, head, mid;
};
struct Text {
  std::string id;
  std::uint32_t order = 0;
  Box bbox{};
  std::string content;
  std::optional<double> angle;
};
// The editor's highlight and shape records, in whole pixels.
using Highlight = capture_edit::annot::BasicHighlight<Box>;
using Shape = capture_edit::annot::BasicShape<Box>;
struct Image {
  std::string id;
  std::uint32_t order = 0;
  Box bbox{};
  std::string path;
  std::optional<double> angle;
};
struct Mosaic {
  std::string id;
  std::uint32_t order = 0;
  Box bbox{};
  std::int64_t cell = 0;
  std::optional<std::string> effect;  // "mosaic", "blur" or "honeycomb"
  std::optional<double> scrim;
  std::optional<std::string> color;
  std::optional<double> angle;
};
struct Cursor {
  std::string id;
  Point at{};
  std::optional<std::string> cursor;
  std::optional<std::string> name;
};
// Input only: a pasted picture not yet in the capture, given by blob hash and/or data URL.
// The writer stores it under "assets/" as an Image, or drops it when unreadable.
struct PastedImage {
  std::string id;
  std::uint32_t order = 0;
  Box bbox{};
  std::optional<double> angle;
  std::optional<std::string> hash;
  std::string source;
};
}  // namespace annotation

using SidecarAnnotation =
    std::variant<annotation::Freehand, annotation::Arrow, annotation::Text, annotation::Highlight,
                 annotation::Shape, annotation::Image, annotation::Mosaic, annotation::Cursor,
                 annotation::PastedImage>;

// What a still save hands to the companion writer.
struct SidecarContent {
  SidecarFrame frame;
  SidecarContext context;
  std::vector<SidecarAnnotation> annotations;
  std::optional<TextPass> text;
  std::optional<UiPass> ui;  // the window reading
  std::optional<CodeSource> code;
  std::optional<Framing> framing;
  std::optional<ScrollDocument> document;
  std::string base_png;  // the clean frame
};

json::Value to_json(const SidecarFrame& v);
json::Value to_json(const SidecarContext& v);
// The text pass is written by the editor's records.
using capture_edit::to_json;
json::Value to_json(const SidecarAnnotation& v);

// ---- cursor shapes ----

struct CursorMeta {
  std::optional<std::string> name;
  std::array<double, 2> size_pt{};
  std::array<double, 2> hotspot{};
};
// Looks a cursor shape up by id; none when no shape has that id.
using CursorLookup = std::function<std::optional<CursorMeta>(std::string_view shape_id)>;
// The process-wide cursor shapes. Until the owner of the cursor sprites provides its lookup
// no shape resolves (readers then fall back to the default pointer).
namespace slots {
extern wiring::Slot<CursorLookup> cursor_lookup;
}  // namespace slots
// The filled lookup, or one that resolves nothing.
CursorLookup cursor_lookup();

json::Value serialize_cursor_meta(const CursorMeta& meta);
// Shape ids in first-mention order, unknown ones skipped, each with `png`
// "cursors/<id>.png". An empty object when nothing resolves.
json::Value cursor_map_for_shape_ids(const CursorLookup& lookup,
                                     const std::vector<std::string>& shape_ids);

// ---- writer ----

// A stored picture of the blob folder by its 64-hex-digit hash, with its media type sniffed
// from its first bytes ("image/png", "image/jpeg", "image/gif", "image/webp").
std::optional<std::pair<std::string, std::string>> read_asset_by_hash(const fs::path& blob_dir,
                                                                      std::string_view hash);

// Writes base/<stem>.png, the pasted pictures and, last, <stem>.annot.json. Errors name the
// failed step ("writing base frame", "writing asset", "writing sidecar").
Status write_annot_sidecar(const fs::path& dir, std::string_view stem, std::string_view short_id,
                           const SidecarContent& content, const std::optional<fs::path>& blob_dir);

}  // namespace orvane::captures
