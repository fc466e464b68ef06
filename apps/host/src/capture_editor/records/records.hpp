// The JSON records of the still-capture editor and of a recording's play and export
// documents: how each is read (strict, with the reader's texts and positions) and written
// (fixed key order, floats in their shortest form, optional members left out or written as
// null as each record says).
//
// Reading follows one set of rules: a record is an object whose keys are matched exactly
// (unknown keys skipped, a known key twice refused, the first missing required field named)
// or an array of its values in field order; read from text, only whitespace may follow and
// at most 127 arrays and objects may be open at once.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture_editor/records/insight.hpp"
#include "orvane/base/result.hpp"
#include "orvane/draw/scene_model.hpp"
#include "orvane/json/reader.hpp"
#include "orvane/json/value.hpp"
#include "orvane/recording/pointer_rows.hpp"
#include "server/net/annotation_records.hpp"

namespace orvane::capture_edit {

using json::Value;

inline constexpr std::string_view kEditRecordSchema = "orvane/captureedit@1";

// ---- small values ----

// A rectangle; the embedding record says in what space.
struct Region {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Region&) const = default;
};
// The same shape as the crop of a render job.
struct Crop4 : Region {};

// Where a picture sits inside its framed artifact.
struct Placement {
  std::uint32_t width = 0, height = 0;
  std::int64_t x = 0, y = 0;
  bool operator==(const Placement&) const = default;
};

// The framing chosen for a picture: the framing tree (kept as given) and its placement.
struct Framing {
  Value spec;
  Placement placement;
};

using FourNumbers = std::array<double, 4>;

Status read_json(json::Reader& r, Region& out);
Status read_json(json::Reader& r, Crop4& out);
Status read_json(json::Reader& r, Placement& out);
Status read_json(json::Reader& r, Framing& out);
Value to_json(const Region& v);
Value to_json(const Placement& v);
Value to_json(const Framing& v);

// ---- channels ----

// A channel of a recording's play document: `on` required, `level` 1.0 when absent.
struct ChannelChoice {
  bool on = false;
  double level = 1.0;
  bool operator==(const ChannelChoice&) const = default;
};
// A channel of an export job's edit: on unless said otherwise, no level unless given.
struct Channel {
  bool on = true;
  std::optional<double> level;
  bool operator==(const Channel&) const = default;
};
// Channel maps iterate in ascending name order; a name given twice keeps the later choice.
using ChannelMap = std::map<std::string, ChannelChoice>;

// The framing of an export job: the tree and where the picture sits (x, y only).
struct EditPlacement {
  std::int64_t x = 0, y = 0;
};
struct EditFraming {
  Value spec;
  EditPlacement placement;
};
// The part of a recording's edit that the overlay painter needs.
struct Edit {
  std::map<std::string, Channel> channels;
  bool marks_on = true;
  std::optional<EditFraming> framing;
};

Status read_json(json::Reader& r, ChannelChoice& out);
Status read_json(json::Reader& r, Channel& out);
Status read_json(json::Reader& r, ChannelMap& out);  // "a map"
Status read_json(json::Reader& r, EditPlacement& out);
Status read_json(json::Reader& r, EditFraming& out);
Status read_json(json::Reader& r, Edit& out);

// ---- render job, play, pointer body ----

// How the pointer of an export is drawn.
struct Style {
  bool off = false;
  std::string texture;
  double size = 0;
  double opacity = 0;
};
struct Job {
  std::uint32_t width = 0, height = 0, picture_width = 0, picture_height = 0;
  std::uint32_t fps = 0, frames = 0;
  double start_secs = 0;
  std::optional<Crop4> crop;
  Edit edit;
  Style pointer;
};
// The recording as the overlay painter sees it; `tracks` and `track_data` are objects.
struct Play {
  double width = 0, height = 0, scale = 0;
  std::optional<double> points_scale;
  std::string source_id;
  Value tracks;
  Value track_data;
};
// The pointer drawn on one overlay frame.
struct Body {
  std::string kind;
  std::array<double, 2> at{};
  double unit = 0, alpha = 0, t = 0;
  FourNumbers project{}, clip{};
};

Status read_json(json::Reader& r, Style& out);
Status read_json(json::Reader& r, Job& out);
Status read_json(json::Reader& r, Play& out);
Status read_json(json::Reader& r, Body& out);

// ---- code source ----

enum class CodeOrigin : std::uint8_t { selection, text, elements, typed };
enum class DiffLayout : std::uint8_t { inline_, split };
struct CodeDiff {
  std::string before;
  DiffLayout layout = DiffLayout::inline_;
  bool operator==(const CodeDiff&) const = default;
};
// Line numbering of a code sheet, from its first line's number.
struct CodeNumbers {
  std::uint32_t from = 0;
  bool operator==(const CodeNumbers&) const = default;
};
// What a code capture was typeset from.
struct CodeSource {
  std::string text, lang, theme;
  std::string filename;
  CodeOrigin origin = CodeOrigin::selection;
  std::optional<CodeDiff> diff;
  std::optional<CodeNumbers> numbers;
  bool operator==(const CodeSource&) const = default;
};

Status read_json(json::Reader& r, CodeOrigin& out);
Status read_json(json::Reader& r, DiffLayout& out);
Status read_json(json::Reader& r, CodeDiff& out);
Status read_json(json::Reader& r, CodeNumbers& out);
Status read_json(json::Reader& r, CodeSource& out);
std::string_view tag_of(CodeOrigin v);
std::string_view tag_of(DiffLayout v);
Value to_json(const CodeDiff& v);
Value to_json(const CodeNumbers& v);
Value to_json(const CodeSource& v);
// {"from":N}.
std::string write_code_numbers_compact(const CodeNumbers& v);
// "{", line break, indentation + one level, "\"from\": N", line break, indentation, "}".
std::string write_code_numbers_pretty(const CodeNumbers& v, std::size_t indent = 0);

// ---- edit record ----

// The retained frame a still capture is edited from.
struct FrameRef {
  std::string file;
  std::uint32_t width = 0, height = 0;
  double scale = 0;
  std::optional<double> points_scale;
  std::string kind;
};

// Where and how the pointer is drawn on a still (read only from an object).
using CursorMark = recording::CursorMark;

enum class ScrollAxis : std::uint8_t { vertical, horizontal };
// What a scrolling capture covered.
struct Document {
  ScrollAxis axis = ScrollAxis::vertical;
  std::uint32_t viewports = 0, viewport_px = 0, sticky_top_px = 0, sticky_bottom_px = 0;
  bool incomplete = false;
  std::uint32_t viewports_read = 0;
  bool operator==(const Document&) const = default;
};

using IntBox = std::array<std::int64_t, 4>;

// ---- readings of a capture: its text, its interface elements, a withheld guess ----

// One line of recognised text, in the pixels of the full frame.
struct TextLine {
  std::string id;
  std::string text;
  IntBox bbox{};
  std::optional<double> confidence;  // written only when the engine gave one
  bool clipped = false;              // written only when true
  bool operator==(const TextLine&) const = default;
};
// What a text recogniser read on a capture.
struct TextPass {
  std::string engine;
  std::vector<TextLine> lines;
  bool operator==(const TextPass&) const = default;
};

// One element of a window's accessibility tree. Optional members are written only when
// present; `enabled` only when false; the other flags only when true; `actions` and
// `children` only when not empty.
struct UiNode {
  std::string id;
  std::string role;
  std::optional<std::string> subrole;
  std::optional<std::string> identifier;
  std::optional<std::string> label;
  std::optional<std::string> value;
  std::optional<std::uint64_t> value_len;  // "valueLen": the full length of a cut value
  std::optional<double> min;
  std::optional<double> max;
  IntBox bbox{};
  std::optional<std::array<double, 2>> view;
  std::vector<std::string> actions;
  bool enabled = true;
  bool focused = false;
  bool selected = false;
  bool covered = false;
  bool truncated = false;
  std::optional<std::uint64_t> child_count;  // "childCount": when not all children were read
  std::vector<UiNode> children;
  bool operator==(const UiNode&) const = default;
};
// One window of a reading: its box and its tree's boxes in whole pixels of the picture (the
// box may reach past the picture's edges).
struct UiWindow {
  std::string id;  // "window:<n>"
  std::string app;
  std::optional<std::string> title;
  IntBox bbox{};
  UiNode root;
  bool operator==(const UiWindow&) const = default;
};
// The interface elements of the windows read with a capture.
struct UiPass {
  std::string engine;
  std::vector<UiWindow> windows;
  bool operator==(const UiPass&) const = default;
};

Status read_json(json::Reader& r, TextLine& out);
Status read_json(json::Reader& r, TextPass& out);
Status read_json(json::Reader& r, UiNode& out);
Status read_json(json::Reader& r, UiWindow& out);
Status read_json(json::Reader& r, UiPass& out);
// {"id", "text", "bbox", "confidence"?, "clipped"?}
Value to_json(const TextLine& v);
// {"engine", "lines"}
Value to_json(const TextPass& v);
// The nineteen members in their order, left out as said above.
Value to_json(const UiNode& v);
// {"id", "app", "title"?, "bbox", "root"}
Value to_json(const UiWindow& v);
// {"engine", "windows"}
Value to_json(const UiPass& v);
// Reads a stored element from its text.
Result<UiNode> read_ui_node(std::string_view text);
Result<UiWindow> read_ui_window(const Value& value);
Result<UiPass> read_ui_pass(const Value& value);
// Appends the compact text of an element, a window or a reading.
void write_ui_node(const UiNode& node, std::string& out);
void write_ui_window(const UiWindow& window, std::string& out);
void write_ui_pass(const UiPass& pass, std::string& out);

struct EditRecord {
  std::string schema;
  FrameRef frame;
  std::string source_id;
  std::optional<Region> origin;
  std::optional<Region> crop;
  std::optional<Value> scene;
  std::optional<Value> origin_scene;
  bool annotations_off = false;
  std::optional<CursorMark> cursor;
  std::optional<TextPass> ocr;
  std::optional<UiPass> ax;
  bool reading_off = false;
  bool text_off = false;
  bool ui_off = false;
  bool ui_deleted = false;
  std::optional<Insight> guess_withheld;
  bool mosaics_burned = false;
  std::vector<IntBox> mosaics;
  std::optional<CodeSource> code;
  std::optional<std::string> background;
  std::optional<Document> document;
  std::optional<Framing> framing;
};

Status read_json(json::Reader& r, FrameRef& out);
Status read_json(json::Reader& r, ScrollAxis& out);
Status read_json(json::Reader& r, Document& out);
Status read_json(json::Reader& r, EditRecord& out);
Value to_json(const FrameRef& v);
Value to_json(const CursorMark& v);
Value to_json(const Document& v);
// Every one of the 22 members, absent ones as null.
Value to_json(const EditRecord& v);

// The whole text of an edit record file; errors end with their line and column.
Result<EditRecord> read_edit_record_text(std::string_view text);
// Two-space indented.
std::string write_edit_record_text(const EditRecord& record);

// ---- ink scene ----

// A rectangle that clips the painting of one shape, in scene units.
struct ClipRect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const ClipRect&) const = default;
};
// The clips of a scene by shape id; a shape without an entry is painted unclipped.
struct InkClips {
  std::map<std::string, std::vector<ClipRect>, std::less<>> by_shape;
  bool operator==(const InkClips&) const = default;
};
// The ink of a page: its draw shapes, kept as given (each read by the draw renderer when it
// is painted), and their clips.
struct InkScene {
  std::vector<Value> shapes;
  InkClips clips;
};
Status read_json(json::Reader& r, ClipRect& out);
// A map (null refused); a key given twice keeps the later list.
Status read_json(json::Reader& r, InkClips& out);
Status read_json(json::Reader& r, InkScene& out);

// ---- draft ----

// The operator's edit of the guessed headline and summary.
struct GuessEdit {
  bool off = false;
  std::string headline;
  std::string summary;
  bool operator==(const GuessEdit&) const = default;
};
// Unsaved editor work parked beside a capture. Every field has a default.
struct Draft {
  std::optional<Region> crop;
  std::optional<Value> scene;
  bool annotations_off = false;
  std::optional<CursorMark> cursor;
  std::optional<std::string> background;
  std::optional<Framing> framing;
  std::optional<bool> text_off;
  std::optional<bool> ui_off;
  std::optional<GuessEdit> guess;
  std::string saved_at;
};

Status read_json(json::Reader& r, GuessEdit& out);
Status read_json(json::Reader& r, Draft& out);
Value to_json(const GuessEdit& v);
// All ten keys, absent ones as null.
Value to_json(const Draft& v);
Result<Draft> read_draft_text(std::string_view text);
std::string write_draft_text(const Draft& draft);

// ---- annotations and mosaics ----

namespace annot {
struct Freehand {
  std::string id;
  std::uint32_t order = 0;
  FourNumbers bbox{};
  std::optional<FourNumbers> enclosed_bbox;
  std::string color;
  std::optional<double> angle;
};
struct Arrow {
  std::string id;
  std::uint32_t order = 0;
  std::array<double, 2> from{}, to{};
  std::string color;
  std::optional<std::array<double, 2>> via;
  std::optional<std::string> tail, head, mid;
};
using Text = net::TextAnnotation;
// A highlight band and a drawn shape over a box. `Box` is four floats as the pages hand
// them over, and four whole pixels as the capture library's sidecar stores them; both forms
// have the same members in the same order.
template <class Box>
struct BasicHighlight {
  std::string id;
  std::uint32_t order = 0;
  Box bbox{};
  std::string color;
  std::optional<std::string> marked;
  std::optional<double> angle;
  bool operator==(const BasicHighlight&) const = default;
};
template <class Box>
struct BasicShape {
  std::string id;
  std::uint32_t order = 0;
  std::string shape;
  Box bbox{};
  std::string color;
  std::optional<double> angle;
  bool operator==(const BasicShape&) const = default;
};
using Highlight = BasicHighlight<FourNumbers>;
using Shape = BasicShape<FourNumbers>;
using Image = net::ImageAnnotation;
struct Mosaic {
  std::string id;
  std::uint32_t order = 0;
  FourNumbers bbox{};
  double cell = 0;
  std::optional<draw::MosaicEffect> effect;
  std::optional<double> scrim;
  std::optional<std::string> color;
  std::optional<double> angle;
};
Status read_json(json::Reader& r, Freehand& out);
Status read_json(json::Reader& r, Arrow& out);
Status read_json(json::Reader& r, Highlight& out);
Status read_json(json::Reader& r, Shape& out);
Status read_json(json::Reader& r, Mosaic& out);
}  // namespace annot

// An annotation as the pages hand it over, tagged by "type".
struct LogicalAnnotation {
  std::variant<annot::Freehand, annot::Arrow, annot::Text, annot::Highlight, annot::Shape,
               annot::Image, annot::Mosaic>
      kind;
};
Status read_json(json::Reader& r, LogicalAnnotation& out);
Result<LogicalAnnotation> read_logical_annotation(const Value& value);

// The first element that is an object whose "type" is the string "cursor".
const Value* find_cursor_annotation(const std::vector<Value>& list);

// The mosaic list of an overlay frame (or of a submission) from its text: an array of
// regions, each holding an effect ("mosaic" when not given). An empty text is no mosaics.
Result<std::vector<draw::LogicalMosaic>> read_mosaic_list(std::string_view text);
// The mosaic effect from a stream of JSON text: a tag, or a one-member object naming one.
Result<draw::MosaicEffect> read_mosaic_effect(std::string_view text);

// ---- recordings: time map, speed spans, tracks, exported artifact ----
// (The media block around the time map is written by the capture library.)

struct Span {
  enum class Kind : std::uint8_t { play, pause, timelapse } kind = Kind::play;
  double speed = 0;  // timelapse only
};
struct Segment {
  double from_secs = 0, to_secs = 0;
  Span span;
};
struct TimeMap {
  std::vector<Segment> segments;
};
struct SpeedSpan {
  double from_secs = 0, to_secs = 0, speed = 0;
};
Status read_json(json::Reader& r, Segment& out);
Status read_json(json::Reader& r, TimeMap& out);
Status read_json(json::Reader& r, SpeedSpan& out);
Value to_json(const Segment& v);
Value to_json(const TimeMap& v);
Value to_json(const SpeedSpan& v);
// The time map with no whitespace.
std::string write_time_map_compact(const TimeMap& v);

// Where a recording's track lives: inline in the sidecar, or in a file of its own.
struct TrackEntry {
  std::string schema;
  bool inline_storage = false;
  Value events;                        // inline
  std::string file;                    // file
  std::optional<std::uint64_t> count;  // file, when known
};
Value to_json(const TrackEntry& v);

// The media block's time map; any unreadable part (a key given twice among them) fails
// the whole map.
Result<TimeMap> read_time_map(const Value& value);

// One zoom event as read back: the zoomed region in fractions of the recorded frame.
struct ZoomShot {
  double at_secs = 0, x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ZoomShot&) const = default;
};
// An object by key ("at_secs", "x", "y", "width", "height", each once, other keys ignored)
// or an array of exactly those five numbers.
Status read_json(json::Reader& r, ZoomShot& out);
// The shots of a `zoom` track entry (null when absent): events that read and have a
// finite time, stably in time order.
std::vector<ZoomShot> zoom_shots_of_track(const Value& entry);
// The shots of a finished take's inline `zoom` track; none when it is kept in a file.
std::vector<ZoomShot> zoom_shots_of_take(const std::map<std::string, TrackEntry>& tracks);

// The exported video of a recording.
struct ExportedArtifact {
  std::uint32_t width = 0, height = 0;
  double start_secs = 0;
};
Value to_json(const ExportedArtifact& v);

}  // namespace orvane::capture_edit
