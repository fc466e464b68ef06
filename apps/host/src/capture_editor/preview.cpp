#include "capture_editor/preview.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "capture_editor/canvas.hpp"
#include "capture_editor/save.hpp"
#include "captures/store.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/json/messages.hpp"
#include "orvane/canvas/canvas2d.hpp"
#include "orvane/draw/frame_mosaic.hpp"
#include "orvane/draw/renderer.hpp"
#include "orvane/pixels/png.hpp"

namespace orvane::capture_edit {

namespace {

constexpr std::string_view kPreviewLog = "orvane::capture_edit::preview";
constexpr std::string_view kPngDataUrl = "data:image/png;base64,";

// ---- process-wide state, each under its own lock ----

struct Lanes {
  std::mutex mu;
  std::map<std::string, std::uint64_t, std::less<>> generations;
};
Lanes& lanes() {
  static Lanes l;
  return l;
}

struct CodeSheets {
  std::mutex mu;
  std::map<std::string, SharedImage, std::less<>> sheets;
};
CodeSheets& code_sheets() {
  static CodeSheets c;
  return c;
}

enum class ScaledState : std::uint8_t { empty, whole, cropped };
struct ScaledSlot {
  ScaledState state = ScaledState::empty;
  std::array<std::uint32_t, 4> rect{};
  std::array<std::uint32_t, 2> size{};
  SharedImage picture;
};

struct BaseKey {
  std::string frame_path;
  std::optional<std::int64_t> modified;  // nanoseconds; none when unknown
  std::optional<std::string> background;
  const RgbaImage* sheet = nullptr;  // the shared sheet it was built from
  std::vector<draw::LogicalMosaic> mosaics;
};
bool same_key(const BaseKey& a, const BaseKey& b) {
  return a.frame_path == b.frame_path && a.modified == b.modified &&
         a.background == b.background && a.sheet == b.sheet && a.mosaics == b.mosaics;
}

struct BaseEntry {
  BaseKey key;
  SharedImage picture;
  SharedImage sheet;  // keeps the sheet the key points at alive
  std::mutex scaled_mu;
  ScaledSlot scaled;
};

struct BasePictures {
  std::mutex mu;
  std::vector<std::pair<std::string, std::shared_ptr<BaseEntry>>> list;  // oldest first, ≤ 2
};
BasePictures& base_pictures() {
  static BasePictures b;
  return b;
}

// The last ink overlay drawn through the cache, with what it was drawn from.
struct InkOverlaySlot {
  std::mutex mu;
  bool filled = false;
  std::vector<draw::Shape> shapes;
  InkClips clips;
  std::string pictures;
  std::array<std::uint32_t, 2> size{};
  draw::Transform view{};
  SharedImage picture;
};
InkOverlaySlot& ink_overlay_slot() {
  static InkOverlaySlot s;
  return s;
}

// ---- helpers ----

std::optional<RgbaImage> decode_png_data_url(std::string_view url) {
  if (url.size() <= kPngDataUrl.size() || !url.starts_with(kPngDataUrl)) return std::nullopt;
  auto bytes = base::base64_decode(url.substr(kPngDataUrl.size()));
  if (!bytes) return std::nullopt;
  auto png = pixels::decode_png(*bytes);
  if (!png) return std::nullopt;
  return RgbaImage{std::move(png->pixels), png->width, png->height};
}

std::optional<std::int64_t> modified_time(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// round() saturated into u32; negatives and not-a-number give 0.
std::uint32_t round_u32(double v) {
  const double r = std::round(v);
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

RgbaImage cut(const RgbaImage& from, std::uint32_t x, std::uint32_t y, std::uint32_t w,
              std::uint32_t h) {
  RgbaImage out;
  out.width = w;
  out.height = h;
  out.pixels.assign(std::size_t(w) * h * 4, 0);
  for (std::uint32_t row = 0; row < h && y + row < from.height; ++row) {
    const std::size_t src = (std::size_t(y + row) * from.width + x) * 4;
    const std::uint32_t n = std::min(w, from.width - std::min(x, from.width));
    std::memcpy(out.pixels.data() + std::size_t(row) * w * 4, from.pixels.data() + src,
                std::size_t(n) * 4);
  }
  return out;
}

// One unpremultiplied pixel laid on another, source-over.
void blend_pixel(std::uint8_t* d, const std::uint8_t* s) {
  const unsigned a = s[3];
  if (a == 0) return;
  const unsigned ua = d[3];
  const unsigned out_a = a + ua * (255 - a) / 255;
  for (int c = 0; c < 3; ++c) {
    const unsigned num = s[c] * a + d[c] * ua * (255 - a) / 255;
    d[c] = static_cast<std::uint8_t>(out_a ? (num + out_a / 2) / out_a : 0);
  }
  d[3] = static_cast<std::uint8_t>(out_a);
}

// `over` laid on `under` with its top-left at (left, top); what falls outside is cut off.
void blend_at(RgbaImage& under, const RgbaImage& over, std::int64_t left, std::int64_t top) {
  for (std::uint32_t row = 0; row < over.height; ++row) {
    const std::int64_t y = top + row;
    if (y < 0 || y >= std::int64_t(under.height)) continue;
    for (std::uint32_t col = 0; col < over.width; ++col) {
      const std::int64_t x = left + col;
      if (x < 0 || x >= std::int64_t(under.width)) continue;
      blend_pixel(under.pixels.data() + (std::size_t(y) * under.width + std::size_t(x)) * 4,
                  over.pixels.data() + (std::size_t(row) * over.width + col) * 4);
    }
  }
}

// Unpremultiplied `over` laid on `under` (same size), source-over.
void blend_over(RgbaImage& under, const RgbaImage& over) {
  if (under.width != over.width || under.height != over.height) return;
  blend_at(under, over, 0, 0);
}

// round() half away from zero into i64, saturating; not-a-number gives 0.
std::int64_t round_i64(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// The scale pointers and framings are drawn at: the frame's points scale, else its scale.
double points_scale_of(const EditRecord& record) {
  return record.frame.points_scale.value_or(record.frame.scale);
}

// The framing of an edit: the submission's (its pointer × k) or else the record's, without
// a pointer. The spec goes to the painter as the edit holds it.
struct EditFraming {
  Value spec;
  std::optional<std::array<double, 2>> pointer;
};
std::optional<EditFraming> edit_framing(const EditRecord& record, const PreviewSubmission& sub,
                                        double k) {
  if (sub.framing_spec) {
    EditFraming f{*sub.framing_spec, std::nullopt};
    if (sub.framing_pointer) {
      f.pointer = std::array<double, 2>{(*sub.framing_pointer)[0] * k,
                                        (*sub.framing_pointer)[1] * k};
    }
    return f;
  }
  if (record.framing) return EditFraming{record.framing->spec, std::nullopt};
  return std::nullopt;
}

// The pointer's sprite at `at` (pixels of `under`); its top-left is the hotspot's place,
// rounded. None when the edit has no pointer, it is off, or no picture is drawn for it.
std::optional<PointerSprite> pointer_sprite(const std::optional<CursorMark>& mark,
                                            std::array<double, 2> at, double scale,
                                            const RgbaImage& under) {
  if (!mark || mark->off) return std::nullopt;
  const PointerPictureFn picture_of = slots::pointer_picture.get();
  if (!picture_of) return std::nullopt;
  auto picture = picture_of(*mark, at, scale, under);
  if (!picture || !picture->picture) return std::nullopt;
  return PointerSprite{picture->picture, round_i64(at[0] - picture->hotspot[0]),
                       round_i64(at[1] - picture->hotspot[1])};
}

// A bare layout: the picture alone, at (0, 0) of an artifact its own size.
capture_shot::FramingLayout bare_layout(std::uint32_t width, std::uint32_t height) {
  capture_shot::FramingLayout l;
  l.has_placement = true;
  l.artifact_width = width;
  l.artifact_height = height;
  return l;
}

}  // namespace

Result<PreviewSubmission> read_preview_submission(const Value& submission) {
  PreviewSubmission out;
  if (!submission.is_object()) return out;
  const auto member = [&](const char* key) -> const Value* {
    auto it = submission.find(key);
    return it == submission.end() || it->is_null() ? nullptr : &*it;
  };
  if (const Value* v = member("crop")) {
    auto crop = json::decode_value<Region>(*v);
    if (!crop.ok()) return crop.error().context("submission `crop`");
    out.crop = *crop;
  }
  if (const Value* v = member("mosaics")) {
    auto list = json::decode_value<std::vector<draw::LogicalMosaic>>(*v);
    if (!list.ok()) return list.error().context("submission `mosaics`");
    out.mosaics = std::move(list).value();
    for (auto& m : out.mosaics) {
      if (!m.effect) m.effect = draw::MosaicEffect::mosaic;
    }
  }
  if (const Value* v = member("ink"); v && v->is_string()) out.ink = v->get<std::string>();
  if (const Value* v = member("inkScene")) {
    auto scene = json::decode_value<InkScene>(*v);
    if (!scene.ok()) return scene.error().context("submission `inkScene`");
    out.ink_scene = PreviewSubmission::Ink{draw::read_ink_shapes(scene->shapes),
                                           std::move(scene->clips)};
  }
  if (const Value* v = member("background"); v && v->is_string())
    out.background = v->get<std::string>();
  out.has_code = member("code") != nullptr;
  if (const Value* v = member("sheet"); v && v->is_string()) out.sheet = v->get<std::string>();
  if (const Value* v = member("framing"); v && v->is_object()) {
    if (auto spec = v->find("spec"); spec != v->end()) out.framing_spec = *spec;
    // The pointer is a point {x, y} in the cropped picture's pixels, as the save reads it.
    if (auto pointer = v->find("pointer"); pointer != v->end() && !pointer->is_null()) {
      const auto x = pointer->is_object() ? pointer->find("x") : pointer->end();
      const auto y = pointer->is_object() ? pointer->find("y") : pointer->end();
      if (x == pointer->end() || y == pointer->end() || !x->is_number() || !y->is_number())
        return fail("the pointer is not a point {x, y}").context("submission `framing`");
      out.framing_pointer = std::array<double, 2>{x->get<double>(), y->get<double>()};
    }
  }
  if (const Value* v = member("cursor")) {
    auto mark = json::decode_value<CursorMark>(*v);
    if (!mark.ok()) return mark.error().context("submission `cursor`");
    out.cursor = std::move(mark).value();
  }
  return out;
}

std::string encode_preview_answer(std::uint32_t width, std::uint32_t height, std::int32_t x,
                                  std::int32_t y, std::uint32_t picture_width,
                                  std::uint32_t picture_height, std::uint32_t flags) {
  std::string out;
  out.reserve(kPreviewHeaderBytes + std::size_t(width) * height * 4);
  const auto put = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put(width);
  put(height);
  put(static_cast<std::uint32_t>(x));
  put(static_cast<std::uint32_t>(y));
  put(picture_width);
  put(picture_height);
  put(flags);
  return out;
}

void mark_answer_layered(std::string& answer) {
  if (answer.size() < kPreviewHeaderBytes) return;
  answer.resize(kPreviewHeaderBytes);
  answer[24] = static_cast<char>(static_cast<std::uint8_t>(answer[24]) | kPreviewLayered);
}

bool preview_is_current(const std::string& lane, std::uint64_t generation) {
  Lanes& l = lanes();
  std::lock_guard<std::mutex> g(l.mu);
  auto it = l.generations.find(lane);
  return it == l.generations.end() || it->second == generation;
}

Result<SharedImage> load_edit_base_frame(const captures::CaptureStore& store,
                                         const EditRecord& record,
                                         const std::optional<std::string>& background) {
  if (background) {
    const auto rgb = parse_hex_colour(*background).value_or(std::array<std::uint8_t, 3>{255, 255, 255});
    auto image = std::make_shared<RgbaImage>();
    image->width = record.frame.width;
    image->height = record.frame.height;
    image->pixels.resize(std::size_t(image->width) * image->height * 4);
    for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
      image->pixels[i] = rgb[0];
      image->pixels[i + 1] = rgb[1];
      image->pixels[i + 2] = rgb[2];
      image->pixels[i + 3] = 255;
    }
    return SharedImage(std::move(image));
  }
  // Only a file of the sources folder itself is ever read.
  if (!is_plain_file_name(record.frame.file))
    return fail("the retained frame " + json::debug_quoted(record.frame.file) +
                " is not a plain file name");
  const std::filesystem::path path = store.root() / ".sources" / record.frame.file;
  ORVANE_ASSIGN(std::string bytes, base::with_reading_context(base::read_file(path), path));
  auto png = pixels::decode_png(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!png) return fail("the retained frame at " + path.string() + " could not be decoded");
  return SharedImage(std::make_shared<RgbaImage>(
      RgbaImage{std::move(png->pixels), png->width, png->height}));
}

double ink_unit(const EditRecord& record, std::uint32_t base_width) {
  if (record.frame.kind == "window") return record.frame.scale * 1.28;
  return static_cast<double>(base_width) / 1000.0;
}

std::vector<draw::MosaicRegion> mosaic_regions(std::span<const draw::LogicalMosaic> mosaics,
                                               double unit) {
  std::vector<draw::MosaicRegion> out;
  for (const auto& m : mosaics) {
    // A region is painted whole or not at all.
    if (m.quad.size() != 4) continue;
    draw::MosaicRegion r;
    for (std::size_t i = 0; i < 4; ++i) r.corners[i] = {m.quad[i][0] * unit, m.quad[i][1] * unit};
    r.cell = m.cell * unit;
    const double scrim = m.scrim.value_or(0);
    r.scrim_alpha = static_cast<float>(std::isnan(scrim) ? 0.0 : std::clamp(scrim, 0.0, 1.0));
    if (m.color) {
      if (auto rgb = parse_hex_colour(*m.color)) r.scrim_color = *rgb;
    }
    r.effect = static_cast<std::uint8_t>(m.effect.value_or(draw::MosaicEffect::mosaic));
    out.push_back(r);
  }
  return out;
}

namespace {

// A picture named by its content hash, from the folder of the scene's pictures. Names are
// 64 lower-case hexadecimal digits and nothing else, so no name reaches outside the folder.
std::optional<canvas::Image> ink_picture(const std::filesystem::path& pictures,
                                         const draw::Shape& shape) {
  std::string name;
  if (shape.geometry.blob) {
    name = shape.geometry.blob->hash;
  } else if (shape.geometry.src && shape.geometry.src->starts_with("asset:")) {
    name = shape.geometry.src->substr(6);
  }
  if (name.size() != 64 || !std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      }))
    return std::nullopt;
  auto bytes = base::read_file(pictures / name);
  if (!bytes.ok()) return std::nullopt;
  auto png = pixels::decode_png(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!png) return std::nullopt;
  return canvas::image_from_rgba(static_cast<std::int32_t>(png->width),
                                 static_cast<std::int32_t>(png->height), png->pixels, false);
}

}  // namespace

SharedImage render_ink_overlay(const PreviewSubmission::Ink& ink, std::uint32_t width,
                               std::uint32_t height, const draw::Transform& view,
                               const std::filesystem::path& pictures) {
  if (width == 0 || height == 0 || ink.shapes.empty()) return nullptr;
  draw::ensure_handwriting_font();
  auto canvas = canvas::Canvas2d::new_raster_canvas_rgba(static_cast<std::int32_t>(width),
                                                         static_cast<std::int32_t>(height));
  const draw::ImageSource images = [&](const draw::Shape& shape) {
    return ink_picture(pictures, shape);
  };
  const draw::ClipSource clips =
      [&](const draw::Shape& shape) -> std::optional<std::vector<draw::ClipRect>> {
    auto it = ink.clips.by_shape.find(shape.id);
    if (it == ink.clips.by_shape.end()) return std::nullopt;
    std::vector<draw::ClipRect> out;
    for (const auto& c : it->second) out.push_back({c.x, c.y, c.w, c.h});
    return out;
  };
  // A mosaic shape leaves a hole: the picture beneath already has the submission's mosaics
  // burned in. Mosaics go first, the other marks after them in the scene's order, as the
  // editor's canvas draws them: a mark drawn over a mosaic stays over it, not cut out by it.
  draw::MosaicSource mosaic;
  mosaic.mode = draw::MosaicSource::kHolesOnly;
  const auto is_mosaic = [](const draw::Shape& s) { return s.type == draw::ShapeType::mosaic; };
  if (std::is_partitioned(ink.shapes.begin(), ink.shapes.end(), is_mosaic)) {
    draw::render_draw_scene(canvas, view, ink.shapes, images, mosaic, clips, nullptr);
  } else {
    std::vector<draw::Shape> ordered = ink.shapes;
    std::stable_partition(ordered.begin(), ordered.end(), is_mosaic);
    draw::render_draw_scene(canvas, view, ordered, images, mosaic, clips, nullptr);
  }
  return std::make_shared<RgbaImage>(RgbaImage{canvas.read_rgba(), width, height});
}

SharedImage ink_overlay_picture(const PreviewSubmission& submission, std::uint32_t crop_x,
                                std::uint32_t crop_y, std::uint32_t width, std::uint32_t height,
                                double k, double unit, const std::filesystem::path& pictures,
                                bool use_cache) {
  if (!submission.ink_scene) {
    // The page's own picture of its ink is only used at full scale.
    if (k != 1.0 || !submission.ink) return nullptr;
    auto ink = decode_png_data_url(*submission.ink);
    if (!ink || crop_x >= ink->width || crop_y >= ink->height) return nullptr;
    return std::make_shared<RgbaImage>(cut(*ink, crop_x, crop_y, width, height));
  }
  const PreviewSubmission::Ink& ink = *submission.ink_scene;
  const draw::Transform view{k * unit, 0, 0, k * unit, -double(crop_x) * k, -double(crop_y) * k};
  if (!use_cache) return render_ink_overlay(ink, width, height, view, pictures);
  InkOverlaySlot& slot = ink_overlay_slot();
  std::lock_guard<std::mutex> g(slot.mu);
  const std::array<std::uint32_t, 2> size{width, height};
  if (slot.filled && slot.shapes == ink.shapes && slot.clips == ink.clips &&
      slot.pictures == pictures.string() && slot.size == size && slot.view == view) {
    return slot.picture;
  }
  SharedImage picture = render_ink_overlay(ink, width, height, view, pictures);
  slot.filled = true;
  slot.shapes = ink.shapes;
  slot.clips = ink.clips;
  slot.pictures = pictures.string();
  slot.size = size;
  slot.view = view;
  slot.picture = picture;
  return picture;
}

EditRecord canvas_edit_record(const CanvasEntry& canvas) {
  EditRecord r;
  r.schema = std::string(kEditRecordSchema);
  r.frame = FrameRef{"", canvas.width, canvas.height, canvas.scale, std::nullopt, "display"};
  r.source_id = canvas.source;
  r.background = canvas.background;
  return r;
}

namespace slots {
wiring::Slot<FramingPainter> framing_painter{"capture_edit.framing_painter"};
wiring::Slot<PointerPictureFn> pointer_picture{"capture_edit.pointer_picture"};
}  // namespace slots

std::optional<CursorMark> edit_pointer(const EditRecord& record,
                                       const PreviewSubmission& submission) {
  if (!record.cursor) return std::nullopt;
  return submission.cursor ? submission.cursor : record.cursor;
}

Result<std::optional<SaveDecorations>> prepare_save_decorations(
    const EditRecord& record, const PreviewSubmission& submission, std::uint32_t crop_x,
    std::uint32_t crop_y, std::uint32_t width, std::uint32_t height, double k, double unit,
    const RgbaImage& under, std::array<double, 2> offset, const std::filesystem::path& pictures,
    bool use_cache) {
  const double s = points_scale_of(record);
  SaveDecorations out;
  out.layout = bare_layout(width, height);
  // 1-2. The framing, laid out by the painter; a bare layout without one.
  if (auto framing = edit_framing(record, submission, k)) {
    if (const FramingPainter paint = slots::framing_painter.get()) {
      auto layout = paint(framing->spec, framing->pointer, width, height, s * k, "");
      if (!layout.ok()) return layout.error().context("laying out the framing");
      if (!*layout) return std::optional<SaveDecorations>();
      out.framed = !capture_shot::framing_is_noop(**layout, width, height);
      out.layout = std::move(**layout);
    }
  }
  // 3. The ink.
  out.ink = ink_overlay_picture(submission, crop_x, crop_y, width, height, k, unit, pictures,
                                use_cache);
  // 4. The pointer, placed in the caller's picture and moved back by its offset.
  if (auto mark = edit_pointer(record, submission)) {
    const std::array<double, 2> at{k * (mark->at[0] - crop_x) + offset[0],
                                   k * (mark->at[1] - crop_y) + offset[1]};
    if (auto sprite = pointer_sprite(mark, at, k * s, under)) {
      sprite->left -= round_i64(offset[0]);
      sprite->top -= round_i64(offset[1]);
      out.pointer = std::move(sprite);
    }
  }
  return std::optional<SaveDecorations>(std::move(out));
}

Result<std::string> render_edit_preview(const captures::CaptureStore& store,
                                        std::string_view capture_id, const EditRecord& record,
                                        const PreviewRequest& request) {
  const auto started = std::chrono::steady_clock::now();
  const PreviewSubmission& sub = request.submission;
  const std::string id(capture_id);

  // 1. This ask's ticket.
  std::uint64_t generation = 0;
  {
    Lanes& l = lanes();
    std::lock_guard<std::mutex> g(l.mu);
    generation = ++l.generations[request.lane];
  }
  const auto current = [&] {
    if (request.before_check) request.before_check();
    return preview_is_current(request.lane, generation);
  };

  // 2. The code sheet.
  SharedImage sheet;
  {
    CodeSheets& c = code_sheets();
    std::lock_guard<std::mutex> g(c.mu);
    if (!record.code || !sub.has_code) {
      c.sheets.erase(id);
    } else if (sub.sheet && sub.sheet->size() > kPngDataUrl.size() &&
               sub.sheet->starts_with(kPngDataUrl)) {
      if (auto bytes = base::base64_decode(std::string_view(*sub.sheet).substr(kPngDataUrl.size()))) {
        auto png = pixels::decode_png(*bytes);
        if (!png) return fail("the re-rendered code sheet is not a readable PNG");
        c.sheets[id] = std::make_shared<RgbaImage>(
            RgbaImage{std::move(png->pixels), png->width, png->height});
      }
    }
    if (auto it = c.sheets.find(id); it != c.sheets.end()) sheet = it->second;
  }

  // 3. The retained frame and the background.
  const std::filesystem::path frame_path = store.root() / ".sources" / record.frame.file;
  const std::optional<std::string> background = sub.background ? sub.background : record.background;
  BaseKey key{frame_path.string(), modified_time(frame_path), background, sheet.get(), sub.mosaics};

  // 4. The base picture with the mosaics burned in.
  std::shared_ptr<BaseEntry> entry;
  {
    BasePictures& b = base_pictures();
    std::lock_guard<std::mutex> g(b.mu);
    for (auto& [owner, e] : b.list) {
      if (owner == id && same_key(e->key, key)) entry = e;
    }
    if (!entry) {
      SharedImage base;
      if (sheet) {
        base = sheet;
      } else {
        auto loaded = load_edit_base_frame(store, record, background);
        if (!loaded.ok()) return loaded.error().context("reading the frame behind " + id);
        base = *loaded;
      }
      const double unit = ink_unit(record, base->width);
      auto regions = mosaic_regions(sub.mosaics, unit);
      if (!regions.empty()) {
        auto burned = std::make_shared<RgbaImage>(*base);
        draw::apply_mosaic(burned->pixels, burned->width, burned->height, regions);
        base = std::move(burned);
      }
      entry = std::make_shared<BaseEntry>();
      entry->key = std::move(key);
      entry->picture = std::move(base);
      entry->sheet = sheet;
      std::erase_if(b.list, [&](const auto& p) { return p.first == id; });
      const bool full = b.list.size() >= 2;
      b.list.emplace_back(id, entry);
      if (full) b.list.erase(b.list.begin());
    }
  }

  // 5.
  if (!current()) return std::string();

  // 6. The crop in base pixels.
  const RgbaImage& base = *entry->picture;
  const std::uint32_t W = base.width, H = base.height;
  if (W == 0 || H == 0) return fail("the picture would not become an image");
  std::uint32_t cx = 0, cy = 0, cw = W, ch = H;
  bool cropped = false;
  if (sub.crop) {
    const auto c01 = [](double v) { return std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0); };
    const std::uint32_t x0 = round_u32(c01(sub.crop->x) * W);
    const std::uint32_t x1 = round_u32(c01(sub.crop->x + sub.crop->width) * W);
    const std::uint32_t y0 = round_u32(c01(sub.crop->y) * H);
    const std::uint32_t y1 = round_u32(c01(sub.crop->y + sub.crop->height) * H);
    if (x0 < x1 && y0 < y1) {
      cx = std::min(W - 1, x0);
      cy = std::min(H - 1, y0);
      cw = std::min(x1 - x0, W - cx);
      ch = std::min(y1 - y0, H - cy);
      cropped = true;
    }
  }

  // 7. The scale: never enlarged.
  const std::uint32_t max_width = std::max<std::uint32_t>(1, request.max_width);
  const double k = std::min(1.0, static_cast<double>(max_width) / std::max<std::uint32_t>(1, cw));
  const std::uint32_t pw = std::max<std::uint32_t>(1, round_u32(cw * k));
  const std::uint32_t ph = std::max<std::uint32_t>(1, round_u32(ch * k));

  // 8. The scaled picture.
  SharedImage scaled;
  {
    std::lock_guard<std::mutex> g(entry->scaled_mu);
    ScaledSlot& slot = entry->scaled;
    const std::array<std::uint32_t, 4> rect{cx, cy, cw, ch};
    const bool same_state = cropped ? slot.state == ScaledState::cropped && slot.rect == rect
                                    : slot.state == ScaledState::whole;
    if (same_state && slot.size == std::array<std::uint32_t, 2>{pw, ph} && slot.picture) {
      scaled = slot.picture;
    } else {
      RgbaImage part = cropped ? cut(base, cx, cy, cw, ch) : base;
      if (part.width != pw || part.height != ph) {
        auto image = canvas::image_from_rgba(static_cast<std::int32_t>(part.width),
                                             static_cast<std::int32_t>(part.height), part.pixels,
                                             false);
        if (!image) return fail("the picture would not become an image");
        auto c = canvas::Canvas2d::new_raster_canvas_rgba(static_cast<std::int32_t>(pw),
                                                          static_cast<std::int32_t>(ph));
        c.set_image_smoothing_enabled(true);
        c.set_image_smoothing_quality(2);
        c.draw_image(*image, 0, 0, part.width, part.height, 0, 0, pw, ph);
        part = RgbaImage{c.read_rgba(), pw, ph};
      }
      scaled = std::make_shared<RgbaImage>(std::move(part));
      slot = ScaledSlot{cropped ? ScaledState::cropped : ScaledState::whole, rect, {pw, ph},
                        scaled};
    }
  }

  // 9. Framing: laid out by the painter; bare without a framing, a painter or a layout.
  const double s = points_scale_of(record);
  std::optional<capture_shot::FramingLayout> layout;
  if (auto framing = edit_framing(record, sub, k)) {
    if (const FramingPainter paint = slots::framing_painter.get()) {
      auto laid = paint(framing->spec, framing->pointer, pw, ph, s * k, request.lane);
      if (!laid.ok()) {
        log::warn(kPreviewLog, "capture {}: the preview's framing did not paint: {}", id,
                  laid.error_text());
      } else if (!*laid) {
        return std::string();
      } else if (!capture_shot::framing_is_noop(**laid, pw, ph)) {
        layout = std::move(**laid);
      }
    }
  }
  // 10. Ink overlay: the page's ink scene drawn over the picture, or its own ink picture.
  const SharedImage overlay =
      ink_overlay_picture(sub, cx, cy, pw, ph, k, ink_unit(record, W),
                          captures::source_assets_dir(store), true);
  // 11. Pointer.
  std::optional<PointerSprite> pointer;
  if (auto mark = edit_pointer(record, sub)) {
    pointer = pointer_sprite(mark, {k * (mark->at[0] - cx), k * (mark->at[1] - cy)}, k * s,
                             *scaled);
  }

  // 12.
  if (!current()) return std::string();

  // 13-15. Compose on the CPU: the picture, the ink and the pointer over it, then the
  // framing around it when something frames it here.
  // The marks go where the framing's drawing hole puts them, over its effects.
  RgbaImage marks = marks_layer(*scaled);
  if (overlay) blend_over(marks, *overlay);
  if (pointer) blend_at(marks, *pointer->picture, pointer->left, pointer->top);
  std::int64_t px = 0, py = 0;
  bool framed = false;
  RgbaImage composed =
      frame_with_marks(layout ? &*layout : nullptr, *scaled, &marks, &framed);
  if (framed && layout->has_placement) px = layout->x, py = layout->y;

  // 16.
  if (!current()) return std::string();

  // 17.
  std::string answer = encode_preview_answer(composed.width, composed.height,
                                             static_cast<std::int32_t>(px),
                                             static_cast<std::int32_t>(py), pw, ph, 0);
  answer.append(reinterpret_cast<const char*>(composed.pixels.data()), composed.pixels.size());
  const auto elapsed = std::chrono::duration<double, std::milli>(
      std::chrono::steady_clock::now() - started);
  log::trace(kPreviewLog, "capture {}: previewed at {}x{} (k {:.3f}) in {:.1f}ms", id,
             composed.width, composed.height, k, elapsed.count());
  return answer;
}

RgbaImage cut_picture(const RgbaImage& from, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                      std::uint32_t h) {
  return cut(from, x, y, w, h);
}

void lay_picture_at(RgbaImage& under, const RgbaImage& over, std::int64_t left, std::int64_t top) {
  blend_at(under, over, left, top);
}

RgbaImage marks_layer(const RgbaImage& picture) {
  return RgbaImage{std::vector<std::uint8_t>(picture.pixels.size(), 0), picture.width,
                   picture.height};
}

RgbaImage frame_with_marks(const capture_shot::FramingLayout* layout, RgbaImage picture,
                           const RgbaImage* marks, bool* framed) {
  const capture_shot::FramingComposer compose =
      layout != nullptr ? capture_shot::slots::framing_composer.get() : nullptr;
  if (framed != nullptr) *framed = static_cast<bool>(compose);
  if (!compose) {
    if (marks != nullptr) blend_over(picture, *marks);
    return picture;
  }
  std::optional<capture_shot::RgbaImage> drawing;
  if (marks != nullptr) drawing = capture_shot::RgbaImage{marks->pixels, marks->width, marks->height};
  auto out = compose(*layout,
                     capture_shot::RgbaImage{std::move(picture.pixels), picture.width, picture.height},
                     drawing ? &*drawing : nullptr);
  return RgbaImage{std::move(out.pixels), out.width, out.height};
}

void clear_preview_caches() {
  {
    std::lock_guard<std::mutex> g(code_sheets().mu);
    code_sheets().sheets.clear();
  }
  {
    InkOverlaySlot& slot = ink_overlay_slot();
    std::lock_guard<std::mutex> g(slot.mu);
    slot.filled = false;
    slot.shapes.clear();
    slot.picture.reset();
  }
  std::lock_guard<std::mutex> g(base_pictures().mu);
  base_pictures().list.clear();
}

}  // namespace orvane::capture_edit
