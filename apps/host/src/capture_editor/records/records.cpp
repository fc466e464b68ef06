#include "capture_editor/records/records.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

namespace orvane::capture_edit {

namespace {

using json::defaulted;
using json::Field;
using json::optional;
using json::Presence;
using json::Reader;
using json::required;

constexpr std::string_view kOriginTags[] = {"selection", "text", "elements", "typed"};
constexpr std::string_view kLayoutTags[] = {"inline", "split"};
constexpr std::string_view kAxisTags[] = {"vertical", "horizontal"};
constexpr std::string_view kSpanTags[] = {"play", "pause", "timelapse"};
constexpr std::string_view kAnnotationTags[] = {"freehand", "arrow", "text",  "highlight",
                                                "shape",    "image", "mosaic"};

Value opt_json(const auto& v) {
  if (!v) return Value(nullptr);
  using T = std::decay_t<decltype(*v)>;
  if constexpr (std::is_same_v<T, Value> || std::is_same_v<T, std::string>) {
    return Value(*v);
  } else {
    return to_json(*v);
  }
}

Value number(double v) {
  return std::isfinite(v) ? Value(v) : Value(nullptr);
}

Value point(const std::array<double, 2>& p) {
  return Value::array({number(p[0]), number(p[1])});
}

// An object read entry by entry into a Value; a key given twice keeps its first place and
// takes the later value.
Status read_object_entries(Reader& r, std::string_view expected, Value& out) {
  out = Value::object();
  return r.read_map(expected, [&](std::string_view key, Reader& v) -> Status {
    Value item;
    ORVANE_TRY(v.read_value(item));
    out[std::string(key)] = std::move(item);
    return {};
  });
}

Status read_map_value(Reader& r, void* target) {
  return read_object_entries(r, "a map", *static_cast<Value*>(target));
}

}  // namespace

// ---- small values ----

Status read_json(Reader& r, Region& o) {
  return r.read_record("struct Region", {required("x", o.x), required("y", o.y),
                                         required("width", o.width), required("height", o.height)});
}
Status read_json(Reader& r, Crop4& o) {
  return r.read_record("struct Crop4", {required("x", o.x), required("y", o.y),
                                        required("width", o.width), required("height", o.height)});
}
Status read_json(Reader& r, Placement& o) {
  return r.read_record("struct Placement",
                       {required("width", o.width), required("height", o.height),
                        required("x", o.x), required("y", o.y)});
}
Status read_json(Reader& r, Framing& o) {
  return r.read_record("struct Framing",
                       {required("spec", o.spec), required("placement", o.placement)});
}
Value to_json(const Region& v) {
  Value o = Value::object();
  o["x"] = number(v.x);
  o["y"] = number(v.y);
  o["width"] = number(v.width);
  o["height"] = number(v.height);
  return o;
}
Value to_json(const Placement& v) {
  Value o = Value::object();
  o["width"] = v.width;
  o["height"] = v.height;
  o["x"] = v.x;
  o["y"] = v.y;
  return o;
}
Value to_json(const Framing& v) {
  Value o = Value::object();
  o["spec"] = v.spec;
  o["placement"] = to_json(v.placement);
  return o;
}

// ---- channels ----

Status read_json(Reader& r, ChannelChoice& o) {
  return r.read_record("struct ChannelChoice", {required("on", o.on), defaulted("level", o.level)});
}
Status read_json(Reader& r, Channel& o) {
  return r.read_record("struct Channel",
                       {defaulted("on", o.on), optional("level", o.level).omittable_at_end()});
}
Status read_json(Reader& r, ChannelMap& out) {
  out.clear();
  return r.read_map("a map", [&](std::string_view key, Reader& v) -> Status {
    ChannelChoice c;
    ORVANE_TRY(read_json(v, c));
    out[std::string(key)] = c;
    return {};
  });
}

Status read_json(Reader& r, EditPlacement& o) {
  return r.read_record("struct Placement", {required("x", o.x), required("y", o.y)});
}
Status read_json(Reader& r, EditFraming& o) {
  return r.read_record("struct Framing",
                       {required("spec", o.spec), required("placement", o.placement)});
}
namespace {
Status read_channels(Reader& r, void* target) {
  auto& out = *static_cast<std::map<std::string, Channel>*>(target);
  out.clear();
  return r.read_map("a map", [&](std::string_view key, Reader& v) -> Status {
    Channel c;
    ORVANE_TRY(read_json(v, c));
    out[std::string(key)] = c;
    return {};
  });
}
}  // namespace

Status read_json(Reader& r, Edit& o) {
  return r.read_record(
      "struct Edit",
      {Field{"channels", Presence::Defaulted, true, &read_channels, &o.channels},
       defaulted("marksOn", o.marks_on), optional("framing", o.framing).omittable_at_end()});
}

// ---- render job, play, pointer body ----

Status read_json(Reader& r, Style& o) {
  return r.read_record("struct Style", {defaulted("off", o.off), required("texture", o.texture),
                                        required("size", o.size), required("opacity", o.opacity)});
}
Status read_json(Reader& r, Job& o) {
  return r.read_record(
      "struct Job",
      {required("width", o.width), required("height", o.height),
       required("pictureWidth", o.picture_width), required("pictureHeight", o.picture_height),
       required("fps", o.fps), required("frames", o.frames), required("startSecs", o.start_secs),
       optional("crop", o.crop), required("edit", o.edit), required("pointer", o.pointer)});
}
Status read_json(Reader& r, Play& o) {
  o.tracks = Value::object();
  o.track_data = Value::object();
  return r.read_record(
      "struct Play",
      {required("width", o.width), required("height", o.height), required("scale", o.scale),
       optional("pointsScale", o.points_scale).omittable_at_end(),
       required("sourceId", o.source_id),
       Field{"tracks", Presence::Defaulted, true, &read_map_value, &o.tracks},
       Field{"trackData", Presence::Defaulted, true, &read_map_value, &o.track_data}});
}
Status read_json(Reader& r, Body& o) {
  return r.read_record("struct Body",
                       {required("kind", o.kind), required("at", o.at), required("unit", o.unit),
                        required("alpha", o.alpha), required("t", o.t),
                        required("project", o.project), required("clip", o.clip)});
}

// ---- code source ----

Status read_json(Reader& r, CodeOrigin& out) {
  return json::read_enum(r, out, kOriginTags);
}
Status read_json(Reader& r, DiffLayout& out) {
  return json::read_enum(r, out, kLayoutTags);
}
Status read_json(Reader& r, CodeDiff& o) {
  return r.read_record("struct CodeDiff",
                       {required("before", o.before), defaulted("layout", o.layout)});
}
Status read_json(Reader& r, CodeNumbers& o) {
  return r.read_record("struct CodeNumbers", {required("from", o.from)});
}
Status read_json(Reader& r, CodeSource& o) {
  return r.read_record("struct CodeSource",
                       {required("text", o.text), required("lang", o.lang),
                        required("theme", o.theme), defaulted("filename", o.filename),
                        defaulted("origin", o.origin), optional("diff", o.diff).omittable_at_end(),
                        optional("numbers", o.numbers).omittable_at_end()});
}
std::string_view tag_of(CodeOrigin v) {
  return kOriginTags[static_cast<std::size_t>(v)];
}
std::string_view tag_of(DiffLayout v) {
  return kLayoutTags[static_cast<std::size_t>(v)];
}
Value to_json(const CodeDiff& v) {
  Value o = Value::object();
  o["before"] = v.before;
  o["layout"] = tag_of(v.layout);
  return o;
}
Value to_json(const CodeNumbers& v) {
  Value o = Value::object();
  o["from"] = v.from;
  return o;
}
Value to_json(const CodeSource& v) {
  Value o = Value::object();
  o["text"] = v.text;
  o["lang"] = v.lang;
  o["theme"] = v.theme;
  o["filename"] = v.filename;
  o["origin"] = tag_of(v.origin);
  if (v.diff) o["diff"] = to_json(*v.diff);
  if (v.numbers) o["numbers"] = to_json(*v.numbers);
  return o;
}
std::string write_code_numbers_compact(const CodeNumbers& v) {
  return "{\"from\":" + std::to_string(v.from) + "}";
}
std::string write_code_numbers_pretty(const CodeNumbers& v, std::size_t indent) {
  const std::string pad(indent * 2, ' ');
  return "{\n" + pad + "  \"from\": " + std::to_string(v.from) + "\n" + pad + "}";
}

// ---- edit record ----

Status read_json(Reader& r, FrameRef& o) {
  return r.read_record(
      "struct FrameRef",
      {required("file", o.file), required("width", o.width), required("height", o.height),
       required("scale", o.scale), optional("pointsScale", o.points_scale).omittable_at_end(),
       required("kind", o.kind)});
}

Status read_json(Reader& r, ScrollAxis& out) {
  return json::read_enum(r, out, kAxisTags);
}

Status read_json(Reader& r, Document& o) {
  return r.read_record(
      "struct Document",
      {defaulted("axis", o.axis), required("viewports", o.viewports),
       required("viewport_px", o.viewport_px), required("sticky_top_px", o.sticky_top_px),
       required("sticky_bottom_px", o.sticky_bottom_px), defaulted("incomplete", o.incomplete),
       defaulted("viewports_read", o.viewports_read)});
}

// ---- readings ----

Status read_json(Reader& r, TextLine& o) {
  return r.read_record(
      "struct TextLine",
      {required("id", o.id), required("text", o.text), required("bbox", o.bbox),
       optional("confidence", o.confidence).omittable_at_end(), defaulted("clipped", o.clipped)});
}
Status read_json(Reader& r, TextPass& o) {
  return r.read_record("struct TextPass",
                       {required("engine", o.engine), required("lines", o.lines)});
}
Status read_json(Reader& r, UiNode& o) {
  return r.read_record(
      "struct UiNode",
      {required("id", o.id), required("role", o.role),
       optional("subrole", o.subrole).omittable_at_end(),
       optional("identifier", o.identifier).omittable_at_end(),
       optional("label", o.label).omittable_at_end(), optional("value", o.value).omittable_at_end(),
       optional("valueLen", o.value_len).omittable_at_end(),
       optional("min", o.min).omittable_at_end(), optional("max", o.max).omittable_at_end(),
       required("bbox", o.bbox), optional("view", o.view).omittable_at_end(),
       defaulted("actions", o.actions), defaulted("enabled", o.enabled),
       defaulted("focused", o.focused), defaulted("selected", o.selected),
       defaulted("covered", o.covered), defaulted("truncated", o.truncated),
       optional("childCount", o.child_count).omittable_at_end(),
       defaulted("children", o.children)});
}
Status read_json(Reader& r, UiWindow& o) {
  return r.read_record("struct UiWindow", {required("id", o.id), required("app", o.app),
                                           optional("title", o.title).omittable_at_end(),
                                           required("bbox", o.bbox), required("root", o.root)});
}
Status read_json(Reader& r, UiPass& o) {
  return r.read_record("struct UiPass",
                       {required("engine", o.engine), required("windows", o.windows)});
}
Status read_json(Reader& r, Insight& o) {
  return r.read_record("struct Insight",
                       {required("engine", o.engine), required("headline", o.headline),
                        required("summary", o.summary)});
}

namespace {
Value int_box(const IntBox& b) {
  return Value::array({b[0], b[1], b[2], b[3]});
}
}  // namespace

Value to_json(const TextLine& v) {
  Value o = Value::object();
  o["id"] = v.id;
  o["text"] = v.text;
  o["bbox"] = int_box(v.bbox);
  if (v.confidence) o["confidence"] = number(*v.confidence);
  if (v.clipped) o["clipped"] = true;
  return o;
}
Value to_json(const TextPass& v) {
  Value lines = Value::array();
  for (const auto& l : v.lines) lines.push_back(to_json(l));
  Value o = Value::object();
  o["engine"] = v.engine;
  o["lines"] = std::move(lines);
  return o;
}
Value to_json(const UiNode& v) {
  Value o = Value::object();
  o["id"] = v.id;
  o["role"] = v.role;
  if (v.subrole) o["subrole"] = *v.subrole;
  if (v.identifier) o["identifier"] = *v.identifier;
  if (v.label) o["label"] = *v.label;
  if (v.value) o["value"] = *v.value;
  if (v.value_len) o["valueLen"] = *v.value_len;
  if (v.min) o["min"] = number(*v.min);
  if (v.max) o["max"] = number(*v.max);
  o["bbox"] = int_box(v.bbox);
  if (v.view) o["view"] = point(*v.view);
  if (!v.actions.empty()) o["actions"] = v.actions;
  if (!v.enabled) o["enabled"] = false;
  if (v.focused) o["focused"] = true;
  if (v.selected) o["selected"] = true;
  if (v.covered) o["covered"] = true;
  if (v.truncated) o["truncated"] = true;
  if (v.child_count) o["childCount"] = *v.child_count;
  if (!v.children.empty()) {
    Value children = Value::array();
    for (const auto& c : v.children) children.push_back(to_json(c));
    o["children"] = std::move(children);
  }
  return o;
}
Value to_json(const UiWindow& v) {
  Value o = Value::object();
  o["id"] = v.id;
  o["app"] = v.app;
  if (v.title) o["title"] = *v.title;
  o["bbox"] = int_box(v.bbox);
  o["root"] = to_json(v.root);
  return o;
}
Value to_json(const UiPass& v) {
  Value windows = Value::array();
  for (const auto& w : v.windows) windows.push_back(to_json(w));
  Value o = Value::object();
  o["engine"] = v.engine;
  o["windows"] = std::move(windows);
  return o;
}
Result<UiNode> read_ui_node(std::string_view text) {
  return json::decode_text<UiNode>(text);
}
Result<UiWindow> read_ui_window(const Value& value) {
  return json::decode_value<UiWindow>(value);
}
Result<UiPass> read_ui_pass(const Value& value) {
  return json::decode_value<UiPass>(value);
}
void write_ui_node(const UiNode& node, std::string& out) {
  json::append_json(out, to_json(node));
}
void write_ui_window(const UiWindow& window, std::string& out) {
  json::append_json(out, to_json(window));
}
void write_ui_pass(const UiPass& pass, std::string& out) {
  json::append_json(out, to_json(pass));
}

Value to_json(const Insight& v) {
  Value o = Value::object();
  o["engine"] = v.engine;
  o["headline"] = v.headline;
  o["summary"] = v.summary;
  return o;
}

Status read_json(Reader& r, EditRecord& o) {
  return r.read_record("struct EditRecord",
                       {required("schema", o.schema),
                        required("frame", o.frame),
                        defaulted("sourceId", o.source_id),
                        optional("origin", o.origin).omittable_at_end(),
                        optional("crop", o.crop).omittable_at_end(),
                        optional("scene", o.scene).omittable_at_end(),
                        optional("originScene", o.origin_scene).omittable_at_end(),
                        defaulted("annotationsOff", o.annotations_off),
                        optional("cursor", o.cursor).omittable_at_end(),
                        optional("ocr", o.ocr).omittable_at_end(),
                        optional("ax", o.ax).omittable_at_end(),
                        defaulted("readingOff", o.reading_off),
                        defaulted("textOff", o.text_off),
                        defaulted("uiOff", o.ui_off),
                        defaulted("uiDeleted", o.ui_deleted),
                        optional("guessWithheld", o.guess_withheld).omittable_at_end(),
                        defaulted("mosaicsBurned", o.mosaics_burned),
                        defaulted("mosaics", o.mosaics),
                        optional("code", o.code).omittable_at_end(),
                        optional("background", o.background).omittable_at_end(),
                        optional("document", o.document).omittable_at_end(),
                        optional("framing", o.framing).omittable_at_end()});
}

Value to_json(const FrameRef& v) {
  Value o = Value::object();
  o["file"] = v.file;
  o["width"] = v.width;
  o["height"] = v.height;
  o["scale"] = number(v.scale);
  if (v.points_scale) o["pointsScale"] = number(*v.points_scale);
  o["kind"] = v.kind;
  return o;
}
Value to_json(const CursorMark& v) {
  Value o = Value::object();
  o["at"] = point(v.at);
  if (v.cursor) o["cursor"] = *v.cursor;
  if (v.shape_name) o["shapeName"] = *v.shape_name;
  if (v.shape_scale) o["shapeScale"] = number(*v.shape_scale);
  o["off"] = v.off;
  o["texture"] = v.texture;
  o["size"] = number(v.size);
  o["opacity"] = number(v.opacity);
  return o;
}
Value to_json(const Document& v) {
  Value o = Value::object();
  o["axis"] = kAxisTags[static_cast<std::size_t>(v.axis)];
  o["viewports"] = v.viewports;
  o["viewport_px"] = v.viewport_px;
  o["sticky_top_px"] = v.sticky_top_px;
  o["sticky_bottom_px"] = v.sticky_bottom_px;
  if (v.incomplete) o["incomplete"] = true;
  o["viewports_read"] = v.viewports_read;
  return o;
}

Value to_json(const EditRecord& v) {
  Value o = Value::object();
  o["schema"] = v.schema;
  o["frame"] = to_json(v.frame);
  o["sourceId"] = v.source_id;
  o["origin"] = opt_json(v.origin);
  o["crop"] = opt_json(v.crop);
  o["scene"] = opt_json(v.scene);
  o["originScene"] = opt_json(v.origin_scene);
  o["annotationsOff"] = v.annotations_off;
  o["cursor"] = opt_json(v.cursor);
  o["ocr"] = opt_json(v.ocr);
  o["ax"] = opt_json(v.ax);
  o["readingOff"] = v.reading_off;
  o["textOff"] = v.text_off;
  o["uiOff"] = v.ui_off;
  o["uiDeleted"] = v.ui_deleted;
  o["guessWithheld"] = opt_json(v.guess_withheld);
  o["mosaicsBurned"] = v.mosaics_burned;
  Value boxes = Value::array();
  for (const auto& b : v.mosaics) boxes.push_back(Value::array({b[0], b[1], b[2], b[3]}));
  o["mosaics"] = std::move(boxes);
  o["code"] = opt_json(v.code);
  o["background"] = opt_json(v.background);
  o["document"] = opt_json(v.document);
  o["framing"] = opt_json(v.framing);
  return o;
}

Result<EditRecord> read_edit_record_text(std::string_view text) {
  return json::decode_text<EditRecord>(text);
}
std::string write_edit_record_text(const EditRecord& record) {
  return json::write_pretty(to_json(record));
}

// ---- ink scene ----

Status read_json(Reader& r, ClipRect& o) {
  return r.read_record("struct ClipRect", {required("x", o.x), required("y", o.y),
                                           required("w", o.w), required("h", o.h)});
}
Status read_json(Reader& r, InkClips& o) {
  o.by_shape.clear();
  return r.read_map("a map", [&](std::string_view key, Reader& v) -> Status {
    std::vector<ClipRect> boxes;
    ORVANE_TRY(json::read_json(v, boxes));
    o.by_shape[std::string(key)] = std::move(boxes);
    return {};
  });
}
Status read_json(Reader& r, InkScene& o) {
  return r.read_record("struct InkScene",
                       {required("shapes", o.shapes), defaulted("clips", o.clips)});
}

// ---- draft ----

Status read_json(Reader& r, GuessEdit& o) {
  return r.read_record(
      "struct GuessEdit",
      {required("off", o.off), required("headline", o.headline), required("summary", o.summary)});
}
Status read_json(Reader& r, Draft& o) {
  return r.read_record(
      "struct Draft",
      {optional("crop", o.crop).omittable_at_end(), optional("scene", o.scene).omittable_at_end(),
       defaulted("annotationsOff", o.annotations_off),
       optional("cursor", o.cursor).omittable_at_end(),
       optional("background", o.background).omittable_at_end(),
       optional("framing", o.framing).omittable_at_end(),
       optional("textOff", o.text_off).omittable_at_end(),
       optional("uiOff", o.ui_off).omittable_at_end(),
       optional("guess", o.guess).omittable_at_end(), defaulted("savedAt", o.saved_at)});
}
Value to_json(const GuessEdit& v) {
  Value o = Value::object();
  o["off"] = v.off;
  o["headline"] = v.headline;
  o["summary"] = v.summary;
  return o;
}
Value to_json(const Draft& v) {
  Value o = Value::object();
  o["crop"] = opt_json(v.crop);
  o["scene"] = opt_json(v.scene);
  o["annotationsOff"] = v.annotations_off;
  o["cursor"] = opt_json(v.cursor);
  o["background"] = v.background ? Value(*v.background) : Value(nullptr);
  o["framing"] = opt_json(v.framing);
  o["textOff"] = v.text_off ? Value(*v.text_off) : Value(nullptr);
  o["uiOff"] = v.ui_off ? Value(*v.ui_off) : Value(nullptr);
  o["guess"] = opt_json(v.guess);
  o["savedAt"] = v.saved_at;
  return o;
}
Result<Draft> read_draft_text(std::string_view text) {
  return json::decode_text<Draft>(text);
}
std::string write_draft_text(const Draft& draft) {
  return json::write_pretty(to_json(draft));
}

// ---- annotations and mosaics ----

namespace annot {
Status read_json(Reader& r, Freehand& a) {
  return r.read_record("struct variant LogicalAnnotation::Freehand",
                       {required("id", a.id), required("order", a.order), required("bbox", a.bbox),
                        optional("enclosedBbox", a.enclosed_bbox).omittable_at_end(),
                        required("color", a.color), optional("angle", a.angle).omittable_at_end()});
}
Status read_json(Reader& r, Arrow& a) {
  return r.read_record(
      "struct variant LogicalAnnotation::Arrow",
      {required("id", a.id), required("order", a.order), required("from", a.from),
       required("to", a.to), required("color", a.color), optional("via", a.via).omittable_at_end(),
       optional("tail", a.tail).omittable_at_end(), optional("head", a.head).omittable_at_end(),
       optional("mid", a.mid).omittable_at_end()});
}
Status read_json(Reader& r, Highlight& a) {
  return r.read_record("struct variant LogicalAnnotation::Highlight",
                       {required("id", a.id), required("order", a.order), required("bbox", a.bbox),
                        required("color", a.color), optional("marked", a.marked).omittable_at_end(),
                        optional("angle", a.angle).omittable_at_end()});
}
Status read_json(Reader& r, Shape& a) {
  return r.read_record("struct variant LogicalAnnotation::Shape",
                       {required("id", a.id), required("order", a.order),
                        required("shape", a.shape), required("bbox", a.bbox),
                        required("color", a.color), optional("angle", a.angle).omittable_at_end()});
}
Status read_json(Reader& r, Mosaic& a) {
  return r.read_record(
      "struct variant LogicalAnnotation::Mosaic",
      {required("id", a.id), required("order", a.order), required("bbox", a.bbox),
       required("cell", a.cell), optional("effect", a.effect).omittable_at_end(),
       optional("scrim", a.scrim).omittable_at_end(), optional("color", a.color).omittable_at_end(),
       optional("angle", a.angle).omittable_at_end()});
}
}  // namespace annot

Status read_json(Reader& r, LogicalAnnotation& out) {
  std::size_t tag = 0;
  json::Content rest;
  ORVANE_TRY(r.read_tagged("internally tagged enum LogicalAnnotation", "type", kAnnotationTags, tag,
                           rest));
  return json::decode_content(rest, [&](Reader& v) -> Status {
    switch (tag) {
      case 0: {
        annot::Freehand a;
        ORVANE_TRY(annot::read_json(v, a));
        out.kind = std::move(a);
        return {};
      }
      case 1: {
        annot::Arrow a;
        ORVANE_TRY(annot::read_json(v, a));
        out.kind = std::move(a);
        return {};
      }
      case 2: {
        annot::Text a;
        ORVANE_TRY(net::read_text_annotation(v, a));
        out.kind = std::move(a);
        return {};
      }
      case 3: {
        annot::Highlight a;
        ORVANE_TRY(annot::read_json(v, a));
        out.kind = std::move(a);
        return {};
      }
      case 4: {
        annot::Shape a;
        ORVANE_TRY(annot::read_json(v, a));
        out.kind = std::move(a);
        return {};
      }
      case 5: {
        annot::Image a;
        ORVANE_TRY(net::read_image_annotation(v, a));
        out.kind = std::move(a);
        return {};
      }
      default: {
        annot::Mosaic a;
        ORVANE_TRY(annot::read_json(v, a));
        out.kind = std::move(a);
        return {};
      }
    }
  });
}

Result<LogicalAnnotation> read_logical_annotation(const Value& value) {
  return json::decode_value<LogicalAnnotation>(value);
}

const Value* find_cursor_annotation(const std::vector<Value>& list) {
  for (const Value& v : list) {
    if (!v.is_object()) continue;
    auto it = v.find("type");
    if (it != v.end() && it->is_string() && it->get_ref<const std::string&>() == "cursor")
      return &v;
  }
  return nullptr;
}

Result<std::vector<draw::LogicalMosaic>> read_mosaic_list(std::string_view text) {
  std::vector<draw::LogicalMosaic> out;
  if (text.empty()) return out;
  Status s = json::decode_text(text, [&](Reader& r) -> Status {
    return r.read_seq("a sequence", [&](Reader& e) -> Status {
      draw::LogicalMosaic m;
      ORVANE_TRY(draw::read_json(e, m));
      if (!m.effect) m.effect = draw::MosaicEffect::mosaic;
      out.push_back(std::move(m));
      return {};
    });
  });
  if (!s.ok()) return s.error();
  return out;
}

Result<draw::MosaicEffect> read_mosaic_effect(std::string_view text) {
  return json::decode_text<draw::MosaicEffect>(text);
}

// ---- recordings ----

namespace {
Status read_span_rest(Reader& r, std::size_t tag, Segment& o) {
  o.span.kind = static_cast<Span::Kind>(tag);
  if (tag != 2) {
    return r.read_record("struct Segment",
                         {required("from_secs", o.from_secs), required("to_secs", o.to_secs)});
  }
  return r.read_record("struct Segment",
                       {required("from_secs", o.from_secs), required("to_secs", o.to_secs),
                        required("speed", o.span.speed)});
}
}  // namespace

Status read_json(Reader& r, Segment& o) {
  std::size_t tag = 0;
  json::Content rest;
  ORVANE_TRY(r.read_tagged("internally tagged enum Span", "kind", kSpanTags, tag, rest));
  return json::decode_content(rest, [&](Reader& v) { return read_span_rest(v, tag, o); });
}
Status read_json(Reader& r, TimeMap& o) {
  return r.read_record("struct TimeMap", {required("segments", o.segments)});
}
Status read_json(Reader& r, SpeedSpan& o) {
  return r.read_record("struct SpeedSpan",
                       {required("fromSecs", o.from_secs), required("toSecs", o.to_secs),
                        required("speed", o.speed)});
}
Value to_json(const Segment& v) {
  Value o = Value::object();
  o["from_secs"] = number(v.from_secs);
  o["to_secs"] = number(v.to_secs);
  o["kind"] = kSpanTags[static_cast<std::size_t>(v.span.kind)];
  if (v.span.kind == Span::Kind::timelapse) o["speed"] = number(v.span.speed);
  return o;
}
Value to_json(const TimeMap& v) {
  Value segments = Value::array();
  for (const auto& s : v.segments) segments.push_back(to_json(s));
  Value o = Value::object();
  o["segments"] = std::move(segments);
  return o;
}
Value to_json(const SpeedSpan& v) {
  Value o = Value::object();
  o["fromSecs"] = number(v.from_secs);
  o["toSecs"] = number(v.to_secs);
  o["speed"] = number(v.speed);
  return o;
}
std::string write_time_map_compact(const TimeMap& v) {
  return json::write(to_json(v));
}

Value to_json(const TrackEntry& v) {
  Value o = Value::object();
  o["schema"] = v.schema;
  if (v.inline_storage) {
    o["storage"] = "inline";
    o["events"] = v.events.is_array() ? v.events : Value::array();
  } else {
    o["storage"] = "file";
    o["file"] = v.file;
    if (v.count) o["count"] = *v.count;
  }
  return o;
}

Result<TimeMap> read_time_map(const Value& value) {
  return json::decode_value<TimeMap>(value);
}

Status read_json(Reader& r, ZoomShot& o) {
  return r.read_record("struct ZoomShot",
                       {required("at_secs", o.at_secs), required("x", o.x), required("y", o.y),
                        required("width", o.width), required("height", o.height)});
}

namespace {
std::vector<ZoomShot> shots_of_events(const Value& events) {
  std::vector<ZoomShot> shots;
  if (!events.is_array()) return shots;
  for (const auto& e : events) {
    auto shot = json::decode_value<ZoomShot>(e);
    if (shot.ok() && std::isfinite(shot->at_secs)) shots.push_back(*shot);
  }
  // IEEE 754 total order over finite times: -0 before +0.
  std::stable_sort(shots.begin(), shots.end(), [](const ZoomShot& a, const ZoomShot& b) {
    if (a.at_secs == b.at_secs) return std::signbit(a.at_secs) && !std::signbit(b.at_secs);
    return a.at_secs < b.at_secs;
  });
  return shots;
}
}  // namespace

std::vector<ZoomShot> zoom_shots_of_track(const Value& entry) {
  if (!entry.is_object()) return {};
  const auto it = entry.find("events");
  if (it == entry.end()) return {};
  return shots_of_events(*it);
}

std::vector<ZoomShot> zoom_shots_of_take(const std::map<std::string, TrackEntry>& tracks) {
  const auto it = tracks.find("zoom");
  if (it == tracks.end() || !it->second.inline_storage) return {};
  return shots_of_events(it->second.events);
}

Value to_json(const ExportedArtifact& v) {
  Value o = Value::object();
  o["size_px"] = Value::array({v.width, v.height});
  o["start_secs"] = number(v.start_secs);
  return o;
}

}  // namespace orvane::capture_edit
