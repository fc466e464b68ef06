// The still editor's live preview: the capture's retained frame (or its code sheet, or a
// blank canvas's colour) with the page's mosaics burned in, cropped and scaled to the page's
// width, with the page's ink (its scene, or its own picture) and the pointer laid over it,
// in its framing when a framing painter is there. Composed on the CPU.
//
// The answer is a byte record: a 28-byte little-endian header (composed width and height,
// the picture's x and y inside it, the picture's width and height, flags) followed by the
// RGBA pixels. An empty answer means a newer ask of the same lane superseded this one.
//
// Repeated asks are cheap: the base picture with its burned-in mosaics is rebuilt only when
// the frame file, its time, the background, the code sheet or the mosaics change (two are
// kept), and its scaled copy only when the crop or the size changes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture_editor/records/records.hpp"
#include "capture_shot/frames.hpp"
#include "orvane/base/result.hpp"
#include "orvane/draw/frame_mosaic.hpp"
#include "orvane/draw/scene_model.hpp"
#include "wiring/slots.hpp"

namespace orvane::captures {
class CaptureStore;
}

namespace orvane::capture_edit {

struct CanvasEntry;

struct RgbaImage {
  std::vector<std::uint8_t> pixels;  // width × height × 4, rows packed, unpremultiplied
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
using SharedImage = std::shared_ptr<const RgbaImage>;

// The members of the editor's submission that the preview reads.
struct PreviewSubmission {
  std::optional<Region> crop;  // fractions 0..1 of the base picture
  std::vector<draw::LogicalMosaic> mosaics;
  std::optional<std::string> ink;  // a PNG data URL of the page's ink
  // The page's ink as a scene: its shapes that read (in order) and their clips.
  struct Ink {
    std::vector<draw::Shape> shapes;
    InkClips clips;
  };
  std::optional<Ink> ink_scene;
  std::optional<std::string> background;
  bool has_code = false;
  std::optional<std::string> sheet;  // a PNG data URL of the re-rendered code sheet
  std::optional<Value> framing_spec;
  std::optional<std::array<double, 2>> framing_pointer;  // base pixels
  std::optional<CursorMark> cursor;  // takes the place of the record's pointer
};
// Reads the submission's members by their records' rules.
Result<PreviewSubmission> read_preview_submission(const Value& submission);

// ---- the framing painter and the pointer pictures ----

// Lays a framing out around a picture of width × height drawn at `scale`, with the pointer
// (picture pixels) for framings that follow it. No layout: the ask was let go of (a newer
// one of its lane came, or the painter stopped); an error: the framing would not paint.
using FramingPainter = std::function<Result<std::optional<capture_shot::FramingLayout>>(
    const Value& spec, const std::optional<std::array<double, 2>>& pointer, std::uint32_t width,
    std::uint32_t height, double scale, std::string_view lane)>;

// A pointer's picture with its hotspot, in pixels of the picture it goes over.
struct PointerPicture {
  SharedImage picture;
  std::array<double, 2> hotspot{};
};
// The picture of the pointer `mark` at `at` (pixels of `under`) drawn at `scale`; the
// picture under it lets a captured pointer be taken from it. None: no pointer drawn.
using PointerPictureFn = std::function<std::optional<PointerPicture>(
    const CursorMark& mark, std::array<double, 2> at, double scale, const RgbaImage& under)>;

namespace slots {
extern wiring::Slot<FramingPainter> framing_painter;
extern wiring::Slot<PointerPictureFn> pointer_picture;
}  // namespace slots

// The pointer of an edit: the record's, replaced by the submission's when it gives one;
// none when the record has none.
std::optional<CursorMark> edit_pointer(const EditRecord& record,
                                       const PreviewSubmission& submission);

// A pointer picture placed over a picture: its pixels and its top-left.
struct PointerSprite {
  SharedImage picture;
  std::int64_t left = 0;
  std::int64_t top = 0;
};

// What a full-size save lays over its picture: the framing (a bare one, placed at (0, 0) of
// an artifact of the picture's size, when the edit has none or nothing paints framings
// here), the ink and the pointer.
struct SaveDecorations {
  capture_shot::FramingLayout layout;
  bool framed = false;
  SharedImage ink;
  std::optional<PointerSprite> pointer;
};
// The decorations of a save at scale k of the picture cut at (crop_x, crop_y) into width ×
// height: the framing of the submission (its pointer × k) or else of the record, laid out
// at k × the frame's points scale; the ink as `ink_overlay_picture` draws it; the pointer
// at k × (pointer − crop origin) + `offset` over `under`, its top-left rounded and moved
// back by the rounded offset. None when the painter let the framing go.
// Errors: the painter's, with the context "laying out the framing".
Result<std::optional<SaveDecorations>> prepare_save_decorations(
    const EditRecord& record, const PreviewSubmission& submission, std::uint32_t crop_x,
    std::uint32_t crop_y, std::uint32_t width, std::uint32_t height, double k, double unit,
    const RgbaImage& under, std::array<double, 2> offset, const std::filesystem::path& pictures,
    bool use_cache);

struct PreviewRequest {
  PreviewSubmission submission;
  std::string lane;
  std::uint32_t max_width = 1;
  std::uint32_t max_height = 1;
  // Called before each of the three checks of the lane; lets a test bring in a newer ask.
  std::function<void()> before_check;
};

inline constexpr std::size_t kPreviewHeaderBytes = 28;
inline constexpr std::uint32_t kPreviewLayered = 1;

// The header with room reserved for width × height × 4 bytes of pixels.
std::string encode_preview_answer(std::uint32_t width, std::uint32_t height, std::int32_t x,
                                  std::int32_t y, std::uint32_t picture_width,
                                  std::uint32_t picture_height, std::uint32_t flags);
// After the page's preview layer took the pixels: the answer keeps only its header, marked
// layered.
void mark_answer_layered(std::string& answer);
// Whether the lane's latest ask is still this one (an unknown lane counts as current).
bool preview_is_current(const std::string& lane, std::uint64_t generation);

// The retained frame of a record: with a background, a solid picture of the frame's size in
// that colour (white when the colour does not read); otherwise the retained PNG in
// ".sources", decoded. Errors: "reading <path>: ..." or "the retained frame at <path> could
// not be decoded".
Result<SharedImage> load_edit_base_frame(const captures::CaptureStore& store,
                                         const EditRecord& record,
                                         const std::optional<std::string>& background);

// The mosaic regions of a submission in base pixels: only quads of exactly four points,
// each point and the cell multiplied by `unit`.
std::vector<draw::MosaicRegion> mosaic_regions(std::span<const draw::LogicalMosaic> mosaics,
                                               double unit);
// Scene units to base pixels: the frame's scale × 1.28 for a window capture, else a
// thousandth of the picture's width.
double ink_unit(const EditRecord& record, std::uint32_t base_width);

// The page's ink scene as a picture of w × h, through `view` (scene units to picture
// pixels); image shapes take their pictures from the files named by their content hash in
// `pictures`. None without a readable shape or without a size.
SharedImage render_ink_overlay(const PreviewSubmission::Ink& ink, std::uint32_t width,
                               std::uint32_t height, const draw::Transform& view,
                               const std::filesystem::path& pictures);

// The ink over the cropped and scaled picture: the ink scene drawn with the transform
// [k × u, 0, 0, k × u, −crop x × k, −crop y × k] (the last one kept and answered again while
// its inputs stay the same, when `use_cache`); without a scene, the page's ink picture cut
// to the crop, at k = 1 only.
SharedImage ink_overlay_picture(const PreviewSubmission& submission, std::uint32_t crop_x,
                                std::uint32_t crop_y, std::uint32_t width, std::uint32_t height,
                                double k, double unit, const std::filesystem::path& pictures,
                                bool use_cache);

// The edit record of an open canvas that has not been saved yet: its size, scale, source
// and colour, nothing else.
EditRecord canvas_edit_record(const CanvasEntry& canvas);

// Renders one ask. Errors: "the re-rendered code sheet is not a readable PNG", "reading the
// frame behind <id>: <cause>", "the picture would not become an image".
Result<std::string> render_edit_preview(const captures::CaptureStore& store,
                                        std::string_view capture_id, const EditRecord& record,
                                        const PreviewRequest& request);

// The part x, y, w × h of a picture (what lies past its edges stays transparent).
RgbaImage cut_picture(const RgbaImage& from, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                      std::uint32_t h);
// `over` laid on `under` source-over with its top-left at (left, top), cut to `under`.
void lay_picture_at(RgbaImage& under, const RgbaImage& over, std::int64_t left, std::int64_t top);

// The marks (the ink and the pointer) on a layer of their own, the picture's size.
RgbaImage marks_layer(const RgbaImage& picture);
// The picture in its framing (`layout`), the marks (`marks`, the picture's size) placed in
// the framing's drawing hole over what its effects make of the picture, not under them.
// Without a framing or a framing compositor the marks are laid on the picture, which comes
// back unframed; `framed` then says false.
RgbaImage frame_with_marks(const capture_shot::FramingLayout* layout, RgbaImage picture,
                           const RgbaImage* marks, bool* framed = nullptr);

// Empties the code-sheet, base-picture, scaled-picture and ink caches (lanes are kept).
void clear_preview_caches();

}  // namespace orvane::capture_edit
