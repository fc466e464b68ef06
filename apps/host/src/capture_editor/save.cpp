#include "capture_editor/save.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <span>

#include "capture_editor/canvas.hpp"
#include "capture_shot/text_reading.hpp"
#include "captures/manifest.hpp"
#include "captures/record_lock.hpp"
#include "captures/save.hpp"
#include "captures/sources.hpp"
#include "captures/store.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/time.hpp"
#include "orvane/draw/frame_mosaic.hpp"
#include "orvane/json/reader.hpp"
#include "orvane/pixels/png.hpp"

namespace orvane::capture_edit {

namespace {

constexpr std::string_view kSaveLog = "orvane::capture_edit::save";
constexpr std::string_view kSavePngPrefix = "data:image/png;base64,";

std::int64_t save_round(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int64_t>(std::clamp(std::round(v), -9.0e18, 9.0e18));
}

std::uint32_t save_round_u32(double v) {
  const double r = std::round(v);
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

// A box of floor/ceil edges clamped to W × H; width and height never negative.
IntBox save_clamped_box(double min_x, double min_y, double max_x, double max_y, std::uint32_t w,
                        std::uint32_t h) {
  const auto c = [](double v, double hi) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, hi); };
  const double l = c(std::floor(min_x), w), t = c(std::floor(min_y), h);
  const double r = c(std::ceil(max_x), w), b = c(std::ceil(max_y), h);
  return {static_cast<std::int64_t>(l), static_cast<std::int64_t>(t),
          static_cast<std::int64_t>(std::max(r - l, 0.0)),
          static_cast<std::int64_t>(std::max(b - t, 0.0))};
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The crop of a submission over a W × H picture: x, y, width, height in pixels.
IntBox crop_pixels(const std::optional<Region>& crop, std::uint32_t W, std::uint32_t H) {
  if (!crop || W == 0 || H == 0) return {0, 0, W, H};
  const auto c01 = [](double v) { return std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0); };
  const std::uint32_t x0 = save_round_u32(c01(crop->x) * W);
  const std::uint32_t x1 = save_round_u32(c01(crop->x + crop->width) * W);
  const std::uint32_t y0 = save_round_u32(c01(crop->y) * H);
  const std::uint32_t y1 = save_round_u32(c01(crop->y + crop->height) * H);
  if (!(x0 < x1 && y0 < y1)) return {0, 0, W, H};
  const std::uint32_t left = std::min(x0, W - 1), top = std::min(y0, H - 1);
  return {left, top, std::min(x1 - x0, W - left), std::min(y1 - y0, H - top)};
}

// The annotations of a submission in artifact pixels: scene units × unit, moved by the
// crop's origin and the placement; those wholly outside the crop are left out.
struct ArtifactSpace {
  double unit = 1;
  IntBox crop{};
  std::int64_t px = 0, py = 0;
  std::int64_t x(double v) const { return save_round(v * unit - crop[0]) + px; }
  std::int64_t y(double v) const { return save_round(v * unit - crop[1]) + py; }
  captures::Box box(const FourNumbers& b) const {
    return {x(b[0]), y(b[1]), save_round(b[2] * unit), save_round(b[3] * unit)};
  }
  // Whether a box of scene units lies wholly outside the crop.
  bool outside(double bx, double by, double bw, double bh) const {
    const double l = bx * unit - crop[0], t = by * unit - crop[1];
    const double r = l + bw * unit, b = t + bh * unit;
    return r < 0 || b < 0 || l >= crop[2] || t >= crop[3];
  }
  bool outside(const FourNumbers& b) const { return outside(b[0], b[1], b[2], b[3]); }
};

std::optional<captures::SidecarAnnotation> artifact_annotation(const LogicalAnnotation& a,
                                                               const ArtifactSpace& s) {
  namespace out = captures::annotation;
  return std::visit(
      [&](const auto& v) -> std::optional<captures::SidecarAnnotation> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, annot::Arrow>) {
          const double l = std::min(v.from[0], v.to[0]), t = std::min(v.from[1], v.to[1]);
          if (s.outside(l, t, std::fabs(v.to[0] - v.from[0]), std::fabs(v.to[1] - v.from[1])))
            return std::nullopt;
          out::Arrow r{v.id,
                       v.order,
                       {s.x(v.from[0]), s.y(v.from[1])},
                       {s.x(v.to[0]), s.y(v.to[1])},
                       v.color,
                       std::nullopt,
                       v.tail,
                       v.head,
                       v.mid};
          if (v.via) r.via = captures::Point{s.x((*v.via)[0]), s.y((*v.via)[1])};
          return r;
        } else if constexpr (std::is_same_v<T, annot::Freehand>) {
          if (s.outside(v.bbox)) return std::nullopt;
          out::Freehand r{v.id,    v.order,      s.box(v.bbox), std::nullopt,
                          v.color, std::nullopt, v.angle};
          if (v.enclosed_bbox) r.enclosed_bbox = s.box(*v.enclosed_bbox);
          return r;
        } else if constexpr (std::is_same_v<T, annot::Text>) {
          if (s.outside(v.bbox)) return std::nullopt;
          return out::Text{v.id, v.order, s.box(v.bbox), v.content, v.angle};
        } else if constexpr (std::is_same_v<T, annot::Highlight>) {
          if (s.outside(v.bbox)) return std::nullopt;
          return out::Highlight{v.id, v.order, s.box(v.bbox), v.color, v.marked, v.angle};
        } else if constexpr (std::is_same_v<T, annot::Shape>) {
          if (s.outside(v.bbox)) return std::nullopt;
          return out::Shape{v.id, v.order, v.shape, s.box(v.bbox), v.color, v.angle};
        } else if constexpr (std::is_same_v<T, annot::Image>) {
          if (s.outside(v.bbox)) return std::nullopt;
          out::PastedImage r;
          r.id = v.id;
          r.order = v.order;
          r.bbox = s.box(v.bbox);
          r.angle = v.angle;
          r.hash = v.blob;
          r.source = v.src;
          return r;
        } else {
          static_assert(std::is_same_v<T, annot::Mosaic>);
          if (s.outside(v.bbox)) return std::nullopt;
          out::Mosaic r{v.id,         v.order, s.box(v.bbox), save_round(v.cell * s.unit),
                        std::nullopt, v.scrim, v.color,       v.angle};
          if (v.effect) r.effect = std::string(draw::tag_of(*v.effect));
          return r;
        }
      },
      a.kind);
}

// The previous sidecar of the capture as JSON; none when it is missing or unreadable.
std::optional<Value> previous_sidecar(const captures::CaptureStore& store, std::string_view id) {
  auto path = captures::annot_sidecar_path(store, id);
  if (!path) return std::nullopt;
  auto text = base::read_file(*path);
  if (!text.ok()) return std::nullopt;
  auto v = json::parse(*text);
  if (!v.ok() || !v->is_object()) return std::nullopt;
  return std::move(v).value();
}

const Value* member_of(const std::optional<Value>& v, std::string_view a, std::string_view b = {}) {
  if (!v || !v->is_object()) return nullptr;
  auto it = v->find(std::string(a));
  if (it == v->end()) return nullptr;
  if (b.empty()) return &*it;
  if (!it->is_object()) return nullptr;
  auto jt = it->find(std::string(b));
  return jt == it->end() ? nullptr : &*jt;
}

std::optional<std::string> string_member(const std::optional<Value>& v, std::string_view a,
                                         std::string_view b) {
  const Value* m = member_of(v, a, b);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::optional<std::array<std::int64_t, 2>> non_negative_pair(const Value* v) {
  if (v == nullptr || !v->is_array() || v->size() != 2) return std::nullopt;
  std::array<std::int64_t, 2> out{};
  for (std::size_t i = 0; i < 2; ++i) {
    const Value& e = (*v)[i];
    if (!e.is_number_integer() || e.get<std::int64_t>() < 0) return std::nullopt;
    out[i] = e.get<std::int64_t>();
  }
  return out;
}

// The code sheet of a data URL: its bytes when it is a PNG data URL in standard Base64.
std::optional<std::string> sheet_bytes(const std::optional<std::string>& sheet) {
  if (!sheet || sheet->size() < kSavePngPrefix.size() || !sheet->starts_with(kSavePngPrefix))
    return std::nullopt;
  auto bytes = base::base64_decode(std::string_view(*sheet).substr(kSavePngPrefix.size()));
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

bool boxes_overlap(const IntBox& a, const IntBox& b) {
  return a[0] < b[0] + b[2] && b[0] < a[0] + a[2] && a[1] < b[1] + b[3] && b[1] < a[1] + a[3];
}

// Filters a node's subtree; answers whether anything of it stays.
bool drop_node_under(UiNode& node, const std::vector<IntBox>& rects) {
  std::vector<UiNode> kept;
  for (auto& child : node.children) {
    if (drop_node_under(child, rects)) kept.push_back(std::move(child));
  }
  node.children = std::move(kept);
  const bool under = std::any_of(rects.begin(), rects.end(),
                                 [&](const IntBox& r) { return boxes_overlap(node.bbox, r); });
  if (!under) return true;
  if (node.children.empty()) return false;
  // Kept as the holder of its children, without anything it said.
  node.label.reset();
  node.value.reset();
  node.value_len.reset();
  node.identifier.reset();
  return true;
}

// Cuts a node's subtree to the crop and moves it; answers whether it stays.
bool crop_node(UiNode& node, const IntBox& crop, std::int64_t dx, std::int64_t dy) {
  const std::int64_t l = std::max(node.bbox[0], crop[0]), t = std::max(node.bbox[1], crop[1]);
  const std::int64_t r = std::min(node.bbox[0] + node.bbox[2], crop[0] + crop[2]);
  const std::int64_t b = std::min(node.bbox[1] + node.bbox[3], crop[1] + crop[3]);
  if (r <= l || b <= t) return false;
  node.bbox = {l - crop[0] + dx, t - crop[1] + dy, r - l, b - t};
  std::vector<UiNode> kept;
  for (auto& child : node.children) {
    if (crop_node(child, crop, dx, dy)) kept.push_back(std::move(child));
  }
  node.children = std::move(kept);
  return true;
}

}  // namespace

std::vector<captures::SidecarAnnotation> artifact_annotations(
    const std::vector<LogicalAnnotation>& annotations, double unit, const IntBox& crop,
    std::int64_t px, std::int64_t py) {
  std::vector<captures::SidecarAnnotation> out;
  const ArtifactSpace space{unit, crop, px, py};
  for (const auto& a : annotations) {
    if (auto converted = artifact_annotation(a, space)) out.push_back(std::move(*converted));
  }
  return out;
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

PreviewSubmission preview_submission_of(const EditSubmission& s) {
  PreviewSubmission p;
  p.crop = s.crop;
  p.mosaics = s.mosaics;
  for (auto& m : p.mosaics) {
    if (!m.effect) m.effect = draw::MosaicEffect::mosaic;
  }
  p.ink = s.ink;
  if (s.ink_scene) {
    p.ink_scene =
        PreviewSubmission::Ink{draw::read_ink_shapes(s.ink_scene->shapes), s.ink_scene->clips};
  }
  p.background = s.background;
  p.has_code = s.code.has_value();
  p.sheet = s.sheet;
  if (s.framing) {
    p.framing_spec = s.framing->spec;
    p.framing_pointer = s.framing->pointer;
  }
  p.cursor = s.cursor;
  return p;
}

bool colour_is_translucent(std::string_view colour) {
  while (colour.starts_with('#')) colour.remove_prefix(1);
  if (colour.size() == 4) {
    const char a = colour[3];
    return is_hex(a) && a != 'f' && a != 'F';
  }
  if (colour.size() == 8) {
    std::string_view a = colour.substr(6);
    if (a.starts_with('+')) a.remove_prefix(1);
    if (a.empty() || !std::all_of(a.begin(), a.end(), is_hex)) return false;
    return std::stoi(std::string(a), nullptr, 16) != 255;
  }
  return false;
}

std::vector<IntBox> redaction_rects(const EditSubmission& submission, double unit,
                                    std::uint32_t width, std::uint32_t height) {
  std::vector<IntBox> out;
  for (const auto& region : mosaic_regions(submission.mosaics, unit)) {
    double min_x = region.corners[0].x, max_x = min_x;
    double min_y = region.corners[0].y, max_y = min_y;
    for (const auto& p : region.corners) {
      min_x = std::fmin(min_x, p.x);
      max_x = std::fmax(max_x, p.x);
      min_y = std::fmin(min_y, p.y);
      max_y = std::fmax(max_y, p.y);
    }
    out.push_back(save_clamped_box(min_x, min_y, max_x, max_y, width, height));
  }
  for (const auto& a : submission.annotations) {
    const auto* h = std::get_if<annot::Highlight>(&a.kind);
    if (h == nullptr || colour_is_translucent(h->color)) continue;
    const IntBox box =
        save_clamped_box(h->bbox[0] * unit, h->bbox[1] * unit, (h->bbox[0] + h->bbox[2]) * unit,
                         (h->bbox[1] + h->bbox[3]) * unit, width, height);
    if (box[2] > 0 && box[3] > 0) out.push_back(box);
  }
  return out;
}

std::optional<Framing> framing_to_store(const std::optional<Framing>& painted,
                                        const std::optional<FramingSubmission>& submitted,
                                        std::uint32_t width, std::uint32_t height,
                                        const std::optional<Framing>& previous) {
  if (painted) return painted;
  if (submitted) return Framing{submitted->spec, Placement{width, height, 0, 0}};
  return previous;
}

std::optional<UiPass> drop_ui_under_rects(const UiPass& pass, const std::vector<IntBox>& rects) {
  UiPass out = pass;
  if (rects.empty()) return out;
  std::erase_if(out.windows, [&](UiWindow& w) { return !drop_node_under(w.root, rects); });
  if (out.windows.empty()) return std::nullopt;
  return out;
}

std::optional<UiPass> crop_ui_pass(const UiPass& pass, const IntBox& crop, std::int64_t offset_x,
                                   std::int64_t offset_y) {
  UiPass out = pass;
  std::erase_if(out.windows, [&](UiWindow& w) {
    if (!boxes_overlap(w.bbox, crop)) return true;
    // The window's own box may reach past the picture; it only moves.
    w.bbox = {w.bbox[0] - crop[0] + offset_x, w.bbox[1] - crop[1] + offset_y, w.bbox[2], w.bbox[3]};
    return !crop_node(w.root, crop, offset_x, offset_y);
  });
  if (out.windows.empty()) return std::nullopt;
  return out;
}

Status delete_ui_elements(const captures::CaptureStore& store, std::string_view id_text) {
  ORVANE_ASSIGN(captures::CaptureId id, captures::CaptureId::parse(id_text));
  auto guard = captures::lock_capture_records(store.root(), id.str());
  if (auto record = captures::read_edit_record_typed(store, id)) {
    record->ax.reset();
    record->ui_off = false;
    record->ui_deleted = true;
    ORVANE_TRY(captures::write_edit_record(store, id, *record));
  }
  return captures::strip_sidecar_blocks(store, id.str(), {"ui"});
}

Status save_still_edit(const captures::CaptureStore& store, std::string_view id,
                       const EditSubmission& submission) {
  auto parsed = captures::CaptureId::parse(id);
  if (!parsed.ok()) return fail("capture " + std::string(id) + " is not editable");
  // Read under the lock, so that the record the save rebuilds from is the one it replaces.
  auto guard = captures::lock_capture_records(store.root(), parsed->str());
  auto record = captures::read_edit_record_typed(store, *parsed);
  if (!record) return fail("capture " + std::string(id) + " is not editable");
  guard.unlock();
  return reencode_edited_capture(store, id, *record, submission);
}

Status reencode_edited_capture(const captures::CaptureStore& store, std::string_view id_text,
                               const EditRecord& old_record, const EditSubmission& submission,
                               const CanvasEntry* canvas) {
  ORVANE_ASSIGN(captures::CaptureId id, captures::CaptureId::parse(id_text));
  const std::string cid = id.str();
  auto guard = captures::lock_capture_records(store.root(), cid);
  // The record as it is now: what a writer changed since the caller read it is kept.
  EditRecord record =
      canvas ? old_record : captures::read_edit_record_typed(store, id).value_or(old_record);
  const std::filesystem::path sources = store.root() / ".sources";
  if (!record.background && !is_plain_file_name(record.frame.file))
    return fail("the retained frame of capture " + cid + " is not a plain file name");

  // 1. A re-typeset code sheet replaces the retained frame.
  std::optional<CodeSource> code = record.code;
  if (record.code && submission.code) {
    if (auto bytes = sheet_bytes(submission.sheet)) {
      auto png = pixels::decode_png(std::span<const std::uint8_t>(
          reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
      if (!png) return fail("the re-rendered code sheet is not a readable PNG");
      std::error_code ec;
      std::filesystem::create_directories(sources, ec);
      if (ec) return fail(ec.message()).context("creating the sources dir");
      ORVANE_TRY(base::write_file_atomically(sources / record.frame.file, *bytes));
      if (png->width != record.frame.width || png->height != record.frame.height) {
        log::info(kSaveLog, "capture {}: re-typeset at {}x{} (was {}x{})", cid, png->width,
                  png->height, record.frame.width, record.frame.height);
        record.frame.width = png->width;
        record.frame.height = png->height;
      }
      code = submission.code;
    } else {
      log::warn(kSaveLog, "capture {}: a code edit arrived with no sheet; kept as it was", cid);
    }
  }

  // 2, 3. The picture.
  std::optional<std::string> background;
  if (record.background)
    background = submission.background ? submission.background : record.background;
  auto loaded = load_edit_base_frame(store, record, background);
  if (!loaded.ok()) return loaded.error().context("reading the frame behind " + cid);
  RgbaImage picture = **loaded;
  const std::uint32_t W = picture.width, H = picture.height;
  if (W == 0 || H == 0) return fail("re-encoding the edited capture: the picture is empty");

  // 4, 5. Mosaics, baked into the copy; burned into the retained frame when asked.
  const double unit = ink_unit(record, W);
  const auto regions = mosaic_regions(submission.mosaics, unit);
  bool destroyed = false;
  if (!regions.empty()) {
    draw::apply_mosaic(picture.pixels, W, H, regions);
    log::info(kSaveLog, "capture {}: baked {} mosaic(s) into the frame", cid, regions.size());
    if (submission.burn_mosaics) {
      auto png = pixels::encode_png(picture.pixels, W, H);
      if (!png.ok()) return png.error().context("encoding the redacted retained frame");
      ORVANE_TRY(base::write_file_atomically(captures::source_frame_path(store, id), *png));
      log::info(kSaveLog, "capture {}: {} mosaic(s) destroyed in the retained frame", cid,
                regions.size());
      destroyed = true;
    }
  }
  const std::vector<IntBox> rects = redaction_rects(submission, unit, W, H);

  // 6. Crop.
  const IntBox crop = crop_pixels(submission.crop, W, H);
  const auto left = static_cast<std::uint32_t>(crop[0]), top = static_cast<std::uint32_t>(crop[1]);
  const auto cw = static_cast<std::uint32_t>(crop[2]), ch = static_cast<std::uint32_t>(crop[3]);

  // 7-9. Compose and flatten.
  const auto started = std::chrono::steady_clock::now();
  RgbaImage base =
      (crop == IntBox{0, 0, W, H}) ? std::move(picture) : cut_picture(picture, left, top, cw, ch);
  const PreviewSubmission preview = preview_submission_of(submission);
  auto decorations = prepare_save_decorations(record, preview, left, top, cw, ch, 1.0, unit, base,
                                              {0, 0}, captures::source_assets_dir(store), false);
  if (!decorations.ok()) return decorations.error().context("re-encoding the edited capture");
  if (!*decorations) return fail("re-encoding the edited capture: the framing was let go");
  const SaveDecorations& deco = **decorations;
  // The marks go where the framing's drawing hole puts them, over its effects.
  RgbaImage marks = marks_layer(base);
  if (deco.ink) lay_picture_at(marks, *deco.ink, 0, 0);
  if (deco.pointer)
    lay_picture_at(marks, *deco.pointer->picture, deco.pointer->left, deco.pointer->top);
  std::int64_t px = 0, py = 0;
  std::optional<Framing> painted;
  const bool framing = deco.framed && !capture_shot::framing_is_noop(deco.layout, cw, ch);
  bool framed = false;
  RgbaImage flat = frame_with_marks(framing ? &deco.layout : nullptr, base, &marks, &framed);
  if (framing && !framed) {
    log::warn(kSaveLog, "capture {}: no framing compositor, so the capture is written bare", cid);
  }
  if (framed) {
    if (deco.layout.has_placement) px = deco.layout.x, py = deco.layout.y;
    Value spec = submission.framing ? submission.framing->spec
                                    : (record.framing ? record.framing->spec : Value());
    // The placement states the artifact's size; the photograph keeps the crop's.
    painted = Framing{std::move(spec), Placement{flat.width, flat.height, px, py}};
  }
  log::info(kSaveLog, "capture {}: re-flattened in {:.1f}ms", cid,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count());

  // 11. The sidecar.
  const std::optional<Value> previous = previous_sidecar(store, cid);
  captures::SidecarContent side;
  side.annotations = artifact_annotations(submission.annotations, unit, crop, px, py);
  const std::optional<CursorMark> cursor = edit_pointer(record, preview);
  if (cursor && !cursor->off) {
    const double x = cursor->at[0] - left, y = cursor->at[1] - top;
    if (x >= 0 && y >= 0 && x < cw && y < ch) {
      captures::annotation::Cursor c;
      c.id = "a" + std::to_string(side.annotations.size() + 1);
      c.at = {save_round(x) + px, save_round(y) + py};
      c.cursor = cursor->cursor;
      c.name = cursor->shape_name;
      side.annotations.push_back(std::move(c));
    }
  } else if (!cursor) {
    const auto origin = non_negative_pair(member_of(previous, "context", "crop_origin_px"));
    const Value* list = member_of(previous, "annotations");
    if (origin && list != nullptr && list->is_array()) {
      const auto items = list->get<std::vector<Value>>();
      if (const Value* old = find_cursor_annotation(items)) {
        if (auto at = non_negative_pair(old->contains("at") ? &(*old)["at"] : nullptr)) {
          const std::int64_t x = (*at)[0] + (*origin)[0] - left, y = (*at)[1] + (*origin)[1] - top;
          if (x >= 0 && y >= 0 && x < cw && y < ch) {
            captures::annotation::Cursor c;
            c.id = old->contains("id") && (*old)["id"].is_string() ? (*old)["id"].get<std::string>()
                                                                   : "cursor";
            c.at = {x, y};
            if (old->contains("cursor") && (*old)["cursor"].is_string())
              c.cursor = (*old)["cursor"].get<std::string>();
            if (old->contains("name") && (*old)["name"].is_string())
              c.name = (*old)["name"].get<std::string>();
            side.annotations.push_back(std::move(c));
          }
        }
      }
    }
  }
  const std::uint32_t aw = framed ? flat.width : cw, ah = framed ? flat.height : ch;
  side.frame = captures::SidecarFrame{aw, ah, record.frame.scale, record.frame.points_scale};
  side.context.captured_at =
      canvas ? base::rfc3339(canvas->created)
             : string_member(previous, "context", "captured_at").value_or(base::now_rfc3339());
  side.context.app = string_member(previous, "context", "app");
  side.context.window_title = string_member(previous, "context", "window_title");
  side.context.url = string_member(previous, "context", "url");
  side.context.crop_origin_px = {left, top};
  std::vector<captures::Box> boxes(rects.begin(), rects.end());
  if (record.ocr && !submission.text_off && !destroyed) {
    if (auto kept = capture_shot::drop_text_under_rects(*record.ocr, boxes)) {
      side.text = capture_shot::crop_text_lines(
          *kept, capture_shot::TextCrop{px, py, capture_shot::PixelRect{left, top, cw, ch}});
    }
  }
  if (record.ax && !submission.ui_off && !destroyed) {
    if (auto kept = drop_ui_under_rects(*record.ax, rects))
      side.ui = crop_ui_pass(*kept, crop, px, py);
  }
  side.code = code;
  side.document = record.document;
  if (framed) side.framing = painted;
  {
    auto png = pixels::encode_png(base.pixels, base.width, base.height);
    if (!png.ok()) return png.error().context("re-encoding the edited capture");
    side.base_png = std::move(*png);
  }

  // 12. The capture's files.
  captures::FinishedCapture finished;
  {
    auto png = pixels::encode_png(flat.pixels, flat.width, flat.height);
    if (!png.ok()) return png.error().context("re-encoding the edited capture");
    finished.png = std::move(*png);
  }
  finished.capture_time = canvas ? canvas->created : std::chrono::system_clock::now();
  finished.sidecar = std::move(side);
  if (canvas) {
    ORVANE_TRY(captures::save_canvas_capture(store, cid, canvas->title, finished));
  } else {
    ORVANE_TRY(captures::rewrite_capture(store, cid, finished));
  }

  // 13. The guess (not for a canvas).
  std::optional<Insight> withheld = record.guess_withheld;
  if (submission.guess && !canvas) {
    const std::optional<Insight> manifest_guess = captures::read_capture_guess(store, cid);
    const std::optional<Insight> current = manifest_guess ? manifest_guess : record.guess_withheld;
    if (current) {
      const auto trim = [](std::string s) {
        const auto b = s.find_first_not_of(" \t\r\n");
        if (b == std::string::npos) return std::string();
        return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
      };
      Insight edited{current->engine, trim(submission.guess->headline),
                     trim(submission.guess->summary)};
      if (submission.guess->off) {
        if (manifest_guess) ORVANE_TRY(captures::set_capture_guess(store, cid, std::nullopt));
        withheld = edited;
      } else {
        if (manifest_guess != edited) ORVANE_TRY(captures::set_capture_guess(store, cid, edited));
        withheld.reset();
      }
    }
  }

  // 14. The scene's pictures go to the assets folder.
  std::optional<Value> scene = submission.scene;
  if (scene) {
    const std::filesystem::path assets = captures::source_assets_dir(store);
    std::error_code ec;
    std::filesystem::create_directories(assets, ec);
    if (ec) return fail(ec.message()).context("creating " + assets.string());
    if (const auto extract = captures::slots::document_asset_extractor.get()) {
      ORVANE_TRY(extract(*scene, assets, store.blob_dir()));
    }
  }
  // 15, 16. The record, last.
  {
    std::error_code ec;
    std::filesystem::create_directories(sources, ec);
    if (ec) return fail(ec.message()).context("creating the sources dir");
  }
  EditRecord next = record;
  next.crop = submission.crop;
  next.scene = scene;
  next.annotations_off = submission.annotations_off;
  next.text_off = submission.text_off;
  next.ui_off = submission.ui_off;
  next.code = code;
  next.background = background;
  next.cursor = cursor;
  if (destroyed) {
    next.ocr.reset();
    next.ax.reset();
  }
  next.mosaics_burned = record.mosaics_burned || destroyed;
  next.mosaics = rects;
  next.guess_withheld = withheld;
  next.framing = framing_to_store(painted, submission.framing, cw, ch, record.framing);
  ORVANE_TRY(captures::write_edit_record(store, id, next));
  // 17.
  captures::remove_edit_draft(store, id);
  return {};
}

}  // namespace orvane::capture_edit
