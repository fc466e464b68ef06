// The recording player's live preview: the painter thread ("clip-preview") keeps up to two
// preview sessions and answers each ask of the page with the changed part of the frame at a
// time position, composed with what the play document lays over the raw video (replayed
// ink, pointer, keycaps, mosaics). When nothing over the video depends on its pixels the
// answer holds only the transparent layer over the video, which the page plays itself.
//
// The answer: a 48-byte little-endian header (frame width and height, the picture's x and y
// in it, the picture's width and height, the changed rectangle's x, y, width and height,
// whole, layered) and the changed rectangle's straight RGBA rows.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture_editor/play.hpp"
#include "capture_editor/player_frames.hpp"
#include "capture_play/recording_reader.hpp"
#include "framing/recorded_pointer.hpp"
#include "orvane/base/result.hpp"
#include "orvane/draw/scene_model.hpp"
#include "orvane/json/value.hpp"
#include "orvane/pixels/pixels.hpp"
#include "orvane/pointer/pointer_history.hpp"
#include "overlay_render/overlay_paint.hpp"
#include "video_rows/video_rows.hpp"

namespace orvane::captures {
class CaptureStore;
}

namespace orvane::capture_play {

using json::Value;

// ---- track overlays ----

// One frame's overlays: the picture (premultiplied RGBA of the overlay size), its mosaics and
// the scene's view (scale, x and y translation).
struct OverlayFrame {
  std::vector<std::uint8_t> picture;
  std::vector<draw::LogicalMosaic> mosaics;
  std::array<double, 3> view{1, 0, 0};
  // When the shader cursor draws the pointer: the pointer's samples of this frame and its
  // record, {"events": [...], "body": {...}} as JSON text; empty otherwise.
  std::string pointer_samples;
};

// A session's overlay state over the recording's track painter.
struct PreviewOverlays {
  std::unique_ptr<overlay_render::TrackPainter> painter;
  std::uint32_t fps = 30;  // 0 read as 1
  double start = 0;        // frame n lies at start + n / fps
  std::uint32_t width = 1, height = 1;
  std::unique_ptr<capture_edit::OverlayCanvas> canvas;
  OverlayFrame frame;
};

// Prepares the overlay state from the bundle's bytes. Errors: "reading the bundle: ..." and
// the track painter's.
Result<PreviewOverlays> open_preview_overlays(std::string_view bundle,
                                              const overlay_render::TrackPainterFactory& factory);
// Paints frame n; the frame is the state's `frame` until the next paint. Errors: the
// painter's, "the overlay surface would not read back".
Result<const OverlayFrame*> paint_preview_overlays(PreviewOverlays& overlays, std::uint32_t n);

// ---- the opener ----

using TakeOpener = std::function<Result<RecordingReader>()>;

struct OpenedRecording {
  PreviewOverlays overlays;
  std::optional<std::string> session_key;  // both absent when the video is not the whole frame
  TakeOpener take;
  double scale = 1;                    // the drawing scale
  framing::ClipPointerSource pointer;  // the recorded pointer that framing plugins read
};

// The edit's crop inside the document's recorded crop; the one of them there is; none.
std::optional<capture_edit::Region> compose_crop(
    const std::optional<capture_edit::Region>& edit,
    const std::optional<capture_edit::Region>& document);
// The picture of a cropped width × height asked at `width`: never enlarged, each side at
// least 1. Answers the size and the scale.
struct PictureSize {
  std::uint32_t width = 1, height = 1;
  double scale = 1;
  bool operator==(const PictureSize&) const = default;
};
PictureSize preview_picture_size(std::uint32_t cropped_width, std::uint32_t cropped_height,
                                 std::uint32_t asked_width);
// The edit's trim start, 0 without a trim or below 0.
double preview_start_secs(const capture_edit::PlaybackEdit& edit);

// Loads the recording's document and prepares its overlays and its take. Errors: GStreamer's
// initialisation, the document's, "<id> has nothing to play", the bundle's.
Result<OpenedRecording> open_recording_for_preview(
    const captures::CaptureStore& store, const std::string& capture_id,
    const capture_edit::PlaybackEdit& edit, std::uint32_t width,
    const overlay_render::TrackPainterFactory& factory);

// ---- the painter ----

inline constexpr std::size_t kPreviewAnswerHeader = 48;

struct PreviewRequest {
  capture_edit::PlaybackEdit edit;
  std::string capture;
  double at = 0;
  std::uint32_t width = 1, height = 1;
  bool fresh = false;
  std::string lane;
  std::function<Result<OpenedRecording>()> opener;
};

// The header of an answer, as the page reads it.
struct AnswerHeader {
  std::uint32_t width = 0, height = 0;
  std::int32_t x = 0, y = 0;
  std::uint32_t picture_width = 0, picture_height = 0;
  std::int32_t changed_x = 0, changed_y = 0;
  std::uint32_t changed_width = 0, changed_height = 0;
  std::uint32_t whole = 0, layered = 0;
  bool operator==(const AnswerHeader&) const = default;
};
std::string encode_answer_header(const AnswerHeader& header);
std::optional<AnswerHeader> decode_answer_header(std::string_view answer);

// Straight RGBA of a pixel rendered over opaque black and over white.
using pixels::recover_straight_pixel;

// The sessions of the preview; used on one thread.
class PreviewPainter {
 public:
  PreviewPainter();
  ~PreviewPainter();
  PreviewPainter(const PreviewPainter&) = delete;
  PreviewPainter& operator=(const PreviewPainter&) = delete;

  Result<std::string> answer(PreviewRequest& request);
  std::size_t sessions() const;
  // Paints the next frame of a steadily played session ahead (at most 2 wait); answers
  // whether another one may follow.
  bool paint_ahead();
  // The frames painted ahead for the last session asked.
  std::vector<std::uint32_t> frames_ahead() const;

 private:
  struct Session;
  static Status take_frame_into(Session& s, std::uint32_t n, std::vector<std::uint8_t>& out);
  static Status whole_frame_into(Session& s, std::uint32_t n, std::vector<std::uint8_t>& out);
  static Status framed_picture_into(Session& s, std::uint32_t n, std::vector<std::uint8_t>& out);
  static Status pointed_frame_into(Session& s, std::uint32_t n, std::vector<std::uint8_t>& out);
  std::vector<std::unique_ptr<Session>> sessions_;
};

// Hands the request to "clip-preview"; `reply` gets exactly one answer there, or "the
// recording preview is not running" at once when the painter thread is not there.
void submit_preview_request(PreviewRequest request, std::function<void(Result<std::string>)> reply);

}  // namespace orvane::capture_play
